// SPDX-License-Identifier: LGPL-2.1-or-later
// The checks of new values against the camera's ranges: a number within min and max, a
// word among the valid values.
#include "range_checks.h"

#include <algorithm>
#include <vector>

#include "output.h"

namespace ws::tool {

namespace {

// The words of a "valid_values" list, whether strings, byte strings or variants of them.
std::vector<std::string> valid_words(GVariant *list)
{
    std::vector<std::string> words;
    if (!g_variant_is_container(list))
        return words;
    GVariantIter iter;
    g_variant_iter_init(&iter, list);
    while (GVariant *child = g_variant_iter_next_value(&iter)) {
        Variant held(child);
        if (g_variant_is_of_type(child, G_VARIANT_TYPE_VARIANT))
            held.reset(g_variant_get_variant(child));
        std::string word;
        if (variant_word(held.get(), &word))
            words.push_back(word);
    }
    return words;
}

std::string joined(const std::vector<std::string> &words)
{
    std::string out;
    for (const std::string &w : words)
        out += (out.empty() ? "" : ", ") + w;
    return out;
}

} // namespace

std::string check_value(TimgProps *props, Staged &s, bool *unchecked)
{
    *unchecked = false;
    GVariant *found = nullptr;
    if (!ws_imaging_get_range(props, s.row->id, &found)) {
        *unchecked = true;
        return "";
    }
    Variant range(found);
    if (!g_variant_is_of_type(range.get(), G_VARIANT_TYPE_VARDICT)) {
        *unchecked = true;
        return "";
    }
    gint32 min = 0;
    gint32 max = 0;
    const bool span = g_variant_lookup(range.get(), "min", "i", &min) &&
                      g_variant_lookup(range.get(), "max", "i", &max);
    Variant list(g_variant_lookup_value(range.get(), "valid_values", nullptr));

    if (s.row->kind == ValueKind::Number && span) {
        const gint32 v = g_variant_get_int32(s.value);
        if (v >= min && v <= max)
            return "";
        return format("%s is outside the camera's range, %d to %d", s.text, min, max);
    }
    if (!list) {
        *unchecked = true;
        return "";
    }
    const std::vector<std::string> words = valid_words(list.get());
    const std::string given = value_text(s.value);
    if (std::find(words.begin(), words.end(), given) != words.end())
        return "";
    if (s.row->kind == ValueKind::Word) {
        for (const std::string &w : words) {
            if (g_ascii_strcasecmp(w.c_str(), given.c_str()) == 0) {
                g_variant_unref(s.value);
                s.value = g_variant_ref_sink(g_variant_new_string(w.c_str()));
                return "";
            }
        }
    }
    return format("%s is not one of the camera's %s: %s", quoted(s.text).c_str(),
                  s.row->kind == ValueKind::Word ? "words" : "values", joined(words).c_str());
}

} // namespace ws::tool
