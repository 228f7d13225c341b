// SPDX-License-Identifier: LGPL-2.1-or-later
// ws-imaging probe: the camera's capabilities and the tokens of its video sources.
#include <cstdio>
#include <string>
#include <vector>

#include "camera.h"
#include "commands.h"
#include "output.h"

namespace ws::tool {

namespace {

// Collects all answers first and prints them afterwards, as JSON or as text, so both forms rest on
// the same data.
int run_probe(Options &options, int argc, char **)
{
    if (argc > 1)
        usage_error("probe takes no arguments");
    // The whole camera is opened rather than one source, since the command has no --source option.
    Camera camera = open_camera(options);
    const bool stabilization = ws_imaging_image_stabilization_supported();
    const bool presets = ws_imaging_image_presets_supported();
    std::vector<std::string> sources, channels;
    // Multi-view channels are numbered after the video sources. With 2 sources and 1 channel the
    // total is 3, and the tokens "0", "1" and "2" are tried.
    const int total = camera.video_sources + camera.multi_view_channels;
    for (int i = 0; i < total; i++) {
        const std::string token = std::to_string(i);
        // Both results start from 0 on each turn, so a multi_view set for one token cannot count
        // for the next.
        int video_source = 0;
        int multi_view = 0;
        // A true answer makes the token a video source. On a false one multi_view tells a channel
        // from a token that is neither, which goes in no list.
        if (ws_imaging_exists_video_source(token.c_str(), &video_source, &multi_view))
            sources.push_back(token);
        else if (multi_view)
            channels.push_back(token);
    }
    // Where each video source keeps its day/night mode; only image-control cameras ask.
    std::vector<bool> in_optics;
    // On other cameras in_optics stays empty, and the loop over it at the end of the text output
    // prints nothing.
    if (camera.service.image_control) {
        // daynight_in_opticsd counts video sources from 0, like the tokens; run_set subtracts 1
        // from its own number for the same call.
        for (int i = 0; i < camera.video_sources; i++)
            in_optics.push_back(daynight_in_opticsd(i));
    }

    if (options.json != JsonStyle::None) {
        Json out = Json::object();
        out.set("control_service", Json::text(camera.service.busname));
        out.set("image_stabilization", Json::boolean(stabilization));
        out.set("image_presets", Json::boolean(presets));
        // The array is filled through this reference before the next key is set on out.
        Json &s = out.set("video_sources", Json::array());
        for (const std::string &t : sources)
            s.push(Json::text(t));
        Json &c = out.set("multi_view_channels", Json::array());
        for (const std::string &t : channels)
            c.push(Json::text(t));
        // The key is missing, not empty, for a camera without the image-control service, so a
        // reader of the JSON can tell that the question was not asked.
        if (camera.service.image_control) {
            Json &d = out.set("day_night", Json::object());
            for (size_t i = 0; i < in_optics.size(); i++)
                d.set(std::to_string(i), Json::text(in_optics[i] ? "optics" : "control"));
        }
        print_json(out, options.json);
        return EXIT_SUCCESS;
    }
    std::printf("control service: %s\n", camera.service.busname);
    std::printf("image stabilization: %s\n", stabilization ? "supported" : "not supported");
    std::printf("image presets: %s\n", presets ? "supported" : "not supported");
    // Joins tokens with spaces: "0" and "1" give "0 1", and an empty list gives "none", so that
    // the line does not end after its colon.
    auto words = [](const std::vector<std::string> &tokens) {
        std::string out;
        for (const std::string &t : tokens)
            out += (out.empty() ? "" : " ") + t;
        return out.empty() ? std::string("none") : out;
    };
    std::printf("video source tokens: %s\n", words(sources).c_str());
    std::printf("multi-view channel tokens: %s\n", words(channels).c_str());
    for (size_t i = 0; i < in_optics.size(); i++) {
        std::string where = in_optics[i] ? "optics service" : "control service";
        // The object path is shown with --verbose alone. Video source "0" kept in the optics
        // service gives /com/quvo/Optics0; otherwise the path is that of the source at the control
        // service.
        if (options.verbose)
            where += in_optics[i] ? format(" (/com/quvo/Optics%zu)", i)
                                  : " (" + camera.path_of(static_cast<int>(i)) + ")";
        std::printf("day/night of video source \"%zu\": %s\n", i, where.c_str());
    }
    return EXIT_SUCCESS;
}

} // namespace

// With no flags set, parse_command_line offers neither --source nor --force, just the options that
// all commands share.
const Command probe_command = {
    "probe",
    "",
    "Prints the camera's capabilities: stabilization, presets, video source tokens.",
    "Image stabilization and image presets are asked of the control service; the tokens\n"
    "are checked against the counts of video sources and multi-view channels; an\n"
    "image-control camera tells for each video source where its day/night mode lives.",
    0,
    run_probe};

} // namespace ws::tool
