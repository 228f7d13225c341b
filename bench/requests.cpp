// SPDX-License-Identifier: LGPL-2.1-or-later
// The library's side of each request, shaped as the web-service daemon drives it.
#include "requests.h"

#include <initializer_list>

#include "onvif_records.h"

namespace ws::bench {

namespace {

// The ids a GetOptions answer asks about, by the builder that serves them.
constexpr TimgProperty ENUM_IDS[] = {
    TIMG_BACKLIGHT_COMPENSATION,   TIMG_EXPOSURE_MODE,
    TIMG_EXPOSURE_PRIORITY,        TIMG_IR_CUT_FILTER,
    TIMG_WIDE_DYNAMIC_RANGE_MODE,  TIMG_WHITE_BALANCE_MODE,
    TIMG_IMAGE_STABILIZATION_MODE,
};
constexpr TimgProperty FLOAT_IDS[] = {
    TIMG_BRIGHTNESS,
    TIMG_COLOR_SATURATION,
    TIMG_CONTRAST,
    TIMG_MIN_EXPOSURE_TIME,
    TIMG_MAX_EXPOSURE_TIME,
    TIMG_MIN_GAIN,
    TIMG_MAX_GAIN,
    TIMG_MIN_IRIS,
    TIMG_MAX_IRIS,
    TIMG_EXPOSURE_TIME,
    TIMG_GAIN,
    TIMG_IRIS,
    TIMG_FOCUS_DEFAULT_SPEED,
    TIMG_FOCUS_NEAR_LIMIT,
    TIMG_FOCUS_FAR_LIMIT,
    TIMG_SHARPNESS,
    TIMG_IMAGE_STABILIZATION_LEVEL,
};
constexpr TimgProperty STRING_IDS[] = {TIMG_TONE_COMPENSATION, TIMG_DEFOGGING_MODE};
// Only whether a range exists: the levels the daemon reports as settable.
constexpr TimgProperty PRESENCE_IDS[] = {TIMG_TONE_COMPENSATION, TIMG_DEFOGGING_LEVEL,
                                         TIMG_NOISE_REDUCTION_MODE, TIMG_NOISE_REDUCTION_LEVEL};

// The autofocus modes come from the focus library; the daemon hands the builder a
// dictionary of its own, made once.
GVariant *autofocus_modes()
{
    static GVariant *dict = g_variant_ref_sink(g_variant_new_parsed("{'valid_values': <[1, 0]>}"));
    return dict;
}

GVariant *range_of(TimgProps *props, TimgProperty id)
{
    GVariant *dict = nullptr;
    return ws_imaging_get_range(props, id, &dict) ? dict : nullptr;
}

} // namespace

int build_options(TimgProps *props, bool with_ir_cut)
{
    int built = 0;
    for (TimgProperty id : ENUM_IDS) {
        if (id == TIMG_IR_CUT_FILTER && !with_ir_cut)
            continue;
        if (GVariant *dict = range_of(props, id)) {
            TimgEnumRange list = {};
            ws_imaging_get_enum_range(props, id, dict, &list);
            g_variant_unref(dict);
            built++;
        }
    }
    TimgEnumRange autofocus = {};
    ws_imaging_get_enum_range(props, TIMG_AUTO_FOCUS_MODE, autofocus_modes(), &autofocus);
    built++;
    for (TimgProperty id : FLOAT_IDS) {
        if (GVariant *dict = range_of(props, id)) {
            ws_imaging_get_float_range(props, dict);
            g_variant_unref(dict);
            built++;
        }
    }
    for (TimgProperty id : STRING_IDS) {
        if (GVariant *dict = range_of(props, id)) {
            TimgEnumStringRange list = {};
            ws_imaging_get_string_enum_range(props, id, dict, &list);
            g_variant_unref(dict);
            built++;
        }
    }
    for (TimgProperty id : PRESENCE_IDS) {
        if (GVariant *dict = range_of(props, id))
            g_variant_unref(dict);
    }
    return built;
}

bool build_settings(TimgProps *props)
{
    ImagingSettings20 settings = {};
    return ws_imaging_get_settings(props, &settings) == 1 && settings.Brightness;
}

void drop_indexes(TimgProps *props)
{
    // A copy of the record with references of its own, released as a request's is.
    TimgProps copy = *props;
    for (GVariant *dict :
         {copy.legacy_props, copy.legacy_ranges, copy.stream_props, copy.stream_ranges}) {
        if (dict)
            g_variant_ref(dict);
    }
    ws_imaging_free_properties(&copy);
}

bool library_get_settings(struct soap *s)
{
    int video_source = 0;
    int multi_view = 0;
    if (!ws_imaging_exists_video_source("0", &video_source, &multi_view))
        return false;
    TimgProps props = {};
    props.s = s;
    props.video_source = video_source;
    bool ok = ws_imaging_get_properties(&props) && build_settings(&props);
    ws_imaging_free_properties(&props);
    return ok;
}

bool library_get_options(struct soap *s)
{
    TimgProps props = {};
    props.s = s;
    props.video_source = 1;
    bool ok = ws_imaging_get_ranges(&props) && build_options(&props, true) > 0;
    ws_imaging_free_properties(&props);
    return ok;
}

// Stages @value, sunk first: on 0 the library leaves it with the caller, floating or not.
static bool stage(TimgSaveSet *set, TimgProperty id, GVariant *value)
{
    GVariant *held = g_variant_ref_sink(value);
    const bool staged = ws_imaging_save_properties_add(set, id, held);
    g_variant_unref(held);
    return staged;
}

bool library_set_settings()
{
    TimgSaveSet set = {};
    bool ok = stage(&set, TIMG_BRIGHTNESS, g_variant_new_int32(50)) &&
              stage(&set, TIMG_COLOR_SATURATION, g_variant_new_int32(50)) &&
              stage(&set, TIMG_CONTRAST, g_variant_new_int32(50)) &&
              stage(&set, TIMG_SHARPNESS, g_variant_new_int32(50)) &&
              stage(&set, TIMG_IR_CUT_FILTER, g_variant_new_string("auto"));
    ok = ws_imaging_save_properties(&set, 1) && ok;
    // No snapshot was fetched for this request: release an empty one.
    TimgProps none = {};
    ws_imaging_save_properties_free(&set, &none);
    return ok;
}

} // namespace ws::bench
