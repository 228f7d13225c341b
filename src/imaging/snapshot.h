// SPDX-License-Identifier: LGPL-2.1-or-later
// The property snapshot: lookups by property id, and one-pass indexes of its dictionaries.
#pragma once

#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "holders.h"
#include "ws_imaging.h"

namespace ws::imaging {

// Whether @dict is a dictionary keyed by strings that the lookups can scan.
bool is_string_dict(GVariant *dict);

// The first entry named @name in @dict, unwrapped from its variant box, or null.
VariantPtr dict_lookup(GVariant *dict, const char *name);

// What dict_lookup() finds for each of @n names, in one pass over @dict: out[i] for
// names[i]. For the few keys a builder reads from one small dictionary.
void dict_lookup_each(GVariant *dict, const char *const *names, size_t n, VariantPtr *out);

// The value dictionary and range dictionary that a row's kind selects (null for others).
GVariant *props_dict(const TimgProps *props, gint32 kind);
GVariant *ranges_dict(const TimgProps *props, gint32 kind);

// Internal forms of the id operations; they report as the exported ones do.
bool lookup_value(TimgProps *props, gint32 id, GVariant **slot);
bool property_supported(TimgProps *props, gint32 id);
bool get_range(TimgProps *props, gint32 id, GVariant **slot);
void free_properties(TimgProps *props);

// The keys of a string-keyed dictionary, read in one pass: each key's bytes and its
// entry, in dictionary order. A value is unwrapped from its variant box only when its
// name is looked up, so entries that no lookup asks for cost no more than their key.
// Holds a reference to the dictionary, to every entry and to every key, so the key
// bytes stay valid as long as the index does.
class DictIndex {
public:
    explicit DictIndex(GVariant *dict);
    GVariant *dict() const { return dict_.get(); }
    // Whether the dictionary holds an entry named @name.
    bool holds(const char *name) const;
    // The value of the first entry named @name as a new reference, or null: what
    // dict_lookup() finds.
    VariantPtr lookup(const char *name) const;

private:
    struct Entry {
        std::string_view bytes; // the key's serialised form, its NUL included
        VariantPtr key;
        VariantPtr entry;
    };
    const Entry *find(const char *name) const;

    VariantPtr dict_;
    // Whether every value is a variant box (the dictionary is an a{sv}), so no value
    // needs its type asked before it is unwrapped.
    bool boxed_ = false;
    // In dictionary order; a few dozen names, so a scan by length beats hashing them.
    std::vector<Entry> entries_;
};

// The index of @dict shared by every lookup in it, built on first use. Several threads
// may look up one dictionary: the index is built once and only read after that. Null
// when @dict is null.
//
// The shared indexes hold a reference to their dictionaries, so a dictionary and its
// index never part while the index is kept; the set is bounded, the oldest index going
// first, and forget_index() drops a dictionary's index when the record that holds it
// lets it go.
std::shared_ptr<const DictIndex> shared_index(GVariant *dict);
void forget_index(GVariant *dict);

// The values of a snapshot by property id, from the shared indexes of its dictionaries.
// Each id is resolved on its first use and kept; one request's builder uses it on one
// thread.
class SnapshotIndex {
public:
    explicit SnapshotIndex(const TimgProps *props);
    // Borrowed value of @id, or null when the id has no row or no value.
    GVariant *value(gint32 id) const;

private:
    // TimgProperty runs from 0 to 40.
    static constexpr gint32 N_IDS = 41;
    const TimgProps *props_;
    std::shared_ptr<const DictIndex> dicts_[2];
    mutable std::array<VariantPtr, N_IDS> values_{};
    mutable std::array<bool, N_IDS> resolved_{};
};

} // namespace ws::imaging
