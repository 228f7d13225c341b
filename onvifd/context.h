/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* ws-imaging-onvifd's one context: its configuration, its users, its transport and the
 * camera stand-ins' state, owned by main() and reached from every request through
 * soap->user. The daemon keeps no other mutable state of its own. */
#ifndef WS_IMAGING_ONVIFD_CONTEXT_H
#define WS_IMAGING_ONVIFD_CONTEXT_H

#include <glib.h>

#include "auth.h"
#include "events.h"
#include "media_model.h"
#include "server.h"

G_BEGIN_DECLS

/* gSOAP's context; only pointers to it pass here, so C++ tests include this header too. */
struct soap;

/* The focus stand-in's modes: no automatic focus, or automatic focus switched on or off. */
typedef enum {
    ONVIFD_FOCUS_NONE,
    ONVIFD_FOCUS_AUTO,
    ONVIFD_FOCUS_MANUAL,
} OnvifdFocus;

/* What GetDeviceInformation and the scopes tell of the device. */
typedef struct {
    char *manufacturer;
    char *model;
    char *firmware_version;
    char *serial_number;
    char *hardware_id;
    char *name;     /* the onvif://www.onvif.org/name/ scope */
    char *location; /* the onvif://www.onvif.org/location/ scope; NULL for none */
} OnvifdDeviceInfo;

/* WS-Discovery while it runs (discovery.c). */
typedef struct OnvifdDiscovery OnvifdDiscovery;

/* The daemon. Its configuration is fixed once it serves and only read from requests; the
 * members that change while it serves say how they are guarded. */
typedef struct {
    char *address;
    int port;
    char *device_xaddr;  /* http://HOST:PORT/onvif/device_service */
    char *media_xaddr;   /* http://HOST:PORT/onvif/media_service */
    char *media2_xaddr;  /* http://HOST:PORT/onvif/media2_service */
    char *imaging_xaddr; /* http://HOST:PORT/onvif/imaging_service */
    char *events_xaddr;  /* http://HOST:PORT/onvif/events_service */
    int video_sources;
    int multi_view_channels;
    int width; /* every video source's resolution, in pixels */
    int height;
    double framerate; /* frames per second */
    /* The [media] group: URI templates (NULL: no streaming, no snapshots) and the
     * streamer's bus name ("" for none). */
    char *stream_uri;
    char *snapshot_uri;
    char *streamer;
    /* The profiles and configurations of both media services, made from the above once
     * configured; locked inside (media_model.h). */
    OnvifdMediaModel *media;
    /* The event service's subscriptions (events.h); NULL until it serves. Locked inside. */
    OnvifdEvents *events;
    gboolean notify_any_address; /* Notify may go to any IP address (default: the subscriber's) */
    /* The focus stand-in's mode (OnvifdFocus): configured, then switched by
     * SetImagingSettings on one worker while others read it; only through
     * onvifd_focus()/onvifd_set_focus(). */
    gint focus;
    OnvifdDeviceInfo info;
    char **profiles;       /* the onvif://www.onvif.org/Profile/ scopes; NULL for none */
    gboolean discovery;    /* answer WS-Discovery on the served address */
    char *discovery_state; /* the endpoint reference and discovery mode, kept across restarts */
    char *host_root; /* where the host's /etc and /proc are read (host.h); NULL: "/", tests only */
    OnvifdDiscovery *discovery_service; /* NULL unless discovery runs; locked inside */
    gboolean verbose;
    gboolean log_requests;     /* a line per request on stderr (not --quiet) */
    char *users_file;          /* NULL: no users file, loopback only */
    OnvifdAuth *auth;          /* the users and the replay caches, locked inside */
    OnvifdServerConfig server; /* the transport's limits */
    OnvifdServer
        *transport;       /* the listener and its pool, with the bus gate; NULL until it listens */
    gboolean bench_floor; /* answer every request with one canned response (bench/onvifd) */
    char *floor_answer;   /* that response, whole, prepared before the first request */
    gsize floor_answer_len;
} Onvifd;

Onvifd *onvifd_of(struct soap *soap);

/* The exit status of a configuration that starting again cannot cure (EX_CONFIG of
 * sysexits.h): a configuration file or value the daemon cannot take, a users file that
 * is missing or that it will not trust, a public address without one. The systemd unit
 * does not restart the daemon on it. */
#define ONVIFD_EXIT_CONFIG 78
/* The exit status of a command line of the wrong form (EX_USAGE's sibling of getopt). */
#define ONVIFD_EXIT_USAGE 2
/* What onvifd_configure() returns when the command line was answered (--version). */
#define ONVIFD_CONFIGURE_DONE (-1)

/* Reads the command line and the configuration file that it names into @d (config.c), which
 * must be zeroed. Returns 0 to serve, ONVIFD_CONFIGURE_DONE when the command line was
 * answered (exit 0), or the exit status after the problem has been printed:
 * ONVIFD_EXIT_USAGE for a usage error, ONVIFD_EXIT_CONFIG for a value or a configuration
 * file it cannot take. */
int onvifd_configure(Onvifd *d, int *argc, char ***argv);
/* Frees what @d holds (not the transport, which its owner frees first) and zeroes it. */
void onvifd_clear(Onvifd *d);

/* The --help text, as the command line prints it (config.c); a new string. */
char *onvifd_help_text(void);

/* The focus stand-in's mode now; safe from any thread. */
OnvifdFocus onvifd_focus(const Onvifd *d);
void onvifd_set_focus(Onvifd *d, OnvifdFocus focus);

/* Makes @d the context that the library's platform callbacks read (platform.c): they take
 * no context of their own. Call once, before the first request, with a context that
 * outlives every request; NULL again once no request runs. */
void onvifd_platform_register(Onvifd *d);

/* http://HOST:PORT/onvif/SERVICE, HOST bracketed when it is an IPv6 address; a new string. */
char *onvifd_service_xaddr(const char *host, int port, const char *service);

/* The floor of bench/onvifd: one answer, prepared once into @d, for every request, through
 * the same transport and pool but without gSOAP's parser, the library or the bus
 * (bench_floor.c). */
void onvifd_bench_floor_prepare(Onvifd *d);
int onvifd_bench_floor_serve(struct soap *soap);

G_END_DECLS

#endif /* WS_IMAGING_ONVIFD_CONTEXT_H */
