// SPDX-License-Identifier: LGPL-2.1-or-later
// Staged writes: a request's new values in two batches, committed together.
#include <cstring>
#include <unistd.h>

#include "bus/bus_call.h"
#include "bus/daynight.h"
#include "bus/names.h"
#include "imaging/fetch.h"
#include "imaging/service_choice.h"
#include "imaging/snapshot.h"
#include "mapping/property_map.h"
#include "precondition.h"

namespace ws::imaging {

namespace {

BuilderPtr new_batch()
{
    return BuilderPtr(g_variant_builder_new(G_VARIANT_TYPE("a(sv)")));
}

// Takes the set's builder and leaves the field empty.
BuilderPtr take(GVariantBuilder *&field)
{
    BuilderPtr builder(field);
    field = nullptr;
    return builder;
}

// A batch entry {@name, <@value>}, as g_variant_builder_add(builder, "(sv)", ...) makes
// it without parsing the format for every value; a name GLib would refuse goes that way,
// so that it is refused as before.
void add_entry(GVariantBuilder *builder, const char *name, GVariant *value)
{
    if (!g_utf8_validate(name, -1, nullptr)) {
        g_variant_builder_add(builder, "(sv)", name, value);
        return;
    }
    GVariant *children[] = {g_variant_new_string(name), g_variant_new_variant(value)};
    g_variant_builder_add_value(builder, g_variant_new_tuple(children, 2));
}

// The name and the boxed value of an (sv) batch entry, as g_variant_get(entry, "(&sv)")
// gives them; @name points into @key.
struct Entry {
    VariantPtr key;
    const gchar *name;
    VariantPtr value;
};

Entry read_entry(GVariant *entry)
{
    Entry e;
    e.key.reset(g_variant_get_child_value(entry, 0));
    e.name = g_variant_get_string(e.key.get(), nullptr);
    VariantPtr box(g_variant_get_child_value(entry, 1));
    e.value.reset(g_variant_get_variant(box.get()));
    return e;
}

// Sends an a(sv) batch through "SetProperties".
bool send_batch(GVariant *batch, const char *busname, const char *object, const char *intf_name,
                const char *method)
{
    ConnectionPtr bus = bus::system_bus();
    if (!bus)
        return false;
    GVariant *params = bus::args(method, batch);
    return bus::call(bus.get(), busname, object, intf_name, "SetProperties", params) != nullptr;
}

// Sends the day/night entries of the legacy batch to the optics service and returns
// the rest of the batch, in order.
VariantPtr divert_daynight(VariantPtr batch, gint64 source_index)
{
    BuilderPtr rest = new_batch();
    GVariantIter iter;
    g_variant_iter_init(&iter, batch.get());
    while (GVariant *entry = g_variant_iter_next_value(&iter)) {
        VariantPtr held(entry);
        const Entry e = read_entry(entry);
        if (std::strcmp(e.name, bus::DAYNIGHT_PROPERTY) == 0)
            bus::set_daynight(e.value.get(), source_index);
        else
            g_variant_builder_add_value(rest.get(), entry);
    }
    return sink(g_variant_builder_end(rest.get()));
}

// Whether a finished a(sv) batch holds a day/night entry.
bool holds_daynight(GVariant *batch)
{
    GVariantIter iter;
    g_variant_iter_init(&iter, batch);
    while (GVariant *entry = g_variant_iter_next_value(&iter)) {
        VariantPtr held(entry);
        if (std::strcmp(read_entry(entry).name, bus::DAYNIGHT_PROPERTY) == 0)
            return true;
    }
    return false;
}

} // namespace

bool save_properties_add(TimgSaveSet *set, gint32 id, GVariant *value)
{
    WS_RETURN_VAL_IF_FAIL("ws_imaging_save_properties_add", set != NULL, false);
    WS_RETURN_VAL_IF_FAIL("ws_imaging_save_properties_add", value != NULL, false);
    if (!set->timg_mapping)
        set->timg_mapping = mapping::get_map();
    WS_RETURN_VAL_IF_FAIL("ws_imaging_save_properties_add", set->timg_mapping != NULL, false);
    const TimgMappingEntry *row = mapping::lookup_row(set->timg_mapping, id);
    if (!row)
        return false;
    if (!set->legacy_builder)
        set->legacy_builder = g_variant_builder_new(G_VARIANT_TYPE("a(sv)"));
    if (!set->stream_builder)
        set->stream_builder = g_variant_builder_new(G_VARIANT_TYPE("a(sv)"));
    switch (row->kind) {
    case TIMG_KIND_LEGACY:
        set->legacy_count++;
        add_entry(set->legacy_builder, row->dbus_name, value);
        return true;
    case TIMG_KIND_STREAM:
        set->stream_count++;
        add_entry(set->stream_builder, row->dbus_name, value);
        return true;
    default:
        WS_RETURN_VAL_IF_REACHED("ws_imaging_save_properties_add", false);
    }
}

bool save_properties(TimgSaveSet *set, int video_source)
{
    WS_RETURN_VAL_IF_FAIL("ws_imaging_save_properties", set != NULL, false);
    // Both batches leave the set on every path from here on.
    BuilderPtr legacy = take(set->legacy_builder);
    BuilderPtr stream = take(set->stream_builder);
    VariantPtr legacy_batch = legacy ? sink(g_variant_builder_end(legacy.get())) : nullptr;
    VariantPtr stream_batch = stream ? sink(g_variant_builder_end(stream.get())) : nullptr;

    if (legacy_batch) {
        const gint64 index = bus::source_index(video_source);
        switch (bus::ask_daynight_in_opticsd(index)) {
        case bus::DaynightAnswer::IN_OPTICS:
            legacy_batch = divert_daynight(std::move(legacy_batch), index);
            break;
        case bus::DaynightAnswer::UNANSWERED:
            // Where day/night lives is unknown, so a day/night value cannot be routed:
            // sending it to the control service could misroute it. Nothing is sent and the
            // caller sees the failure.
            if (holds_daynight(legacy_batch.get()))
                return false;
            break;
        case bus::DaynightAnswer::NOT_IN_OPTICS:
            break;
        }
    }

    ServiceChoice service = choose_service(video_source);
    if (!service)
        return false;

    // A batch emptied by the diversion is still sent: the count says it was staged. A
    // spent set still has its counts but no batch, and is refused as a missing builder.
    if (set->legacy_count != 0) {
        WS_RETURN_VAL_IF_FAIL_TEXT("dbus_set_properties", legacy_batch, "properties != NULL",
                                   false);
        if (!send_batch(legacy_batch.get(), service.busname, service.path.get(),
                        service.properties_iface, bus::LEGACY_IFACE))
            return false;
    }

    if (service.image_control && set->stream_count != 0) {
        for (int attempt = 0; attempt < RETRY_ATTEMPTS; attempt++) {
            // Every attempt carries the whole staged batch.
            if (!stream_batch)
                g_return_if_fail_warning(nullptr, "dbus_set_properties", "properties != NULL");
            else if (send_batch(stream_batch.get(), bus::IMAGECONTROL_NAME, service.path.get(),
                                bus::IMAGECONTROL_PROPERTIES_IFACE, bus::STREAM_IFACE))
                return true;
            usleep(RETRY_PAUSE_US);
        }
        return false;
    }
    return true;
}

void save_properties_free(TimgSaveSet *set, TimgProps *props)
{
    free_properties(props);
    WS_RETURN_IF_FAIL("ws_imaging_save_properties_free", set != NULL);
    take(set->legacy_builder);
    take(set->stream_builder);
}

} // namespace ws::imaging

extern "C" {

gboolean ws_imaging_save_properties_add(TimgSaveSet *set, TimgProperty id, GVariant *value)
{
    return ws::guard<gboolean>(FALSE,
                               [&] { return ws::imaging::save_properties_add(set, id, value); });
}

gboolean ws_imaging_save_properties(TimgSaveSet *set, int video_source)
{
    return ws::guard<gboolean>(FALSE,
                               [&] { return ws::imaging::save_properties(set, video_source); });
}

void ws_imaging_save_properties_free(TimgSaveSet *set, TimgProps *props)
{
    ws::guard_void([&] { ws::imaging::save_properties_free(set, props); });
}

} // extern "C"
