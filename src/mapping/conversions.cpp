// SPDX-License-Identifier: LGPL-2.1-or-later
// Value conversions: enumeration numbers, mode strings, SOAP floats and float ranges.
#include "mapping/conversions.h"

#include <cstring>

#include "onvif_records.h"
#include "platform.h"
#include "precondition.h"

namespace ws::mapping {

namespace {

// Whether @value's type is exactly @type, read off its type string: for a definite type
// this is g_variant_is_of_type's answer without its walk through the type system.
bool type_is(GVariant *value, const char *type)
{
    return std::strcmp(g_variant_get_type_string(value), type) == 0;
}

} // namespace

const gchar *timg_variant_text(GVariant *value)
{
    const gchar *type = g_variant_get_type_string(value);
    if (std::strcmp(type, "ay") == 0) {
        // g_variant_get_bytestring without its own type test.
        const auto *data = static_cast<const gchar *>(g_variant_get_data(value));
        const gsize size = g_variant_get_size(value);
        return size && data[size - 1] == '\0' ? data : "";
    }
    if (std::strcmp(type, "s") == 0)
        return g_variant_get_string(value, nullptr);
    // A daemon that sends another type for a word, object paths and signatures included,
    // is read as saying nothing.
    return "";
}

// Compares whole words with ASCII-only case folding: "AUTO" matches "auto", but "auto_outdoor"
// does not.
bool text_is(const gchar *text, const gchar *word)
{
    return g_ascii_strcasecmp(text, word) == 0;
}

bool timg_text_is_true(const gchar *text)
{
    return text_is(text, "yes") || text_is(text, "true") || text_is(text, "on");
}

std::optional<gint32> int32_of(GVariant *value)
{
    if (!value || !type_is(value, "i"))
        return std::nullopt;
    // g_variant_get_int32 without its own type test: an int32 whose serialised size is
    // wrong (non-normal data) has no data and reads as 0.
    const auto *data = static_cast<const gint32 *>(g_variant_get_data(value));
    return data ? *data : 0;
}

// The two numeric ids are settled first, since an int32 would read as empty text further down. The
// meaning of 0 and 1 depends on the id: "on" gives 0 for TIMG_IR_CUT_FILTER but 1 in the default
// case.
gint32 map_enum_value(gint32 id, GVariant *value)
{
    switch (id) {
    case TIMG_EXPOSURE_PRIORITY: {
        std::optional<gint32> n = int32_of(value);
        // 49 gives 0 and 50 gives 1; a value that is not an int32 also gives 0.
        return n && *n > 49 ? 1 : 0; // FrameRate from 50 up, else LowNoise
    }
    case TIMG_AUTO_FOCUS_MODE: {
        std::optional<gint32> n = int32_of(value);
        return n && *n == 1 ? 0 : 1; // 1 is automatic focus
    }
    default:
        break;
    }
    const gchar *text = timg_variant_text(value);
    switch (id) {
    case TIMG_EXPOSURE_MODE:
        return text_is(text, "auto") ? 0 : 1;
    case TIMG_IR_CUT_FILTER:
        // Tested before the truth words, which do not include "auto" and would turn it into 1.
        if (text_is(text, "auto"))
            return 2;
        return timg_text_is_true(text) ? 0 : 1;
    case TIMG_SHARPNESS:
    case TIMG_WHITE_BALANCE_MODE:
        return text_is(text, "auto") || text_is(text, "auto_outdoor") ? 0 : 1;
    default:
        return timg_text_is_true(text) ? 1 : 0;
    }
}

// Narrower than timg_text_is_true: "yes" and "true" give null here. The words returned are
// literals, so callers needing their own copy must duplicate them.
const gchar *mode_word(GVariant *value)
{
    const gchar *text = timg_variant_text(value);
    if (text_is(text, "on"))
        return "ON";
    if (text_is(text, "off"))
        return "OFF";
    if (text_is(text, "auto"))
        return "AUTO";
    return nullptr;
}

// A null or non-int32 value gives null before anything is allocated, which keeps "no value"
// distinct from 0.0.
float *soap_float(struct soap *s, GVariant *value)
{
    std::optional<gint32> n = int32_of(value);
    if (!n)
        return nullptr;
    auto *f = static_cast<float *>(soap_ctx_malloc(s, sizeof(float)));
    *f = static_cast<float>(*n);
    return f;
}

FloatRange *float_range(struct soap *s, float min, float max)
{
    auto *range = static_cast<FloatRange *>(soap_ctx_malloc(s, sizeof(FloatRange)));
    range->Min = min;
    range->Max = max;
    return range;
}

// Maps lower to 0 and upper to 1 in place: 75 with upper 100 and lower 50 becomes 25 / 50 = 0.5.
// Nothing is clamped, so 125 becomes 1.5. The bounds must differ, as their span is the divisor.
void normalize_value(float *value, float upper, float lower)
{
    float offset = *value - lower;
    float span = upper - lower;
    *value = offset / span;
}

} // namespace ws::mapping

extern "C" {

gint32 quvo_onvif_map_enum_value(TimgProperty id, GVariant *value)
{
    WS_RETURN_VAL_IF_FAIL("quvo_onvif_map_enum_value", value != NULL, 0);
    return ws::mapping::map_enum_value(id, value);
}

// Null means either a failed precondition, which is reported, or a word that mode_word does not
// know, which is not.
char *quvo_onvif_map_enum_str_value(TimgProps *props, TimgProperty id, GVariant *value)
{
    (void)id;
    WS_RETURN_VAL_IF_FAIL("quvo_onvif_map_enum_str_value", props != NULL, nullptr);
    WS_RETURN_VAL_IF_FAIL("quvo_onvif_map_enum_str_value", props->s != NULL, nullptr);
    WS_RETURN_VAL_IF_FAIL("quvo_onvif_map_enum_str_value", value != NULL, nullptr);
    const gchar *word = ws::mapping::mode_word(value);
    return word ? soap_ctx_strdup(props->s, word) : nullptr;
}

FloatRange *get_float_range(struct soap *s, float min, float max)
{
    WS_RETURN_VAL_IF_FAIL("get_float_range", s != NULL, nullptr);
    return ws::mapping::float_range(s, min, max);
}

// Only the context is checked here; a null value passes through to int32_of and quietly yields
// null.
float *get_soap_float(struct soap *s, GVariant *value)
{
    WS_RETURN_VAL_IF_FAIL("get_soap_float", s != NULL, nullptr);
    return ws::mapping::soap_float(s, value);
}

void normalize(float *value, float upper, float lower)
{
    // A missing float has nothing to rescale; it is not reported.
    if (value)
        ws::mapping::normalize_value(value, upper, lower);
}

} // extern "C"
