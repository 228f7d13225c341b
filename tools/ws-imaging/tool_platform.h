/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* What the tool provides in place of the web-service daemon's SOAP engine and sibling
 * libraries, and the count of video sources asked of the camera. */
#ifndef WS_TOOL_PLATFORM_H
#define WS_TOOL_PLATFORM_H

#include <gio/gio.h>

#include "platform.h"

G_BEGIN_DECLS

/* A SOAP context of the tool's own: an arena released at once by ws_tool_soap_free(). */
struct soap *ws_tool_soap_new(void);
void ws_tool_soap_free(struct soap *s);

/* The counts that media_get_number_of_video_sources() and
 * media_get_number_of_multi_view_channels() answer (both 0 until set). */
void ws_tool_media_set_counts(int video_sources, int multi_view_channels);

/* The most video sources that ws_tool_count_video_sources() asks for. */
#define WS_TOOL_MAX_WALK 64

/*
 * ws_tool_count_video_sources:
 * @image_control: walk the image-control service's objects, else the video-control service's
 * @count: (out): the number of video sources that answered, at most WS_TOOL_MAX_WALK
 * @error: why the camera could not be asked
 *
 * Asks for each video source's object in turn, "/com/quvo/ImageControl/%d/0" from 0 or
 * "/com/quvo/VideoControl/%d" from 1, for its "com.quvo.Configuration.Legacy"
 * properties, until the service says that it has no such object.
 *
 * Returns: TRUE with *@count set, or FALSE with @error set when a question found no
 *   answer (no bus, a time-out, an error that does not name a missing object).
 */
gboolean ws_tool_count_video_sources(gboolean image_control, int *count, GError **error);

/* The D-Bus object path of video source @index (from 0) of the control service. */
gchar *ws_tool_source_path(gboolean image_control, int index);

G_END_DECLS

#endif /* WS_TOOL_PLATFORM_H */
