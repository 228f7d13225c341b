// SPDX-License-Identifier: LGPL-2.1-or-later
// The camera a command talks to: its control service on the system bus, its media counts,
// the video source chosen, and one request's property snapshot.
#pragma once

#include <string>

#include "command_line.h"
#include "property_names.h"
#include "tool_platform.h"
#include "ws_imaging.h"

namespace ws::tool {

struct Service {
    const char *busname;
    bool image_control;

    const char *properties_interface() const
    {
        return image_control ? "com.quvo.ImageControl.Properties"
                             : "com.quvo.VideoControl.Properties";
    }
};

// The control service, the counts, and the video source a command is about.
struct Camera {
    Service service = {};
    const Options *options = nullptr;
    int video_sources = 0;
    int multi_view_channels = 0;
    // The chosen source: its token as given and the library's 1-based number.
    std::string token;
    int video_source = 0;

    std::string path_of(int index) const
    {
        gchar *path = ws_tool_source_path(service.image_control, index);
        std::string out = path;
        g_free(path);
        return out;
    }
    std::string path() const { return path_of(video_source - 1); }

    // "video source "0"", with its object path under --verbose.
    std::string source_words() const;
};

// Finds the service and the media counts, and hands the counts to the library.
Camera open_camera(const Options &options);

// open_camera() and the check of the token, as the daemon checks it.
Camera open_source(const Options &options);

// One request's SOAP context and property snapshot, released together.
class Request {
public:
    explicit Request(int video_source) : s_(ws_tool_soap_new())
    {
        props_.s = s_;
        props_.video_source = video_source;
    }
    ~Request()
    {
        if (!released_)
            ws_imaging_free_properties(&props_);
        ws_tool_soap_free(s_);
    }
    Request(const Request &) = delete;
    Request &operator=(const Request &) = delete;

    TimgProps *props() { return &props_; }

    // A write releases the snapshot together with its save set.
    void release_with(TimgSaveSet *set)
    {
        ws_imaging_save_properties_free(set, &props_);
        released_ = true;
    }

private:
    struct soap *s_;
    TimgProps props_ = {};
    bool released_ = false;
};

std::string fetch_failure(const Camera &camera, bool ranges);

// Fills the request's snapshot with the properties, or with the ranges; fails when the
// camera does not answer.
void fetch(Request &request, const Camera &camera, bool ranges);

// The row for @name and its D-Bus name on this camera; fails for a name it lacks.
const PropertyName &camera_property(const Camera &camera, TimgProps *props, const std::string &name,
                                    const char **dbus_name);

} // namespace ws::tool
