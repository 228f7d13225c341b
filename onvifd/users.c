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
#include <sys/stat.h>
#include <unistd.h>

/* Keeps a table of users in memory and, when a path was given, mirrors it in a text file. Loading
   reads the file, splits it into lines and decodes each into an entry; one bad line fails the
   whole load. Create, delete and set share one pattern: under the store's lock they deep-copy the
   list, apply the batch to the copy and stop at the first refusal, so a refused batch changes
   neither memory nor file. An accepted copy is written to disk first and then swapped in for the
   old list. Readers take the same lock and hand out copies. */
G_DEFINE_QUARK(onvif-users-error-quark, onvif_users_error)

typedef struct {
    /* Both strings belong to the entry; user_free() releases them and overwrites the password
       first. */
    char *name;
    char *password;
    OnvifUserLevel level;
} User;

struct OnvifUsers {
    /* Guards the users pointer and the entries behind it. The path is set at load and stays the
       same until the store is freed. */
    GMutex lock;
    char *path; /* NULL: kept in memory only */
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
 * not UTF-8. */
static char *decode(const char *field)
{
    GString *out = g_string_sized_new(strlen(field));
    for (const char *p = field; *p; p++) {
        if (*p != '%') {
            g_string_append_c(out, *p);
            continue;
        }
        /* The second digit is looked at only when the first is valid, so an escape cut off by the
           end of the string is not read past its terminator. For %2F the digits 2 and 15 combine
           to 47, a slash; %00 is refused because it would end the C string early. */
        int high = g_ascii_xdigit_value(p[1]);
        int low = high < 0 ? -1 : g_ascii_xdigit_value(p[2]);
        if (low < 0 || (high == 0 && low == 0)) {
            g_string_free(out, TRUE);
            return NULL;
        }
        g_string_append_c(out, (char)(high << 4 | low));
        p += 2;
    }
    if (!g_utf8_validate(out->str, (gssize)out->len, NULL)) {
        memset(out->str, 0, out->len);
        g_string_free(out, TRUE);
        return NULL;
    }
    return g_string_free(out, FALSE);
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
    /* Splitting has no field limit, so extra or doubled spaces yield more than three fields and
       the line is refused; a space inside a name or password must be written %20. */
    char **fields = g_strsplit(line, " ", -1);
    guint n = g_strv_length(fields);
    OnvifUserLevel level = ONVIF_LEVEL_ANONYMOUS;
    char *name = NULL;
    char *password = NULL;
    /* The first failing check sets the reason and ends the chain. Name and password stay NULL
       until their own step is reached, which is why the failure path tests the password before
       clearing it. */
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
    /* The split made its own copies of the line, password included, so they are cleared here for
       good and bad lines alike. */
    for (guint i = 0; i < n; i++)
        memset(fields[i], 0, strlen(fields[i]));
    g_strfreev(fields);
    if (why) {
        /* The line itself may hold a password: only its number is named. */
        g_set_error(error, ONVIF_USERS_ERROR, ONVIF_USERS_ERROR_FORMAT, "%s:%u: %s", path,
                    number, why);
        g_free(name);
        if (password)
            memset(password, 0, strlen(password));
        g_free(password);
        return FALSE;
    }
    /* The new entry duplicates both strings, so the decoded ones are still owned here and must be
       cleared and freed. */
    g_ptr_array_add(users, user_new(name, password, level));
    g_free(name);
    memset(password, 0, strlen(password));
    g_free(password);
    return TRUE;
}

static gboolean read_file(GPtrArray *users, const char *path, GError **error)
{
    /* O_NOFOLLOW makes the open fail when the last path component is a symbolic link. O_NONBLOCK
       keeps the open of a FIFO from waiting for a writer, so the regular-file check below gets to
       refuse it. */
    int fd = g_open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0);
    if (fd < 0) {
        int e = errno;
        g_set_error(error, ONVIF_USERS_ERROR, ONVIF_USERS_ERROR_IO, "%s: %s", path,
                    g_strerror(e));
        return FALSE;
    }
    struct stat st;
    /* The type and mode are taken from the open descriptor rather than the path, so they describe
       the very file that is read afterwards. */
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        g_set_error(error, ONVIF_USERS_ERROR, ONVIF_USERS_ERROR_FORMAT,
                    "%s: not a regular file", path);
        close(fd);
        return FALSE;
    }
    /* Any permission bit for group or others is enough to refuse: 0640 leaves 040 after the mask,
       while 0600 leaves 0. */
    if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        g_set_error(error, ONVIF_USERS_ERROR, ONVIF_USERS_ERROR_FORMAT,
                    "%s: group or others may access it (mode %04o); it holds passwords: "
                    "chmod 600 it", path, (unsigned)(st.st_mode & 07777));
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
            g_set_error(error, ONVIF_USERS_ERROR, got < 0 ? ONVIF_USERS_ERROR_IO
                                                          : ONVIF_USERS_ERROR_FORMAT,
                        "%s: %s", path, got < 0 ? g_strerror(errno) : "too large");
            memset(text->str, 0, text->len);
            g_string_free(text, TRUE);
            close(fd);
            return FALSE;
        }
        g_string_append_len(text, buffer, got);
    }
    /* The stack buffer still holds the last chunk read, which may include passwords. */
    memset(buffer, 0, sizeof buffer);
    close(fd);

    gboolean ok = TRUE;
    guint number = 0;
    char *line = text->str;
    /* Lines are cut in place by overwriting each newline with a terminator. The counter also
       advances for blank and comment lines, so the number in an error matches what an editor
       shows. */
    while (ok && *line) {
        char *end = strchr(line, '\n');
        if (end)
            *end = '\0';
        number++;
        /* Accepts CRLF line ends. Requiring the newline to lie beyond the line's start keeps the
           look-back inside the current line. */
        if (end && end > line && end[-1] == '\r')
            end[-1] = '\0';
        if (*line && *line != '#')
            ok = parse_line(users, line, path, number, error);
        /* The last line may lack a newline; it has been parsed by now and nothing follows it. */
        if (!end)
            break;
        line = end + 1;
    }
    memset(text->str, 0, text->len);
    g_string_free(text, TRUE);
    return ok;
}

