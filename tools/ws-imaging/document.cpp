// SPDX-License-Identifier: LGPL-2.1-or-later
// XML and JSON writers for the tool's element tree.
#include "document.h"

#include <glib.h>

#include <cmath>
#include <cstdio>

namespace ws::tool {

// The reference points into the children vector, so the next add to the same parent may move the
// element and leave the reference dangling. Finish filling in the child through it before adding a
// sibling.
Node &Node::add(Node child)
{
    children.push_back(std::move(child));
    return children.back();
}

// The writers take an attribute's name and formatted text and ignore its namespace and children,
// so a leaf belongs here and not a record.
void Node::add_attribute(Node leaf)
{
    attributes.push_back(std::move(leaf));
}

Node record(const char *ns, const char *name)
{
    Node n;
    n.ns = ns;
    n.name = name;
    return n;
}

// The text must arrive in its final spelling. The writers escape or quote it but do not format it
// again.
static Node leaf(const char *ns, const char *name, Node::Kind kind, std::string text)
{
    Node n = record(ns, name);
    n.kind = kind;
    n.text = std::move(text);
    return n;
}

Node number(const char *ns, const char *name, float value)
{
    return leaf(ns, name, Node::Kind::Number, format_float(value));
}

Node word(const char *ns, const char *name, std::string_view text)
{
    return leaf(ns, name, Node::Kind::Word, std::string(text));
}

Node boolean(const char *ns, const char *name, bool value)
{
    // These two spellings are valid in XML Schema and in JSON alike, which lets json_scalar() copy
    // them out without quotes.
    return leaf(ns, name, Node::Kind::Boolean, value ? "true" : "false");
}

Node repeated(Node n)
{
    n.repeated = true;
    return n;
}

std::string format_float(float value)
{
    // NaN compares unequal to itself, so the read-back test in the loop below could not succeed
    // for it. It has to be caught first.
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    // A whole value below 1e15 needs at most 15 digits and a sign, so it fits the buffer: 50.0f
    // becomes "50". A larger one such as 1e20f goes to the loop and comes out as "1e+20".
    char buf[G_ASCII_DTOSTR_BUF_SIZE];
    // Whole numbers, what most camera values are, without an exponent.
    if (value == std::trunc(value) && std::fabs(value) < 1e15f)
        return g_ascii_formatd(buf, sizeof buf, "%.0f", value);
    // Nine significant digits always read back exactly; fewer usually do, and read better.
    for (int digits = 1; digits <= 9; digits++) {
        // The longest format built here is "%.9g", four characters and the terminator. The GLib
        // functions ignore the locale, so the decimal separator is a point under any setting.
        char format[8];
        std::snprintf(format, sizeof format, "%%.%dg", digits);
        g_ascii_formatd(buf, sizeof buf, format, value);
        // The text is read as a double and narrowed before comparing. For 0.3f one digit gives
        // "0.3", which narrows to the same float and ends the loop; compared as doubles the two
        // would differ and the loop would run on to nine digits.
        if (static_cast<float>(g_ascii_strtod(buf, nullptr)) == value)
            break;
    }
    return buf;
}

std::string xml_escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        // Kept as references so that attribute normalisation does not turn them into blanks.
        case '\t':
            out += "&#9;";
            break;
        case '\n':
            out += "&#10;";
            break;
        case '\r':
            out += "&#13;";
            break;
        // Bytes of multi-byte UTF-8 sequences pass through unchanged. The cast to unsigned matters
        // where char is signed: without it those bytes would be negative, count as less than 0x20
        // and be replaced.
        default:
            // Other control characters cannot occur in XML 1.0 at all, not even as references.
            if (static_cast<unsigned char>(c) < 0x20)
                out += "\xEF\xBF\xBD"; // U+FFFD
            else
                out += c;
        }
    }
    return out;
}

