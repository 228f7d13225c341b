// SPDX-License-Identifier: LGPL-2.1-or-later
// The property name table of the command line and the parse of new values.
#include "property_names.h"

namespace ws::tool {

namespace {

// The kind decides how parse_value treats the text: NUM rows must parse as a whole number, WORD
// rows keep it as a string.
constexpr ValueKind NUM = ValueKind::Number;
constexpr ValueKind WORD = ValueKind::Word;

// Ids 16 and 18 are unassigned. Which of these a camera takes depends on its control
// service; the command line asks the running one.
constexpr PropertyName names[] = {
    {"backlight-compensation", TIMG_BACKLIGHT_COMPENSATION, WORD},
    {"brightness", TIMG_BRIGHTNESS, NUM},
    {"color-saturation", TIMG_COLOR_SATURATION, NUM},
    {"contrast", TIMG_CONTRAST, NUM},
    {"exposure-mode", TIMG_EXPOSURE_MODE, WORD},
    {"exposure-priority", TIMG_EXPOSURE_PRIORITY, NUM},
    {"exposure-window", TIMG_EXPOSURE_WINDOW, WORD},
    {"min-exposure-time", TIMG_MIN_EXPOSURE_TIME, NUM},
    {"max-exposure-time", TIMG_MAX_EXPOSURE_TIME, NUM},
    {"min-gain", TIMG_MIN_GAIN, NUM},
    {"max-gain", TIMG_MAX_GAIN, NUM},
    {"min-iris", TIMG_MIN_IRIS, NUM},
    {"max-iris", TIMG_MAX_IRIS, NUM},
    {"exposure-time", TIMG_EXPOSURE_TIME, NUM},
    {"manual-shutter-control", TIMG_MANUAL_SHUTTER_CONTROL, WORD},
    {"gain", TIMG_GAIN, NUM},
    {"iris", TIMG_IRIS, NUM},
    {"ir-cut-filter", TIMG_IR_CUT_FILTER, WORD},
    {"sharpness", TIMG_SHARPNESS, NUM},
    {"white-balance-mode", TIMG_WHITE_BALANCE_MODE, WORD},
    {"wide-dynamic-range", TIMG_WIDE_DYNAMIC_RANGE_MODE, WORD},
    {"image-stabilization", TIMG_IMAGE_STABILIZATION_MODE, WORD},
    {"image-stabilization-level", TIMG_IMAGE_STABILIZATION_LEVEL, NUM},
    {"defogging", TIMG_DEFOGGING_MODE, WORD},
    {"defogging-level", TIMG_DEFOGGING_LEVEL, NUM},
    {"auto-focus-mode", TIMG_AUTO_FOCUS_MODE, NUM},
    {"focus-near-limit", TIMG_FOCUS_NEAR_LIMIT, NUM},
    {"focus-far-limit", TIMG_FOCUS_FAR_LIMIT, NUM},
    {"focus-default-speed", TIMG_FOCUS_DEFAULT_SPEED, NUM},
    {"tone-compensation", TIMG_TONE_COMPENSATION, NUM},
    {"local-contrast-on", TIMG_LOCAL_CONTRAST_ON, WORD},
    {"exposure-window-left", TIMG_EXPOSURE_WINDOW_LEFT, NUM},
    {"exposure-window-right", TIMG_EXPOSURE_WINDOW_RIGHT, NUM},
    {"exposure-window-top", TIMG_EXPOSURE_WINDOW_TOP, NUM},
    {"exposure-window-bottom", TIMG_EXPOSURE_WINDOW_BOTTOM, NUM},
    {"exposure-window-type", TIMG_EXPOSURE_WINDOW_TYPE, WORD},
    {"scene-profile", TIMG_SCENE_PROFILE, WORD},
    {"noise-reduction", TIMG_NOISE_REDUCTION_MODE, WORD},
    {"noise-reduction-level", TIMG_NOISE_REDUCTION_LEVEL, NUM},
};

// Drops dashes and underscores and lowers ASCII letters whatever the locale: "IR_Cut-Filter"
// becomes "ircutfilter". Other bytes pass unchanged.
std::string folded(std::string_view name)
{
    std::string out;
    for (char c : name) {
        if (c != '-' && c != '_')
            out += g_ascii_tolower(c);
    }
    return out;
}

} // namespace

const PropertyName *property_names(size_t *n)
{
    *n = G_N_ELEMENTS(names);
    // The table is static, so the caller must not free it and may keep pointers to its rows.
    return names;
}

const PropertyName *find_property(std::string_view name)
{
    const std::string key = folded(name);
    // A name such as "--" folds to nothing and is refused before the search.
    if (key.empty())
        return nullptr;
    // The rows are folded as well, since their own spelling contains dashes that the key has lost.
    for (const PropertyName &row : names) {
        if (folded(row.name) == key)
            return &row;
    }
    return nullptr;
}

GVariant *parse_value(const PropertyName &row, const char *text, std::string *why)
{
    if (row.kind == ValueKind::Word) {
        if (!*text) {
            *why = "an empty word";
            return nullptr;
        }
        if (!g_utf8_validate(text, -1, nullptr)) {
            *why = "not UTF-8 text";
            return nullptr;
        }
        return g_variant_new_string(text);
    }
    gint64 v = 0;
    GError *error = nullptr;
    if (!g_ascii_string_to_signed(text, 10, G_MININT32, G_MAXINT32, &v, &error)) {
        *why = g_error_matches(error, G_NUMBER_PARSER_ERROR, G_NUMBER_PARSER_ERROR_OUT_OF_BOUNDS)
                   ? "outside the 32-bit integer range"
                   : "not a whole number";
        g_error_free(error);
        return nullptr;
    }
    return g_variant_new_int32(static_cast<gint32>(v));
}

} // namespace ws::tool