/* Replaces the file with @users' entries: a temporary file beside it, written, flushed to
 * the disk and renamed over it, then the directory flushed, so that a crash or a power
 * loss leaves either the old file or the new one, never half of one. */
static gboolean write_file(const char *path, const GPtrArray *users, GError **error)
{
    char *dir = g_path_get_dirname(path);
    char *base = g_path_get_basename(path);
    /* The temporary file must share the target's directory because a rename is atomic only within
       one file system. For /a/users the pattern is /a/.users.XXXXXX, whose X's are replaced with a
       unique suffix. */
    char *tmp = g_strdup_printf("%s/.%s.XXXXXX", dir, base);
    char *text = format_users(users);
    gsize len = strlen(text);
    gboolean ok = FALSE;
    int e = 0;

    int fd = g_mkstemp_full(tmp, O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        e = errno;
        goto out;
    }
    /* A write may take only part of the data, so the loop resumes at the first unwritten byte; an
       interrupted call is repeated. */
    for (gsize done = 0; done < len;) {
        ssize_t put = write(fd, text + done, len - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0) {
            e = errno;
            break;
        }
        done += (gsize)put;
    }
    /* The data must reach the disk before the rename, or a power loss could leave the new name on
       an incomplete file. From here each step keeps the first error, and any error so far prevents
       the rename. */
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
        g_set_error(error, ONVIF_USERS_ERROR, ONVIF_USERS_ERROR_IO, "%s: %s", path,
                    g_strerror(e));
    memset(text, 0, len);
    g_free(text);
    g_free(tmp);
    g_free(base);
    g_free(dir);
    return ok;
}

/* ---- The store ----------------------------------------------------------------------- */

OnvifUsers *onvif_users_load(const char *path, GError **error)
{
    /* A NULL path skips the file and yields an empty store held in memory only. If reading fails,
       entries from earlier lines are dropped with the array. */
    GPtrArray *users = g_ptr_array_new_with_free_func(user_free);
    if (path && !read_file(users, path, error)) {
        g_ptr_array_unref(users);
        return NULL;
    }
    OnvifUsers *store = g_new0(OnvifUsers, 1);
    g_mutex_init(&store->lock);
    store->path = g_strdup(path);
    store->users = users;
    return store;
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
    /* The password is duplicated under the lock because a later change may free the entry; the
       caller owns the copy. When the name is unknown, neither output is written. After unlocking,
       the pointer is only compared with NULL. */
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
    /* The unsigned cast turns a negative level into a huge number, so one comparison rejects
       values on both sides of the range. */
    if ((unsigned)change->level > ONVIF_LEVEL_ANONYMOUS)
        return refuse(error, ONVIF_USERS_ERROR_FORMAT, "unknown user level", change->name);
    if (!change->password || !*change->password)
        return refuse(error, weak, "an empty password is not accepted", change->name);
    /* The limit counts bytes, not characters: an é in UTF-8 uses two. */
    if (strlen(change->password) > ONVIF_PASSWORD_MAX)
        return refuse(error, ONVIF_USERS_ERROR_PASSWORD_TOO_LONG, "the password is too long",
                      change->name);
    if (!g_utf8_validate(change->password, -1, NULL))
        return refuse(error, weak, "the password is not UTF-8 text", change->name);
    return TRUE;
}

