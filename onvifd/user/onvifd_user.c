/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* ws-imaging-onvifd-user: creates, changes, deletes and lists the daemon's users. */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "users.h"

/* Parses the options, picks one of three commands by its word and argument count, and turns the
   outcome into the exit status. A command loads the users store, runs one operation on it and
   frees it; locking, checking and rewriting the file are left to the store. Setting a user also
   takes a password from standard input between the load and the change. While a terminal's echo is
   off, the saved settings and a flag are shared with a signal handler, so that an interrupted
   prompt still gives the terminal back as it was. */
#define PROGRAM "ws-imaging-onvifd-user"

enum { EXIT_REFUSED = 1, EXIT_USAGE = 2 };

/* Text fit for a terminal: a name from the file may hold anything that decodes. */
static char *printable(const char *text)
{
    /* The bytes are read as unsigned, since with a signed char those from 0x80 up would compare
       below 0x20 and UTF-8 names would come out escaped. The backslash is escaped too, so ESC
       prints as \x1b and a typed "\x1b" as \x5cx1b, and the two cannot be confused. */
    GString *out = g_string_new(NULL);
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        if (*p < 0x20 || *p == 0x7f || *p == '\\')
            g_string_append_printf(out, "\\x%02x", *p);
        else
            g_string_append_c(out, (char)*p);
    }
    return g_string_free(out, FALSE);
}

/* Prints the message and gives the status to return; @error stays the caller's to free. */
static int refused(const GError *error)
{
    char *message = printable(error->message);
    fprintf(stderr, PROGRAM ": %s\n", message);
    g_free(message);
    return EXIT_REFUSED;
}

static int usage(const char *problem)
{
    fprintf(stderr, PROGRAM ": %s\nTry '" PROGRAM " --help'.\n", problem);
    return EXIT_USAGE;
}

/* ---- The password ---------------------------------------------------------------------- */

static struct termios saved_terminal;
/* Written by both the normal flow and the signal handler, hence the type. It is nonzero only while
   saved_terminal holds settings that may need putting back. */
static volatile sig_atomic_t echo_off;

static void restore_terminal(void)
{
    if (echo_off) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
        echo_off = 0;
    }
}

static void on_signal(int sig)
{
    restore_terminal();
    /* With the default action back in place, raising the signal again ends the process by that
       signal, so the parent sees the true cause and not an ordinary exit. */
    signal(sig, SIG_DFL);
    raise(sig);
}

static void clear_free(char *secret)
{
    /* NULL is accepted, so a caller can pass a line that was never read. The buffer comes from
       getline(), hence free() and not g_free(). */
    if (secret) {
        memset(secret, 0, strlen(secret));
        free(secret);
    }
}

/* One line of standard input without its line end, or NULL at its end. */
static char *read_line(void)
{
    char *line = NULL;
    size_t size = 0;
    ssize_t n = getline(&line, &size, stdin);
    /* getline() may have allocated a buffer even when it fails, so it is wiped over its whole size
       and freed here. */
    if (n < 0) {
        if (line)
            memset(line, 0, size);
        free(line);
        return NULL;
    }
    /* The line feed goes first, which exposes a carriage return before it: "abc\r\n" gives "abc".
       A last line without a line feed is accepted, and an empty line gives "", not NULL. */
    if (n > 0 && line[n - 1] == '\n')
        line[--n] = '\0';
    if (n > 0 && line[n - 1] == '\r')
        line[--n] = '\0';
    return line;
}

/* The password, from one line of standard input: from a terminal asked twice, without
 * echo; never from the command line, where every other user could read it. Returns:
 * (transfer full) (nullable): free it with clear_free(); NULL with *@why set. */
static char *read_password(const char **why)
{
    /* Unbuffered: no copy of the line stays in stdio's buffer. */
    setvbuf(stdin, NULL, _IONBF, 0);
    if (!isatty(STDIN_FILENO)) {
        char *line = read_line();
        if (!line) {
            *why = "no password on standard input";
            return NULL;
        }
        /* Waits for one more byte or the end of input, so a pipe held open after the password
           keeps the program waiting. "abc\n" passes, "abc\nd" is refused. */
        int more = fgetc(stdin);
        if (more != EOF) {
            clear_free(line);
            *why = "standard input holds more than the password's line";
            return NULL;
        }
        return line;
    }

    if (tcgetattr(STDIN_FILENO, &saved_terminal) != 0) {
        *why = "cannot read the terminal's settings";
        return NULL;
    }
    struct termios quiet = saved_terminal;
    quiet.c_lflag &= ~(tcflag_t)ECHO;
    /* The Enter key still moves the cursor to the next line although nothing else typed is shown. */
    quiet.c_lflag |= ECHONL;
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    signal(SIGHUP, on_signal);
    signal(SIGQUIT, on_signal);
    /* Set before the echo goes off: a signal arriving between the two steps then restores settings
       that have not changed, while the other order could leave the terminal silent. */
    echo_off = 1;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) {
        echo_off = 0;
        *why = "cannot turn the terminal's echo off";
        return NULL;
    }
    fputs("Password: ", stderr);
    char *first = read_line();
    char *second = NULL;
    if (first) {
        fputs("Again: ", stderr);
        second = read_line();
    }
    restore_terminal();
    char *password = NULL;
    if (!first || !second)
        *why = "no password given";
    else if (strcmp(first, second) != 0)
        *why = "the two passwords differ";
    else
        password = first, first = NULL;
    /* On success first is NULL by now, its buffer having passed to password, so only the second
       copy is wiped here; otherwise both are. */
    clear_free(first);
    clear_free(second);
    return password;
}

/* ---- The commands ------------------------------------------------------------------- */

