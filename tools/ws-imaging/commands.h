// SPDX-License-Identifier: LGPL-2.1-or-later
// The tool's commands, one file each, in the order that the usage lists them.
#pragma once

#include "command_line.h"

namespace ws::tool {

extern const Command settings_command;
extern const Command options_command;
extern const Command list_command;
extern const Command get_command;
extern const Command set_command;
extern const Command probe_command;
extern const Command dump_command;

} // namespace ws::tool
