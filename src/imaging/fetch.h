// SPDX-License-Identifier: LGPL-2.1-or-later
// Filling a snapshot from the control service.
#pragma once

#include <optional>

#include "holders.h"
#include "ws_imaging.h"

namespace ws::imaging {

constexpr int RETRY_ATTEMPTS = 10;
constexpr unsigned RETRY_PAUSE_US = 20000;

// @daynight receives the day/night answer taken on the way, when it was taken.
bool get_properties(TimgProps *props, std::optional<bool> *daynight = nullptr);
bool get_ranges(TimgProps *props);
// @daynight: the day/night answer when the caller already has it.
VariantPtr get_properties_ranges(TimgProps *props, const char *busname, const char *object,
                                 const char *intf_name, const char *param, gint kind,
                                 std::optional<bool> daynight);

} // namespace ws::imaging
