// SPDX-License-Identifier: LGPL-2.1-or-later
// Bus names, object paths, interfaces, members and property names of the camera services.
// Shared by the library and the simulator; not installed, and no part of the interface.
#pragma once

#ifndef WS_IMAGING_INTERNAL
#error \
    "include/internal/ is for the library, the simulator and their tests only (the build's ws_internal_dep)"
#endif

#include <glib.h>

namespace ws::bus {

constexpr int CALL_TIMEOUT_MS = 10000;

// The 0-based index of a 1-based video source number, computed without overflow. The
// paths take it as a 64-bit number, so a number outside the 32-bit range (or below the
// first source) spells a malformed object path and its calls are refused like any other.
constexpr gint64 source_index(gint64 video_source)
{
    return video_source - 1;
}

// The object path that one of the *_PATH_FMT formats gives for @number (g_free it). The
// formats take a 64-bit number, so every path is formatted through here, where the
// argument has that type whatever the caller's.
inline gchar *format_path(const char *fmt, gint64 number)
{
    return g_strdup_printf(fmt, number);
}

constexpr const char *IMAGECONTROL_NAME = "com.quvo.ImageControl";
constexpr const char *IMAGECONTROL_PATH_FMT =
    "/com/quvo/ImageControl/%" G_GINT64_FORMAT "/0"; // source index
constexpr const char *IMAGECONTROL_PROPERTIES_IFACE = "com.quvo.ImageControl.Properties";
constexpr const char *IMAGECONTROL_PROBE_PATH = "/com/quvo/ImageControl/0/0";

constexpr const char *VIDEOCONTROL_NAME = "com.quvo.VideoControl";
constexpr const char *VIDEOCONTROL_PATH_FMT =
    "/com/quvo/VideoControl/%" G_GINT64_FORMAT; // video source
constexpr const char *VIDEOCONTROL_PROPERTIES_IFACE = "com.quvo.VideoControl.Properties";
constexpr const char *VIDEOCONTROL_PROBE_PATH = "/com/quvo/VideoControl/1";

constexpr const char *LEGACY_IFACE = "com.quvo.Configuration.Legacy";
constexpr const char *STREAM_IFACE = "com.quvo.ImageControlStream";

constexpr const char *OPTICS_NAME = "com.quvo.Optics2";
constexpr const char *OPTICS_PATH_FMT = "/com/quvo/Optics%" G_GINT64_FORMAT; // source index
constexpr const char *DAYNIGHT_IFACE = "com.quvo.DayNight1";

constexpr const char *DBUS_NAME = "org.freedesktop.DBus";
constexpr const char *DBUS_PATH = "/org/freedesktop/DBus";
constexpr const char *DBUS_IFACE = "org.freedesktop.DBus";
constexpr const char *PROPERTIES_IFACE = "org.freedesktop.DBus.Properties";

constexpr const char *IR_CUT_PARAM_IN_OPTICSD = "IrCutParamInOpticsd";
constexpr const char *CONTROLLABLE_DAYNIGHT = "ControllableDayNight";
constexpr const char *DAYNIGHT_PROPERTY = "DayNightEnabled";
constexpr const char *STABILIZER_PROPERTY = "Stabilizer";
constexpr const char *SCENE_PROFILE_PROPERTY = "SceneProfile";

} // namespace ws::bus
