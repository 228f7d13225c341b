// SPDX-License-Identifier: LGPL-2.1-or-later
// The property snapshot: lookups by property id, and one-pass indexes of its dictionaries.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "holders.h"
#include "ws_imaging.h"

namespace ws::imaging {

// Whether @dict is a dictionary keyed by strings that the lookups can scan.
bool is_string_dict(GVariant *dict);

// The first entry named @name in @dict, unwrapped from its variant box, or null.
VariantPtr dict_lookup(GVariant *dict, const char *name);

// The value dictionary and range dictionary that a row's kind selects (null for others).
GVariant *props_dict(const TimgProps *props, gint32 kind);
GVariant *ranges_dict(const TimgProps *props, gint32 kind);

// Internal forms of the id operations; they report as the exported ones do.
bool lookup_value(TimgProps *props, gint32 id, GVariant **slot);
bool property_supported(TimgProps *props, gint32 id);
bool get_range(TimgProps *props, gint32 id, GVariant **slot);
void free_properties(TimgProps *props);

// The names of a dictionary, read in one pass, for telling which names it holds.
class DictIndex {
public:
    explicit DictIndex(GVariant *dict);
    // The first entry called @name, a borrowed "{s*}" valid while the index lives; null
    // when the dictionary holds no such name.
    GVariant *find(std::string_view name) const;
    bool empty() const { return entries_.empty(); }

private:
    struct Entry {
        std::string_view name; // points into key
        VariantPtr key;
        VariantPtr entry;
    };
    // In dictionary order; a few dozen names, so a scan beats hashing them.
    std::vector<Entry> entries_;
};

// The values of a snapshot by property id, from one pass over each dictionary that a
// mapping row names, stopping once every row has its value.
class SnapshotIndex {
public:
    explicit SnapshotIndex(const TimgProps *props);
    // Borrowed value of @id, or null when the id has no row or no value.
    GVariant *value(gint32 id) const;

private:
    // TimgProperty runs from 0 to 40.
    static constexpr gint32 N_IDS = 41;
    std::array<VariantPtr, N_IDS> values_;
};

} // namespace ws::imaging
