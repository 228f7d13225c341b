/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Stand-ins on a PC for what the web-service daemon provides on a camera: a SOAP
 * context arena, the media counts, the focus state and the integer parse. */
#ifndef WS_IMAGING_HOST_H
#define WS_IMAGING_HOST_H

#include <glib.h>
#include <stddef.h>

#include "platform.h"

G_BEGIN_DECLS

/* A SOAP context: an arena whose memory is released at once by soap_ctx_free(). */
struct soap *soap_ctx_new(void);
void soap_ctx_free(struct soap *s);
/* Allocations made on @s so far, per allocator, and their byte total. */
typedef struct {
    unsigned malloc_calls;
    unsigned malloc0_calls;
    unsigned strdup_calls;
    size_t bytes;
} SoapCtxStats;
SoapCtxStats soap_ctx_stats(const struct soap *s);
/* Whether @p was handed out by @s and was zeroed when it was (malloc0). */
gboolean soap_ctx_owns(const struct soap *s, const void *p);
gboolean soap_ctx_was_zeroed(const struct soap *s, const void *p);
/* The byte size of the allocation that starts at @p, or 0. */
size_t soap_ctx_size_of(const struct soap *s, const void *p);

/* Media library counts (defaults: 1 video source, 0 multi-view channels). */
void host_media_set_counts(int video_sources, int multi_view_channels);

/* Focus library state (defaults: no autofocus, no motorized autofocus, get fails). */
void host_focus_set(int focus_auto, int motorized_focus_auto, int get_auto_result, int state);
/* How many times each focus call was made since the last host_focus_set(). */
typedef struct {
    unsigned focus_auto_calls;
    unsigned motorized_focus_auto_calls;
    unsigned get_auto_calls;
    int last_video_source;
} HostFocusCalls;
HostFocusCalls host_focus_calls(void);

G_END_DECLS

#endif /* WS_IMAGING_HOST_H */