static gboolean level_of(const char *word, OnvifUserLevel *level)
{
    static const OnvifUserLevel levels[] = {ONVIF_LEVEL_ADMINISTRATOR, ONVIF_LEVEL_OPERATOR,
                                            ONVIF_LEVEL_USER};
    /* Anonymous is not in the table, so it is turned away here as a usage error. Case is ignored:
       "operator" matches Operator. */
    for (size_t i = 0; i < G_N_ELEMENTS(levels); i++) {
        if (g_ascii_strcasecmp(word, onvif_level_name(levels[i])) == 0) {
            *level = levels[i];
            return TRUE;
        }
    }
    return FALSE;
}

static int run_set(const char *path, const char *name, const char *level_word)
{
    OnvifUserLevel level;
    if (!level_of(level_word, &level))
        return usage("LEVEL is Administrator, Operator or User");
    GError *error = NULL;
    /* A missing file counts as an empty store here, so the first user can be created; the store
       then insists that this one is an Administrator. Loading before the prompt reports an
       unreadable file before a password is typed. The file's lock is not held during the prompt:
       onvif_users_put() takes it again and rereads the file. */
    OnvifUsers *users = onvif_users_load_full(path, ONVIF_USERS_LOAD_CREATE, &error);
    if (!users) {
        int status = refused(error);
        g_error_free(error);
        return status;
    }
    const char *why = NULL;
    char *password = read_password(&why);
    int status = EXIT_SUCCESS;
    if (!password) {
        fprintf(stderr, PROGRAM ": %s\n", why);
        status = EXIT_REFUSED;
    } else {
        const OnvifUserChange change = {name, password, level};
        if (!onvif_users_put(users, &change, &error)) {
            status = refused(error);
            g_error_free(error);
        }
    }
    /* The store made its own copy of the password, so this one can go whatever the outcome. */
    clear_free(password);
    onvif_users_free(users);
    return status;
}

static int run_delete(const char *path, const char *name)
{
    GError *error = NULL;
    OnvifUsers *users = onvif_users_load(path, &error);
    int status = EXIT_SUCCESS;
    /* The delete is skipped when the load failed, so error is set by exactly one of the two calls,
       and onvif_users_free() accepts the NULL store. */
    if (!users || !onvif_users_delete(users, &name, 1, &error)) {
        status = refused(error);
        g_error_free(error);
    }
    onvif_users_free(users);
    return status;
}

static int run_list(const char *path)
{
    GError *error = NULL;
    OnvifUsers *users = onvif_users_load(path, &error);
    if (!users) {
        int status = refused(error);
        g_error_free(error);
        return status;
    }
    char **names = NULL;
    OnvifUserLevel *levels = NULL;
    onvif_users_list(users, &names, &levels);
    /* names ends with a NULL entry, and levels runs parallel to it by index. */
    for (guint i = 0; names[i]; i++) {
        char *name = printable(names[i]);
        printf("%s %s\n", onvif_level_name(levels[i]), name);
        g_free(name);
    }
    g_strfreev(names);
    g_free(levels);
    onvif_users_free(users);
    /* Output to a file or pipe may still be buffered, so a write failure such as a full disk can
       first show here. */
    return fflush(stdout) == 0 ? EXIT_SUCCESS : EXIT_REFUSED;
}

int main(int argc, char **argv)
{
    char *path = NULL;
    gboolean version = FALSE;
    const GOptionEntry entries[] = {
        {"users-file", 'u', 0, G_OPTION_ARG_FILENAME, &path,
         "The users file (default " ONVIFD_USERS_DEFAULT ", the systemd unit's)", "FILE"},
        {"version", 0, 0, G_OPTION_ARG_NONE, &version, "Print the version and exit", NULL},
        {NULL, 0, 0, G_OPTION_ARG_NONE, NULL, NULL, NULL},
    };
    GOptionContext *context = g_option_context_new("set NAME LEVEL | delete NAME | list");
    g_option_context_set_summary(
        context, "Changes the users of ws-imaging-onvifd, in the file it reads at start.\n"
                 "  set NAME LEVEL   create or change a user; LEVEL Administrator, Operator\n"
                 "                   or User; the password is one line of standard input\n"
                 "  delete NAME      delete a user (never the last Administrator)\n"
                 "  list             the users' levels and names, never their passwords\n"
                 "A running daemon reads the file at start: restart it to apply a change.\n"
                 "Exit status: 0 done, 1 refused, 2 usage error.");
    g_option_context_add_main_entries(context, entries, NULL);
    GError *error = NULL;
    /* Parsing removes the options it knows from argv, so the counts below cover the program name
       and the command's words: "-u FILE delete bob" leaves argc at 3. */
    gboolean parsed = g_option_context_parse(context, &argc, &argv, &error);
    g_option_context_free(context);
    int status;
    if (!parsed) {
        status = usage(error->message);
        g_error_free(error);
    } else if (version) {
        printf(PROGRAM " " ONVIFD_VERSION "\n");
        status = EXIT_SUCCESS;
    } else if (argc == 4 && strcmp(argv[1], "set") == 0) {
        status = run_set(path ? path : ONVIFD_USERS_DEFAULT, argv[2], argv[3]);
    } else if (argc == 3 && strcmp(argv[1], "delete") == 0) {
        status = run_delete(path ? path : ONVIFD_USERS_DEFAULT, argv[2]);
    } else if (argc == 2 && strcmp(argv[1], "list") == 0) {
        status = run_list(path ? path : ONVIFD_USERS_DEFAULT);
    } else {
        status = usage("expected set NAME LEVEL, delete NAME or list");
    }
    g_free(path);
    return status;
}
