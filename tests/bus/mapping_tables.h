// SPDX-License-Identifier: LGPL-2.1-or-later
// The rows each control service's mapping must hold, and a check of a filled mapping.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "ws_imaging.h"

namespace ws::test {

// Gives the id and property name pairs expected for two control services, and compares a filled
// GHashTable with one such list. A test hands its table and a list to expect_mapping, which walks
// a span of ids and looks each one up through mapping_row. A missing entry, a surplus entry and a
// wrong name therefore all fail under the id concerned. A test with a mapped id in hand can also
// call mapping_row directly.
struct MappingRow {
    gint32 id;
    const char *dbus_name;
};

// The options fetch test expects 28 legacy ranges, one for each row here, so a change in the
// number of rows has to be carried over there.
inline const std::vector<MappingRow> IMAGECONTROL_ROWS = {
    {TIMG_BRIGHTNESS, "Brightness"},
    {TIMG_COLOR_SATURATION, "ColorLevel"},
    {TIMG_CONTRAST, "Contrast"},
    {TIMG_EXPOSURE_MODE, "Exposure"},
    {TIMG_EXPOSURE_PRIORITY, "ExposurePriorityNormal"},
    {TIMG_EXPOSURE_WINDOW, "ExposureWindow"},
    {TIMG_MIN_EXPOSURE_TIME, "MinExposureTime"},
    {TIMG_MAX_EXPOSURE_TIME, "MaxExposureTime"},
    {TIMG_MIN_GAIN, "MinGain"},
    {TIMG_MAX_GAIN, "MaxGain"},
    {TIMG_EXPOSURE_TIME, "ManualShutter"},
    {TIMG_MANUAL_SHUTTER_CONTROL, "ManualShutterControl"},
    {TIMG_IR_CUT_FILTER, "DayNightEnabled"},
    {TIMG_SHARPNESS, "Sharpness"},
    {TIMG_WHITE_BALANCE_MODE, "WhiteBalance"},
    {TIMG_WIDE_DYNAMIC_RANGE_MODE, "WDR"},
    {TIMG_IMAGE_STABILIZATION_MODE, "Stabilizer"},
    {TIMG_IMAGE_STABILIZATION_LEVEL, "StabilizerMargin"},
    {TIMG_DEFOGGING_MODE, "Defog"},
    {TIMG_DEFOGGING_LEVEL, "DefogEffect"},
    {TIMG_TONE_COMPENSATION, "LocalContrast"},
    {TIMG_LOCAL_CONTRAST_ON, "LocalContrast.ON"},
    {TIMG_EXPOSURE_WINDOW_LEFT, "CustomExposureWindow_C0_Left"},
    {TIMG_EXPOSURE_WINDOW_RIGHT, "CustomExposureWindow_C0_Right"},
    {TIMG_EXPOSURE_WINDOW_TOP, "CustomExposureWindow_C0_Top"},
    {TIMG_EXPOSURE_WINDOW_BOTTOM, "CustomExposureWindow_C0_Bottom"},
    {TIMG_EXPOSURE_WINDOW_TYPE, "CustomExposureWindow_C0_WindowType"},
    {TIMG_SCENE_PROFILE, "SceneProfile"},
};

// TIMG_EXPOSURE_TIME is "ExposureValue" here but "ManualShutter" in the list above, and the two
// noise reduction ids have rows only here.
inline const std::vector<MappingRow> VIDEOCONTROL_ROWS = {
    {TIMG_BRIGHTNESS, "Brightness"},
    {TIMG_COLOR_SATURATION, "ColorLevel"},
    {TIMG_CONTRAST, "Contrast"},
    {TIMG_EXPOSURE_MODE, "Exposure"},
    {TIMG_MAX_EXPOSURE_TIME, "MaxExposureTime"},
    {TIMG_MAX_GAIN, "MaxGain"},
    {TIMG_EXPOSURE_TIME, "ExposureValue"},
    {TIMG_IR_CUT_FILTER, "DayNightEnabled"},
    {TIMG_SHARPNESS, "Sharpness"},
    {TIMG_WHITE_BALANCE_MODE, "WhiteBalance"},
    {TIMG_WIDE_DYNAMIC_RANGE_MODE, "WDR"},
    {TIMG_IMAGE_STABILIZATION_MODE, "Stabilizer"},
    {TIMG_IMAGE_STABILIZATION_LEVEL, "StabilizerMargin"},
    {TIMG_DEFOGGING_MODE, "Defog"},
    {TIMG_DEFOGGING_LEVEL, "DefogEffect"},
    {TIMG_SCENE_PROFILE, "SceneProfile"},
    {TIMG_NOISE_REDUCTION_MODE, "NoiseReduction"},
    {TIMG_NOISE_REDUCTION_LEVEL, "NoiseReductionTuning"},
};

// The row of @id, looked up by the key the library stores: the id zero-extended.
inline const TimgMappingEntry *mapping_row(GHashTable *map, gint32 id)
{
    // The step through guint32 matters for negative ids: -1 becomes 4294967295, whereas a direct
    // cast to a 64-bit gsize would sign-extend it into a different key.
    return static_cast<const TimgMappingEntry *>(
        g_hash_table_lookup(map, GSIZE_TO_POINTER(static_cast<gsize>(static_cast<guint32>(id)))));
}

// @map holds exactly @rows (names compared case-sensitively, kind legacy) and
// nothing for any other id from -1 to 41.
inline void expect_mapping(GHashTable *map, const std::vector<MappingRow> &rows)
{
    // A fatal assertion ends only this function; the calling test carries on after it.
    ASSERT_NE(map, nullptr);
    // The loop sees only ids -1 to 41, so this count is what catches an entry outside that span.
    EXPECT_EQ(g_hash_table_size(map), rows.size());
    for (gint32 id = -1; id <= 41; id++) {
        SCOPED_TRACE("id " + std::to_string(id));
        const MappingRow *want = nullptr;
        // want stays null when no row has this id, which turns the check below into one for
        // absence.
        for (const MappingRow &row : rows)
            want = row.id == id ? &row : want;
        const TimgMappingEntry *got = mapping_row(map, id);
        if (!want) {
            EXPECT_EQ(got, nullptr);
            continue;
        }
        // Fatal because the next lines dereference got; ids after the first missing one are then
        // not checked.
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got->dbus_name, want->dbus_name);
        EXPECT_EQ(got->timg_id, id);
        EXPECT_EQ(got->kind, TIMG_KIND_LEGACY);
    }
}

} // namespace ws::test
