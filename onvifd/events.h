/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The event service's subscriptions and the events raised into them (events.c). */
#ifndef WS_IMAGING_ONVIFD_EVENTS_H
#define WS_IMAGING_ONVIFD_EVENTS_H

#include <glib.h>
#include <signal.h>

G_BEGIN_DECLS

/* Subscriptions at most, and messages queued in each (the oldest is dropped when a new one
 * comes to a full queue). */
#define ONVIFD_EVENTS_MAX_SUBSCRIPTIONS 32
#define ONVIFD_EVENTS_MAX_QUEUED 64
/* The longest PullMessages Timeout taken, and the longest a subscription lives unrenewed. */
#define ONVIFD_EVENTS_MAX_TIMEOUT_S 60
#define ONVIFD_EVENTS_MAX_TERMINATION_S 3600
/* A subscription created without InitialTerminationTime. */
#define ONVIFD_EVENTS_DEFAULT_TERMINATION_S 60

typedef struct OnvifdEvents OnvifdEvents;

/* The subscriptions of a daemon whose event service answers at @xaddr; a waiting
 * PullMessages answers within 200 ms of *@stop becoming nonzero (NULL: never). */
OnvifdEvents *onvifd_events_new(const char *xaddr, const volatile sig_atomic_t *stop);
/* Lets Subscribe name a consumer at any IP address, not only the subscribing client's. Call
 * before the first request. */
void onvifd_events_notify_any_address(OnvifdEvents *events, gboolean any);
/* Wakes every waiting PullMessages (answered with what it has) and frees everything once
 * none waits. */
void onvifd_events_free(OnvifdEvents *events);

/* A property event of the streamer's image states: @topic is one of "ImageTooDark",
 * "ImageTooBright", "ImageTooBlurry", "GlobalSceneChange"; @source the video source
 * token. @initialized: the state as first read (Initialized), else a change (Changed). */
void onvifd_events_image_state(OnvifdEvents *events, const char *source, const char *topic,
                               gboolean state, gboolean initialized);
/* The device's own event: an imaging setting of @source changed through the device. */
void onvifd_events_settings_changed(OnvifdEvents *events, const char *source);

/* A tns1:Media event, as ONVIF's Media2 service raises it: @topic "ProfileChanged" with
 * @token the profile's (created, deleted, or its configurations or name changed), or
 * "ConfigurationChanged" with @token the configuration's and @type its kind as Media2's
 * ConfigurationEnumeration names it ("VideoSource", "VideoEncoder", "Metadata"). */
void onvifd_events_media_changed(OnvifdEvents *events, const char *topic, const char *token,
                                 const char *type);

/* A tt:MetadataStream document (XML, its namespaces declared) holding, as tt:Event, the
 * Initialized message of every property state known: what a metadata stream sends at a
 * synchronization point. NULL when no state is known. Free with g_free(). */
char *onvifd_events_metadata_document(OnvifdEvents *events);

/* Where every message raised goes besides the subscriptions (the metadata streams): @tap
 * gets each as a tt:MetadataStream document with its topic (one member of a topic set, as
 * below), on the thread that raised it and with the subscriptions locked, so it must not
 * block or call the event service. NULL: none. */
typedef void (*OnvifdEventsTap)(const char *document, guint32 topic, void *data);
void onvifd_events_set_tap(OnvifdEvents *events, OnvifdEventsTap tap, void *data);

/* A topic filter outside a subscription (a metadata configuration's Events): the topics
 * that @n TopicExpression elements (a wsnt:FilterType's, as gSOAP keeps them) name, as a set
 * of bits in *@topics. FALSE when one cannot be read or names no topic of the device; a
 * MessageContent filter is not served either. */
gboolean onvifd_events_filter_topics(char *const *filter, int n, guint32 *topics);
/* @topics as one ConcreteSet wsnt:TopicExpression element that declares its prefixes; new. */
char *onvifd_events_filter_xml(guint32 topics);

/* Live subscriptions now (tests). */
guint onvifd_events_subscriptions(OnvifdEvents *events);

G_END_DECLS

#endif /* WS_IMAGING_ONVIFD_EVENTS_H */
