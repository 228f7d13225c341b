// SPDX-License-Identifier: LGPL-2.1-or-later
// Conversions from the control daemons' vocabulary to ONVIF values, and the text rules
// that the settings record and the option builders share.
#pragma once

#include <optional>

#include "ws_imaging.h"

namespace ws::mapping {

// The text of a value: the bytestring of an "ay" (empty without a terminating NUL), the
// string of a string-typed value, and the empty text for any other type.
const gchar *timg_variant_text(GVariant *value);
// "yes", "true" or "on", whole text, ASCII case-insensitive.
bool timg_text_is_true(const gchar *text);
// Whole-text ASCII case-insensitive equality.
bool text_is(const gchar *text, const gchar *word);

// The value as a signed 32-bit integer, when it is one.
std::optional<gint32> int32_of(GVariant *value);

gint32 map_enum_value(gint32 id, GVariant *value);
// The mode word for on/off/auto, or null.
const gchar *mode_word(GVariant *value);
float *soap_float(struct soap *s, GVariant *value);
FloatRange *float_range(struct soap *s, float min, float max);
void normalize_value(float *value, float upper, float lower);

} // namespace ws::mapping
