// SPDX-License-Identifier: LGPL-2.1-or-later
// ws-imaging settings: the GetImagingSettings answer of a video source.
#include <string>
#include <vector>

#include "camera.h"
#include "commands.h"
#include "onvif_documents.h"
#include "output.h"

namespace ws::tool {

namespace {

int run_settings(Options &options, int argc, char **)
{
    if (argc > 1)
        usage_error("settings takes no arguments");
    Camera camera = open_source(options);
    Request request(camera.video_source);
    fetch(request, camera, false);
    // The daemon hands in a zero-filled record; the library only ever sets members.
    ImagingSettings20 settings = {};
    ws_imaging_get_settings(request.props(), &settings);
    std::vector<std::string> notes;
    print_document(imaging_settings_response(settings, notes), options.json, notes);
    return EXIT_SUCCESS;
}

} // namespace

const Command settings_command = {
    "settings",
    "",
    "Prints the GetImagingSettings answer of a video source as ONVIF XML.",
    "The answer is a timg:GetImagingSettingsResponse holding timg:ImagingSettings\n"
    "(tt:ImagingSettings20), read from the camera's control service as the daemon reads it:\n"
    "token check, property fetch, settings record.",
    TAKES_SOURCE,
    run_settings};

} // namespace ws::tool
