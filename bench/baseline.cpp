// SPDX-License-Identifier: LGPL-2.1-or-later
// Bare GDBus calls in the library's order, each group on the shared connection taken
// and dropped where the library takes and drops it.
#include "baseline.h"

#include <cstdio>
#include <cstdlib>

#include "bus/names.h"

namespace ws::bench {

namespace {

// The shared system-bus connection for one group of calls.
class Bus {
public:
    Bus() : connection_(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr))
    {
        if (!connection_) {
            std::fprintf(stderr, "baseline: no system bus\n");
            std::abort();
        }
    }

    // A failed call means the baseline is not making the library's calls, except
    // where the library's own call fails too (@may_fail).
    void call(const char *dest, const char *path, const char *iface, const char *member,
              GVariant *params, bool may_fail = false)
    {
        GError *error = nullptr;
        GVariant *reply = g_dbus_connection_call_sync(connection_.get(), dest, path, iface, member,
                                                      params, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                      bus::CALL_TIMEOUT_MS, nullptr, &error);
        if (reply)
            g_variant_unref(reply);
        if (error) {
            if (!may_fail) {
                std::fprintf(stderr, "baseline: %s.%s failed: %s\n", iface, member, error->message);
                std::abort();
            }
            g_error_free(error);
        }
    }

private:
    ConnectionPtr connection_;
};

// Arguments built the cheapest way GLib offers, as the library builds its own: children
// made directly and put in a tuple, no format string parsed.
GVariant *args(const char *first)
{
    GVariant *children[] = {g_variant_new_string(first)};
    return g_variant_new_tuple(children, 1);
}

GVariant *args(const char *first, const char *second)
{
    GVariant *children[] = {g_variant_new_string(first), g_variant_new_string(second)};
    return g_variant_new_tuple(children, 2);
}

GVariant *args(const char *first, GVariant *value)
{
    GVariant *children[] = {g_variant_new_string(first), value};
    return g_variant_new_tuple(children, 2);
}

// One (sv) entry of a SetProperties batch.
void add_entry(GVariantBuilder *batch, const char *name, GVariant *value)
{
    GVariant *children[] = {g_variant_new_string(name), g_variant_new_variant(value)};
    g_variant_builder_add_value(batch, g_variant_new_tuple(children, 2));
}

constexpr const char *IMAGECONTROL_PATH = "/com/quvo/ImageControl/0/0";
constexpr const char *VIDEOCONTROL_PATH = "/com/quvo/VideoControl/1";
constexpr const char *OPTICS_PATH = "/com/quvo/Optics0";

const char *control_name(const BaselineWorld &w)
{
    return w.image_control ? bus::IMAGECONTROL_NAME : bus::VIDEOCONTROL_NAME;
}

const char *control_path(const BaselineWorld &w)
{
    return w.image_control ? IMAGECONTROL_PATH : VIDEOCONTROL_PATH;
}

const char *control_iface(const BaselineWorld &w)
{
    return w.image_control ? bus::IMAGECONTROL_PROPERTIES_IFACE
                           : bus::VIDEOCONTROL_PROPERTIES_IFACE;
}

// Where the day/night mode lives: the image-control service's flag, then the optics
// service's. Without the image-control service the bus daemon refuses the first.
void daynight_question(const BaselineWorld &w)
{
    Bus bus;
    bus.call(bus::IMAGECONTROL_NAME, IMAGECONTROL_PATH, bus::PROPERTIES_IFACE, "Get",
             args(bus::STREAM_IFACE, bus::IR_CUT_PARAM_IN_OPTICSD), !w.image_control);
    if (w.daynight_in_optics)
        bus.call(bus::OPTICS_NAME, OPTICS_PATH, bus::PROPERTIES_IFACE, "Get",
                 args(bus::DAYNIGHT_IFACE, bus::CONTROLLABLE_DAYNIGHT));
}

void fetch_properties(const BaselineWorld &w)
{
    Bus().call(control_name(w), control_path(w), bus::PROPERTIES_IFACE, "GetAll",
               args(bus::LEGACY_IFACE));
    daynight_question(w);
    if (w.daynight_in_optics)
        Bus().call(bus::OPTICS_NAME, OPTICS_PATH, bus::DAYNIGHT_IFACE, "GetDayNightMode", nullptr);
    if (w.image_control)
        Bus().call(bus::IMAGECONTROL_NAME, IMAGECONTROL_PATH, bus::PROPERTIES_IFACE, "GetAll",
                   args(bus::STREAM_IFACE));
}

} // namespace

void baseline_get_settings(const BaselineWorld &w)
{
    fetch_properties(w);
}

void baseline_get_options(const BaselineWorld &w)
{
    fetch_properties(w);
    Bus().call(control_name(w), control_path(w), control_iface(w), "GetRanges",
               args(bus::LEGACY_IFACE, w.legacy_range_names.get()));
    if (w.image_control)
        Bus().call(bus::IMAGECONTROL_NAME, IMAGECONTROL_PATH, bus::IMAGECONTROL_PROPERTIES_IFACE,
                   "GetRanges", args(bus::STREAM_IFACE, w.stream_range_names.get()));
    // The IR-cut filter's option list depends on where the day/night mode lives.
    daynight_question(w);
}

void baseline_set_settings(const BaselineWorld &w)
{
    daynight_question(w);
    GVariantBuilder batch;
    g_variant_builder_init(&batch, G_VARIANT_TYPE("a(sv)"));
    add_entry(&batch, "Brightness", g_variant_new_int32(50));
    add_entry(&batch, "ColorLevel", g_variant_new_int32(50));
    add_entry(&batch, "Contrast", g_variant_new_int32(50));
    add_entry(&batch, "Sharpness", g_variant_new_int32(50));
    if (w.daynight_in_optics)
        Bus().call(bus::OPTICS_NAME, OPTICS_PATH, bus::DAYNIGHT_IFACE, "SetDayNightMode",
                   args("auto"));
    else
        add_entry(&batch, bus::DAYNIGHT_PROPERTY, g_variant_new_string("auto"));
    Bus().call(control_name(w), control_path(w), control_iface(w), "SetProperties",
               args(bus::LEGACY_IFACE, g_variant_builder_end(&batch)));
}

void baseline_round_trip(const BaselineWorld &w)
{
    Bus().call(control_name(w), control_path(w), bus::PROPERTIES_IFACE, "Get",
               args(bus::LEGACY_IFACE, "Brightness"));
}

} // namespace ws::bench
