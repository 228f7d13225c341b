/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Checking credentials: WS-Security UsernameToken PasswordDigest and HTTP Digest
 * (RFC 7616, qop=auth, MD5 and SHA-256), with their replay defences. */
#ifndef ONVIFD_CREDENTIALS_H
#define ONVIFD_CREDENTIALS_H

#include <glib.h>

G_BEGIN_DECLS

/* A token's Created may be this far from the camera's clock either way; a nonce is
 * remembered for as long as a token carrying it could be accepted. */
#define ONVIF_CLOCK_WINDOW_S 300
/* An HTTP Digest challenge's nonce is good for this long, then the client is told it is
 * stale and asked again. */
#define ONVIF_DIGEST_NONCE_LIFETIME_S 300
/* What the replay caches remember is kept per user, so that one user's requests never
 * make another's forgotten: each user holds at most this many UsernameToken nonces and this
 * many HTTP Digest server nonces, and the caches hold as many users as the users store may
 * (a user deleted meanwhile gives up its place to a new one). Only requests whose password
 * was right ever add an entry. */
#define ONVIF_REPLAY_USERS 32
#define ONVIF_REPLAY_USER_TOKENS 32768
#define ONVIF_REPLAY_USER_DIGESTS 8192
/* A UsernameToken's nonce may pass again from the client address that sent it first for
 * this long after that: the second in which such a client sends it, and a second more for
 * the time its requests may spend on the way and waiting for a worker. */
#define ONVIF_NONCE_REPEAT_S 2
/* A decoded Nonce of a UsernameToken has 1 to this many bytes. */
#define ONVIF_NONCE_MAX 128

typedef enum {
    ONVIF_CREDENTIALS_OK,
    ONVIF_CREDENTIALS_WRONG,    /* unknown user or wrong password */
    ONVIF_CREDENTIALS_REFUSED,  /* malformed, PasswordText, missing Nonce or Created */
    ONVIF_CREDENTIALS_EXPIRED,  /* Created outside the clock window */
    ONVIF_CREDENTIALS_REPLAYED, /* a nonce already seen inside the window */
    ONVIF_CREDENTIALS_STALE,    /* HTTP Digest: the server nonce has expired; challenge again */
    ONVIF_CREDENTIALS_CROWDED,  /* the nonces of its Created second were forgotten for room */
} OnvifCredentialsResult;

/* Looks a user's password up: a copy the caller clears and g_frees, or NULL when there is
 * no such user. */
typedef char *(*OnvifPasswordLookup)(const char *user, gpointer data);

/* ---- WS-Security UsernameToken --------------------------------------------------------- */

typedef struct {
    const char *username;
    const char *password;       /* the Password element's text */
    const char *password_type;  /* its Type attribute, NULL when absent */
    const char *nonce;          /* Nonce, canonical base64 (RFC 4648, no whitespace) */
    const char *nonce_encoding; /* its EncodingType attribute, NULL when absent */
    const char *created;        /* wsu:Created, xs:dateTime */
} OnvifUsernameToken;

typedef struct OnvifCredentials OnvifCredentials;

/* The replay caches and the key of the HTTP Digest nonces (random, made here), for one
 * @realm. Every function below may be called from several threads at once. */
OnvifCredentials *onvif_credentials_new(const char *realm);
void onvif_credentials_free(OnvifCredentials *credentials);

/* Checks a UsernameToken: only PasswordDigest with a Nonce and a Created is accepted;
 * Digest = Base64(SHA-1(nonce bytes + Created + password)). A token whose user and nonce
 * were accepted before is REPLAYED, unless it comes from the same @peer (the client's
 * address; NULL is taken as "") within ONVIF_NONCE_REPEAT_S of the nonce's first
 * acceptance, as clients that make one nonce a second send it. @now_us is the wall clock
 * (g_get_real_time()). */
OnvifCredentialsResult onvif_credentials_check_token(OnvifCredentials *credentials,
                                                     const OnvifUsernameToken *token,
                                                     const char *peer, OnvifPasswordLookup lookup,
                                                     gpointer data, gint64 now_us);

/* ---- HTTP Digest ----------------------------------------------------------------------- */

/* The WWW-Authenticate header values for a 401 answer, SHA-256 first: a NULL-terminated
 * array (g_strfreev). @stale marks a challenge that answers an expired nonce. Nothing is
 * stored per challenge: the nonce carries its own time and a keyed hash. */
char **onvif_credentials_challenge(OnvifCredentials *credentials, gboolean stale, gint64 now_us);

/* Checks an Authorization header value ("Digest ...") for @method and the request's
 * @uri; the user it names goes to @user (g_free) when the result is OK. */
OnvifCredentialsResult onvif_credentials_check_digest(OnvifCredentials *credentials,
                                                      const char *authorization, const char *method,
                                                      const char *uri, OnvifPasswordLookup lookup,
                                                      gpointer data, gint64 now_us, char **user);

G_END_DECLS

#endif /* ONVIFD_CREDENTIALS_H */
