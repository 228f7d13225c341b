/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* ws-imaging-onvifd: what its services, its faults, its configuration and its stand-ins share. */
#ifndef WS_IMAGING_ONVIFD_H
#define WS_IMAGING_ONVIFD_H

#include <glib.h>

#include "auth.h"
#include "server.h"
#include "soapH.h"
#include "ws_imaging.h"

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

/* The daemon's configuration, fixed once it serves; reached from every request through
 * soap->user and only read there. */
typedef struct {
    char *address;
    int port;
    char *device_xaddr;  /* http://HOST:PORT/onvif/device_service */
    char *media_xaddr;   /* http://HOST:PORT/onvif/media_service */
    char *imaging_xaddr; /* http://HOST:PORT/onvif/imaging_service */
    int video_sources;
    int multi_view_channels;
    int width;      /* every video source's resolution, in pixels */
    int height;
    double framerate; /* frames per second */
    OnvifdFocus focus;
    OnvifdDeviceInfo info;
    char **profiles;       /* the onvif://www.onvif.org/Profile/ scopes; NULL for none */
    gboolean discovery;    /* answer WS-Discovery on the served address */
    char *discovery_state; /* the endpoint reference and discovery mode, kept across restarts */
    OnvifdDiscovery *discovery_service;  /* NULL unless discovery runs; locked inside */
    gboolean verbose;
    gboolean log_requests; /* a line per request on stderr (not --quiet) */
    char *users_file;  /* NULL: no users file, loopback only */
    OnvifdAuth *auth;  /* the users and the replay caches, locked inside */
    OnvifdServerConfig server; /* the transport's limits */
    gboolean bench_floor;      /* answer every request with one canned response (bench/onvifd) */
} Onvifd;

Onvifd *onvifd_of(struct soap *soap);

/* The exit status of a configuration that starting again cannot cure (EX_CONFIG of
 * sysexits.h): a configuration file or value the daemon cannot take, a users file that
 * is missing or that it will not trust, a public address without one. The systemd unit
 * does not restart the daemon on it. */
#define ONVIFD_EXIT_CONFIG 78
/* What onvifd_configure() returns when the command line was answered (--version). */
#define ONVIFD_CONFIGURE_DONE (-1)

/* Reads the command line and the configuration file that it names into @d (config.c).
 * Returns 0 to serve, ONVIFD_CONFIGURE_DONE when the command line was answered (exit 0),
 * or the exit status after the problem has been printed: 2 for a usage error,
 * ONVIFD_EXIT_CONFIG for a value or a configuration file it cannot take. */
int onvifd_configure(Onvifd *d, int *argc, char ***argv);
void onvifd_clear(Onvifd *d);

/* Platform stand-ins: what the media and focus libraries answer (platform.c). */
void onvifd_platform_set_media(int video_sources, int multi_view_channels);
void onvifd_platform_set_focus(OnvifdFocus focus);
OnvifdFocus onvifd_platform_focus(void);

/* ---- Faults (faults.c, the one place that builds them) ---- */

/* SOAP 1.2 faults with ONVIF's two levels of subcodes ("ter:InvalidArgVal",
 * "ter:NoSource"); @subsubcode may be NULL. Each returns SOAP_FAULT for the handler. */
int onvifd_sender_fault(struct soap *soap, const char *subcode, const char *subsubcode, const char *reason);
int onvifd_receiver_fault(struct soap *soap, const char *subcode, const char *subsubcode, const char *reason);
/* An optional action that this device does not implement: env:Receiver ter:ActionNotSupported. */
int onvifd_not_implemented(struct soap *soap, const char *operation);
/* A request whose body element names no action of any service: env:Sender ter:UnknownAction. */
int onvifd_unknown_action(struct soap *soap, const char *element);
/* The camera's control service did not answer: env:Receiver ter:Action. */
int onvifd_camera_unreachable(struct soap *soap);
/* The Core's generic faults. env:VersionMismatch for an envelope of another SOAP version. */
int onvifd_version_mismatch(struct soap *soap);
/* env:MustUnderstand for a header @element that this device does not process. */
int onvifd_must_understand(struct soap *soap, const char *element);
/* env:Sender ter:NotAuthorized (HTTP 400): authenticated, but not for this operation. */
int onvifd_not_authorized(struct soap *soap);
/* An HTTP refusal with a fault body: 401, 404, 405, 413, 415. Returns @status. */
int onvifd_http_refusal(struct soap *soap, int status, const char *reason);
/* The generic fault for a request gSOAP could not read (from soap->error): WellFormed,
 * TagMismatch, InvalidArgs, InvalidArgVal, UnknownAction, MustUnderstand, VersionMismatch.
 * Its text quotes at most a short prefix of any input. */
