/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* What the library calls outside itself: the SOAP engine's allocators and the media,
 * focus and utility libraries of the web-service stack. The daemon that links the
 * library provides these symbols; the library leaves them undefined. */
#ifndef WS_IMAGING_PLATFORM_H
#define WS_IMAGING_PLATFORM_H

#include <glib.h>
#include <stddef.h>

G_BEGIN_DECLS

struct soap;

/* SOAP context allocators: the memory belongs to the context until the engine
 * releases the context after the response. */
void *soap_ctx_malloc(struct soap *s, size_t n);
void *soap_ctx_malloc0(struct soap *s, size_t n);
char *soap_ctx_strdup(struct soap *s, const char *str);

/* Media library. */
int media_get_number_of_video_sources(void);
int media_get_number_of_multi_view_channels(void);

/* Utility library: the integer that @str spells; *error is nonzero on a failed parse. */
gint string_to_gint(const gchar *str, gint *error);

/* Focus library. */
int ws_imaging_focus_auto(int video_source);
int ws_imaging_motorized_focus_auto(int video_source);
int ws_imaging_focus_get_auto(int video_source, int *state);

G_END_DECLS

#endif /* WS_IMAGING_PLATFORM_H */
