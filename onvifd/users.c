/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The daemon's users: a file of names, levels and passwords, replaced atomically.
 *
 * Both PasswordDigest and HTTP Digest need each password in the clear, so the file holds
 * it so and is itself the secret: it is read only when neither group nor others may read
 * or write it, and every replacement is created with mode 0600. One user a line:
 *
 *     LEVEL NAME PASSWORD
 *
 * LEVEL is ONVIF's word (Administrator, Operator, User); NAME and PASSWORD are
 * percent-encoded: every byte other than an ASCII letter, digit or one of "-._~" is
 * written as %XX, so no name or password can carry a space, a line break or a '#' that
 * would forge a field or a line. Lines that start with '#' and empty lines are skipped. */
#include "users.h"

#include <errno.h>
#include <fcntl.h>
#include <glib/gstdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

/* clang-format off: the quark's name is text, hyphens and all */
G_DEFINE_QUARK(onvif - users - error - quark, onvif_users_error)
/* clang-format on */

typedef struct {
    /* Both strings belong to the entry; user_free() releases them and overwrites the password
       first. */
    char *name;
    char *password;
    OnvifUserLevel level;
} User;

struct OnvifUsers {
    GMutex lock;
    char *path; /* NULL: kept in memory only */
    OnvifUsersLoadFlags flags;
    GPtrArray *users; /* User *, file order */
};

/* Serves as the free function of each user array, so dropping an array or removing an entry also
   clears the passwords it held. */
static void user_free(gpointer p)
{
    User *user = p;
    if (!user)
        return;
    g_free(user->name);
    if (user->password) {
        memset(user->password, 0, strlen(user->password));
        g_free(user->password);
    }
    g_free(user);
}

static User *user_new(const char *name, const char *password, OnvifUserLevel level)
{
    User *user = g_new0(User, 1);
    user->name = g_strdup(name);
    user->password = g_strdup(password);
    user->level = level;
    return user;
}

/* A deep copy: the strings are duplicated too, so a change can edit or drop entries of the copy
   while the live list stays intact for the case that the change is refused. */
static GPtrArray *users_copy(const GPtrArray *from)
{
    GPtrArray *to = g_ptr_array_new_with_free_func(user_free);
    for (guint i = 0; i < from->len; i++) {
        const User *user = g_ptr_array_index(from, i);
        g_ptr_array_add(to, user_new(user->name, user->password, user->level));
    }
    return to;
}

/* A linear, case-sensitive search; a NULL name matches nothing. The result points into the array,
   so for the store's own list it is valid only while the lock is held. The index is written only
   on a match. */
static User *find(GPtrArray *users, const char *name, guint *index)
{
    for (guint i = 0; name && i < users->len; i++) {
        User *user = g_ptr_array_index(users, i);
        if (strcmp(user->name, name) == 0) {
            if (index)
                *index = i;
            return user;
        }
    }
    return NULL;
}

/* ---- The file format ----------------------------------------------------------------- */

/* What g_uri_escape_string(text, NULL, FALSE) writes, but straight into @out: no copy of
 * a password of its own to clear. */
static void encode(GString *out, const char *text)
{
    static const char hex[] = "0123456789ABCDEF";
    /* Bytes are taken as unsigned so that those above 127 index the hex table correctly: the byte
       0xC3 gives 12 and 3, written %C3. The percent sign itself is escaped as %25, which keeps
       decoding unambiguous. */
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        if (g_ascii_isalnum(*p) || strchr("-._~", *p))
            g_string_append_c(out, (char)*p);
        else {
            g_string_append_c(out, '%');
            g_string_append_c(out, hex[*p >> 4]);
            g_string_append_c(out, hex[*p & 15]);
        }
    }
}

/* The text that @field spells, or NULL for a malformed escape, a NUL byte or text that is
 * not UTF-8. GLib refuses the first two; "+" is a plus and "%2F" a slash, as written. */
static char *decode(const char *field)
{
    char *out = g_uri_unescape_segment(field, NULL, NULL);
    if (out && !g_utf8_validate(out, -1, NULL)) {
        memset(out, 0, strlen(out));
        g_free(out);
        return NULL;
    }
    return out;
}