int onvifd_request_fault(struct soap *soap);

/* ---- Small builders on the request's context ---- */

void *onvifd_new(struct soap *soap, size_t size);
#define ONVIFD_NEW(soap, type) ((type *)onvifd_new((soap), sizeof(type)))
#define ONVIFD_NEW_N(soap, type, n) ((type *)onvifd_new((soap), (size_t)(n) * sizeof(type)))
enum xsd__boolean *onvifd_boolean(struct soap *soap, int value);
int *onvifd_int(struct soap *soap, int value);

/* ---- Services ---- */

/* Each service's capabilities, as GetServices and its own GetServiceCapabilities give them. */
struct tds__DeviceServiceCapabilities *onvifd_device_capabilities(struct soap *soap);
/* The authentication and user members of the device service's security capabilities
 * (device_users.c, beside GetUsers, CreateUsers, DeleteUsers and SetUser). */
void onvifd_security_capabilities(struct soap *soap, struct tds__SecurityCapabilities *c);
/* Whether the user operations are served (a users file is given). */
gboolean onvifd_user_configuration(struct soap *soap);
struct trt__Capabilities *onvifd_media_capabilities(struct soap *soap);
struct timg__Capabilities *onvifd_imaging_capabilities(struct soap *soap);

/* The media service's tokens of video source @index (from 0): the video source itself is
 * "INDEX", as imaging takes it. */
char *onvifd_video_source_token(struct soap *soap, int index);

/* The imaging service's token check: 1 with *video_source set, or 0 with the fault
 * (ter:NoSource for a token that names nothing, ter:NoImagingForSource for a
 * multi-view channel) already raised. */
int onvifd_video_source(struct soap *soap, const char *token, int *video_source);

/* ---- Options: what the camera accepts, as the library's option builders give it ---- */

#define ONVIFD_PROPERTIES (TIMG_NOISE_REDUCTION_LEVEL + 1)

/* A number range of the camera's own scale. */
typedef struct {
    gboolean present;
    float min;
    float max;
} OnvifdSpan;

/* One video source's ranges with the snapshot they were read with. */
typedef struct {
    TimgProps props;
    OnvifdSpan span[ONVIFD_PROPERTIES];
    /* Enumeration pairs (the service's word, the ONVIF number); count 0 when none. */
    TimgEnumRange modes[ONVIFD_PROPERTIES];
    /* Mode word pairs (the service's word, the ONVIF word) of tone compensation and
     * defogging; count 0 when none. */
    TimgEnumStringRange words[ONVIFD_PROPERTIES];
    /* Whether the camera reports noise reduction at all. */
    gboolean noise_reduction;
} OnvifdOptions;

/* Fetches the values and ranges of @video_source and runs the option builders.
 * FALSE when no control service answers; release with onvifd_options_free() either way. */
gboolean onvifd_options_load(struct soap *soap, int video_source, OnvifdOptions *options);
void onvifd_options_free(OnvifdOptions *options);
/* The GetOptions answer of @options, on the request's context. */
struct tt__ImagingOptions20 *onvifd_options_to_onvif(struct soap *soap, const OnvifdOptions *options);

/* The current settings of a loaded snapshot, made fit to send: members that ONVIF's
 * schema requires and the camera leaves incomplete are dropped. */
struct tt__ImagingSettings20 *onvifd_current_settings(struct soap *soap, TimgProps *props);

/* A word in the type that the service uses for property @id now (some modes travel as
 * byte strings); a new floating value. */
GVariant *onvifd_word_value(TimgProps *props, TimgProperty id, const char *word);

/* One value to stage: one reference of the caller's, floating or not, that
 * onvifd_commit() releases. */
typedef struct {
    TimgProperty id;
    GVariant *value;
} OnvifdStaged;

typedef enum {
    ONVIFD_REFUSED = 0,     /* the camera refused the commit */
    ONVIFD_COMMITTED = 1,   /* every value taken and committed */
    ONVIFD_NO_PROPERTY = 2, /* the camera has no property for one of the ids: nothing sent */
} OnvifdCommit;

/* Stages each of @n values in a fresh save set, commits it for @video_source, and releases
 * the set, @props's snapshot and every value, whether the set took it over or not. */
OnvifdCommit onvifd_commit(TimgProps *props, int video_source, OnvifdStaged *values, guint n);

/* SetImagingSettings on a loaded @options (imaging_set.c). */
int onvifd_set_imaging_settings(struct soap *soap, int video_source, OnvifdOptions *options,
                                const struct tt__ImagingSettings20 *request);

#endif /* WS_IMAGING_ONVIFD_H */
