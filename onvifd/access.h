/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Access classes of ONVIF operations and the Core's default access policy. */
#ifndef ONVIFD_ACCESS_H
#define ONVIFD_ACCESS_H

#include <glib.h>

G_BEGIN_DECLS

/* User levels, most privileged first; ANONYMOUS is a request without credentials. */
typedef enum {
    ONVIF_LEVEL_ADMINISTRATOR,
    ONVIF_LEVEL_OPERATOR,
    ONVIF_LEVEL_USER,
    ONVIF_LEVEL_ANONYMOUS,
} OnvifUserLevel;

typedef enum {
    ONVIF_ACCESS_PRE_AUTH,
    ONVIF_ACCESS_READ_SYSTEM,
    ONVIF_ACCESS_READ_SYSTEM_SENSITIVE,
    ONVIF_ACCESS_READ_SYSTEM_SECRET,
    ONVIF_ACCESS_WRITE_SYSTEM,
    ONVIF_ACCESS_UNRECOVERABLE,
    ONVIF_ACCESS_READ_MEDIA,
    ONVIF_ACCESS_ACTUATE,
} OnvifAccessClass;

/* The service an operation belongs to: an operation name such as GetServiceCapabilities
 * occurs in several. */
typedef enum {
    ONVIF_SERVICE_DEVICE,
    ONVIF_SERVICE_MEDIA,
    ONVIF_SERVICE_IMAGING,
    ONVIF_SERVICE_MEDIA2, /* the media service of ONVIF's ver20 WSDL */
    ONVIF_SERVICE_EVENTS, /* the event service of ONVIF's ver10 WSDL */
} OnvifService;

/* Whether the default access policy lets a user of @level call an operation of @access. */
gboolean onvif_access_allowed(OnvifUserLevel level, OnvifAccessClass access);

/* The access class that ONVIF's service specification gives @operation of @service. An
 * operation it does not know is classed as the strictest class of its service (device:
 * UNRECOVERABLE, both media services and imaging: ACTUATE), so that nothing unknown runs unauthenticated.
 * Returns: whether @operation is in the table. */
gboolean onvif_access_class_of(OnvifService service, const char *operation,
                               OnvifAccessClass *access);

/* "Administrator", "Operator", "User", "Anonymous": ONVIF's tt:UserLevel words. */
const char *onvif_level_name(OnvifUserLevel level);
/* The level that @name spells, exactly as ONVIF spells it; FALSE for any other word. */
gboolean onvif_level_from_name(const char *name, OnvifUserLevel *level);
const char *onvif_access_class_name(OnvifAccessClass access);

G_END_DECLS

#endif /* ONVIFD_ACCESS_H */
