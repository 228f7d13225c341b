// SPDX-License-Identifier: LGPL-2.1-or-later
// A new value checked against the range that the camera reports for its property.
#pragma once

#include <glib.h>

#include <string>

#include "property_names.h"
#include "ws_imaging.h"

namespace ws::tool {

// A value given to set, parsed and waiting to be sent.
struct Staged {
    const PropertyName *row;
    const char *text;
    const char *dbus_name;
    int kind;
    GVariant *value; // sunk: the tool's own reference
};

// Why the camera would not take @s, or "" when it would; a word in another letter case
// is replaced by the camera's spelling. *unchecked says when there was nothing to check with.
std::string check_value(TimgProps *props, Staged &s, bool *unchecked);

} // namespace ws::tool
