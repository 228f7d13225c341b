// SPDX-License-Identifier: LGPL-2.1-or-later
// The options every command shares, a command's description, and the parse of its command line.
#pragma once

#include <glib.h>

#include <vector>

#include "json.h"

namespace ws::tool {

struct Options {
    gchar *video_sources = nullptr;
    gchar *multi_view_channels = nullptr;
    gchar *source = nullptr;
    gchar *address = nullptr;
    JsonStyle json = JsonStyle::None;
    gboolean verbose = FALSE;
    gboolean force = FALSE;

    // Parsed from the texts above; -1 video sources: ask the camera.
    int n_video_sources = -1;
    int n_multi_view_channels = 0;

    ~Options()
    {
        g_free(video_sources);
        g_free(multi_view_channels);
        g_free(source);
        g_free(address);
    }

    const char *token() const { return source ? source : "0"; }
};

constexpr const char *COMMON_HELP =
    "The camera is found on the D-Bus system bus (--address, else $DBUS_SYSTEM_BUS_ADDRESS\n"
    "unless it is empty, else the system bus socket): the image-control service\n"
    "com.quvo.ImageControl, else the video-control service com.quvo.VideoControl.\n"
    "\n"
    "Video sources are named by their ONVIF token, \"0\" for the first. The tool counts\n"
    "them by asking the control service for each source's object in turn (at most 64);\n"
    "--video-sources gives their number instead, and --multi-view-channels the multi-view\n"
    "channels numbered after them (default 0), as the daemon's media library reports them.\n"
    "The tool has no focus library: its answers report no automatic focus.\n"
    "\n"
    "Exit status: 0 on success, 1 when the camera cannot answer or a value is refused,\n"
    "2 on a usage error.";

enum CommandFlags : unsigned {
    TAKES_SOURCE = 1u << 0,
    TAKES_FORCE = 1u << 1,
};

struct Command {
    const char *name;
    const char *parameters;
    const char *summary;
    const char *description;
    unsigned flags;
    int (*run)(Options &options, int argc, char **argv);
};

// Where the command's name is in @argv: the first word that is no option and no option's
// value, or the word after "--"; 0 when there is none.
int find_command_word(int argc, char **argv);

// Parses @argv (the tool, then options and arguments with @command's name at @at) into
// @options and checks them; the options may come before and after the command's name.
// Fails with a usage error. Returns what the parse left: the command's name, then its
// arguments.
std::vector<char *> parse_command_line(const Command &command, Options &options, int argc,
                                       char **argv, int at);

} // namespace ws::tool
