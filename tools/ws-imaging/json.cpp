// SPDX-License-Identifier: LGPL-2.1-or-later
// The tool's JSON values written out with json-glib's generator.
#include "json.h"

#include <json-glib/json-glib.h>

namespace ws::tool {

namespace {

std::string valid_utf8(std::string_view text)
{
    gchar *valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out = valid;
    g_free(valid);
    return out;
}

std::string generate(JsonNode *root, JsonStyle style)
{
    JsonGenerator *generator = json_generator_new();
    json_generator_set_pretty(generator, style != JsonStyle::Short);
    json_generator_set_indent(generator, 2);
    json_generator_set_root(generator, root);
    gchar *text = json_generator_to_data(generator, nullptr);
    std::string out;
    // json-glib 1.6 escapes the control characters below U+001F but writes U+001F itself
    // raw, which no JSON parser takes. Outside strings the generator writes no control
    // character other than newlines, so every one left is in a string.
    for (const char *p = text; *p; p++) {
        if (*p == '\x1f')
            out += "\\u001f";
        else
            out += *p;
    }
    g_free(text);
    g_object_unref(generator);
    json_node_unref(root);
    return out;
}

} // namespace

Json Json::boolean(bool value)
{
    Json j(Kind::Boolean);
    j.number_ = value;
    return j;
}

Json Json::integer(gint64 value)
{
    Json j(Kind::Integer);
    j.number_ = value;
    return j;
}

Json Json::text(std::string value)
{
    Json j(Kind::Text);
    j.text_ = valid_utf8(value);
    return j;
}

Json &Json::push(Json value)
{
    members_.emplace_back(std::string(), std::move(value));
    return members_.back().second;
}

Json &Json::set(std::string key, Json value)
{
    members_.emplace_back(valid_utf8(key), std::move(value));
    return members_.back().second;
}

JsonNode *Json::node() const
{
    switch (kind_) {
    case Kind::Null:
        return json_node_new(JSON_NODE_NULL);
    case Kind::Boolean:
        return json_node_init_boolean(json_node_alloc(), number_ != 0);
    case Kind::Integer:
        return json_node_init_int(json_node_alloc(), number_);
    case Kind::Text:
        return json_node_init_string(json_node_alloc(), text_.c_str());
    case Kind::Array: {
        JsonArray *array = json_array_sized_new(static_cast<guint>(members_.size()));
        for (const auto &[key, value] : members_)
            json_array_add_element(array, value.node());
        JsonNode *n = json_node_init_array(json_node_alloc(), array);
        json_array_unref(array);
        return n;
    }
    case Kind::Object:
        break;
    }
    // json-glib keeps an object's members in the order they were set.
    JsonObject *object = json_object_new();
    for (const auto &[key, value] : members_)
        json_object_set_member(object, key.c_str(), value.node());
    JsonNode *n = json_node_init_object(json_node_alloc(), object);
    json_object_unref(object);
    return n;
}

std::string Json::dump(JsonStyle style) const
{
    return generate(node(), style) + "\n";
}

std::string json_string(std::string_view text)
{
    return generate(json_node_init_string(json_node_alloc(), valid_utf8(text).c_str()),
                    JsonStyle::Short);
}

} // namespace ws::tool
