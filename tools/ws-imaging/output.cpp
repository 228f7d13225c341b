// SPDX-License-Identifier: LGPL-2.1-or-later
// The tool's failures, notes and printed answers, and the way it shows a property value.
#include "output.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace ws::tool {

[[noreturn]] void fail(std::string message)
{
    throw Failure{EXIT_FAILURE, std::move(message)};
}

const char *current_command = nullptr;

[[noreturn]] void usage_error(std::string message)
{
    const std::string help = current_command
                                 ? std::string("ws-imaging ") + current_command + " --help"
                                 : std::string("ws-imaging --help");
    throw Failure{EXIT_USAGE, std::move(message) + " (see " + help + ")"};
}

std::string quoted(const char *text)
{
    char *escaped = g_strescape(text, nullptr);
    std::string out = std::string("\"") + escaped + "\"";
    g_free(escaped);
    return out;
}

std::string quoted(const std::string &text)
{
    return quoted(text.c_str());
}

std::string format(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    char *text = g_strdup_vprintf(fmt, args);
    va_end(args);
    std::string out = text;
    g_free(text);
    return out;
}

void note(const std::string &text)
{
    std::fprintf(stderr, "ws-imaging: note: %s\n", text.c_str());
}

void print_notes(const std::vector<std::string> &notes)
{
    std::vector<std::string> told;
    for (const std::string &n : notes) {
        if (std::find(told.begin(), told.end(), n) != told.end())
            continue;
        told.push_back(n);
        note(n);
    }
}

void print_document(const Node &response, JsonStyle json, const std::vector<std::string> &notes)
{
    print_notes(notes);
    std::string text = json != JsonStyle::None ? to_json(response, json) : to_xml(response);
    std::fputs(text.c_str(), stdout);
}

void print_json(const Json &value, JsonStyle style)
{
    std::fputs(value.dump(style).c_str(), stdout);
}

bool variant_word(GVariant *value, std::string *out)
{
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
        *out = g_variant_get_string(value, nullptr);
        return true;
    }
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BYTESTRING)) {
        // A byte string that is not NUL-terminated reads as "" from GLib; read its bytes.
        gsize n = 0;
        const auto *bytes = static_cast<const char *>(g_variant_get_fixed_array(value, &n, 1));
        *out = std::string(bytes ? bytes : "", n);
        out->erase(std::find(out->begin(), out->end(), '\0'), out->end());
        return true;
    }
    return false;
}

std::string value_text(GVariant *value)
{
    std::string word;
    if (variant_word(value, &word))
        return word;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
        return g_variant_get_boolean(value) ? "true" : "false";
    char *text = g_variant_print(value, FALSE);
    std::string out = text;
    g_free(text);
    return out;
}

Json value_json(GVariant *value)
{
    std::string word;
    if (variant_word(value, &word))
        return Json::text(word);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
        return Json::boolean(g_variant_get_boolean(value));
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32))
        return Json::integer(g_variant_get_int32(value));
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32))
        return Json::integer(g_variant_get_uint32(value));
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT16))
        return Json::integer(g_variant_get_int16(value));
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT16))
        return Json::integer(g_variant_get_uint16(value));
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BYTE))
        return Json::integer(g_variant_get_byte(value));
    return Json::text(value_text(value));
}

} // namespace ws::tool
