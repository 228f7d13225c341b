// SPDX-License-Identifier: LGPL-2.1-or-later
// The property snapshot: lookups by property id, and a one-pass index of a dictionary.
#pragma once

#include <string_view>
#include <unordered_map>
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

// Every entry of a dictionary, read in one pass: the first entry of a name wins, as
// in a lookup. The index keeps references to what it hands out.
class DictIndex {
public:
    explicit DictIndex(GVariant *dict);
    // Borrowed; valid while the index lives.
    GVariant *find(std::string_view name) const;
    bool empty() const { return values_.empty(); }

private:
    std::vector<VariantPtr> keys_;
    std::vector<VariantPtr> held_;
    std::unordered_map<std::string_view, GVariant *> values_;
};

// The values of a snapshot by property id, from one pass over each dictionary.
class SnapshotIndex {
public:
    explicit SnapshotIndex(const TimgProps *props);
    // Borrowed value of @id, or null when the id has no row or no value.
    GVariant *value(gint32 id) const;

private:
    GHashTable *mapping_;
    DictIndex legacy_;
    DictIndex stream_;
};

} // namespace ws::imaging