/* Makes @next the store's list when the file (if any) now holds it; consumes @next. */
static gboolean commit(OnvifUsers *users, GPtrArray *next, GError **error)
{
    /* Must be called with the lock held. The file comes first: when writing reports failure, the
       list in memory stays as it was. On success the old list is freed, which clears its
       passwords. */
    if (users->path && !write_file(users->path, next, error)) {
        g_ptr_array_unref(next);
        return FALSE;
    }
    g_ptr_array_unref(users->users);
    users->users = next;
    return TRUE;
}

gboolean onvif_users_create(OnvifUsers *users, const OnvifUserChange *changes, gsize n,
                            GError **error)
{
    /* The lock is held from the copy to the swap; otherwise two changes could start from the same
       list and the later swap would lose the earlier one. Lookups wait for the disk write as well. */
    g_mutex_lock(&users->lock);
    GPtrArray *next = users_copy(users->users);
    gboolean ok = TRUE;
    /* Names are checked against the growing copy, so a name given twice in one batch clashes with
       itself. The room check uses the copy too, so users added earlier in the batch count. */
    for (gsize i = 0; ok && i < n; i++) {
        const OnvifUserChange *change = &changes[i];
        if (!change->name || !*change->name)
            ok = refuse(error, ONVIF_USERS_ERROR_USERNAME_TOO_SHORT, "the name is empty", NULL);
        else if (strlen(change->name) > ONVIF_USERNAME_MAX)
            ok = refuse(error, ONVIF_USERS_ERROR_USERNAME_TOO_LONG, "the name is too long",
                        NULL);
        else if (!g_utf8_validate(change->name, -1, NULL))
            ok = refuse(error, ONVIF_USERS_ERROR_USERNAME_TOO_SHORT, "the name is not UTF-8 text",
                        NULL);
        else if (find(next, change->name, NULL))
            ok = refuse(error, ONVIF_USERS_ERROR_USERNAME_CLASH, "the name exists", change->name);
        else if (!check_credentials(change, ONVIF_USERS_ERROR_PASSWORD, error))
            ok = FALSE;
        else if (next->len >= ONVIF_USERS_MAX)
            ok = refuse(error, ONVIF_USERS_ERROR_TOO_MANY_USERS, "no room for more users",
                        change->name);
        else
            g_ptr_array_add(next, user_new(change->name, change->password, change->level));
    }
    if (ok)
        ok = commit(users, next, error);
    else
        g_ptr_array_unref(next);
    g_mutex_unlock(&users->lock);
    return ok;
}

gboolean onvif_users_delete(OnvifUsers *users, const char *const *names, gsize n, GError **error)
{
    g_mutex_lock(&users->lock);
    GPtrArray *next = users_copy(users->users);
    gboolean ok = TRUE;
    /* Removal shifts later entries down and keeps their order, so each name is searched afresh. A
       name listed twice is missing the second time, which refuses the whole batch. */
    for (gsize i = 0; ok && i < n; i++) {
        guint index = 0;
        if (!find(next, names[i], &index))
            ok = refuse(error, ONVIF_USERS_ERROR_USERNAME_MISSING, "no such user", names[i]);
        else
            g_ptr_array_remove_index(next, index);
    }
    if (ok)
        ok = commit(users, next, error);
    else
        g_ptr_array_unref(next);
    g_mutex_unlock(&users->lock);
    return ok;
}

gboolean onvif_users_set(OnvifUsers *users, const OnvifUserChange *changes, gsize n,
                         GError **error)
{
    g_mutex_lock(&users->lock);
    GPtrArray *next = users_copy(users->users);
    gboolean ok = TRUE;
    for (gsize i = 0; ok && i < n; i++) {
        const OnvifUserChange *change = &changes[i];
        /* The entry belongs to the copy, so it can be edited in place. Password and level are both
           replaced, and if a name occurs twice in the batch its last change wins. */
        User *user = find(next, change->name, NULL);
        if (!user)
            ok = refuse(error, ONVIF_USERS_ERROR_USERNAME_MISSING, "no such user", change->name);
        else if (!check_credentials(change, ONVIF_USERS_ERROR_PASSWORD_TOO_WEAK, error))
            ok = FALSE;
        else {
            memset(user->password, 0, strlen(user->password));
            g_free(user->password);
            user->password = g_strdup(change->password);
            user->level = change->level;
        }
    }
    if (ok)
        ok = commit(users, next, error);
    else
        g_ptr_array_unref(next);
    g_mutex_unlock(&users->lock);
    return ok;
}
