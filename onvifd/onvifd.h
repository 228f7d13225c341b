/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* ws-imaging-onvifd: what its SOAP services share (the handlers of device.c, device_users.c,
 * media.c, media2.c, imaging.c and the generated unserved.c): the context, the faults, the builders on
 * the request's context and each service's capabilities. */
#ifndef WS_IMAGING_ONVIFD_H
#define WS_IMAGING_ONVIFD_H

#include <glib.h>

#include "context.h"
#include "faults.h"
#include "soapH.h"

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
struct tr2__Capabilities2 *onvifd_media2_capabilities(struct soap *soap);
struct timg__Capabilities *onvifd_imaging_capabilities(struct soap *soap);
struct tev__Capabilities *onvifd_events_capabilities(struct soap *soap);

/* The media service's tokens of video source @index (from 0): the video source itself is
 * "INDEX", as imaging takes it. */
char *onvifd_video_source_token(struct soap *soap, int index);

/* The imaging service's token check: 1 with *video_source set, or 0 with the fault
 * (ter:NoSource for a token that names nothing, ter:NoImagingForSource for a
 * multi-view channel) already raised. */
int onvifd_video_source(struct soap *soap, const char *token, int *video_source);

#endif /* WS_IMAGING_ONVIFD_H */
