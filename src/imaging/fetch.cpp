// SPDX-License-Identifier: LGPL-2.1-or-later
// Snapshot fetch: property and range dictionaries with a bounded retry, and the
// day/night merge from the optics service.
#include "imaging/fetch.h"

#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "bus/bus_call.h"
#include "bus/daynight.h"
#include "bus/names.h"
#include "bus/service.h"
#include "imaging/service_choice.h"
#include "imaging/snapshot.h"
#include "mapping/property_map.h"
#include "precondition.h"

namespace ws::imaging {

ServiceChoice choose_service(int video_source)
{
    ServiceChoice choice;
    if (bus::imagecontrol_supported()) {
        choice.image_control = true;
        choice.busname = bus::IMAGECONTROL_NAME;
        choice.properties_iface = bus::IMAGECONTROL_PROPERTIES_IFACE;
        choice.path.reset(
            bus::format_path(bus::IMAGECONTROL_PATH_FMT, bus::source_index(video_source)));
    } else if (bus::videocontrol_supported()) {
        choice.busname = bus::VIDEOCONTROL_NAME;
        choice.properties_iface = bus::VIDEOCONTROL_PROPERTIES_IFACE;
        choice.path.reset(bus::format_path(bus::VIDEOCONTROL_PATH_FMT, gint64{video_source}));
    }
    return choice;
}

namespace {

// The list of names sent to GetRanges. A camera reports the same properties on every
// request, so the list of each kind is made once and shared while it stays the same
// (a GVariant is immutable, and safe to read from several threads).
class NamesArrays {
public:
    VariantPtr get(gint kind, const std::vector<const char *> &names)
    {
        const bool cached_kind = kind == TIMG_KIND_LEGACY || kind == TIMG_KIND_STREAM;
        if (cached_kind) {
            std::lock_guard<std::mutex> hold(lock_);
            const Slot &slot = slots_[kind];
            if (slot.array && slot.holds(names))
                return borrow(slot.array.get());
        }
        // Made as every list was made before it was shared, reports included.
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE_STRING_ARRAY);
        bool valid = true;
        for (const char *name : names) {
            valid = valid && g_utf8_validate(name, -1, nullptr);
            g_variant_builder_add(&builder, "s", name);
        }
        VariantPtr array = sink(g_variant_builder_end(&builder));
        // A list that made GLib complain is made afresh each time, and complains again.
        if (cached_kind && valid) {
            std::lock_guard<std::mutex> hold(lock_);
            Slot &slot = slots_[kind];
            slot.names.assign(names.begin(), names.end());
            slot.array = borrow(array.get());
        }
        return array;
    }

private:
    struct Slot {
        std::vector<std::string> names; // copies: a caller's mapping may own its names
        VariantPtr array;

        bool holds(const std::vector<const char *> &wanted) const
        {
            if (wanted.size() != names.size())
                return false;
            for (size_t i = 0; i < names.size(); i++) {
                if (names[i] != wanted[i])
                    return false;
            }
            return true;
        }
    };
    std::mutex lock_;
    Slot slots_[2];
};

VariantPtr names_array(gint kind, const std::vector<const char *> &names)
{
    // Never destroyed: a thread still running at exit may fetch.
    static NamesArrays *arrays = new NamesArrays;
    return arrays->get(kind, names);
}

// Up to RETRY_ATTEMPTS tries, with a pause after every failed one.
template <typename F>
VariantPtr with_retry(F &&attempt)
{
    // Ten failures cost ten pauses of 20000 microseconds, so 200 ms on top of the calls
    // themselves, all spent on the calling thread. The first non-null result ends the loop without
    // a pause.
    for (int i = 0; i < RETRY_ATTEMPTS; i++) {
        VariantPtr result = attempt();
        if (result)
            return result;
        usleep(RETRY_PAUSE_US);
    }
    return nullptr;
}

} // namespace

bool get_properties(TimgProps *props, std::optional<bool> *daynight)
{
    WS_RETURN_VAL_IF_FAIL("ws_imaging_get_properties", props != NULL, false);
    ServiceChoice service = choose_service(props->video_source);
    if (!service)
        return false;
    props->timg_mapping = nullptr;
    props->legacy_props = nullptr;
    props->stream_props = nullptr;
    props->timg_mapping = mapping::get_map();
    if (!props->timg_mapping)
        return false;

    props->legacy_props =
        with_retry([&] {
            return bus::get_properties(service.busname, service.path.get(), bus::LEGACY_IFACE);
        }).release();
    if (!props->legacy_props)
        return false;

    bool in_optics = bus::daynight_in_opticsd(bus::source_index(props->video_source));
    if (daynight)
        *daynight = in_optics;
    if (in_optics)
        bus::daynight_get_properties(props);

    if (!service.image_control)
        return true;
    props->stream_props = with_retry([&] {
                              return bus::get_properties(bus::IMAGECONTROL_NAME, service.path.get(),
                                                         bus::STREAM_IFACE);
                          }).release();
    return props->stream_props != nullptr;
}

