/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Authentication of a request: its credentials against the users, by access class. */
#include "auth.h"

#include <string.h>

/* Every user of the store has a place in the replay caches. */
G_STATIC_ASSERT(ONVIF_REPLAY_USERS >= ONVIF_USERS_MAX);

/* State shared by all decisions. It owns both pointers, and onvifd_auth_free() releases them
   together. The users are handed to the credential checks on each call. */
struct OnvifdAuth {
    OnvifUsers *users;
    OnvifCredentials *credentials;
    gboolean users_file; /* a file was given: always enforce, even while it names nobody */
};

OnvifdAuth *onvifd_auth_new(const char *users_file, GError **error)
{
    /* Loading comes first, so a failure returns with nothing else allocated and @error as the
       loader left it. */
    OnvifUsers *users = onvif_users_load(users_file, error);
    if (!users)
        return NULL;
    OnvifdAuth *auth = g_new0(OnvifdAuth, 1);
    auth->users = users;
    auth->credentials = onvif_credentials_new(ONVIFD_AUTH_REALM);
    auth->users_file = users_file != NULL;
    return auth;
}

void onvifd_auth_free(OnvifdAuth *auth)
{
    if (!auth)
        return;
    onvif_users_free(auth->users);
    onvif_credentials_free(auth->credentials);
    g_free(auth);
}

OnvifUsers *onvifd_auth_users(OnvifdAuth *auth)
{
    return auth->users;
}

gboolean onvifd_auth_enforced(OnvifdAuth *auth)
{
    /* The count is read on every call: without a users file, adding the first user through
       onvifd_auth_users() turns enforcement on, and removing the last turns it off again. */
    return auth->users_file || onvif_users_count(auth->users) > 0;
}

char **onvifd_auth_challenge(OnvifdAuth *auth, gboolean stale, gint64 now_us)
{
    return onvif_credentials_challenge(auth->credentials, stale, now_us);
}

/* Callback for both credential checks; @data is the OnvifUsers store. NULL means the store has no
   such user. */
static char *lookup_password(const char *user, gpointer data)
{
    char *password = NULL;
    if (!onvif_users_lookup(data, user, NULL, &password))
        return NULL;
    return password;
}

/* Sets only the verdict and reason; level and stale keep what the caller put there. */
static void decide(OnvifdAuthOutcome *outcome, OnvifdAuthVerdict verdict, const char *why)
{
    outcome->verdict = verdict;
    outcome->why = why;
}

void onvifd_auth_decide(OnvifdAuth *auth, OnvifAccessClass access,
                        const OnvifdRequestCredentials *credentials, gint64 now_us,
                        OnvifdAuthOutcome *outcome)
{
    /* Zero is ALLOW for the verdict and Administrator for the level, so the level is lowered at
       once and every path below must call decide() before it returns. */
    memset(outcome, 0, sizeof *outcome);
    outcome->level = ONVIF_LEVEL_ANONYMOUS;
    if (access == ONVIF_ACCESS_PRE_AUTH) {
        decide(outcome, ONVIFD_AUTH_ALLOW, "pre-authentication operation");
        return;
    }
    if (!onvifd_auth_enforced(auth)) {
        outcome->level = ONVIF_LEVEL_ADMINISTRATOR;
        decide(outcome, ONVIFD_AUTH_ALLOW, "no users: authentication is off");
        return;
    }

    gboolean authenticated = FALSE;
    OnvifUserLevel level = ONVIF_LEVEL_ANONYMOUS;
    if (credentials->authorization) {
        char *user = NULL;
        OnvifCredentialsResult r = onvif_credentials_check_digest(
            auth->credentials, credentials->authorization,
            credentials->method ? credentials->method : "POST",
            credentials->uri ? credentials->uri : "", lookup_password, auth->users, now_us, &user);
        OnvifUserLevel digest_level = ONVIF_LEVEL_ANONYMOUS;
        /* The check proves the password and this second lookup fetches the level. It fails if the
           user was removed in between, which then counts as refused credentials, not as a stale
           nonce. */
        const gboolean known =
            r == ONVIF_CREDENTIALS_OK && onvif_users_lookup(auth->users, user, &digest_level, NULL);
        g_free(user);
        if (!known) {
            outcome->stale = r == ONVIF_CREDENTIALS_STALE;
            decide(outcome, ONVIFD_AUTH_CHALLENGE,
                   outcome->stale ? "HTTP Digest nonce expired"
                                  : "HTTP Digest credentials refused");
            return;
        }
        authenticated = TRUE;
        level = digest_level;
    }
    /* Checked even after a valid Digest: a bad token refuses the whole request. */
    if (credentials->token) {
        OnvifCredentialsResult r =
            onvif_credentials_check_token(auth->credentials, credentials->token, credentials->peer,
                                          lookup_password, auth->users, now_us);
        OnvifUserLevel token_level = ONVIF_LEVEL_ANONYMOUS;
        if (r != ONVIF_CREDENTIALS_OK ||
            !onvif_users_lookup(auth->users, credentials->token->username, &token_level, NULL)) {
            /* Indexed by the check's result. The OK entry is reached only when the check passed
               but the level lookup then found no user. */
            static const char *const reasons[] = {
                [ONVIF_CREDENTIALS_OK] = "UsernameToken user is gone",
                [ONVIF_CREDENTIALS_WRONG] = "UsernameToken credentials refused",
                [ONVIF_CREDENTIALS_REFUSED] =
                    "UsernameToken is not a PasswordDigest with Nonce and Created",
                [ONVIF_CREDENTIALS_EXPIRED] = "UsernameToken Created is outside the clock window",
                [ONVIF_CREDENTIALS_REPLAYED] = "UsernameToken nonce replayed",
                [ONVIF_CREDENTIALS_STALE] = "UsernameToken refused",
                [ONVIF_CREDENTIALS_CROWDED] =
                    "UsernameToken of a Created second forgotten for room",
            };
            decide(outcome, ONVIFD_AUTH_NOT_AUTHORIZED,
                   (unsigned)r < G_N_ELEMENTS(reasons) ? reasons[r] : "UsernameToken refused");
            return;
        }
        /* Levels run from the most privileged up: the larger is the less privileged. */
        level = authenticated ? MAX(level, token_level) : token_level;
        /* Set only after the levels are combined, because that step reads the flag as "Digest
           succeeded". Digest as Operator (1) with a token as User (2) gives MAX 2, so User
           applies. */
        authenticated = TRUE;
    }

    outcome->level = level;
    /* For ACTUATE, an Operator is allowed, a User gets NotAuthorized, and a request without
       credentials is challenged. */
    if (onvif_access_allowed(level, access)) {
        decide(outcome, ONVIFD_AUTH_ALLOW, "allowed");
        return;
    }
    /* A challenge is kept for requests that proved no identity; asking a known user to log in
       again would not raise the level. */
    if (!authenticated)
        decide(outcome, ONVIFD_AUTH_CHALLENGE, "credentials required");
    else
        decide(outcome, ONVIFD_AUTH_NOT_AUTHORIZED, "user level too low for the operation");
}