static char *format_users(const GPtrArray *users)
{
    GString *out = g_string_new("# ws-imaging-onvifd users: LEVEL NAME PASSWORD, name and password "
                                "percent-encoded. Keep this file mode 0600.\n");
    for (guint i = 0; i < users->len; i++) {
        const User *user = g_ptr_array_index(users, i);
        g_string_append(out, onvif_level_name(user->level));
        g_string_append_c(out, ' ');
        encode(out, user->name);
        g_string_append_c(out, ' ');
        encode(out, user->password);
        g_string_append_c(out, '\n');
    }
    return g_string_free(out, FALSE);
}

static gboolean parse_line(GPtrArray *users, char *line, const char *path, guint number,
                           GError **error)
{
    char **fields = g_strsplit(line, " ", -1);
    guint n = g_strv_length(fields);
    OnvifUserLevel level = ONVIF_LEVEL_ANONYMOUS;
    char *name = NULL;
    char *password = NULL;
    const char *why = NULL;
    if (n != 3)
        why = "expected LEVEL NAME PASSWORD";
    else if (!onvif_level_from_name(fields[0], &level) || level == ONVIF_LEVEL_ANONYMOUS)
        why = "unknown user level";
    else if (!(name = decode(fields[1])) || !*name)
        why = "malformed name";
    else if (!(password = decode(fields[2])) || !*password)
        why = "malformed password";
    else if (find(users, name, NULL))
        why = "the name occurs twice";
    else if (users->len >= ONVIF_USERS_MAX)
        why = "too many users";
    for (guint i = 0; i < n; i++)
        memset(fields[i], 0, strlen(fields[i]));
    g_strfreev(fields);
    if (why) {
        /* The line itself may hold a password: only its number is named. */
        g_set_error(error, ONVIF_USERS_ERROR, ONVIF_USERS_ERROR_FORMAT, "%s:%u: %s", path, number,
                    why);
        g_free(name);
        if (password)
            memset(password, 0, strlen(password));
        g_free(password);
        return FALSE;
    }
    g_ptr_array_add(users, user_new(name, password, level));
    g_free(name);
    memset(password, 0, strlen(password));
    g_free(password);
    return TRUE;
}

static gboolean read_file(GPtrArray *users, const char *path, OnvifUsersLoadFlags flags,
                          GError **error)
{
    int fd = g_open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0);
    if (fd < 0) {
        int e = errno;
        if (e == ENOENT && (flags & ONVIF_USERS_LOAD_CREATE))
            return TRUE;
        g_set_error(error, ONVIF_USERS_ERROR, ONVIF_USERS_ERROR_IO, "%s: %s", path, g_strerror(e));
        return FALSE;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        g_set_error(error, ONVIF_USERS_ERROR, ONVIF_USERS_ERROR_FORMAT, "%s: not a regular file",
                    path);
        close(fd);
        return FALSE;
    }
    if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        g_set_error(error, ONVIF_USERS_ERROR, ONVIF_USERS_ERROR_FORMAT,
                    "%s: group or others may access it (mode %04o); it holds passwords: "
                    "chmod 600 it",
                    path, (unsigned)(st.st_mode & 07777));
        close(fd);
        return FALSE;
    }
    GString *text = g_string_new(NULL);
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) != 0) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 || text->len > 1024 * 1024) {
            g_set_error(error, ONVIF_USERS_ERROR,
                        got < 0 ? ONVIF_USERS_ERROR_IO : ONVIF_USERS_ERROR_FORMAT, "%s: %s", path,
                        got < 0 ? g_strerror(errno) : "too large");
            memset(text->str, 0, text->len);
            g_string_free(text, TRUE);
            close(fd);
            return FALSE;
        }
        g_string_append_len(text, buffer, got);
    }
    memset(buffer, 0, sizeof buffer);
    close(fd);

    gboolean ok = TRUE;
    guint number = 0;
    char *line = text->str;
    while (ok && *line) {
        char *end = strchr(line, '\n');
        if (end)
            *end = '\0';
        number++;
        if (end && end > line && end[-1] == '\r')
            end[-1] = '\0';
        if (*line && *line != '#')
            ok = parse_line(users, line, path, number, error);
        if (!end)
            break;
        line = end + 1;
    }
    memset(text->str, 0, text->len);
    g_string_free(text, TRUE);
    return ok;
}

