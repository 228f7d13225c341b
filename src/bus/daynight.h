// SPDX-License-Identifier: LGPL-2.1-or-later
// Day/night kept in the optics service.
#pragma once

#include "ws_imaging.h"

namespace ws::bus {

// What the services said about where day/night lives: a commit must tell a service that
// answered "not here" from one that could not be asked.
enum class DaynightAnswer { IN_OPTICS, NOT_IN_OPTICS, UNANSWERED };

// Asks the image-control service, then the optics service. A reply saying false and an
// error reply naming an absent service, object, interface or property are answers; no
// connection, a time-out or a lost connection is UNANSWERED.
DaynightAnswer ask_daynight_in_opticsd(gint64 source_index);
// TRUE only for IN_OPTICS.
bool daynight_in_opticsd(gint64 source_index);
void daynight_get_properties(TimgProps *props);
void daynight_get_ranges(TimgProps *props);
void set_daynight(GVariant *value, gint64 source_index);

} // namespace ws::bus
