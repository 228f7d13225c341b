/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Authentication of a request: its credentials against the users, by access class.
 *
 * Two layers meet here. onvif_ and Onvif name ONVIF's protocol pieces, which know nothing
 * of this daemon and take no SOAP context: the access classes and user levels (access.c),
 * the users file (users.c), the credential checks and their replay caches (credentials.c);
 * ws-imaging-onvifd-user links the first two as well. onvifd_ and Onvifd name the daemon
 * itself: its context, transport, services and faults, and this file, which joins the
 * protocol pieces into one decision per request. */
#ifndef ONVIFD_AUTH_H
#define ONVIFD_AUTH_H

#include <glib.h>

#include "access.h"
#include "credentials.h"
#include "users.h"

G_BEGIN_DECLS

/* The realm of the HTTP Digest challenges. */
#define ONVIFD_AUTH_REALM "ONVIF"

typedef enum {
    ONVIFD_AUTH_ALLOW,          /* run the operation at the outcome's level */
    ONVIFD_AUTH_CHALLENGE,      /* HTTP 401 with the Digest challenges */
    ONVIFD_AUTH_NOT_AUTHORIZED, /* env:Sender ter:NotAuthorized, HTTP 400 */
} OnvifdAuthVerdict;

/* What a request carries: any member may be NULL. */
typedef struct {
    const char *authorization;       /* the HTTP Authorization header's value */
    const char *method;              /* the HTTP method, for the Digest check */
    const char *uri;                 /* the request target, for the Digest check */
    const OnvifUsernameToken *token; /* the wsse:Security header's UsernameToken */
    const char *peer;                /* the client's address, as the server writes it */
} OnvifdRequestCredentials;

typedef struct {
    OnvifdAuthVerdict verdict;
    OnvifUserLevel level; /* ALLOW: the level the operation runs at */
    gboolean stale;       /* CHALLENGE: the Digest nonce had expired, tell the client so */
    const char *why;      /* a short reason for the log: never a name or a password */
} OnvifdAuthOutcome;

typedef struct OnvifdAuth OnvifdAuth;

/* The users of @users_file (NULL: none, kept in memory only; see onvif_users_load()) and
 * the replay caches. Authentication is enforced when a users file is given or, without
 * one, as soon as the store holds a user: until then every request runs as Administrator.
 * Returns: (transfer full) (nullable): the state, or NULL with @error set. */
OnvifdAuth *onvifd_auth_new(const char *users_file, GError **error);
void onvifd_auth_free(OnvifdAuth *auth);

/* The store that the device service's user operations change; owned by @auth. */
OnvifUsers *onvifd_auth_users(OnvifdAuth *auth);
/* Whether requests are checked at all now. */
gboolean onvifd_auth_enforced(OnvifdAuth *auth);

/* Decides a request for an operation of @access. PRE_AUTH operations are allowed whatever
 * the request carries, without looking at it. HTTP Digest is checked first (a failure is a
 * challenge), then the UsernameToken (a failure is NotAuthorized); with both valid the
 * less privileged of the two users' levels applies, so that a second identity can never
 * widen what a request may do. No credentials at all run as Anonymous, which is
 * challenged when its level is too low; an authenticated user whose level is too low gets
 * NotAuthorized. Safe from several threads at once. */
void onvifd_auth_decide(OnvifdAuth *auth, OnvifAccessClass access,
                        const OnvifdRequestCredentials *credentials, gint64 now_us,
                        OnvifdAuthOutcome *outcome);

/* The WWW-Authenticate values of a 401: NULL-terminated, g_strfreev. */
char **onvifd_auth_challenge(OnvifdAuth *auth, gboolean stale, gint64 now_us);

G_END_DECLS

#endif /* ONVIFD_AUTH_H */
