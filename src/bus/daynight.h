// SPDX-License-Identifier: LGPL-2.1-or-later
// Day/night kept in the optics service.
#pragma once

#include "ws_imaging.h"

namespace ws::bus {

bool daynight_in_opticsd(gint source_index);
void daynight_get_properties(TimgProps *props);
void daynight_get_ranges(TimgProps *props);
void set_daynight(GVariant *value, gint source_index);

} // namespace ws::bus
