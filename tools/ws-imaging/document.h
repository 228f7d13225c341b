// SPDX-License-Identifier: LGPL-2.1-or-later
// A small element tree for the tool's answers, written out as ONVIF XML or as JSON.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json.h"

namespace ws::tool {

// Namespace prefixes of the answers, bound on the root element.
constexpr const char *NS_TIMG = "timg";
constexpr const char *NS_TT = "tt";
constexpr const char *NS_TIMG_URI = "http://www.onvif.org/ver20/imaging/wsdl";
constexpr const char *NS_TT_URI = "http://www.onvif.org/ver10/schema";

// One element of an answer. Leaves hold their text already formatted; records hold
// attributes (leaves) and child elements in schema order.
struct Node {
    enum class Kind { Record, Number, Word, Boolean };

    std::string ns;
    std::string name;
    Kind kind = Kind::Record;
    std::string text;
    // An element the schema lets occur more than once (maxOccurs="unbounded"): JSON
    // writes every occurrence of its name as one array, even a single one.
    bool repeated = false;
    std::vector<Node> attributes;
    std::vector<Node> children;

    Node &add(Node child);
    void add_attribute(Node leaf);
    bool empty() const { return children.empty() && attributes.empty(); }
};

Node record(const char *ns, const char *name);
Node number(const char *ns, const char *name, float value);
Node word(const char *ns, const char *name, std::string_view text);
Node boolean(const char *ns, const char *name, bool value);
// @leaf marked as one occurrence of a repeated element.
Node repeated(Node leaf);

// The shortest decimal text that reads back as the same single-precision float;
// INF, -INF and NaN as xs:float spells them.
std::string format_float(float value);

// Text escaped for XML character data and attribute values alike.
std::string xml_escape(std::string_view text);

// The whole document: an XML declaration, then @root with the timg and tt prefixes
// bound on it, indented by two spaces a level.
std::string to_xml(const Node &root);
// The same content as JSON: {"RootName": {...}}; records become objects, attributes
// their members, numbers and booleans bare, words strings, repeated elements arrays.
// Numbers are written as the XML has them, the shortest text that reads back as the same
// float: json-glib's generator would write a double with 17 digits (0.3 as
// 0.29999999999999999) and a whole one as 50.0, so the structure is written here and only
// the strings are json-glib's.
std::string to_json(const Node &root, JsonStyle style = JsonStyle::Pretty);

} // namespace ws::tool
