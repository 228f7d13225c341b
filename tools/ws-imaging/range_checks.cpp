// SPDX-License-Identifier: LGPL-2.1-or-later
// The checks of new values against the camera's ranges: a number within min and max, a
// word among the valid values.
#include "range_checks.h"

#include <algorithm>
#include <vector>

#include "onvif_documents.h"
#include "output.h"

namespace ws::tool {

namespace {

std::string joined(const std::vector<std::string> &words)
{
    std::string out;
    for (const std::string &w : words)
        out += (out.empty() ? "" : ", ") + w;
    return out;
}

// The range dictionary of @id, or null when there is none or it is no dictionary.
Variant range_of(TimgProps *props, TimgProperty id)
{
    GVariant *found = nullptr;
    if (!ws_imaging_get_range(props, id, &found))
        return nullptr;
    Variant range(found);
    if (!range || !g_variant_is_of_type(range.get(), G_VARIANT_TYPE_VARDICT))
        return nullptr;
    return range;
}

bool has(GVariant *dict, const char *key, const GVariantType *type)
{
    Variant v(g_variant_lookup_value(dict, key, type));
    return v != nullptr;
}

} // namespace

// Strings, byte strings or variants of them as words; anything else in its text form.
std::vector<std::string> choice_texts(GVariant *list)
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
        words.push_back(value_text(held.get()));
    }
    return words;
}

std::vector<OnvifChoice> onvif_choices(TimgProps *props, const PropertyName &row)
{
    std::vector<OnvifChoice> out;
    const std::vector<const char *> words = onvif_words(row.id);
    Variant dict = words.empty() || !props->timg_mapping ? nullptr : range_of(props, row.id);
    if (!dict)
        return out;
    auto add = [&out](const char *word, const char *value) {
        for (const OnvifChoice &c : out) {
            if (c.first == word)
                return;
        }
        out.emplace_back(word, value);
    };
    // The option builders read a span for the exposure priority, a list for the rest, and
    // report a critical for a dictionary without it.
    if (row.id == TIMG_EXPOSURE_PRIORITY ? !(has(dict.get(), "min", G_VARIANT_TYPE_INT32) &&
                                             has(dict.get(), "max", G_VARIANT_TYPE_INT32))
                                         : !has(dict.get(), "valid_values", nullptr))
        return out;
    if (row.id == TIMG_DEFOGGING_MODE) {
        TimgEnumStringRange list = {};
        ws_imaging_get_string_enum_range(props, row.id, dict.get(), &list);
        for (guint32 i = 0; i < list.count; i++)
            add(list.onvif_values[i], list.dbus_values[i]);
        return out;
    }
    TimgEnumRange list = {};
    ws_imaging_get_enum_range(props, row.id, dict.get(), &list);
    for (guint32 i = 0; i < list.count; i++) {
        const gint32 n = list.onvif_values[i];
        if (n >= 0 && static_cast<size_t>(n) < words.size())
            add(words[static_cast<size_t>(n)], list.dbus_values[i]);
    }
    return out;
}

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
    const std::vector<std::string> words = choice_texts(list.get());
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