/* ---- The lock and the temporary files --------------------------------------------- */

/* The owner that a file of ours in @dir_path's directory must have: the users file's
 * when there is one, else the directory's. Root (ws-imaging-onvifd-user run by an
 * administrator) writes files that the daemon's own user must go on reading. */
static gboolean owner_of(const char *path, uid_t *uid, gid_t *gid)
{
    struct stat st;
    if (g_lstat(path, &st) != 0) {
        char *dir = g_path_get_dirname(path);
        int r = g_stat(dir, &st);
        g_free(dir);
        if (r != 0)
            return FALSE;
    }
    *uid = st.st_uid;
    *gid = st.st_gid;
    return TRUE;
}

/* Gives @fd the owner of @path's file (or directory) when it is another: only root may,
 * and anyone else writing another user's file is refused. */
static int give_to_owner(int fd, const char *path)
{
    uid_t uid;
    gid_t gid;
    struct stat st;
    if (!owner_of(path, &uid, &gid) || fstat(fd, &st) != 0)
        return errno;
    if ((st.st_uid != uid || st.st_gid != gid) && fchown(fd, uid, gid) != 0)
        return errno;
    return 0;
}

static char *beside(const char *path, const char *suffix)
{
    char *dir = g_path_get_dirname(path);
    char *base = g_path_get_basename(path);
    char *name = g_strdup_printf("%s/.%s.%s", dir, base, suffix);
    g_free(base);
    g_free(dir);
    return name;
}

/* Takes the lock that every writer of @path holds for a whole change: an flock on a file
 * beside it (the users file itself is replaced, so its own inode cannot carry the lock;
 * the directory may be one that others can open). Returns: the lock's descriptor (close
 * it to release), or -1 with errno set. */
