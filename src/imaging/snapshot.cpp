// SPDX-License-Identifier: LGPL-2.1-or-later
// Snapshot lookups by property id, the debugging dump and the release.
#include "imaging/snapshot.h"

#include <cstdio>
#include <cstring>

#include "mapping/property_map.h"
#include "precondition.h"

namespace ws::imaging {

bool is_string_dict(GVariant *dict)
{
    return dict && g_variant_is_of_type(dict, G_VARIANT_TYPE("a{s*}"));
}

VariantPtr dict_lookup(GVariant *dict, const char *name)
{
    if (!is_string_dict(dict))
        return nullptr;
    return VariantPtr(g_variant_lookup_value(dict, name, nullptr));
}

GVariant *props_dict(const TimgProps *props, gint32 kind)
{
    switch (kind) {
    case TIMG_KIND_LEGACY:
        return props->legacy_props;
    case TIMG_KIND_STREAM:
        return props->stream_props;
    default:
        return nullptr;
    }
}

GVariant *ranges_dict(const TimgProps *props, gint32 kind)
{
    switch (kind) {
    case TIMG_KIND_LEGACY:
        return props->legacy_ranges;
    case TIMG_KIND_STREAM:
        return props->stream_ranges;
    default:
        return nullptr;
    }
}

namespace {

bool known_kind(gint32 kind)
{
    return kind == TIMG_KIND_LEGACY || kind == TIMG_KIND_STREAM;
}

// Stores @value in the caller's slot when there is one; a null slot only asks.
void store(GVariant **slot, VariantPtr value)
{
    if (slot)
        *slot = value.release();
}

} // namespace

bool lookup_value(TimgProps *props, gint32 id, GVariant **slot)
{
    WS_RETURN_VAL_IF_FAIL("ws_imaging_lookup_value", props != NULL, false);
    WS_RETURN_VAL_IF_FAIL("ws_imaging_lookup_value", props->timg_mapping != NULL, false);
    const TimgMappingEntry *row = mapping::lookup_row(props->timg_mapping, id);
    if (!row)
        return false;
    if (!known_kind(row->kind)) {
        store(slot, nullptr);
        return false;
    }
    GVariant *dict = props_dict(props, row->kind);
    if (!dict)
        return false;
    VariantPtr value = dict_lookup(dict, row->dbus_name);
    bool found = value != nullptr;
    store(slot, std::move(value));
    return found;
}

bool property_supported(TimgProps *props, gint32 id)
{
    WS_RETURN_VAL_IF_FAIL("ws_imaging_property_supported", props != NULL, false);
    WS_RETURN_VAL_IF_FAIL("ws_imaging_property_supported", props->timg_mapping != NULL, false);
    const TimgMappingEntry *row = mapping::lookup_row(props->timg_mapping, id);
    if (!row || !known_kind(row->kind))
        return false;
    if (row->kind == TIMG_KIND_LEGACY)
        WS_RETURN_VAL_IF_FAIL("ws_imaging_property_supported", props->legacy_props != NULL, false);
    else
        WS_RETURN_VAL_IF_FAIL("ws_imaging_property_supported", props->stream_props != NULL, false);
    return dict_lookup(props_dict(props, row->kind), row->dbus_name) != nullptr;
}

bool get_range(TimgProps *props, gint32 id, GVariant **slot)
{
    WS_RETURN_VAL_IF_FAIL("ws_imaging_get_range", props != NULL, false);
    WS_RETURN_VAL_IF_FAIL("ws_imaging_get_range", props->timg_mapping != NULL, false);
    const TimgMappingEntry *row = mapping::lookup_row(props->timg_mapping, id);
    if (!row)
        return false;
    if (!known_kind(row->kind)) {
        store(slot, nullptr);
        return false;
    }
    if (row->kind == TIMG_KIND_LEGACY)
        WS_RETURN_VAL_IF_FAIL("ws_imaging_get_range", props->legacy_ranges != NULL, false);
    else
        WS_RETURN_VAL_IF_FAIL("ws_imaging_get_range", props->stream_ranges != NULL, false);
    VariantPtr range = dict_lookup(ranges_dict(props, row->kind), row->dbus_name);
    bool found = range != nullptr;
    store(slot, std::move(range));
    return found;
}

const gchar *get_property_name(TimgProps *props, gint32 id)
{
    WS_RETURN_VAL_IF_FAIL_TEXT("ws_imaging_get_property_name", props != NULL, "props", nullptr);
    WS_RETURN_VAL_IF_FAIL_TEXT("ws_imaging_get_property_name", props->timg_mapping != NULL,
                               "props->timg_mapping", nullptr);
    const TimgMappingEntry *row = mapping::lookup_row(props->timg_mapping, id);
    return row ? row->dbus_name : nullptr;
}

void free_properties(TimgProps *props)
{
    WS_RETURN_IF_FAIL("ws_imaging_free_properties", props != NULL);
    for (GVariant *dict : {props->legacy_props, props->legacy_ranges, props->stream_props,
                           props->stream_ranges}) {
        if (dict)
            g_variant_unref(dict);
    }
}

namespace {

// One line per entry: "FUNCTION: KEY -> VALUE" with the value in annotated text form.
void print_dict(const char *func, GVariant *dict)
{
    if (!is_string_dict(dict))
        return;
    GVariantIter iter;
    g_variant_iter_init(&iter, dict);
    while (GVariant *entry = g_variant_iter_next_value(&iter)) {
        VariantPtr held(entry);
        VariantPtr key(g_variant_get_child_value(entry, 0));
        VariantPtr value(g_variant_get_child_value(entry, 1));
        if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_VARIANT))
            value.reset(g_variant_get_variant(value.get()));
        CharPtr text(g_variant_print(value.get(), TRUE));
        std::fprintf(stderr, "%s: %s -> %s\n", func, g_variant_get_string(key.get(), nullptr),
                     text.get());
    }
}

} // namespace

