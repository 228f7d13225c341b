// SPDX-License-Identifier: LGPL-2.1-or-later
// ws-imaging get: the camera's value of one setting.
#include <cstdio>

#include "camera.h"
#include "commands.h"
#include "output.h"

namespace ws::tool {

namespace {

// Prints one setting of one video source. The name is resolved only after the fetch, against the
// snapshot, and the value is then looked up there by the row's id. A wrong argument count, a name
// the camera lacks and a value it does not report each end the command with their own message.
int run_get(Options &options, int argc, char **argv)
{
    // The command's own name is counted, so exactly one NAME makes argc 2.
    if (argc != 2)
        usage_error(argc < 2 ? "get needs a NAME" : "get takes one NAME");
    Camera camera = open_source(options);
    Request request(camera.video_source);
    fetch(request, camera, false);
    TimgProps *props = request.props();
    const char *dbus_name = nullptr;
    const PropertyName &row = camera_property(camera, props, argv[1], &dbus_name);
    GVariant *found = nullptr;
    // A setting can have a D-Bus name on this camera and still no value for this source; the
    // message shows both names.
    if (!ws_imaging_lookup_value(props, row.id, &found))
        fail(format("%s reports no %s (%s)", camera.source_words().c_str(), row.name, dbus_name));
    Variant value(found);
    if (options.verbose)
        note(format("%s of %s is %s of %s", row.name, camera.source_words().c_str(), dbus_name,
                    camera.service.busname));
    if (options.json != JsonStyle::None) {
        Json out = Json::object();
        out.set("source", Json::text(camera.token));
        out.set("name", Json::text(row.name));
        out.set("property", Json::text(dbus_name));
        out.set("value", value_json(value.get()));
        print_json(out, options.json);
    } else {
        // Only the value reaches standard output here, which keeps it easy to use in scripts.
        std::printf("%s\n", value_text(value.get()).c_str());
    }
    return EXIT_SUCCESS;
}

} // namespace

const Command get_command = {
    "get",
    "NAME",
    "Prints the camera's value of one setting.",
    "NAME is a setting as set takes it. The value is the control service's own, from\n"
    "the same fetch as settings makes: a number, or a word such as auto or on (a day/night\n"
    "mode kept in the optics service is the optics service's word).\n"
    "Example: ws-imaging get ir-cut-filter",
    TAKES_SOURCE,
    run_get};

} // namespace ws::tool
