// SPDX-License-Identifier: LGPL-2.1-or-later
// Camera model files: a simulated camera written down as a GLib key file.
#pragma once

#include <optional>
#include <string>

#include "simulator.h"

namespace ws::simd {

// Reads the model file at @path. On any fault the result is empty and @error holds
// "PATH:LINE: reason" (or "PATH:LINE:COLUMN: reason" inside a value, "PATH: reason"
// when the file cannot be read at all). Only a regular file is read, so a FIFO or a
// device is refused at once; a leading UTF-8 byte-order mark is skipped. A model
// has at least one video source and at most one optics unit per video source; a
// key has no "[LOCALE]" suffix, and every value is one that D-Bus can carry.
//
// The file's groups and keys, every value in GVariant text form:
//
//   [Camera]                       which services the camera runs (default: true,
//   ImageControl=true              false, true, as an image-control camera)
//   VideoControl=false
//   Optics=true
//
//   [VideoSource N]                N = 1, 2, ... without gaps: the video sources,
//   IrCutParamInOpticsd=false      counted from 1 as the library counts them
//   LegacyProperties={...}         whole a{sv} dictionaries, served as written,
//   LegacyRanges={...}             a name that occurs twice included
//   StreamProperties={...}
//   StreamRanges={...}
//   Legacy.NAME=VALUE              single entries, appended to those dictionaries in
//   LegacyRange.NAME={...}         the order of the file; a range is an a{sv}
//   Stream.NAME=VALUE
//   StreamRange.NAME={...}
//   DarkLuma=40                    the image states' thresholds (sim::ImageThresholds):
//   BrightLuma=210                 mean luma 0 to 255, DarkLuma + LumaHysteresis below
//   LumaHysteresis=8               BrightLuma - LumaHysteresis; the sharpness 0 to 1000;
//   BlurrySharpness=6              the change between frames above 0 to 255; the hold
//   SharpnessHysteresis=2          time 1 to 3600000 ms (an int32). Numbers are int32s
//   SceneChange=20                 or doubles.
//   SceneChangeHoldMs=2000
//
//   [Optics N]                     the optics service's day/night unit of video
//   ControllableDayNight=true      source N (default: false, 'auto')
//   DayNightMode='auto'
std::optional<sim::CameraModel> load_model_file(const std::string &path, std::string &error);

} // namespace ws::simd
