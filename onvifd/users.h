/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The daemon's users: a file of names, levels and passwords, replaced atomically. */
#ifndef ONVIFD_USERS_H
#define ONVIFD_USERS_H

#include <glib.h>

#include "access.h"

G_BEGIN_DECLS

/* Limits that GetServiceCapabilities advertises. */
#define ONVIF_USERS_MAX 32
#define ONVIF_USERNAME_MAX 64
#define ONVIF_PASSWORD_MAX 64

/* Why a change was refused; each maps to one ONVIF ter: subcode. */
typedef enum {
    ONVIF_USERS_ERROR_IO,                    /* the file could not be read or replaced */
    ONVIF_USERS_ERROR_FORMAT,                /* the file is malformed or unsafe */
    ONVIF_USERS_ERROR_USERNAME_CLASH,        /* ter:UsernameClash */
    ONVIF_USERS_ERROR_USERNAME_MISSING,      /* ter:UsernameMissing */
    ONVIF_USERS_ERROR_USERNAME_TOO_LONG,     /* ter:UsernameTooLong */
    ONVIF_USERS_ERROR_USERNAME_TOO_SHORT,    /* ter:UsernameTooShort */
    ONVIF_USERS_ERROR_PASSWORD_TOO_LONG,     /* ter:PasswordTooLong */
    ONVIF_USERS_ERROR_PASSWORD,              /* ter:Password (CreateUsers): too weak */
    ONVIF_USERS_ERROR_PASSWORD_TOO_WEAK,     /* ter:PasswordTooWeak (SetUser) */
    ONVIF_USERS_ERROR_TOO_MANY_USERS,        /* ter:TooManyUsers */
    ONVIF_USERS_ERROR_ANONYMOUS_NOT_ALLOWED, /* ter:AnonymousNotAllowed */
    ONVIF_USERS_ERROR_INVALID_TEXT,       /* ter:InvalidArgVal: not UTF-8, or a control character */
    ONVIF_USERS_ERROR_LAST_ADMINISTRATOR, /* ter:FixedUser: no Administrator would be left */
} OnvifUsersError;

#define ONVIF_USERS_ERROR (onvif_users_error_quark())
GQuark onvif_users_error_quark(void);

/* One user as a change names it; a NULL or empty @password is refused as too weak. */
typedef struct {
    const char *name;
    const char *password;
    OnvifUserLevel level;
} OnvifUserChange;

typedef struct OnvifUsers OnvifUsers;

/* Whether @text may be a user's name or password: UTF-8 without any control character
 * (U+0000 to U+001F, U+007F to U+009F). A name that gSOAP cut short at a NUL it decoded
 * is not seen here: the request reader refuses such a reference before (see charref.h). */
gboolean onvif_users_text_valid(const char *text);

typedef enum {
    ONVIF_USERS_LOAD_DEFAULT = 0,
    /* A missing file is an empty one, created (mode 0600) by the first change; its
     * directory must exist. */
    ONVIF_USERS_LOAD_CREATE = 1 << 0,
} OnvifUsersLoadFlags;

/* Reads the users file at @path. The file is the secret: it is refused unless it is a
 * regular file that neither group nor others may read or write. A NULL @path gives an
 * empty store that keeps its changes in memory only. Messages never quote a password.
 *
 * Every program that changes the file (the daemon, ws-imaging-onvifd-user) holds the
 * same lock for the whole change, an flock on ".NAME.lock" beside it: the file is read
 * again, the change checked against what it holds then, and the file replaced, so that
 * two changes never interleave and neither loses the other. Loading takes the lock too
 * and removes the temporary files (".NAME.XXXXXX") that a writer killed mid-change left.
 * Returns: (transfer full) (nullable): the store, or NULL with @error set. */
OnvifUsers *onvif_users_load_full(const char *path, OnvifUsersLoadFlags flags, GError **error);
/* onvif_users_load_full() without flags: the file must exist. */
OnvifUsers *onvif_users_load(const char *path, GError **error);
void onvif_users_free(OnvifUsers *users);

guint onvif_users_count(OnvifUsers *users);
/* Whether @name is a user; its level and a copy of its password (g_free it, after
 * clearing) go where the pointers are non-NULL. */
gboolean onvif_users_lookup(OnvifUsers *users, const char *name, OnvifUserLevel *level,
                            char **password);
/* Names and levels in file order, for GetUsers: NULL-terminated, names in @names
 * (g_strfreev) and levels in @levels (g_free). Never passwords. */
void onvif_users_list(OnvifUsers *users, char ***names, OnvifUserLevel **levels);

/* All or nothing: the file is replaced once for the whole change, and a refused or failed
 * change leaves the file as it was. With a file, each change starts from what the file
 * holds when the change takes its lock (another program's changes included), and the
 * store holds that from then on. A change after which no Administrator is left, where
 * there was one or there was no user at all, is refused (LAST_ADMINISTRATOR): the check
 * and the write are one step under the lock. */
gboolean onvif_users_create(OnvifUsers *users, const OnvifUserChange *changes, gsize n,
                            GError **error);
gboolean onvif_users_delete(OnvifUsers *users, const char *const *names, gsize n, GError **error);
gboolean onvif_users_set(OnvifUsers *users, const OnvifUserChange *changes, gsize n,
                         GError **error);
/* Sets @change's user when it exists, else creates it: one change, under one lock. */
gboolean onvif_users_put(OnvifUsers *users, const OnvifUserChange *change, GError **error);

/* The file's text for @users' entries (exposed for tests of the format). */
char *onvif_users_format(OnvifUsers *users);

G_END_DECLS

#endif /* ONVIFD_USERS_H */
