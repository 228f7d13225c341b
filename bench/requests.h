// SPDX-License-Identifier: LGPL-2.1-or-later
// The three imaging requests as a web-service daemon makes them through the library.
#pragma once

#include "ws_imaging.h"

namespace ws::bench {

// GetImagingSettings for video source token "0": the token check, the fetch, the
// settings record on @s and the release. False when any step fails.
bool library_get_settings(struct soap *s);

// GetOptions: the fetch with ranges and every option builder, on @s.
bool library_get_options(struct soap *s);

// SetImagingSettings: five staged values (brightness, colour saturation, contrast,
// sharpness, day/night) and one commit for video source 1.
bool library_set_settings();

// The option builders of one GetOptions answer on a snapshot whose ranges are
// fetched. @with_ir_cut false leaves out the IR-cut filter, whose builder asks the
// bus where the day/night mode lives. Returns the number of builders that ran.
int build_options(TimgProps *props, bool with_ir_cut);

// The settings record of a fetched snapshot, on the snapshot's context.
bool build_settings(TimgProps *props);

// What a request's release does to the library's lookup indexes of @props, while the
// snapshot itself stays: the next call on it builds them again, as the next request
// does, instead of finding the ones an earlier call left.
void drop_indexes(TimgProps *props);

} // namespace ws::bench
