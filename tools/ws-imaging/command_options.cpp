// SPDX-License-Identifier: LGPL-2.1-or-later
// ws-imaging options: the GetOptions answer of a video source.
#include <string>
#include <vector>

#include "camera.h"
#include "commands.h"
#include "onvif_documents.h"
#include "output.h"

namespace ws::tool {

namespace {

// The answer is built from the request's properties, so the fetch has to come before
// imaging_options_response.
int run_options(Options &options, int argc, char **)
{
    if (argc > 1)
        usage_error("options takes no arguments");
    Camera camera = open_source(options);
    Request request(camera.video_source);
    fetch(request, camera, true);
    // One list of notes goes to the builder and on to print_document, which gets it beside the
    // finished document and the chosen JSON style.
    std::vector<std::string> notes;
    print_document(imaging_options_response(request.props(), false, notes), options.json, notes);
    return EXIT_SUCCESS;
}

} // namespace

// The command reads and sends no values, so it takes --source but not --force.
const Command options_command = {
    "options",
    "",
    "Prints the GetOptions answer of a video source as ONVIF XML.",
    "The answer is a timg:GetOptionsResponse holding timg:ImagingOptions (tt:ImagingOptions20),\n"
    "built with the library's option builders from the ranges that the control service\n"
    "reports: float ranges for the numbers, lists of modes for the rest. A setting that\n"
    "accepts no mode the ONVIF schema knows is left out.",
    TAKES_SOURCE,
    run_options};

} // namespace ws::tool
