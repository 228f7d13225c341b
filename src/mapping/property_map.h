// SPDX-License-Identifier: LGPL-2.1-or-later
// The process-wide mapping from property id to D-Bus property name.
#pragma once

#include <glib.h>

#include "ws_imaging.h"

namespace ws::mapping {

// The key under which an id is stored: the 32-bit id zero-extended to pointer size.
inline gpointer id_key(gint32 id)
{
    return GSIZE_TO_POINTER(static_cast<gsize>(static_cast<guint32>(id)));
}

inline const TimgMappingEntry *lookup_row(GHashTable *mapping, gint32 id)
{
    return static_cast<const TimgMappingEntry *>(g_hash_table_lookup(mapping, id_key(id)));
}

void init_map();
void finalize_map();
bool fill_map(GHashTable **map);

// The filled mapping, or null when no control service is on the bus. Reports a
// missing table as quvo_onvif_get_map does.
GHashTable *get_map();

} // namespace ws::mapping
