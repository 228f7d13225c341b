// SPDX-License-Identifier: LGPL-2.1-or-later
// Which control service the camera runs.
#pragma once

namespace ws::bus {

bool has_service(const char *service);
// Answers taken once per process and kept.
bool imagecontrol_supported();
bool videocontrol_supported();

} // namespace ws::bus
