// SPDX-License-Identifier: LGPL-2.1-or-later
// A new value checked against the range that the camera reports for its property.
#pragma once

#include <glib.h>

#include <string>
#include <utility>
#include <vector>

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

// The texts of a "valid_values" list: words as they are, other values as value_text().
std::vector<std::string> choice_texts(GVariant *list);

// The ONVIF words that @row's setting has, each with the camera's value that the daemon
// sends for it (the first of the camera's valid values that stands for the word, as the
// option builders pair them), in the camera's order; empty for a setting without ONVIF
// words or without a range to pair them with. @props holds the ranges.
using OnvifChoice = std::pair<std::string, std::string>;
std::vector<OnvifChoice> onvif_choices(TimgProps *props, const PropertyName &row);

} // namespace ws::tool