static int lock_users(const char *path)
{
    char *name = beside(path, "lock");
    int fd = g_open(name, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    int e = fd < 0 ? errno : give_to_owner(fd, path);
    while (!e && flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            e = errno;
    }
    g_free(name);
    if (e) {
        if (fd >= 0)
            close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

/* Whether @name is one of the temporary files that g_mkstemp() makes for @base. */
static gboolean is_temporary(const char *name, const char *base)
{
    const size_t n = strlen(base);
    if (name[0] != '.' || strncmp(name + 1, base, n) != 0 || name[n + 1] != '.')
        return FALSE;
    const char *tail = name + n + 2;
    if (strlen(tail) != 6)
        return FALSE;
    for (const char *p = tail; *p; p++) {
        if (!g_ascii_isalnum(*p))
            return FALSE;
    }
    return TRUE;
}

/* Removes what a writer killed mid-change left beside @path (a temporary file holds every
 * password); only called under the lock, when no writer can be using one. */
static void remove_temporaries(const char *path)
{
    char *dir_path = g_path_get_dirname(path);
    char *base = g_path_get_basename(path);
    GDir *dir = g_dir_open(dir_path, 0, NULL);
    const char *name;
    while (dir && (name = g_dir_read_name(dir))) {
        if (is_temporary(name, base)) {
            char *stale = g_build_filename(dir_path, name, NULL);
            g_unlink(stale);
            g_free(stale);
        }
    }
    if (dir)
        g_dir_close(dir);
    g_free(base);
    g_free(dir_path);
}

/* Replaces the file with @users' entries: a temporary file beside it, written, flushed to
 * the disk and renamed over it, then the directory flushed, so that a crash or a power
 * loss leaves either the old file or the new one, never half of one. Called under the
 * lock. Not g_file_set_contents_full(): the new file must have the old one's owner before
 * it takes the old one's place (root changing the daemon's users, see give_to_owner()),
 * and a chown after the rename would leave a file the daemon cannot read, for a moment or
 * for good. */
static gboolean write_file(const char *path, const GPtrArray *users, GError **error)
{
    char *dir = g_path_get_dirname(path);
    char *tmp = beside(path, "XXXXXX");
    char *text = format_users(users);
    gsize len = strlen(text);
    gboolean ok = FALSE;
    int e = 0;

    int fd = g_mkstemp_full(tmp, O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        e = errno;
        goto out;
    }
    e = give_to_owner(fd, path);
    for (gsize done = 0; !e && done < len;) {
        ssize_t put = write(fd, text + done, len - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0) {
            e = errno;
            break;
        }
        done += (gsize)put;
    }
    if (!e && fsync(fd) != 0)
        e = errno;
    if (close(fd) != 0 && !e)
        e = errno;
    if (!e && g_rename(tmp, path) != 0)
        e = errno;
    if (e) {
        g_unlink(tmp);
        goto out;
    }
    int dirfd = g_open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dirfd >= 0) {
        /* The rename has happened; a directory that cannot be flushed is reported, but
         * the new file is the one in place. */
        if (fsync(dirfd) != 0)
            e = errno;
        close(dirfd);
    }
    ok = e == 0;
out:
    if (!ok)
        g_set_error(error, ONVIF_USERS_ERROR, ONVIF_USERS_ERROR_IO, "%s: %s", path, g_strerror(e));
    memset(text, 0, len);
    g_free(text);
    g_free(tmp);
    g_free(dir);
    return ok;
}

/* ---- The store ----------------------------------------------------------------------- */

gboolean onvif_users_text_valid(const char *text)
{
    if (!g_utf8_validate(text, -1, NULL))
        return FALSE;
    for (const char *p = text; *p; p = g_utf8_next_char(p)) {
        if (g_unichar_iscntrl(g_utf8_get_char(p)))
            return FALSE;
    }
    return TRUE;
}

OnvifUsers *onvif_users_load_full(const char *path, OnvifUsersLoadFlags flags, GError **error)
{
    GPtrArray *users = g_ptr_array_new_with_free_func(user_free);
    if (path) {
        /* Without the lock (a directory that is not ours to write) there is nothing of
         * ours to clean, and the file is read as it is: every replacement is a rename. */
        int lock = lock_users(path);
        if (lock >= 0)
            remove_temporaries(path);
        gboolean ok = read_file(users, path, flags, error);
        if (lock >= 0)
            close(lock);
        if (!ok) {
            g_ptr_array_unref(users);
            return NULL;
        }
    }
    OnvifUsers *store = g_new0(OnvifUsers, 1);
    g_mutex_init(&store->lock);
    store->path = g_strdup(path);
    store->flags = flags;
    store->users = users;
    return store;
}

OnvifUsers *onvif_users_load(const char *path, GError **error)
{
    return onvif_users_load_full(path, ONVIF_USERS_LOAD_DEFAULT, error);
}

/* Takes no lock, so no other thread may still be using the store. */
void onvif_users_free(OnvifUsers *users)
{
    if (!users)
        return;
    g_ptr_array_unref(users->users);
    g_free(users->path);
    g_mutex_clear(&users->lock);
    g_free(users);
}

guint onvif_users_count(OnvifUsers *users)
{
    g_mutex_lock(&users->lock);
    guint n = users->users->len;
    g_mutex_unlock(&users->lock);
    return n;
}

gboolean onvif_users_lookup(OnvifUsers *users, const char *name, OnvifUserLevel *level,
                            char **password)
{
    /* A name no change can store: never a user, whatever the file holds. */
    if (!name || !onvif_users_text_valid(name))
        return FALSE;
    g_mutex_lock(&users->lock);
    const User *user = find(users->users, name, NULL);
    if (user) {
        if (level)
            *level = user->level;
        if (password)
            *password = g_strdup(user->password);
    }
    g_mutex_unlock(&users->lock);
    return user != NULL;
}

void onvif_users_list(OnvifUsers *users, char ***names, OnvifUserLevel **levels)
{
    g_mutex_lock(&users->lock);
    guint n = users->users->len;
    /* The extra zeroed element ends the name array with NULL, so g_strfreev() can free it, and
       keeps both arrays non-NULL for an empty store. Names and levels share their indexes. */
    char **out_names = g_new0(char *, n + 1);
    OnvifUserLevel *out_levels = g_new0(OnvifUserLevel, n + 1);
    for (guint i = 0; i < n; i++) {
        const User *user = g_ptr_array_index(users->users, i);
        out_names[i] = g_strdup(user->name);
        out_levels[i] = user->level;
    }
    g_mutex_unlock(&users->lock);
    *names = out_names;
    *levels = out_levels;
}

/* The result holds the passwords merely percent-encoded, so the caller must treat the text as
   secret. */
char *onvif_users_format(OnvifUsers *users)
{
    g_mutex_lock(&users->lock);
    char *text = format_users(users->users);
    g_mutex_unlock(&users->lock);
    return text;
}

/* Returns FALSE in every case so that a check can set the error and give its result in one
   expression. */
static gboolean refuse(GError **error, OnvifUsersError code, const char *what, const char *name)
{
    g_set_error(error, ONVIF_USERS_ERROR, code, "%s: %s", name ? name : "(no name)", what);
    return FALSE;
}

/* Checks a change's password and level against the limits; the name is checked by the
 * caller, which knows whether it must exist. */
static gboolean check_credentials(const OnvifUserChange *change, OnvifUsersError weak,
                                  GError **error)
{
    if (change->level == ONVIF_LEVEL_ANONYMOUS)
        return refuse(error, ONVIF_USERS_ERROR_ANONYMOUS_NOT_ALLOWED,
                      "the Anonymous level is not for users", change->name);
    if ((unsigned)change->level > ONVIF_LEVEL_ANONYMOUS)
        return refuse(error, ONVIF_USERS_ERROR_FORMAT, "unknown user level", change->name);
    if (!change->password || !*change->password)
        return refuse(error, weak, "an empty password is not accepted", change->name);
    if (strlen(change->password) > ONVIF_PASSWORD_MAX)
        return refuse(error, ONVIF_USERS_ERROR_PASSWORD_TOO_LONG, "the password is too long",
                      change->name);
    if (!onvif_users_text_valid(change->password))
        return refuse(error, ONVIF_USERS_ERROR_INVALID_TEXT,
                      "the password is not UTF-8 text without control characters", change->name);
    return TRUE;
}

/* Checks a new user's name; the name is not quoted when it is not fit to show. */
static gboolean check_new_name(GPtrArray *next, const char *name, GError **error)
{
    if (!name || !*name)
        return refuse(error, ONVIF_USERS_ERROR_USERNAME_TOO_SHORT, "the name is empty", NULL);
    if (strlen(name) > ONVIF_USERNAME_MAX)
        return refuse(error, ONVIF_USERS_ERROR_USERNAME_TOO_LONG, "the name is too long", NULL);
    if (!onvif_users_text_valid(name))
        return refuse(error, ONVIF_USERS_ERROR_INVALID_TEXT,
                      "the name is not UTF-8 text without control characters", NULL);
    if (find(next, name, NULL))
        return refuse(error, ONVIF_USERS_ERROR_USERNAME_CLASH, "the name exists", name);
    return TRUE;
}

static gboolean has_administrator(const GPtrArray *users)
{
    for (guint i = 0; i < users->len; i++) {
        const User *user = g_ptr_array_index(users, i);
        if (user->level == ONVIF_LEVEL_ADMINISTRATOR)
            return TRUE;
    }
    return FALSE;
}

static gboolean create_into(GPtrArray *next, const OnvifUserChange *change, GError **error)
{
    if (!check_new_name(next, change->name, error) ||
        !check_credentials(change, ONVIF_USERS_ERROR_PASSWORD, error))
        return FALSE;
    if (next->len >= ONVIF_USERS_MAX)
        return refuse(error, ONVIF_USERS_ERROR_TOO_MANY_USERS, "no room for more users",
                      change->name);
    g_ptr_array_add(next, user_new(change->name, change->password, change->level));
    return TRUE;
}

static gboolean set_into(GPtrArray *next, const OnvifUserChange *change, GError **error)
{
    User *user = find(next, change->name, NULL);
    if (!user)
        return refuse(error, ONVIF_USERS_ERROR_USERNAME_MISSING, "no such user", change->name);
    if (!check_credentials(change, ONVIF_USERS_ERROR_PASSWORD_TOO_WEAK, error))
        return FALSE;
    memset(user->password, 0, strlen(user->password));
    g_free(user->password);
    user->password = g_strdup(change->password);
    user->level = change->level;
    return TRUE;
}

typedef enum { CREATE, DELETE, SET, PUT } ChangeKind;

/* Applies the @n parts of a change to @next, a copy of the users. */
static gboolean apply(GPtrArray *next, ChangeKind kind, const OnvifUserChange *changes,
                      const char *const *names, gsize n, GError **error)
{
    for (gsize i = 0; i < n; i++) {
        gboolean ok = TRUE;
        guint index = 0;
        switch (kind) {
        case CREATE:
            ok = create_into(next, &changes[i], error);
            break;
        case SET:
            ok = set_into(next, &changes[i], error);
            break;
        case PUT:
            ok = find(next, changes[i].name, NULL) ? set_into(next, &changes[i], error)
                                                   : create_into(next, &changes[i], error);
            break;
        case DELETE:
            if (!find(next, names[i], &index))
                ok = refuse(error, ONVIF_USERS_ERROR_USERNAME_MISSING, "no such user", names[i]);
            else
                g_ptr_array_remove_index(next, index);
            break;
        }
        if (!ok)
            return FALSE;
    }
    return TRUE;
}

/* One change, start to end under the store's mutex and (with a file) the file's lock:
 * read the file again, apply, check that an Administrator is left, replace the file. */
static gboolean change(OnvifUsers *users, ChangeKind kind, const OnvifUserChange *changes,
                       const char *const *names, gsize n, GError **error)
{
    g_mutex_lock(&users->lock);
    int lock = -1;
    gboolean ok = TRUE;
    if (users->path) {
        lock = lock_users(users->path);
        if (lock < 0) {
            int e = errno;
            ok = FALSE;
            g_set_error(error, ONVIF_USERS_ERROR, ONVIF_USERS_ERROR_IO, "%s: cannot lock it: %s",
                        users->path, g_strerror(e));
        } else {
            GPtrArray *now = g_ptr_array_new_with_free_func(user_free);
            ok = read_file(now, users->path, users->flags, error);
            if (ok) {
                g_ptr_array_unref(users->users);
                users->users = now;
            } else {
                g_ptr_array_unref(now);
            }
        }
    }
    GPtrArray *next = ok ? users_copy(users->users) : NULL;
    ok = ok && apply(next, kind, changes, names, n, error);
    if (ok && !has_administrator(next) &&
        (has_administrator(users->users) || users->users->len == 0))
        ok = refuse(error, ONVIF_USERS_ERROR_LAST_ADMINISTRATOR, "no Administrator would be left",
                    kind == DELETE ? names[0] : changes[0].name);
    if (ok && users->path)
        ok = write_file(users->path, next, error);
    if (ok) {
        g_ptr_array_unref(users->users);
        users->users = next;
    } else if (next) {
        g_ptr_array_unref(next);
    }
    if (lock >= 0)
        close(lock);
    g_mutex_unlock(&users->lock);
    return ok;
}

gboolean onvif_users_create(OnvifUsers *users, const OnvifUserChange *changes, gsize n,
                            GError **error)
{
    return change(users, CREATE, changes, NULL, n, error);
}

gboolean onvif_users_delete(OnvifUsers *users, const char *const *names, gsize n, GError **error)
{
    return change(users, DELETE, NULL, names, n, error);
}

gboolean onvif_users_set(OnvifUsers *users, const OnvifUserChange *changes, gsize n, GError **error)
{
    return change(users, SET, changes, NULL, n, error);
}

gboolean onvif_users_put(OnvifUsers *users, const OnvifUserChange *change_, GError **error)
{
    return change(users, PUT, change_, NULL, 1, error);
}