void print_properties(TimgProps *props)
{
    WS_RETURN_IF_FAIL("ws_imaging_print_properties", props != NULL);
    WS_RETURN_IF_FAIL("ws_imaging_print_properties", props->legacy_props != NULL);
    WS_RETURN_IF_FAIL("ws_imaging_print_properties", props->stream_props != NULL);
    print_dict("ws_imaging_print_properties", props->legacy_props);
    print_dict("ws_imaging_print_properties", props->stream_props);
}

void print_ranges(TimgProps *props)
{
    WS_RETURN_IF_FAIL("ws_imaging_print_ranges", props != NULL);
    WS_RETURN_IF_FAIL("ws_imaging_print_ranges", props->legacy_ranges != NULL);
    WS_RETURN_IF_FAIL("ws_imaging_print_ranges", props->stream_ranges != NULL);
    print_dict("ws_imaging_print_ranges", props->legacy_ranges);
    print_dict("ws_imaging_print_ranges", props->stream_ranges);
}

DictIndex::DictIndex(GVariant *dict)
{
    if (!is_string_dict(dict))
        return;
    gsize n = g_variant_n_children(dict);
    keys_.reserve(n);
    held_.reserve(n);
    values_.reserve(n);
    for (gsize i = 0; i < n; i++) {
        VariantPtr entry(g_variant_get_child_value(dict, i));
        VariantPtr key(g_variant_get_child_value(entry.get(), 0));
        gsize len = 0;
        const gchar *name = g_variant_get_string(key.get(), &len);
        std::string_view view(name, len);
        if (values_.count(view))
            continue; // a later entry of the same name is never the one found
        VariantPtr value(g_variant_get_child_value(entry.get(), 1));
        if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_VARIANT))
            value.reset(g_variant_get_variant(value.get()));
        values_.emplace(view, value.get());
        held_.push_back(std::move(value));
        keys_.push_back(std::move(key));
    }
}

GVariant *DictIndex::find(std::string_view name) const
{
    auto it = values_.find(name);
    return it == values_.end() ? nullptr : it->second;
}

SnapshotIndex::SnapshotIndex(const TimgProps *props)
    : mapping_(props->timg_mapping), legacy_(props->legacy_props), stream_(props->stream_props)
{
}

GVariant *SnapshotIndex::value(gint32 id) const
{
    const TimgMappingEntry *row = mapping::lookup_row(mapping_, id);
    if (!row)
        return nullptr;
    switch (row->kind) {
    case TIMG_KIND_LEGACY:
        return legacy_.find(row->dbus_name);
    case TIMG_KIND_STREAM:
        return stream_.find(row->dbus_name);
    default:
        return nullptr;
    }
}

} // namespace ws::imaging

extern "C" {

gboolean ws_imaging_lookup_value(TimgProps *props, TimgProperty id, GVariant **slot)
{
    return ws::guard<gboolean>(FALSE, [&] { return ws::imaging::lookup_value(props, id, slot); });
}

gboolean ws_imaging_property_supported(TimgProps *props, TimgProperty id)
{
    return ws::guard<gboolean>(FALSE,
                               [&] { return ws::imaging::property_supported(props, id); });
}

gboolean ws_imaging_get_range(TimgProps *props, TimgProperty id, GVariant **slot)
{
    return ws::guard<gboolean>(FALSE, [&] { return ws::imaging::get_range(props, id, slot); });
}

const gchar *ws_imaging_get_property_name(TimgProps *props, TimgProperty id)
{
    return ws::imaging::get_property_name(props, id);
}

void ws_imaging_free_properties(TimgProps *props)
{
    ws::imaging::free_properties(props);
}

void ws_imaging_print_properties(TimgProps *props)
{
    ws::guard_void([&] { ws::imaging::print_properties(props); });
}

void ws_imaging_print_ranges(TimgProps *props)
{
    ws::guard_void([&] { ws::imaging::print_ranges(props); });
}

} // extern "C"
