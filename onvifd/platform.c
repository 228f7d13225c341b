/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* What the library calls outside itself, as this server provides it: gSOAP's own
 * allocators for the SOAP context, and small stand-ins for the media, focus and
 * utility libraries of a camera's web-service stack. */
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "onvifd.h"
#include "platform.h"

/* ---- SOAP context: the memory is gSOAP's, released by soap_end() after the response ---- */

void *soap_ctx_malloc(struct soap *s, size_t n)
{
    return soap_malloc(s, n);
}

void *soap_ctx_malloc0(struct soap *s, size_t n)
{
    void *p = soap_malloc(s, n);
    if (p)
        memset(p, 0, n);
    return p;
}

char *soap_ctx_strdup(struct soap *s, const char *str)
{
    return soap_strdup(s, str);
}

/* ---- The stand-ins' state ---- */

/* The library calls the media and focus stand-ins without a context, so what they answer
 * lives here, in the one place of the process that the daemon's context reaches through
 * the functions below. The media counts are configuration, set once before the first
 * request; the focus mode changes with SetImagingSettings on one worker while
 * GetImagingSettings and GetOptions read it on others. Every member is read and written
 * atomically. */
typedef struct {
    gint video_sources;
    gint multi_view_channels;
    gint focus; /* OnvifdFocus */
} StandIns;

static StandIns stand_ins = {1, 0, ONVIFD_FOCUS_NONE};

/* ---- Media library: the counts given on the command line ---- */

void onvifd_platform_set_media(int video_sources, int multi_view_channels)
{
    g_atomic_int_set(&stand_ins.video_sources, video_sources);
    g_atomic_int_set(&stand_ins.multi_view_channels, multi_view_channels);
}

int media_get_number_of_video_sources(void)
{
    return g_atomic_int_get(&stand_ins.video_sources);
}

int media_get_number_of_multi_view_channels(void)
{
    return g_atomic_int_get(&stand_ins.multi_view_channels);
}

/* ---- Focus library: one lens for every video source, its autofocus switchable ---- */

void onvifd_platform_set_focus(OnvifdFocus focus)
{
    g_atomic_int_set(&stand_ins.focus, (gint)focus);
}

OnvifdFocus onvifd_platform_focus(void)
{
    return (OnvifdFocus)g_atomic_int_get(&stand_ins.focus);
}

int ws_imaging_focus_auto(int video_source)
{
    (void)video_source;
    return onvifd_platform_focus() != ONVIFD_FOCUS_NONE;
}

int ws_imaging_motorized_focus_auto(int video_source)
{
    (void)video_source;
    return 0;
}

int ws_imaging_focus_get_auto(int video_source, int *state)
{
    (void)video_source;
    /* Read once: SetImagingSettings may switch it on another worker meanwhile. */
    const OnvifdFocus focus = onvifd_platform_focus();
    if (focus == ONVIFD_FOCUS_NONE || !state)
        return 0;
    *state = focus == ONVIFD_FOCUS_AUTO ? 1 : 0;
    return 1;
}

/* ---- Utility library ---- */

/* A whole base-10 integer: optional sign and digits, nothing else, within gint's range. */
gint string_to_gint(const gchar *str, gint *error)
{
    if (error)
        *error = 0;
    char *end = NULL;
    errno = 0;
    long v = str && *str && !g_ascii_isspace(*str) ? strtol(str, &end, 10) : 0;
    if (!end || end == str || *end != '\0' || errno != 0 || v < G_MININT || v > G_MAXINT) {
        if (error)
            *error = 1;
        return 0;
    }
    return (gint)v;
}
