// SPDX-License-Identifier: LGPL-2.1-or-later
// Snapshot lookups by property id, the debugging dump and the release.
#include "imaging/snapshot.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mapping/property_map.h"
#include "precondition.h"

namespace ws::imaging {

bool is_string_dict(GVariant *dict)
{
    if (!dict)
        return false;
    // "a{s*}" read off the type string: the type-system test costs more than a scan step.
    const gchar *type = g_variant_get_type_string(dict);
    return type[0] == 'a' && type[1] == '{' && type[2] == 's';
}

namespace {

// A dictionary entry's key as bytes, its NUL included. A key is a string, whose
// serialised form is its text and one NUL; a key that is no valid string has a form
// that no name matches.
std::string_view key_bytes(GVariant *key)
{
    return {static_cast<const char *>(g_variant_get_data(key)), g_variant_get_size(key)};
}

// Whether @key is @wanted (with its NUL); the size alone settles most keys, so their
// bytes are not asked for.
bool key_is(GVariant *key, std::string_view wanted)
{
    return g_variant_get_size(key) == wanted.size() &&
           std::memcmp(g_variant_get_data(key), wanted.data(), wanted.size()) == 0;
}

// @name as bytes, its NUL included, for comparing with key_bytes().
std::string_view name_bytes(const char *name)
{
    return {name, std::strlen(name) + 1};
}

// The value of a dictionary entry, unwrapped from its variant box.
VariantPtr entry_value(GVariant *entry)
{
    VariantPtr value(g_variant_get_child_value(entry, 1));
    if (g_variant_classify(value.get()) == G_VARIANT_CLASS_VARIANT)
        value.reset(g_variant_get_variant(value.get()));
    return value;
}

} // namespace

VariantPtr dict_lookup(GVariant *dict, const char *name)
{
    if (!is_string_dict(dict))
        return nullptr;
    // GLib reads a key that is no valid string as the empty text; only the empty name
    // could match such a key, so it goes the way GLib goes.
    if (!*name)
        return VariantPtr(g_variant_lookup_value(dict, name, nullptr));
    // The scan of g_variant_lookup_value, without its type checks on every key: the
    // dictionary's type already says that every key is a string.
    const std::string_view wanted = name_bytes(name);
    const gsize n = g_variant_n_children(dict);
    for (gsize i = 0; i < n; i++) {
        VariantPtr entry(g_variant_get_child_value(dict, i));
        VariantPtr key(g_variant_get_child_value(entry.get(), 0));
        if (key_is(key.get(), wanted))
            return entry_value(entry.get());
    }
    return nullptr;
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

namespace {

// Which dictionaries of the row's kind an id operation reads, and whether a missing one
// is reported (with the text naming the field) or simply finds nothing.
struct Dictionaries {
    GVariant *(*pick)(const TimgProps *, gint32);
    const char *legacy_text; // null: a missing dictionary is not reported
    const char *stream_text;
};

constexpr Dictionaries VALUES_SILENT = {props_dict, nullptr, nullptr};
constexpr Dictionaries VALUES = {props_dict, "props->legacy_props != NULL",
                                 "props->stream_props != NULL"};
constexpr Dictionaries RANGES = {ranges_dict, "props->legacy_ranges != NULL",
                                 "props->stream_ranges != NULL"};

#ifdef WS_TSAN_PLANTED_RACE
// Test-only (-Dtsan_planted_race=true): a count of lookups that every thread writes
// without synchronisation, for ThreadSanitizer to report.
unsigned long planted_race_lookups;
#endif

// The id operations' common resolution: the record's checks, the row, the dictionary
// of its kind, and the first entry of the row's name there. A row of another kind
// finds nothing and clears the slot; a missing dictionary leaves the slot alone.
bool find_entry(const char *func, TimgProps *props, gint32 id, const Dictionaries &dicts,
                GVariant **slot)
{
#ifdef WS_TSAN_PLANTED_RACE
    planted_race_lookups = planted_race_lookups + 1;
#endif
    WS_RETURN_VAL_IF_FAIL(func, props != NULL, false);
    WS_RETURN_VAL_IF_FAIL(func, props->timg_mapping != NULL, false);
    const TimgMappingEntry *row = mapping::lookup_row(props->timg_mapping, id);
    if (!row)
        return false;
    if (!known_kind(row->kind)) {
        store(slot, nullptr);
        return false;
    }
    GVariant *dict = dicts.pick(props, row->kind);
    if (!dict) {
        const char *text = row->kind == TIMG_KIND_LEGACY ? dicts.legacy_text : dicts.stream_text;
        if (text)
            g_return_if_fail_warning(nullptr, func, text);
        return false;
    }
    VariantPtr value = dict_lookup(dict, row->dbus_name);
    bool found = value != nullptr;
    store(slot, std::move(value));
    return found;
}

} // namespace

bool lookup_value(TimgProps *props, gint32 id, GVariant **slot)
{
    return find_entry("ws_imaging_lookup_value", props, id, VALUES_SILENT, slot);
}

bool property_supported(TimgProps *props, gint32 id)
{
    // Only presence counts: the value found is released at once.
    return find_entry("ws_imaging_property_supported", props, id, VALUES, nullptr);
}

bool get_range(TimgProps *props, gint32 id, GVariant **slot)
{
    return find_entry("ws_imaging_get_range", props, id, RANGES, slot);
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
    const gsize n = g_variant_n_children(dict);
    entries_.reserve(n);
    for (gsize i = 0; i < n; i++) {
        VariantPtr entry(g_variant_get_child_value(dict, i));
        VariantPtr key(g_variant_get_child_value(entry.get(), 0));
        gsize len = 0;
        const gchar *name = g_variant_get_string(key.get(), &len);
        entries_.push_back({std::string_view(name, len), std::move(key), std::move(entry)});
    }
}

GVariant *DictIndex::find(std::string_view name) const
{
    // The first entry of a name is the one a lookup finds.
    for (const Entry &entry : entries_) {
        if (entry.name == name)
            return entry.entry.get();
    }
    return nullptr;
}

namespace {

// The mapping rows of one kind that an index answers for, chained by the length of
// their names so that a key is compared only with names of its own length.
class WantedRows {
public:
    struct Row {
        gint32 id;
        std::string_view name; // with its NUL
        gint8 next;            // the next row whose name is as long, or -1
    };

    static constexpr size_t CAPACITY = 64;

    size_t size() const { return n_; }

    void add(gint32 id, std::string_view name)
    {
        const size_t bucket = std::min(name.size(), BUCKETS - 1);
        rows_[n_] = {id, name, first_[bucket]};
        first_[bucket] = gint8(n_);
        n_++;
    }

    // Calls @f for every row named @bytes.
    template <typename F>
    void for_each_named(std::string_view bytes, F &&f) const
    {
        for (gint8 r = first_[std::min(bytes.size(), BUCKETS - 1)]; r >= 0; r = rows_[r].next) {
            if (rows_[r].name == bytes)
                f(rows_[r]);
        }
    }

private:
    static constexpr size_t BUCKETS = 64;
    static_assert(CAPACITY <= G_MAXINT8 + 1, "row links are 8-bit");

    std::array<Row, CAPACITY> rows_{};
    std::array<gint8, BUCKETS> first_ = make_empty();
    size_t n_ = 0;

    static std::array<gint8, BUCKETS> make_empty()
    {
        std::array<gint8, BUCKETS> a{};
        a.fill(-1);
        return a;
    }
};

} // namespace

SnapshotIndex::SnapshotIndex(const TimgProps *props)
{
    static_assert(N_IDS <= WantedRows::CAPACITY, "a row for every id fits");
    // Empty names go through dict_lookup, which reads them as GLib does.
    WantedRows wanted[2];
    for (gint32 id = 0; id < N_IDS; id++) {
        const TimgMappingEntry *row = mapping::lookup_row(props->timg_mapping, id);
        if (!row || (row->kind != TIMG_KIND_LEGACY && row->kind != TIMG_KIND_STREAM))
            continue;
        if (!*row->dbus_name)
            values_[id] = dict_lookup(props_dict(props, row->kind), row->dbus_name);
        else
            wanted[row->kind].add(id, name_bytes(row->dbus_name));
    }

    for (gint32 kind : {TIMG_KIND_LEGACY, TIMG_KIND_STREAM}) {
        GVariant *dict = props_dict(props, kind);
        size_t missing = wanted[kind].size();
        if (!missing || !is_string_dict(dict))
            continue;
        const gsize n = g_variant_n_children(dict);
        for (gsize i = 0; i < n && missing; i++) {
            VariantPtr entry(g_variant_get_child_value(dict, i));
            VariantPtr key(g_variant_get_child_value(entry.get(), 0));
            VariantPtr value;
            wanted[kind].for_each_named(key_bytes(key.get()), [&](const WantedRows::Row &row) {
                // A later entry of a name already found is never the one a lookup finds.
                if (values_[row.id])
                    return;
                if (!value)
                    value = entry_value(entry.get());
                values_[row.id] = borrow(value.get());
                missing--;
            });
        }
    }
}

GVariant *SnapshotIndex::value(gint32 id) const
{
    return id >= 0 && id < N_IDS ? values_[id].get() : nullptr;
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
