// SPDX-License-Identifier: LGPL-2.1-or-later
// The day/night mode where the optics service owns it: the question, the merges into a
// snapshot, and the write.
#include "bus/daynight.h"

#include <vector>

#include "bus/bus_call.h"
#include "bus/names.h"
#include "imaging/snapshot.h"
#include "precondition.h"

namespace ws::bus {

namespace {

// The boolean held by a "Get" reply, false for any other shape.
bool reply_boolean(GVariant *reply)
{
    // The type must match exactly, so a null reply from a failed call or a tuple with more than
    // one child also reads as false.
    if (!reply || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(v)")))
        return false;
    // Child 0 of "(v)" is still the variant box; without the second unwrapping the boolean type
    // test could never succeed.
    VariantPtr boxed(g_variant_get_child_value(reply, 0));
    VariantPtr value(g_variant_get_variant(boxed.get()));
    return g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) &&
           g_variant_get_boolean(value.get());
}

// A new a{sv} holding {@name: @value} first and then every entry of @old in order. Made
// from its children at once: a builder checks the type of every entry it is given.
GVariant *prepend_entry(const char *name, GVariant *value, GVariant *old)
{
    const gsize n = g_variant_n_children(old);
    std::vector<GVariant *> entries;
    entries.reserve(n + 1);
    entries.push_back(g_variant_ref_sink(
        g_variant_new_dict_entry(g_variant_new_string(name), g_variant_new_variant(value))));
    for (gsize i = 0; i < n; i++)
        entries.push_back(g_variant_get_child_value(old, i));
    GVariant *merged = g_variant_ref_sink(
        g_variant_new_array(G_VARIANT_TYPE("{sv}"), entries.data(), entries.size()));
    for (GVariant *entry : entries)
        g_variant_unref(entry);
    return merged;
}

bool is_vardict(GVariant *v)
{
    return v && g_variant_is_of_type(v, G_VARIANT_TYPE_VARDICT);
}

} // namespace

DaynightAnswer ask_daynight_in_opticsd(gint64 source_index)
{
    CharPtr control_path(format_path(IMAGECONTROL_PATH_FMT, source_index));
    ConnectionPtr bus = system_bus();
    if (!bus)
        return DaynightAnswer::UNANSWERED;
    ErrorPtr error;
    VariantPtr in_optics = call(bus.get(), IMAGECONTROL_NAME, control_path.get(), PROPERTIES_IFACE,
                                "Get", args(STREAM_IFACE, IR_CUT_PARAM_IN_OPTICSD), error);
    if (error_is_unanswered(error.get()))
        return DaynightAnswer::UNANSWERED;
    if (!reply_boolean(in_optics.get()))
        return DaynightAnswer::NOT_IN_OPTICS;
    CharPtr optics_path(format_path(OPTICS_PATH_FMT, source_index));
    VariantPtr controllable = call(bus.get(), OPTICS_NAME, optics_path.get(), PROPERTIES_IFACE,
                                   "Get", args(DAYNIGHT_IFACE, CONTROLLABLE_DAYNIGHT), error);
    if (error_is_unanswered(error.get()))
        return DaynightAnswer::UNANSWERED;
    return reply_boolean(controllable.get()) ? DaynightAnswer::IN_OPTICS
                                             : DaynightAnswer::NOT_IN_OPTICS;
}

bool daynight_in_opticsd(gint64 source_index)
{
    return ask_daynight_in_opticsd(source_index) == DaynightAnswer::IN_OPTICS;
}

void daynight_get_properties(TimgProps *props)
{
    // Only a snapshot that holds a value dictionary can take the optics entry.
    if (!props || !is_vardict(props->legacy_props))
        return;
    ConnectionPtr bus = system_bus();
    if (!bus)
        return;
    CharPtr path(format_path(OPTICS_PATH_FMT, source_index(props->video_source)));
    VariantPtr reply =
        call(bus.get(), OPTICS_NAME, path.get(), DAYNIGHT_IFACE, "GetDayNightMode", nullptr);
    // A reply that does not carry a mode string leaves the snapshot as it was.
    VariantPtr mode = first_child(reply.get(), G_VARIANT_TYPE_STRING);
    if (!mode)
        return;
    GVariant *merged = prepend_entry(DAYNIGHT_PROPERTY, mode.get(), props->legacy_props);
    imaging::forget_index(props->legacy_props);
    g_variant_unref(props->legacy_props);
    props->legacy_props = merged;
}

void daynight_get_ranges(TimgProps *props)
{
    if (!props || !is_vardict(props->legacy_ranges))
        return;
    static const gchar *const modes[] = {"off", "on", "auto"};
    GVariant *valid_values = g_variant_new_dict_entry(
        g_variant_new_string("valid_values"), g_variant_new_variant(g_variant_new_strv(modes, 3)));
    VariantPtr range_dict = sink(g_variant_new_array(G_VARIANT_TYPE("{sv}"), &valid_values, 1));
    GVariant *merged = prepend_entry(DAYNIGHT_PROPERTY, range_dict.get(), props->legacy_ranges);
    imaging::forget_index(props->legacy_ranges);
    g_variant_unref(props->legacy_ranges);
    props->legacy_ranges = merged;
}

void set_daynight(GVariant *value, gint64 source_index)
{
    if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
        return;
    const gchar *mode = g_variant_get_string(value, nullptr);
    CharPtr path(format_path(OPTICS_PATH_FMT, source_index));
    ConnectionPtr bus = system_bus();
    if (!bus)
        return;
    call(bus.get(), OPTICS_NAME, path.get(), DAYNIGHT_IFACE, "SetDayNightMode", args(mode));
}

} // namespace ws::bus

extern "C" {

gboolean daynight_in_opticsd(gint source_index)
{
    // The ws::bus qualifier matters: the bare name would find this exported function and recurse.
    return ws::guard<gboolean>(FALSE, [&] { return ws::bus::daynight_in_opticsd(source_index); });
}

void daynight_get_properties(TimgProps *props)
{
    ws::guard_void([&] { ws::bus::daynight_get_properties(props); });
}

void daynight_get_ranges(TimgProps *props)
{
    ws::guard_void([&] { ws::bus::daynight_get_ranges(props); });
}

void set_daynight(GVariant *value, gint source_index)
{
    // The gint index widens to the gint64 that the path formats require.
    ws::guard_void([&] { ws::bus::set_daynight(value, source_index); });
}

} // extern "C"
