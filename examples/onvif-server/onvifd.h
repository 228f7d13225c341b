/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* ws-imaging-onvifd: what its device service, imaging service and stand-ins share. */
#ifndef WS_IMAGING_ONVIFD_H
#define WS_IMAGING_ONVIFD_H

#include <glib.h>

#include "soapH.h"
#include "ws_imaging.h"

/* The focus stand-in's modes: no automatic focus, or automatic focus switched on or off. */
typedef enum {
    ONVIFD_FOCUS_NONE,
    ONVIFD_FOCUS_AUTO,
    ONVIFD_FOCUS_MANUAL,
} OnvifdFocus;

/* The server's configuration, reached from every request through soap->user. */
typedef struct {
    char *device_xaddr;  /* http://HOST:PORT/onvif/device_service */
    char *imaging_xaddr; /* http://HOST:PORT/onvif/imaging_service */
    int video_sources;
    int multi_view_channels;
    gboolean verbose;
} Onvifd;

Onvifd *onvifd_of(struct soap *soap);

/* Platform stand-ins: what the media and focus libraries answer (platform.c). */
void onvifd_platform_set_media(int video_sources, int multi_view_channels);
void onvifd_platform_set_focus(OnvifdFocus focus);
OnvifdFocus onvifd_platform_focus(void);

/* SOAP 1.2 faults with ONVIF's two levels of subcodes ("ter:InvalidArgVal",
 * "ter:NoSource"); @subsubcode may be NULL. Returns SOAP_FAULT for the handler. */
int onvifd_sender_fault(struct soap *soap, const char *subcode, const char *subsubcode, const char *reason);
int onvifd_receiver_fault(struct soap *soap, const char *subcode, const char *subsubcode, const char *reason);

/* A new xs:boolean holding @value, on the request's context. */
enum xsd__boolean *onvifd_boolean(struct soap *soap, int value);

/* The imaging service's capabilities: attributes, from the library's probes. */
struct timg__Capabilities *onvifd_imaging_capabilities(struct soap *soap);

/* A fresh zero-filled record of @size bytes on the request's context. */
void *onvifd_new(struct soap *soap, size_t size);
#define ONVIFD_NEW(soap, type) ((type *)onvifd_new((soap), sizeof(type)))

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

/* SetImagingSettings on a loaded @options (imaging_set.c). */
int onvifd_set_imaging_settings(struct soap *soap, int video_source, OnvifdOptions *options,
                                const struct tt__ImagingSettings20 *request);

#endif /* WS_IMAGING_ONVIFD_H */
