// SPDX-License-Identifier: LGPL-2.1-or-later
// Snapshot lookups by property id, the debugging dump and the release.
#include "imaging/snapshot.h"

#include <cstdio>
#include <cstring>
#include <mutex>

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

// Whether every value of @dict is a variant box: its type is a{sv}, read off the type
// string.
bool is_vardict(GVariant *dict)
{
    return std::strcmp(g_variant_get_type_string(dict), "a{sv}") == 0;
}

// The value of a dictionary entry, unwrapped from its variant box (the box's one child:
// g_variant_get_variant without its second type test). @boxed says that the
// dictionary's type already makes every value a box.
VariantPtr entry_value(GVariant *entry, bool boxed)
{
    VariantPtr value(g_variant_get_child_value(entry, 1));
    if (boxed || g_variant_classify(value.get()) == G_VARIANT_CLASS_VARIANT)
        value.reset(g_variant_get_child_value(value.get(), 0));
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
    const bool boxed = is_vardict(dict);
    const gsize n = g_variant_n_children(dict);
    for (gsize i = 0; i < n; i++) {
        VariantPtr entry(g_variant_get_child_value(dict, i));
        VariantPtr key(g_variant_get_child_value(entry.get(), 0));
        if (key_is(key.get(), wanted))
            return entry_value(entry.get(), boxed);
    }
    return nullptr;
}

void dict_lookup_each(GVariant *dict, const char *const *names, size_t n, VariantPtr *out)
{
    constexpr size_t MAX_NAMES = 4;
    for (size_t k = 0; k < n; k++)
        out[k].reset();
    if (!is_string_dict(dict))
        return;
    std::string_view wanted[MAX_NAMES];
    size_t missing = 0;
    for (size_t k = 0; k < n; k++) {
        if (!*names[k] || k >= MAX_NAMES)
            out[k] = dict_lookup(dict, names[k]); // GLib's reading, on its own
        else {
            wanted[k] = name_bytes(names[k]);
            missing++;
        }
    }
    const bool boxed = is_vardict(dict);
    const gsize n_entries = missing ? g_variant_n_children(dict) : 0;
    for (gsize i = 0; i < n_entries && missing; i++) {
        VariantPtr entry(g_variant_get_child_value(dict, i));
        VariantPtr key(g_variant_get_child_value(entry.get(), 0));
        const std::string_view bytes = key_bytes(key.get());
        for (size_t k = 0; k < n && k < MAX_NAMES; k++) {
            // The first entry of a name is the one a lookup finds.
            if (wanted[k].empty() || out[k] || bytes != wanted[k])
                continue;
            out[k] = entry_value(entry.get(), boxed);
            missing--;
            // A name asked twice gets the same value.
            for (size_t j = k + 1; j < n && j < MAX_NAMES; j++) {
                if (!out[j] && wanted[j] == wanted[k]) {
                    out[j] = borrow(out[k].get());
                    missing--;
                }
            }
            break;
        }
    }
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
    VariantPtr value = shared_index(dict)->lookup(row->dbus_name);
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
    for (GVariant *dict :
         {props->legacy_props, props->legacy_ranges, props->stream_props, props->stream_ranges}) {
        if (dict) {
            forget_index(dict);
            g_variant_unref(dict);
        }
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

DictIndex::DictIndex(GVariant *dict) : dict_(borrow(dict))
{
    if (!is_string_dict(dict))
        return;
    boxed_ = is_vardict(dict);
    const gsize n = g_variant_n_children(dict);
    entries_.reserve(n);
    for (gsize i = 0; i < n; i++) {
        VariantPtr entry(g_variant_get_child_value(dict, i));
        VariantPtr key(g_variant_get_child_value(entry.get(), 0));
        const std::string_view bytes = key_bytes(key.get());
        entries_.push_back({bytes, std::move(key), std::move(entry)});
    }
}

const DictIndex::Entry *DictIndex::find(const char *name) const
{
    const std::string_view wanted = name_bytes(name);
    // The first entry of a name is the one a lookup finds.
    for (const Entry &entry : entries_) {
        if (entry.bytes.size() == wanted.size() &&
            std::memcmp(entry.bytes.data(), wanted.data(), wanted.size()) == 0)
            return &entry;
    }
    return nullptr;
}

bool DictIndex::holds(const char *name) const
{
    if (!*name)
        return dict_lookup(dict_.get(), name) != nullptr;
    return find(name) != nullptr;
}

VariantPtr DictIndex::lookup(const char *name) const
{
    // GLib's reading of the empty name is dict_lookup()'s to give.
    if (!*name)
        return dict_lookup(dict_.get(), name);
    const Entry *entry = find(name);
    return entry ? entry_value(entry->entry.get(), boxed_) : nullptr;
}

namespace {

// The shared indexes, newest last. A request holds up to four dictionaries, so this
// covers a few dozen requests at once; an index pushed out is only rebuilt, never wrong.
class IndexSet {
public:
    std::shared_ptr<const DictIndex> get(GVariant *dict)
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (const Slot *slot = find_locked(dict))
                return slot->index;
        }
        // Built outside the lock; of two threads that build one at once, the first to
        // store it wins and the other's copy serves only its own lookup.
        auto built = std::make_shared<const DictIndex>(dict);
        std::shared_ptr<const DictIndex> evicted;
        std::lock_guard<std::mutex> hold(lock_);
        if (const Slot *slot = find_locked(dict))
            return slot->index;
        if (slots_.size() == CAPACITY) {
            evicted = std::move(slots_.front().index);
            slots_.erase(slots_.begin());
        }
        slots_.push_back({dict, built});
        return built;
    }

    void forget(GVariant *dict)
    {
        std::shared_ptr<const DictIndex> dropped; // released once the lock is let go
        std::lock_guard<std::mutex> hold(lock_);
        for (auto it = slots_.begin(); it != slots_.end(); ++it) {
            if (it->dict == dict) {
                dropped = std::move(it->index);
                slots_.erase(it);
                return;
            }
        }
    }

private:
    static constexpr size_t CAPACITY = 64;

    struct Slot {
        // Held by the index, so no other dictionary can have this address while the
        // slot exists.
        GVariant *dict;
        std::shared_ptr<const DictIndex> index;
    };

    const Slot *find_locked(GVariant *dict) const
    {
        // Newest first: a request looks up the dictionaries it fetched last.
        for (auto it = slots_.rbegin(); it != slots_.rend(); ++it) {
            if (it->dict == dict)
                return &*it;
        }
        return nullptr;
    }

    std::mutex lock_;
    std::vector<Slot> slots_;
};

// Never destroyed: a thread still running at exit may look up.
IndexSet &index_set()
{
    static IndexSet *set = new IndexSet;
    return *set;
}

} // namespace

