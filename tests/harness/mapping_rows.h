// SPDX-License-Identifier: LGPL-2.1-or-later
// The two control services' mapping rows as the tests and benchmarks expect them, for
// building a snapshot's mapping without a bus. Written out here, not taken from the
// library, so that a fault in the library's tables shows.
#pragma once

#include "ws_imaging.h"

namespace ws::test {

// Lists the expected rows of each service as a property name, its number and its kind, in
// ascending order of number. Numbers may be missing from the sequence: this table goes from 10 to
// 13 and from 26 to 31. The tables are constants defined inline, so several source files can
// include them without clashing definitions. A change to the library's mapping has to be repeated
// here by hand.
inline constexpr TimgMappingEntry IMAGECONTROL_MAPPING[] = {
    {"Brightness", 1, TIMG_KIND_LEGACY},
    {"ColorLevel", 2, TIMG_KIND_LEGACY},
    {"Contrast", 3, TIMG_KIND_LEGACY},
    {"Exposure", 4, TIMG_KIND_LEGACY},
    {"ExposurePriorityNormal", 5, TIMG_KIND_LEGACY},
    {"ExposureWindow", 6, TIMG_KIND_LEGACY},
    {"MinExposureTime", 7, TIMG_KIND_LEGACY},
    {"MaxExposureTime", 8, TIMG_KIND_LEGACY},
    {"MinGain", 9, TIMG_KIND_LEGACY},
    {"MaxGain", 10, TIMG_KIND_LEGACY},
    {"ManualShutter", 13, TIMG_KIND_LEGACY},
    {"ManualShutterControl", 14, TIMG_KIND_LEGACY},
    {"DayNightEnabled", 19, TIMG_KIND_LEGACY},
    {"Sharpness", 20, TIMG_KIND_LEGACY},
    {"WhiteBalance", 21, TIMG_KIND_LEGACY},
    {"WDR", 22, TIMG_KIND_LEGACY},
    {"Stabilizer", 23, TIMG_KIND_LEGACY},
    {"StabilizerMargin", 24, TIMG_KIND_LEGACY},
    {"Defog", 25, TIMG_KIND_LEGACY},
    {"DefogEffect", 26, TIMG_KIND_LEGACY},
    {"LocalContrast", 31, TIMG_KIND_LEGACY},
    {"LocalContrast.ON", 32, TIMG_KIND_LEGACY},
    {"CustomExposureWindow_C0_Left", 33, TIMG_KIND_LEGACY},
    {"CustomExposureWindow_C0_Right", 34, TIMG_KIND_LEGACY},
    {"CustomExposureWindow_C0_Top", 35, TIMG_KIND_LEGACY},
    {"CustomExposureWindow_C0_Bottom", 36, TIMG_KIND_LEGACY},
    {"CustomExposureWindow_C0_WindowType", 37, TIMG_KIND_LEGACY},
    {"SceneProfile", 38, TIMG_KIND_LEGACY},
};

// A name found in both tables has the same number in both, such as SceneProfile with 38. The
// reverse does not hold: 13 is ExposureValue here but ManualShutter in the table above, so a
// number identifies a property only together with its service. Numbers 39 and 40 occur only here.
inline constexpr TimgMappingEntry VIDEOCONTROL_MAPPING[] = {
    {"Brightness", 1, TIMG_KIND_LEGACY},
    {"ColorLevel", 2, TIMG_KIND_LEGACY},
    {"Contrast", 3, TIMG_KIND_LEGACY},
    {"Exposure", 4, TIMG_KIND_LEGACY},
    {"MaxExposureTime", 8, TIMG_KIND_LEGACY},
    {"MaxGain", 10, TIMG_KIND_LEGACY},
    {"ExposureValue", 13, TIMG_KIND_LEGACY},
    {"DayNightEnabled", 19, TIMG_KIND_LEGACY},
    {"Sharpness", 20, TIMG_KIND_LEGACY},
    {"WhiteBalance", 21, TIMG_KIND_LEGACY},
    {"WDR", 22, TIMG_KIND_LEGACY},
    {"Stabilizer", 23, TIMG_KIND_LEGACY},
    {"StabilizerMargin", 24, TIMG_KIND_LEGACY},
    {"Defog", 25, TIMG_KIND_LEGACY},
    {"DefogEffect", 26, TIMG_KIND_LEGACY},
    {"SceneProfile", 38, TIMG_KIND_LEGACY},
    {"NoiseReduction", 39, TIMG_KIND_LEGACY},
    {"NoiseReductionTuning", 40, TIMG_KIND_LEGACY},
};

} // namespace ws::test
