// SPDX-License-Identifier: LGPL-2.1-or-later
// The floor for a synchronous client: each request's D-Bus calls made with bare
// g_dbus_connection_call_sync, and nothing done with the replies.
#pragma once

#include <gio/gio.h>

#include "holders.h"

namespace ws::bench {

// What a baseline needs to know of the camera: which services answer and the
// argument lists that the library's GetRanges calls carried.
struct BaselineWorld {
    bool image_control = true;
    bool daynight_in_optics = false;
    VariantPtr legacy_range_names; // "as"
    VariantPtr stream_range_names; // "as"
};

void baseline_get_settings(const BaselineWorld &world);
void baseline_get_options(const BaselineWorld &world);
void baseline_set_settings(const BaselineWorld &world);

// One bare call: "Get" of the control service's legacy "Brightness".
void baseline_round_trip(const BaselineWorld &world);

} // namespace ws::bench
