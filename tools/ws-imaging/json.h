// SPDX-License-Identifier: LGPL-2.1-or-later
// A small JSON value for the answers of the tool's commands other than settings and options.
#pragma once

#include <glib.h>

#include <string>
#include <utility>
#include <vector>

namespace ws::tool {

// An ordered JSON value: objects keep their members in the order they were set.
class Json {
public:
    static Json null() { return Json(Kind::Null); }
    static Json boolean(bool value);
    static Json integer(gint64 value);
    // Text that is not UTF-8 is written with U+FFFD in place of its bad bytes.
    static Json text(std::string value);
    static Json array() { return Json(Kind::Array); }
    static Json object() { return Json(Kind::Object); }

    // Appends to an array; returns the element added.
    Json &push(Json value);
    // Adds a member to an object; returns the member's value.
    Json &set(std::string key, Json value);

    // The value indented by two spaces a level, ended by a newline.
    std::string dump() const;

private:
    enum class Kind { Null, Boolean, Integer, Text, Array, Object };
    explicit Json(Kind kind) : kind_(kind) {}
    void write(std::string &out, int depth) const;

    Kind kind_;
    std::string scalar_; // the written form of a boolean, integer or text
    std::vector<std::pair<std::string, Json>> members_; // array elements have empty keys
};

} // namespace ws::tool
