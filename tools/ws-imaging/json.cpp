// SPDX-License-Identifier: LGPL-2.1-or-later
// The tool's JSON values written out.
#include "json.h"

#include "document.h"

namespace ws::tool {

namespace {

// The bytes are made valid UTF-8 before escaping, because json_escape() copies bytes from 0x80 up
// as they are. GLib returns a new buffer, freed here once its text is copied.
std::string quoted_json(const std::string &text)
{
    gchar *valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
    std::string out = "\"" + json_escape(valid) + "\"";
    g_free(valid);
    return out;
}

} // namespace

Json Json::boolean(bool value)
{
    Json j(Kind::Boolean);
    j.scalar_ = value ? "true" : "false";
    return j;
}

Json Json::integer(gint64 value)
{
    Json j(Kind::Integer);
    j.scalar_ = std::to_string(value);
    return j;
}

Json Json::text(std::string value)
{
    // The text is quoted and escaped here, so write() copies scalar_ out unchanged and must not
    // escape it again.
    Json j(Kind::Text);
    j.scalar_ = quoted_json(value);
    return j;
}

Json &Json::push(Json value)
{
    members_.emplace_back(std::string(), std::move(value));
    return members_.back().second;
}

// Keys are not compared with earlier ones, so setting a key twice writes it twice. As with push(),
// the returned reference lasts only until the next member is added to the same value.
Json &Json::set(std::string key, Json value)
{
    members_.emplace_back(std::move(key), std::move(value));
    return members_.back().second;
}

void Json::write(std::string &out, int depth) const
{
    switch (kind_) {
    case Kind::Null:
        out += "null";
        return;
    case Kind::Boolean:
    case Kind::Integer:
    case Kind::Text:
        out += scalar_;
        return;
    case Kind::Array:
    case Kind::Object:
        break;
    }
    const bool object = kind_ == Kind::Object;
    out += object ? "{" : "[";
    const std::string indent(2 * (depth + 1), ' ');
    for (size_t i = 0; i < members_.size(); i++) {
        out += i ? ",\n" : "\n";
        out += indent;
        if (object)
            out += quoted_json(members_[i].first) + ": ";
        members_[i].second.write(out, depth + 1);
    }
    // An empty container stays "[]" or "{}" on one line.
    if (!members_.empty())
        out += "\n" + std::string(2 * depth, ' ');
    out += object ? "}" : "]";
}

std::string Json::dump() const
{
    std::string out;
    write(out, 0);
    return out + "\n";
}

} // namespace ws::tool
