// SPDX-License-Identifier: LGPL-2.1-or-later
// Capability probes: video source tokens, image stabilization, scene presets.
#include "bus/bus_call.h"
#include "bus/names.h"
#include "bus/service.h"
#include "holders.h"
#include "platform.h"
#include "precondition.h"
#include "ws_imaging.h"

namespace ws::imaging {

namespace {

// Answers three capability questions for C callers: whether a token names a video source, and
// whether image stabilization and scene presets are available. The token is parsed on each call as
// a zero-based index and compared with the platform's counts. The other two questions go through
// run_once(), which reads one property over the bus and keeps the result in a static Probe for
// later calls. Each property has a Probe of its own, so the answers stay independent.
struct Probe {
    gsize done = 0;
    gint32 answer = 0;
};

Probe stabilization_probe;
Probe presets_probe;

// Asks the control service once per process whether it exposes @property; a failure
// on that first read holds as "unsupported".
int run_once(Probe &probe, const char *property)
{
    {
        OnceSection section(&probe.done);
        if (section.entered()) {
            VariantPtr reply;
            if (bus::imagecontrol_supported())
                reply = bus::get_property(bus::IMAGECONTROL_NAME, bus::IMAGECONTROL_PROBE_PATH,
                                          bus::LEGACY_IFACE, property);
            else if (bus::videocontrol_supported())
                reply = bus::get_property(bus::VIDEOCONTROL_NAME, bus::VIDEOCONTROL_PROBE_PATH,
                                          bus::LEGACY_IFACE, property);
            // Only the presence of a reply counts, not the value in it. With neither service
            // supported, the reply stays empty and the answer stays 0.
            if (reply)
                probe.answer = 1;
        }
    }
    return probe.answer;
}

} // namespace

int exists_video_source(const char *source, int *video_source, int *multi_view)
{
    const gint64 sources = media_get_number_of_video_sources();
    const gint64 channels = media_get_number_of_multi_view_channels();
    // Cleared before the checks, so a NULL or unparsable token also leaves a defined 0 here, while
    // video_source is then not written.
    if (multi_view)
        *multi_view = 0;
    WS_RETURN_VAL_IF_FAIL("ws_imaging_exists_video_source", source != NULL, 0);
    gint error = 0;
    const gint64 index = string_to_gint(source, &error);
    if (error)
        return 0;
    // Written before the range test: with 4 sources and 2 channels, "5" gives video_source 6 and
    // multi_view 1, yet the function returns 0.
    if (video_source)
        *video_source = static_cast<int>(static_cast<guint32>(index) + 1u);
    // Multi-view channels are numbered after the video sources.
    if (multi_view && sources <= index && index < sources + channels)
        *multi_view = 1;
    return index >= 0 && index < sources ? 1 : 0;
}

} // namespace ws::imaging

extern "C" {

int ws_imaging_exists_video_source(const char *source, int *video_source, int *multi_view)
{
    return ws::guard<int>(
        0, [&] { return ws::imaging::exists_video_source(source, video_source, multi_view); });
}

int ws_imaging_image_stabilization_supported(void)
{
    return ws::guard<int>(0, [] {
        return ws::imaging::run_once(ws::imaging::stabilization_probe,
                                     ws::bus::STABILIZER_PROPERTY);
    });
}

int ws_imaging_image_presets_supported(void)
{
    return ws::guard<int>(0, [] {
        return ws::imaging::run_once(ws::imaging::presets_probe, ws::bus::SCENE_PROFILE_PROPERTY);
    });
}

} // extern "C"
