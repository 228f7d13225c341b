// SPDX-License-Identifier: LGPL-2.1-or-later
// The Imaging service's answers as element trees: GetImagingSettings and GetOptions.
#pragma once

#include <string>
#include <vector>

#include "document.h"
#include "onvif_records.h"
#include "ws_imaging.h"

namespace ws::tool {

// timg:GetImagingSettingsResponse holding @settings as timg:ImagingSettings. Members
// whose value cannot be written as ONVIF's schema has it (an enumeration number out
// of range, a window without all four edges, a defogging record without a mode) are
// left out and explained in @notes.
Node imaging_settings_response(const ImagingSettings20 &settings, std::vector<std::string> &notes);

// What the option builders give for the ranges of a snapshot filled by
// ws_imaging_get_ranges(); @autofocus adds the focus modes the daemon offers for a
// source with automatic focus.
Node imaging_options_response(TimgProps *props, bool autofocus, std::vector<std::string> &notes);

// The ONVIF words of an enumerated setting in the order of their numbers (ExposureMode's
// AUTO, MANUAL), the defogging modes' words, or nothing for a setting without them.
std::vector<const char *> onvif_words(TimgProperty id);

} // namespace ws::tool
