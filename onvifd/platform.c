/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* What the library calls outside itself, as this server provides it: gSOAP's own
 * allocators for the SOAP context, and small stand-ins for the media, focus and
 * utility libraries of a camera's web-service stack. */
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "context.h"
#include "platform.h"
#include "stdsoap2.h"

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

/* The library calls the media and focus stand-ins without a context, so they read the one
 * context that main() registered before the first request and clears after the last: the
 * pointer is written twice in the process's life, while no request runs, and read
 * atomically. The media counts are configuration, fixed before the registration; the
 * focus mode changes with SetImagingSettings on one worker while GetImagingSettings and
 * GetOptions read it on others, so it is read and written atomically in the context
 * (onvifd_focus()). Without a registered context (a test of the library alone) the camera
 * has one video source and no automatic focus. */
static Onvifd *registered;

void onvifd_platform_register(Onvifd *d)
{
    g_atomic_pointer_set(&registered, d);
}

static const Onvifd *context(void)
{
    return g_atomic_pointer_get(&registered);
}

/* ---- Media library: the counts given on the command line ---- */

int media_get_number_of_video_sources(void)
{
    const Onvifd *d = context();
    return d ? d->video_sources : 1;
}

int media_get_number_of_multi_view_channels(void)
{
    const Onvifd *d = context();
    return d ? d->multi_view_channels : 0;
}

/* ---- Focus library: one lens for every video source, its autofocus switchable ---- */

static OnvifdFocus focus_now(void)
{
    const Onvifd *d = context();
    return d ? onvifd_focus(d) : ONVIFD_FOCUS_NONE;
}

int ws_imaging_focus_auto(int video_source)
{
    (void)video_source;
    return focus_now() != ONVIFD_FOCUS_NONE;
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
    const OnvifdFocus focus = focus_now();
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
    gint64 v = 0;
    if (!str || !g_ascii_string_to_signed(str, 10, G_MININT, G_MAXINT, &v, NULL)) {
        if (error)
            *error = 1;
        return 0;
    }
    return (gint)v;
}