bool get_ranges(TimgProps *props)
{
    WS_RETURN_VAL_IF_FAIL("ws_imaging_get_ranges", props != NULL, false);
    props->legacy_ranges = nullptr;
    props->stream_ranges = nullptr;
    // The day/night answer taken while fetching the properties serves the ranges too.
    std::optional<bool> daynight;
    if (!get_properties(props, &daynight))
        return false;
    ServiceChoice service = choose_service(props->video_source);
    if (!service)
        return false;

    props->legacy_ranges =
        with_retry([&] {
            return get_properties_ranges(props, service.busname, service.path.get(),
                                         service.properties_iface, bus::LEGACY_IFACE,
                                         TIMG_KIND_LEGACY, daynight);
        }).release();
    if (!props->legacy_ranges)
        return false;
    if (daynight.value_or(false))
        bus::daynight_get_ranges(props);

    if (!service.image_control)
        return true;
    props->stream_ranges =
        with_retry([&] {
            return get_properties_ranges(props, bus::IMAGECONTROL_NAME, service.path.get(),
                                         bus::IMAGECONTROL_PROPERTIES_IFACE, bus::STREAM_IFACE,
                                         TIMG_KIND_STREAM, daynight);
        }).release();
    return props->stream_ranges != nullptr;
}

VariantPtr get_properties_ranges(TimgProps *props, const char *busname, const char *object,
                                 const char *intf_name, const char *param, gint kind,
                                 std::optional<bool> daynight)
{
    ConnectionPtr bus = bus::system_bus();
    if (!bus)
        return nullptr;

    // Only names the service has just reported are asked for, so it is never asked
    // for the range of a property it does not have.
    const DictIndex reported(props_dict(props, kind));
    std::vector<const char *> names;
    GHashTableIter iter;
    gpointer key = nullptr;
    gpointer value = nullptr;
    g_hash_table_iter_init(&iter, props->timg_mapping);
    while (g_hash_table_iter_next(&iter, &key, &value)) {
        const auto *row = static_cast<const TimgMappingEntry *>(value);
        if (row->kind != kind || !reported.holds(row->dbus_name))
            continue;
        if (std::strcmp(row->dbus_name, bus::DAYNIGHT_PROPERTY) == 0) {
            // Its range comes from the optics service when day/night lives there.
            if (!daynight)
                daynight = bus::daynight_in_opticsd(bus::source_index(props->video_source));
            if (*daynight)
                continue;
        }
        names.push_back(row->dbus_name);
    }

    VariantPtr list = names_array(kind, names);
    VariantPtr reply =
        bus::call(bus.get(), busname, object, intf_name, "GetRanges",
                  bus::args(g_utf8_validate(param, -1, nullptr) ? param : "", list.get()));
    return bus::first_child(reply.get(), G_VARIANT_TYPE_VARDICT);
}

} // namespace ws::imaging

extern "C" {

gboolean ws_imaging_get_properties(TimgProps *props)
{
    return ws::guard<gboolean>(FALSE, [&] { return ws::imaging::get_properties(props); });
}

gboolean ws_imaging_get_ranges(TimgProps *props)
{
    return ws::guard<gboolean>(FALSE, [&] { return ws::imaging::get_ranges(props); });
}

GVariant *dbus_get_properties_ranges(TimgProps *props, const gchar *busname, const gchar *object,
                                     const gchar *intf_name, const gchar *param, gint kind)
{
    WS_RETURN_VAL_IF_FAIL("dbus_get_properties_ranges", props != NULL, nullptr);
    WS_RETURN_VAL_IF_FAIL("dbus_get_properties_ranges", props->timg_mapping != NULL, nullptr);
    WS_RETURN_VAL_IF_FAIL("dbus_get_properties_ranges", busname != NULL, nullptr);
    WS_RETURN_VAL_IF_FAIL("dbus_get_properties_ranges", object != NULL, nullptr);
    WS_RETURN_VAL_IF_FAIL("dbus_get_properties_ranges", intf_name != NULL, nullptr);
    WS_RETURN_VAL_IF_FAIL("dbus_get_properties_ranges", param != NULL, nullptr);
    // The caller receives the reference and has to unref the result. Passing nullopt leaves the
    // day/night question to be answered inside, if that property is among the names.
    return ws::guard<GVariant *>(nullptr, [&] {
        return ws::imaging::get_properties_ranges(props, busname, object, intf_name, param, kind,
                                                  std::nullopt)
            .release();
    });
}

} // extern "C"
