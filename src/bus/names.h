// SPDX-License-Identifier: LGPL-2.1-or-later
// Bus names, object paths, interfaces, members and property names of the camera services.
#pragma once

namespace ws::bus {

// Fixed strings and one limit for addressing the camera services on the bus. Each service has a
// bus name, an object path or a path pattern, and the interfaces spoken there, and a call needs
// all of these from the same group. A pattern holds one %d, to be filled with a number before the
// path is used.
constexpr int CALL_TIMEOUT_MS = 10000;

constexpr const char *IMAGECONTROL_NAME = "com.quvo.ImageControl";
// Numbered from zero: video source 1 gives /com/quvo/ImageControl/0/0.
constexpr const char *IMAGECONTROL_PATH_FMT = "/com/quvo/ImageControl/%d/0"; // video source - 1
constexpr const char *IMAGECONTROL_PROPERTIES_IFACE = "com.quvo.ImageControl.Properties";
constexpr const char *IMAGECONTROL_PROBE_PATH = "/com/quvo/ImageControl/0/0";

constexpr const char *VIDEOCONTROL_NAME = "com.quvo.VideoControl";
// Filled with the video source unchanged, so source 1 gives /com/quvo/VideoControl/1, not 0.
constexpr const char *VIDEOCONTROL_PATH_FMT = "/com/quvo/VideoControl/%d"; // video source
constexpr const char *VIDEOCONTROL_PROPERTIES_IFACE = "com.quvo.VideoControl.Properties";
constexpr const char *VIDEOCONTROL_PROBE_PATH = "/com/quvo/VideoControl/1";

constexpr const char *LEGACY_IFACE = "com.quvo.Configuration.Legacy";
constexpr const char *STREAM_IFACE = "com.quvo.ImageControlStream";

constexpr const char *OPTICS_NAME = "com.quvo.Optics2";
constexpr const char *OPTICS_PATH_FMT = "/com/quvo/Optics%d"; // video source - 1
constexpr const char *DAYNIGHT_IFACE = "com.quvo.DayNight1";

constexpr const char *DBUS_NAME = "org.freedesktop.DBus";
constexpr const char *DBUS_PATH = "/org/freedesktop/DBus";
constexpr const char *DBUS_IFACE = "org.freedesktop.DBus";
constexpr const char *PROPERTIES_IFACE = "org.freedesktop.DBus.Properties";

// Read with "Get" on STREAM_IFACE, while the next name is read on DAYNIGHT_IFACE.
constexpr const char *IR_CUT_PARAM_IN_OPTICSD = "IrCutParamInOpticsd";
constexpr const char *CONTROLLABLE_DAYNIGHT = "ControllableDayNight";
constexpr const char *DAYNIGHT_PROPERTY = "DayNightEnabled";
constexpr const char *STABILIZER_PROPERTY = "Stabilizer";
constexpr const char *SCENE_PROFILE_PROPERTY = "SceneProfile";

} // namespace ws::bus
