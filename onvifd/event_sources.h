/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Where the event service's property events come from (event_sources.c). */
#ifndef WS_IMAGING_ONVIFD_EVENT_SOURCES_H
#define WS_IMAGING_ONVIFD_EVENT_SOURCES_H

#include "events.h"

G_BEGIN_DECLS

typedef struct OnvifdImageStates OnvifdImageStates;

/* Listens on the system bus, on a thread of its own, for the image states of @streamer's
 * @video_sources video sources and raises them into @events (which must outlive it).
 * NULL (nothing to listen to) without a streamer. */
OnvifdImageStates *onvifd_image_states_start(OnvifdEvents *events, const char *streamer,
                                             int video_sources);
/* Stops listening and joins the thread; NULL is ignored. */
void onvifd_image_states_stop(OnvifdImageStates *states);

G_END_DECLS

#endif /* WS_IMAGING_ONVIFD_EVENT_SOURCES_H */
