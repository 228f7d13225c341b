// SPDX-License-Identifier: LGPL-2.1-or-later
// A small JSON value for the answers of the tool's commands other than settings and options,
// written out by json-glib.
#pragma once

#include <glib.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// json-glib's node, kept out of the callers' view.
struct _JsonNode;

namespace ws::tool {

// How --json prints: not at all, on one line, or indented by two spaces a level.
enum class JsonStyle { None, Short, Pretty };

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

    // The value on one line (Short) or indented by two spaces a level, ended by a newline.
    std::string dump(JsonStyle style = JsonStyle::Pretty) const;

private:
    enum class Kind { Null, Boolean, Integer, Text, Array, Object };
    explicit Json(Kind kind) : kind_(kind) {}
    ::_JsonNode *node() const;

    Kind kind_;
    gint64 number_ = 0; // a boolean's or an integer's value
    std::string text_;
    std::vector<std::pair<std::string, Json>> members_; // array elements have empty keys
};

// @text as a JSON string, quotes included; text that is not UTF-8 as Json::text() has it.
std::string json_string(std::string_view text);

} // namespace ws::tool
