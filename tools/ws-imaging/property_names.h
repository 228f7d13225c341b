// SPDX-License-Identifier: LGPL-2.1-or-later
// The names by which the tool's user addresses imaging properties, and their values.
#pragma once

#include <glib.h>

#include <string>
#include <string_view>

#include "ws_imaging.h"

namespace ws::tool {

// What the control services take for a property: a 32-bit integer or a word.
enum class ValueKind { Number, Word };

struct PropertyName {
    const char *name; // the ONVIF setting, spelled in lower case with dashes
    TimgProperty id;
    ValueKind kind;
};

// Every property id the library knows, in id order.
const PropertyName *property_names(size_t *n);

// The row whose name matches @name. Letter case, dashes and underscores do not
// count: "ir-cut-filter", "IrCutFilter" and "ir_cut_filter" are one name.
const PropertyName *find_property(std::string_view name);

// The value to stage for @text: an int32 for a number (decimal, optional sign), a
// string for a word. NULL when @text does not fit the kind; *why then says why.
GVariant *parse_value(const PropertyName &row, const char *text, std::string *why);

} // namespace ws::tool