namespace {

// A node with an empty namespace gets no prefix and no colon.
std::string qname(const Node &n)
{
    return n.ns.empty() ? n.name : n.ns + ":" + n.name;
}

// Appends one element and, by recursion, its subtree to the output. The root flag is set for the
// outermost call alone, so the two prefixes are bound once and inherited below it.
void write_xml(std::string &out, const Node &n, int depth, bool root)
{
    const std::string indent(2 * depth, ' ');
    out += indent + "<" + qname(n);
    if (root) {
        out += std::string(" xmlns:") + NS_TIMG + "=\"" + NS_TIMG_URI + "\"";
        out += std::string(" xmlns:") + NS_TT + "=\"" + NS_TT_URI + "\"";
    }
    for (const Node &a : n.attributes)
        out += " " + a.name + "=\"" + xml_escape(a.text) + "\"";
    // A leaf opens and closes on one line, because line breaks or indentation inside it would
    // become part of its value.
    if (n.kind != Node::Kind::Record) {
        out += ">" + xml_escape(n.text) + "</" + qname(n) + ">\n";
        return;
    }
    // Attributes are already written at this point, so a record that has nothing else, such as an
    // exposure Window, still shows its edges in the self-closed tag.
    if (n.children.empty()) {
        out += "/>\n";
        return;
    }
    out += ">\n";
    for (const Node &c : n.children)
        write_xml(out, c, depth + 1, false);
    out += indent + "</" + qname(n) + ">\n";
}

// The JSON writer's layout: indented by two spaces a level, or all on one line.
struct Layout {
    bool pretty;

    std::string open(int depth) const
    {
        return pretty ? "\n" + std::string(2 * depth, ' ') : std::string();
    }
    const char *colon() const { return pretty ? ": " : ":"; }
    // Separates array elements, which share a line even in the pretty layout. Object members use a
    // bare comma instead, since open() supplies their line break.
    const char *comma() const { return pretty ? ", " : ","; }
};

// Declared ahead because this function and write_json_members() call each other.
void write_json_value(std::string &out, const Node &n, int depth, const Layout &layout);

std::string json_scalar(const Node &n)
{
    switch (n.kind) {
    case Node::Kind::Boolean:
        return n.text;
    case Node::Kind::Number:
        // JSON has no spelling for infinities and NaN; they stay words.
        if (n.text != "INF" && n.text != "-INF" && n.text != "NaN")
            return n.text;
        [[fallthrough]];
    default:
        return json_string(n.text);
    }
}

// Writes the members without the braces: attributes first, then children, keyed by name without
// prefix.
void write_json_members(std::string &out, const Node &n, int depth, const Layout &layout)
{
    bool first = true;
    auto open_member = [&](const std::string &name) {
        out += first ? "" : ",";
        first = false;
        out += layout.open(depth + 1) + json_string(name) + layout.colon();
    };
    for (const Node &a : n.attributes) {
        open_member(a.name);
        out += json_scalar(a);
    }
    for (size_t i = 0; i < n.children.size(); i++) {
        const Node &c = n.children[i];
        open_member(c.name);
        if (!c.repeated) {
            write_json_value(out, c, depth + 1, layout);
            continue;
        }
        // The occurrences of a repeated element follow each other in schema order.
        out += "[";
        // Consumes the whole run of repeated siblings with this name. For Mode, Mode, Level
        // starting at i = 0, j stops at 2 and both modes land in one array. Occurrences must be
        // adjacent in the tree, or the same key would be written twice.
        size_t j = i;
        for (; j < n.children.size() && n.children[j].repeated && n.children[j].name == c.name;
             j++) {
            out += j == i ? "" : layout.comma();
            write_json_value(out, n.children[j], depth + 1, layout);
        }
        out += "]";
        // The loop's own increment then moves to the first node after the run: with j = 2, i
        // becomes 1 here and 2 on the next pass.
        i = j - 1;
    }
    // Without members nothing is added, so an empty record prints as {} on one line.
    out += first ? "" : layout.open(depth);
}

void write_json_value(std::string &out, const Node &n, int depth, const Layout &layout)
{
    if (n.kind != Node::Kind::Record) {
        out += json_scalar(n);
        return;
    }
    out += "{";
    write_json_members(out, n, depth, layout);
    out += "}";
}

} // namespace

std::string to_xml(const Node &root)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    write_xml(out, root, 0, true);
    return out;
}

std::string to_json(const Node &root, JsonStyle style)
{
    // The unnamed wrapper makes the root an ordinary member, so its name is written as a key by
    // the same code as the names below it.
    Node wrapper;
    wrapper.children.push_back(root);
    std::string out;
    // Any style but Short gets the indented layout, None included.
    write_json_value(out, wrapper, 0, Layout{style != JsonStyle::Short});
    return out + "\n";
}

} // namespace ws::tool