std::shared_ptr<const DictIndex> shared_index(GVariant *dict)
{
    if (!dict)
        return nullptr;
    return index_set().get(dict);
}

void forget_index(GVariant *dict)
{
    if (dict)
        index_set().forget(dict);
}

SnapshotIndex::SnapshotIndex(const TimgProps *props) : props_(props)
{
    for (gint32 kind : {TIMG_KIND_LEGACY, TIMG_KIND_STREAM})
        dicts_[kind] = shared_index(props_dict(props, kind));
}

GVariant *SnapshotIndex::value(gint32 id) const
{
    if (id < 0 || id >= N_IDS)
        return nullptr;
    if (!resolved_[id]) {
        resolved_[id] = true;
        const TimgMappingEntry *row = mapping::lookup_row(props_->timg_mapping, id);
        if (row && (row->kind == TIMG_KIND_LEGACY || row->kind == TIMG_KIND_STREAM)) {
            if (const DictIndex *dict = dicts_[row->kind].get())
                values_[id] = dict->lookup(row->dbus_name);
        }
    }
    return values_[id].get();
}

} // namespace ws::imaging

extern "C" {

gboolean ws_imaging_lookup_value(TimgProps *props, TimgProperty id, GVariant **slot)
{
    return ws::guard<gboolean>(FALSE, [&] { return ws::imaging::lookup_value(props, id, slot); });
}

gboolean ws_imaging_property_supported(TimgProps *props, TimgProperty id)
{
    return ws::guard<gboolean>(FALSE, [&] { return ws::imaging::property_supported(props, id); });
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
