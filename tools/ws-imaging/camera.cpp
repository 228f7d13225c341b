// SPDX-License-Identifier: LGPL-2.1-or-later
// Finding the camera's control service, counting its video sources, checking a token, and
// fetching a snapshot, with the failures that each of them reports.
#include "camera.h"

#include <gio/gio.h>

#include "output.h"

namespace ws::tool {

namespace {

// Resolves which control service a command talks to and which of its video sources is meant, then
// reads that source's properties or ranges. open_source() builds on open_camera(), which finds the
// service, settles the counts and hands them to the library. The token check depends on those
// counts, so that order matters. fetch() then fills a request's snapshot, and camera_property()
// maps a setting name to its D-Bus name. Failures end in fail(), which the code relies on not to
// return.
std::string system_bus_address()
{
    const char *address = g_getenv("DBUS_SYSTEM_BUS_ADDRESS");
    // An empty variable counts as unset. The result only goes into messages; the connection itself
    // is made by g_bus_get_sync().
    return address && *address ? address : "unix:path=/var/run/dbus/system_bus_socket";
}

// The control service of the camera; the library detects it once per process.
Service find_service()
{
    GError *error = nullptr;
    // Connecting here first lets an unreachable bus be reported with its own cause, apart from a
    // bus that lacks both services.
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!bus) {
        std::string message = format("cannot connect to the system bus at %s: %s",
                                     system_bus_address().c_str(), error->message);
        g_error_free(error);
        fail(message);
    }
    g_object_unref(bus);
    // ImageControl is asked first, so it wins when both services are present.
    if (dbus_is_imagecontrol_supported())
        return {"com.quvo.ImageControl", true};
    if (dbus_is_videocontrol_supported())
        return {"com.quvo.VideoControl", false};
    fail(format("no control service on the system bus at %s: neither com.quvo.ImageControl "
                "nor com.quvo.VideoControl is there (is the camera's image-control daemon, or "
                "ws-imaging-sim, running?)",
                system_bus_address().c_str()));
}

std::string tokens_words(int n)
{
    // Tokens start at 0, so n = 3 yields "0" to "2".
    return n == 0 ? std::string("the camera has no video sources")
           : n == 1
               ? std::string("the camera's only video source has the token \"0\"")
               : format("the camera's %d video sources have the tokens \"0\" to \"%d\"", n, n - 1);
}

std::string valid_names(TimgProps *props)
{
    size_t n = 0;
    const PropertyName *rows = property_names(&n);
    std::string out;
    for (size_t i = 0; i < n; i++) {
        // A null name means this camera lacks the setting, so the list offers only what
        // camera_property() would accept.
        if (!ws_imaging_get_property_name(props, rows[i].id))
            continue;
        out += out.empty() ? "" : ", ";
        out += rows[i].name;
    }
    return out;
}

} // namespace

std::string Camera::source_words() const
{
    // Under --verbose, path() uses video_source - 1, so open_source() must have set the number
    // first.
    std::string out = "video source " + quoted(token);
    if (options->verbose)
        out += " (" + path() + ")";
    return out;
}

Camera open_camera(const Options &options)
{
    Camera camera;
    camera.service = find_service();
    // Borrowed, not copied: the options must outlive the camera.
    camera.options = &options;
    camera.multi_view_channels = options.n_multi_view_channels;
    // A negative number means that the count was not given; an explicit 0 is kept and skips the
    // walk.
    if (options.n_video_sources >= 0) {
        camera.video_sources = options.n_video_sources;
    } else {
        GError *error = nullptr;
        if (!ws_tool_count_video_sources(camera.service.image_control, &camera.video_sources,
                                         &error)) {
            std::string message =
                format("could not count the video sources of %s: %s (--video-sources "
                       "gives their number)",
                       camera.service.busname, error->message);
            g_error_free(error);
            fail(message);
        }
        // At the walk limit the real number may be higher, so the user is told how to give it.
        if (camera.video_sources == WS_TOOL_MAX_WALK)
            note(format("stopped counting video sources at %d (--video-sources gives more)",
                        WS_TOOL_MAX_WALK));
        // Without the check for zero, the last path would be asked for index -1.
        if (options.verbose && camera.video_sources > 0)
            note(format("%s answers for %d video sources, %s to %s", camera.service.busname,
                        camera.video_sources, camera.path_of(0).c_str(),
                        camera.path_of(camera.video_sources - 1).c_str()));
    }
    ws_tool_media_set_counts(camera.video_sources, camera.multi_view_channels);
    return camera;
}

Camera open_source(const Options &options)
{
    Camera camera = open_camera(options);
    camera.token = options.token();
    int video_source = 0;
    int multi_view = 0;
    // With two video sources, token "1" gives number 2; the number is 1-based while tokens and
    // path indexes start at 0.
    if (ws_imaging_exists_video_source(options.token(), &video_source, &multi_view)) {
        camera.video_source = video_source;
        return camera;
    }
    // The flag can be set although the check failed: with two sources and one multi-view channel,
    // token "2" lands here.
    if (multi_view)
        fail(format("video source token %s names a multi-view channel, not a video source",
                    quoted(options.token()).c_str()));
    fail(format("unknown video source token %s: %s", quoted(options.token()).c_str(),
                tokens_words(camera.video_sources).c_str()));
}

std::string fetch_failure(const Camera &camera, bool ranges)
{
    return format("could not read the %s of %s from %s", ranges ? "ranges" : "properties",
                  camera.source_words().c_str(), camera.service.busname);
}

void fetch(Request &request, const Camera &camera, bool ranges)
{
    TimgProps *props = request.props();
    if (!(ranges ? ws_imaging_get_ranges(props) : ws_imaging_get_properties(props)))
        fail(fetch_failure(camera, ranges));
}

const PropertyName &camera_property(const Camera &camera, TimgProps *props, const std::string &name,
                                    const char **dbus_name)
{
    const PropertyName *row = find_property(name);
    if (!row)
        fail(format("unknown property name %s; the names of this camera's properties are: %s",
                    quoted(name).c_str(), valid_names(props).c_str()));
    *dbus_name = ws_imaging_get_property_name(props, row->id);
    // The name is known to the tool, but this camera has no property for it, hence a different
    // message from a misspelt name.
    if (!*dbus_name)
        fail(format("%s is not a property of %s; the names of this camera's properties are: %s",
                    row->name, camera.service.busname, valid_names(props).c_str()));
    return *row;
}

} // namespace ws::tool
