/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* ws-imaging-onvifd's command line and configuration file (a GLib key file), both from one
 * table of options: each option's names, key, type, default, limits and help are written
 * once, below, and the help text, the file's keys, the checks and the defaults all come
 * from there. */
#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "context.h"

#ifndef ONVIFD_VERSION
/* Stands in when the build defines no version; it is what FirmwareVersion falls back to. */
#define ONVIFD_VERSION "0"
#endif

typedef enum {
    OPT_STRING,   /* char *, stripped when read from the file */
    OPT_FILENAME, /* char *, in the file system's encoding on the command line */
    OPT_LIST,     /* char **: the option repeated, or a key-file list */
    OPT_INT,      /* int within [min, max] */
    OPT_SIZE,     /* gsize within [min, max] */
    OPT_SECONDS,  /* given in seconds within [min, max], kept as int milliseconds */
    OPT_DOUBLE,   /* double above min, up to max */
    OPT_FLAG,     /* gboolean: the option sets it, or the key file's true or false */
    OPT_WORD,     /* a word that parse() reads into the context */
} OptionType;

/* No member of the context: the option is the command line's own (--config, --version). */
#define NO_MEMBER ((gssize)-1)
#define MEMBER(m) ((gssize)offsetof(Onvifd, m))

typedef struct {
    const char *long_name; /* NULL: the key file only */
    char short_name;
    const char *group; /* the key file's group and key; NULL: the command line only */
    const char *key;
    OptionType type;
    gssize member;            /* where it goes in Onvifd */
    const char *fallback;     /* the default, spelt as a value; NULL: see default_member */
    gssize default_member;    /* a string default that is another option's value; or NO_MEMBER */
    const char *default_help; /* the default as the help tells it, when not the value itself */
    double min, max;          /* the numbers' limits */
    const char *range_error;  /* a value out of the limits, or a word that parse() refuses */
    const char *below_error;  /* a value under min, when it says something else */
    gboolean (*parse)(Onvifd *d, const char *text);
    gboolean inverted; /* a flag that clears its member */
    gboolean hidden;
    const char *arg; /* the value's name in the help */
    const char *help;
} Option;

static gboolean parse_focus(Onvifd *d, const char *text);
static gboolean parse_resolution(Onvifd *d, const char *text);

#define COUNT_ERROR "the counts of video sources and multi-view channels go to 1000"
#define COUNT_NEGATIVE "the counts of video sources and multi-view channels cannot be negative"
#define TIMEOUT_ERROR "--request-timeout and --idle-timeout take 1 to 3600 seconds"

/* The options, in the help's order; the transport's limits default to what
 * onvifd_server_config_init() gives (fallback NULL). */
static const Option options[] = {
    {"config", 'c', NULL, NULL, OPT_FILENAME, NO_MEMBER, NULL, NO_MEMBER, NULL, 0, 0, NULL, NULL,
     NULL, FALSE, FALSE, "FILE",
     "Read settings from a key file, its groups and keys below; the command line wins"},
    {"listen-address", 'a', "server", "ListenAddress", OPT_STRING, MEMBER(address), "127.0.0.1",
     NO_MEMBER, NULL, 0, 0, NULL, NULL, NULL, FALSE, FALSE, "ADDRESS",
     "The IP address (or host name) to listen on; any but a loopback address needs "
     "--users-file. --address is its old name"},
    {"users-file", 'u', "server", "UsersFile", OPT_FILENAME, MEMBER(users_file), NULL, NO_MEMBER,
     NULL, 0, 0, NULL, NULL, NULL, FALSE, FALSE, "FILE",
     "The users: names, levels and passwords, a file only its owner may read or write; "
     "the user operations replace it. Without it the daemon serves loopback only"},
    {"port", 'p', "server", "Port", OPT_INT, MEMBER(port), "8080", NO_MEMBER, NULL, 0, 65535,
     "PORT is a number from 0 to 65535", NULL, NULL, FALSE, FALSE, "PORT",
     "The TCP port to serve on; 0 picks a free one"},
    {"video-sources", 0, "server", "VideoSources", OPT_INT, MEMBER(video_sources), "1", NO_MEMBER,
     NULL, 0, 1000, COUNT_ERROR, COUNT_NEGATIVE, NULL, FALSE, FALSE, "N",
     "How many video sources the camera has, tokens \"0\" to N-1"},
    {"multi-view-channels", 0, "server", "MultiViewChannels", OPT_INT, MEMBER(multi_view_channels),
     "0", NO_MEMBER, NULL, 0, 1000, COUNT_ERROR, COUNT_NEGATIVE, NULL, FALSE, FALSE, "M",
     "How many multi-view channels follow them"},
    {"autofocus", 0, NULL, NULL, OPT_WORD, MEMBER(focus), "none", NO_MEMBER, NULL, 0, 0,
     "--autofocus takes none, auto or manual", NULL, parse_focus, FALSE, FALSE, "MODE",
     "The lens: none (no automatic focus), auto or manual"},
    {"resolution", 0, "video", "Resolution", OPT_WORD, MEMBER(width), "1920x1080", NO_MEMBER, NULL,
     0, 0, "a resolution is WIDTHxHEIGHT, such as 1920x1080", NULL, parse_resolution, FALSE, FALSE,
     "WxH", "Every video source's resolution"},
    {"framerate", 0, "video", "Framerate", OPT_DOUBLE, MEMBER(framerate), "30", NO_MEMBER, NULL, 0,
     1000, "the frame rate is a number above 0, up to 1000", NULL, NULL, FALSE, FALSE, "FPS",
     "Every video source's frame rate"},
    {"stream-uri", 0, "media", "StreamUri", OPT_STRING, MEMBER(stream_uri), NULL, NO_MEMBER, "none",
     0, 0, NULL, NULL, NULL, FALSE, FALSE, "URI",
     "The RTSP URI of a video source's stream, rtsp://..., where {host} stands for the "
     "address the client reached, {source} for the source's token and {number} for its number "
     "from 1"},
    {"snapshot-uri", 0, "media", "SnapshotUri", OPT_STRING, MEMBER(snapshot_uri), NULL, NO_MEMBER,
     "none", 0, 0, NULL, NULL, NULL, FALSE, FALSE, "URI",
     "The HTTP URI of a video source's JPEG snapshot, http://..., with the placeholders of "
     "--stream-uri"},
    {"streamer", 0, "media", "Streamer", OPT_STRING, MEMBER(streamer), "org.wsimaging.Streamer1",
     NO_MEMBER, NULL, 0, 0, NULL, NULL, NULL, FALSE, FALSE, "NAME",
     "The bus name of the camera's streamer, which the encoder settings reach; empty for none"},
    {"manufacturer", 0, "device", "Manufacturer", OPT_STRING, MEMBER(info.manufacturer),
     "ws-imaging", NO_MEMBER, NULL, 0, 0, NULL, NULL, NULL, FALSE, FALSE, "TEXT",
     "GetDeviceInformation's Manufacturer"},
    {"model", 0, "device", "Model", OPT_STRING, MEMBER(info.model), "ws-imaging-onvifd", NO_MEMBER,
     NULL, 0, 0, NULL, NULL, NULL, FALSE, FALSE, "TEXT",
     "GetDeviceInformation's Model and the hardware scope"},
    {"firmware-version", 0, "device", "FirmwareVersion", OPT_STRING, MEMBER(info.firmware_version),
     ONVIFD_VERSION, NO_MEMBER, "the daemon's version", 0, 0, NULL, NULL, NULL, FALSE, FALSE,
     "TEXT", "GetDeviceInformation's FirmwareVersion"},
    {"serial-number", 0, "device", "SerialNumber", OPT_STRING, MEMBER(info.serial_number), "0",
     NO_MEMBER, NULL, 0, 0, NULL, NULL, NULL, FALSE, FALSE, "TEXT",
     "GetDeviceInformation's SerialNumber"},
    {"hardware-id", 0, "device", "HardwareId", OPT_STRING, MEMBER(info.hardware_id), NULL,
     MEMBER(info.model), "the model", 0, 0, NULL, NULL, NULL, FALSE, FALSE, "TEXT",
     "GetDeviceInformation's HardwareId"},
    {"name", 0, "device", "Name", OPT_STRING, MEMBER(info.name), NULL, MEMBER(info.model),
     "the model", 0, 0, NULL, NULL, NULL, FALSE, FALSE, "TEXT", "The device's name scope"},
    {NULL, 0, "device", "Location", OPT_STRING, MEMBER(info.location), NULL, NO_MEMBER, NULL, 0, 0,
     NULL, NULL, NULL, FALSE, FALSE, "TEXT", "The device's location scope"},
    {"profile", 0, "device", "Profiles", OPT_LIST, MEMBER(profiles), NULL, NO_MEMBER, "none", 0, 0,
     NULL, NULL, NULL, FALSE, FALSE, "NAME",
     "An ONVIF profile the device conforms to, as a Profile scope, taken only when the device "
     "would pass its support check; repeatable"},
    {"discovery", 0, "discovery", "Enabled", OPT_FLAG, MEMBER(discovery), NULL, NO_MEMBER, "off", 0,
     0, NULL, NULL, NULL, FALSE, FALSE, NULL,
     "Answer WS-Discovery on UDP 3702 of the served address's interface, with Hello and Bye"},
    {"discovery-state", 0, "discovery", "StateFile", OPT_FILENAME, MEMBER(discovery_state),
     "/var/lib/ws-imaging-onvifd/discovery", NO_MEMBER, NULL, 0, 0, NULL, NULL, NULL, FALSE, FALSE,
     "FILE", "The file that keeps the discovery endpoint reference and mode across restarts"},
    {"notify-any-address", 0, "events", "NotifyAnyAddress", OPT_FLAG, MEMBER(notify_any_address),
     NULL, NO_MEMBER, "off", 0, 0, NULL, NULL, NULL, FALSE, FALSE, NULL,
     "Send Notify to a consumer at any IP address, not only the subscribing client's"},
    {"verbose", 'v', NULL, NULL, OPT_FLAG, MEMBER(verbose), NULL, NO_MEMBER, NULL, 0, 0, NULL, NULL,
     NULL, FALSE, FALSE, NULL, "Print the faults sent and the requests that failed on stderr"},
    {"quiet", 'q', NULL, NULL, OPT_FLAG, MEMBER(log_requests), NULL, NO_MEMBER, NULL, 0, 0, NULL,
     NULL, NULL, TRUE, FALSE, NULL,
     "Leave out the line per request on stderr (operation, client, user, status, time)"},
    {"workers", 0, "server", "Workers", OPT_INT, MEMBER(server.workers), NULL, NO_MEMBER, NULL, 1,
     64, "--workers takes 1 to 64", NULL, NULL, FALSE, FALSE, "N",
     "Requests served at once; one fewer may wait on the camera's bus"},
    {"max-request-size", 0, "server", "MaxRequestSize", OPT_SIZE, MEMBER(server.max_request), NULL,
     NO_MEMBER, NULL, 1024, 64 * 1024 * 1024, "--max-request-size takes 1024 to 67108864 bytes",
     NULL, NULL, FALSE, FALSE, "BYTES",
     "The largest request body taken, in bytes; larger gets 413"},
    {"request-timeout", 0, "server", "RequestTimeout", OPT_SECONDS,
     MEMBER(server.request_timeout_ms), NULL, NO_MEMBER, NULL, 1, 3600, TIMEOUT_ERROR, NULL, NULL,
     FALSE, FALSE, "SECONDS", "Seconds a client has to send a whole request, headers and body"},
    {"idle-timeout", 0, "server", "IdleTimeout", OPT_SECONDS, MEMBER(server.idle_timeout_ms), NULL,
     NO_MEMBER, NULL, 1, 3600, TIMEOUT_ERROR, NULL, NULL, FALSE, FALSE, "SECONDS",
     "Seconds an idle keep-alive connection stays open"},
    {"max-connections-per-peer", 0, "server", "MaxConnectionsPerPeer", OPT_INT,
     MEMBER(server.max_per_peer), NULL, NO_MEMBER, NULL, 1, 1024,
     "--max-connections-per-peer takes 1 to 1024", NULL, NULL, FALSE, FALSE, "N",
     "Connections one client address may hold open"},
    {"version", 0, NULL, NULL, OPT_FLAG, NO_MEMBER, NULL, NO_MEMBER, NULL, 0, 0, NULL, NULL, NULL,
     FALSE, FALSE, NULL, "Print the daemon's version and exit"},
    {"bench-floor", 0, NULL, NULL, OPT_FLAG, MEMBER(bench_floor), NULL, NO_MEMBER, NULL, 0, 0, NULL,
     NULL, NULL, FALSE, TRUE, NULL,
     "Answer every request with one canned response, for bench/onvifd"},
    {"host-root", 0, NULL, NULL, OPT_FILENAME, MEMBER(host_root), NULL, NO_MEMBER, NULL, 0, 0, NULL,
     NULL, NULL, FALSE, TRUE, "DIR",
     "Read the host's resolvers, routes and NTP servers under DIR instead of /, for tests"},
};

enum { N_OPTIONS = G_N_ELEMENTS(options) };

/* The names that options had before, still taken and not warned about, so that what
 * passes them keeps working: a long option that the help leaves out of its list, and a key
 * of the same group (a file with both keys is refused). --address became
 * --listen-address when the tool and the simulator took --address for the bus. */
static const struct {
    const char *long_name, *old_name, *old_key;
} old_names[] = {
    {"listen-address", "address", "Address"},
};

/* @o's old long name (old_key FALSE) or key (TRUE), or NULL. */
static const char *old_name(const Option *o, gboolean old_key)
{
    for (size_t i = 0; o->long_name && i < G_N_ELEMENTS(old_names); i++) {
        if (strcmp(o->long_name, old_names[i].long_name) == 0)
            return old_key ? old_names[i].old_key : old_names[i].old_name;
    }
    return NULL;
}

static const char summary[] =
    "Serves the ONVIF device, media (ver10) and imaging (ver20) services of the camera\n"
    "on the D-Bus system bus ($DBUS_SYSTEM_BUS_ADDRESS when set) over HTTP, SOAP 1.2,\n"
    "at http://ADDRESS:PORT/onvif/device_service, until SIGTERM or SIGINT.\n"
    "With --users-file every operation but the pre-authentication ones needs a user's\n"
    "credentials; without it ADDRESS must be a loopback address.\n"
    "ADDRESS and PORT may also come as the two arguments. Once it listens, one line\n"
    "\"ws-imaging-onvifd: serving URL\" goes to stdout.";

/* ---- Values -------------------------------------------------------------------------- */

static gboolean parse_focus(Onvifd *d, const char *text)
{
    static const struct {
        const char *word;
        OnvifdFocus focus;
    } words[] = {
        {"none", ONVIFD_FOCUS_NONE}, {"auto", ONVIFD_FOCUS_AUTO}, {"manual", ONVIFD_FOCUS_MANUAL}};
    for (size_t i = 0; i < G_N_ELEMENTS(words); i++) {
        if (g_ascii_strcasecmp(text, words[i].word) == 0) {
            onvifd_set_focus(d, words[i].focus);
            return TRUE;
        }
    }
    return FALSE;
}

/* WIDTHxHEIGHT, two decimal numbers from 1 to 65535 and nothing else (no sign, no blank). */
static gboolean parse_resolution(Onvifd *d, const char *text)
{
    const char *x = strpbrk(text, "xX");
    if (!x)
        return FALSE;
    g_autofree char *width = g_strndup(text, (gsize)(x - text));
    guint64 w = 0, h = 0;
    if (!g_ascii_string_to_unsigned(width, 10, 1, 65535, &w, NULL) ||
        !g_ascii_string_to_unsigned(x + 1, 10, 1, 65535, &h, NULL))
        return FALSE;
    d->width = (int)w;
    d->height = (int)h;
    return TRUE;
}

/* Where a value came from: the command line reads numbers as GLib's option parser does,
 * the key file as GKeyFile does (base 10); the file's values come stripped. */
typedef enum {
    FROM_DEFAULT,
    FROM_COMMAND_LINE,
    FROM_FILE,
} Source;

/* An int from @text into *@out. The command line keeps strtol() in base 0, as GLib's
 * G_OPTION_ARG_INT reads a number, so that --port=0x1F90 means to the daemon what it
 * means to every GLib program (g_ascii_string_to_signed() takes no base 0); the file and
 * the defaults read in base 10. *@out_of_range tells a number too large for an int from
 * one that does not read. */
static gboolean read_int(const char *text, Source source, gint64 *out, gboolean *out_of_range)
{
    *out_of_range = FALSE;
    if (source != FROM_COMMAND_LINE) {
        g_autoptr(GError) error = NULL;
        if (g_ascii_string_to_signed(text, 10, G_MININT, G_MAXINT, out, &error))
            return TRUE;
        *out_of_range =
            g_error_matches(error, G_NUMBER_PARSER_ERROR, G_NUMBER_PARSER_ERROR_OUT_OF_BOUNDS);
        return FALSE;
    }
    char *end = NULL;
    errno = 0;
    const long v = strtol(text, &end, 0);
    if (end == text || *end || (errno && errno != ERANGE))
        return FALSE;
    if (errno == ERANGE || v < G_MININT || v > G_MAXINT) {
        *out_of_range = TRUE;
        return FALSE;
    }
    *out = v;
    return TRUE;
}

/* A double from @text: g_strtod() on the command line, as GLib's G_OPTION_ARG_DOUBLE (the
 * locale's decimal point or C's), g_ascii_strtod() in the file; nothing after it. */
static gboolean read_double(const char *text, Source source, double *out, gboolean *out_of_range)
{
    char *end = NULL;
    errno = 0;
    const double v =
        source == FROM_COMMAND_LINE ? g_strtod(text, &end) : g_ascii_strtod(text, &end);
    *out_of_range = errno == ERANGE;
    if (end == text || *end || errno)
        return FALSE;
    *out = v;
    return TRUE;
}

/* The command line's values, as given, before any is taken. */
typedef struct {
    char *text[N_OPTIONS];      /* NULL: not given */
    GPtrArray *list[N_OPTIONS]; /* OPT_LIST's repeats */
} Given;

static void given_clear(Given *g)
{
    for (int i = 0; i < N_OPTIONS; i++) {
        g_free(g->text[i]);
        if (g->list[i])
            g_ptr_array_unref(g->list[i]);
    }
}

G_DEFINE_AUTO_CLEANUP_CLEAR_FUNC(Given, given_clear)

/* The option that GLib's parser names @name ("--long", "-s"), an old name included. */
static int option_index(const char *name)
{
    for (int i = 0; i < N_OPTIONS; i++) {
        const Option *o = &options[i];
        if (!o->long_name)
            continue;
        if (name[0] == '-' && name[1] == '-'
                ? strcmp(name + 2, o->long_name) == 0 ||
                      (old_name(o, FALSE) && strcmp(name + 2, old_name(o, FALSE)) == 0)
                : name[1] == o->short_name && name[1] && !name[2])
            return i;
    }
    return -1;
}

/* Keeps an option's value as given; a number that does not read as one is a usage error,
 * in GLib's words. */
static gboolean on_option(const char *name, const char *value, gpointer data, GError **error)
{
    Given *g = data;
    const int i = option_index(name);
    g_return_val_if_fail(i >= 0, FALSE);
    const Option *o = &options[i];
    gint64 l;
    double f;
    gboolean out_of_range = FALSE;
    switch (o->type) {
    case OPT_INT:
    case OPT_SIZE:
    case OPT_SECONDS:
        if (!read_int(value, FROM_COMMAND_LINE, &l, &out_of_range)) {
            g_set_error(error, G_OPTION_ERROR, G_OPTION_ERROR_BAD_VALUE,
                        out_of_range ? "Integer value “%s” for %s out of range"
                                     : "Cannot parse integer value “%s” for %s",
                        value, name);
            return FALSE;
        }
        break;
    case OPT_DOUBLE:
        if (!read_double(value, FROM_COMMAND_LINE, &f, &out_of_range)) {
            g_set_error(error, G_OPTION_ERROR, G_OPTION_ERROR_BAD_VALUE,
                        out_of_range ? "Double value “%s” for %s out of range"
                                     : "Cannot parse double value “%s” for %s",
                        value, name);
            return FALSE;
        }
        break;
    case OPT_LIST:
        if (!g->list[i])
            g->list[i] = g_ptr_array_new_with_free_func(g_free);
        g_ptr_array_add(g->list[i], g_strdup(value));
        return TRUE;
    default:
        break;
    }
    g_free(g->text[i]);
    g->text[i] = g_strdup(o->type == OPT_FLAG ? "true" : value);
    return TRUE;
}

/* The key of @o that the key file holds: its own, else its old one; or NULL. */
static const char *file_key(const Option *o, GKeyFile *file)
{
    if (!file || !o->group)
        return NULL;
    if (g_key_file_has_key(file, o->group, o->key, NULL))
        return o->key;
    const char *old_key = old_name(o, TRUE);
    if (old_key && g_key_file_has_key(file, o->group, old_key, NULL))
        return old_key;
    return NULL;
}

/* Whether the key file holds @o's key. */
static gboolean in_file(const Option *o, GKeyFile *file)
{
    return file_key(o, file) != NULL;
}

/* The file's value of @o, stripped (a new string), or NULL. */
static char *file_text(const Option *o, GKeyFile *file)
{
    /* A string that GKeyFile cannot unescape counts as absent. */
    const char *key = file_key(o, file);
    char *text = key ? g_key_file_get_string(file, o->group, key, NULL) : NULL;
    return text ? g_strstrip(text) : NULL;
}

#define UNREADABLE_NUMBER "a number in the configuration file does not read as one"

/* Takes @text (from @source) into @o's member. Returns NULL, or the problem: a number of
 * the file that does not read as one (*unreadable set), or a value out of the option's
 * limits. */
static const char *take(Onvifd *d, const Option *o, const char *text, Source source,
                        gboolean *unreadable)
{
    void *member = G_STRUCT_MEMBER_P(d, o->member);
    gint64 l = 0;
    double f = 0;
    gboolean out_of_range = FALSE;
    switch (o->type) {
    case OPT_STRING:
    case OPT_FILENAME:
        g_free(*(char **)member);
        *(char **)member = g_strdup(text);
        return NULL;
    case OPT_LIST:
        return NULL; /* taken whole by the caller */
    case OPT_INT:
    case OPT_SIZE:
    case OPT_SECONDS:
        if (!read_int(text, source, &l, &out_of_range)) {
            *unreadable = TRUE;
            return UNREADABLE_NUMBER;
        }
        if (l < (gint64)o->min && o->below_error)
            return o->below_error;
        if (l < (gint64)o->min || l > (gint64)o->max)
            return o->range_error;
        if (o->type == OPT_INT)
            *(int *)member = (int)l;
        else if (o->type == OPT_SIZE)
            *(gsize *)member = (gsize)l;
        else
            *(int *)member = (int)l * 1000;
        return NULL;
    case OPT_DOUBLE:
        if (!read_double(text, source, &f, &out_of_range)) {
            *unreadable = TRUE;
            return UNREADABLE_NUMBER;
        }
        if (!(f > o->min && f <= o->max))
            return o->range_error;
        *(double *)member = f;
        return NULL;
    case OPT_FLAG:
        /* Given: the file's flags come through take_flag(). */
        *(gboolean *)member = !o->inverted;
        return NULL;
    case OPT_WORD:
        return o->parse(d, text) ? NULL : o->range_error;
    }
    return NULL;
}

/* The defaults into @d: the transport's own, then each option's. */
static void take_defaults(Onvifd *d)
{
    onvifd_server_config_init(&d->server);
    for (int i = 0; i < N_OPTIONS; i++) {
        const Option *o = &options[i];
        if (o->member == NO_MEMBER)
            continue;
        if (o->type == OPT_FLAG) {
            *(gboolean *)G_STRUCT_MEMBER_P(d, o->member) = o->inverted;
        } else if (o->fallback) {
            gboolean unreadable = FALSE;
            const char *problem = take(d, o, o->fallback, FROM_DEFAULT, &unreadable);
            g_assert(!problem);
        }
    }
}

/* ---- Help ---------------------------------------------------------------------------- */

/* The default that the help tells for @o, from a context that holds the defaults; a new
 * string, or NULL for none. */
static char *default_text(const Option *o, const Onvifd *defaults)
{
    if (o->default_help)
        return g_strdup(o->default_help);
    if (o->fallback)
        return g_strdup(o->fallback);
    if (o->member == NO_MEMBER)
        return NULL;
    const void *member = G_STRUCT_MEMBER_P(defaults, o->member);
    switch (o->type) {
    case OPT_INT:
        return g_strdup_printf("%d", *(const int *)member);
    case OPT_SIZE:
        return g_strdup_printf("%" G_GSIZE_FORMAT, *(const gsize *)member);
    case OPT_SECONDS:
        return g_strdup_printf("%d", *(const int *)member / 1000);
    default:
        return NULL;
    }
}

/* The key file's groups and keys, for the help's end: each group once, in the order of the
 * table, with the option that each key stands for. A new string. */
static char *file_keys_text(void)
{
    GString *text =
        g_string_new("The configuration file (--config) is a GLib key file of these groups "
                     "and keys,\nevery one optional, each taking the value of the option "
                     "beside it:\n");
    for (int i = 0; i < N_OPTIONS; i++) {
        const char *group = options[i].group;
        gboolean seen = !group;
        for (int j = 0; j < i && !seen; j++)
            seen = options[j].group && strcmp(options[j].group, group) == 0;
        if (seen)
            continue;
        g_string_append_printf(text, "  [%s]\n", group);
        for (int j = i; j < N_OPTIONS; j++) {
            const Option *o = &options[j];
            if (!o->group || strcmp(o->group, group) != 0)
                continue;
            g_autofree char *key =
                g_strdup_printf("%s=%s%s", o->key, o->type == OPT_FLAG ? "true|false" : o->arg,
                                o->type == OPT_LIST ? ";..." : "");
            g_string_append_printf(text, "    %-28s ", key);
            if (o->long_name)
                g_string_append_printf(text, "--%s", o->long_name);
            else
                g_string_append_printf(text, "%s (no option)", o->help);
            if (old_name(o, TRUE))
                g_string_append_printf(text, "; %s, its old name, is read too", old_name(o, TRUE));
            g_string_append_c(text, '\n');
        }
    }
    return g_string_free(text, FALSE);
}

/* The option context of the table; its descriptions live in @descriptions. */
static GOptionContext *option_context(Given *given, GPtrArray *descriptions)
{
    Onvifd defaults;
    memset(&defaults, 0, sizeof defaults);
    take_defaults(&defaults);
    GOptionEntry entries[2 * N_OPTIONS + 1]; /* an old name takes an entry of its own */
    memset(entries, 0, sizeof entries);
    int n = 0;
    for (int i = 0; i < N_OPTIONS; i++) {
        const Option *o = &options[i];
        if (!o->long_name)
            continue;
        g_autofree char *fallback = default_text(o, &defaults);
        char *description =
            fallback ? g_strdup_printf("%s (default %s)", o->help, fallback) : g_strdup(o->help);
        g_ptr_array_add(descriptions, description);
        entries[n++] = (GOptionEntry){
            .long_name = o->long_name,
            .short_name = o->short_name,
            .flags = (o->type == OPT_FLAG ? G_OPTION_FLAG_NO_ARG : 0) |
                     (o->type == OPT_FILENAME ? G_OPTION_FLAG_FILENAME : 0) |
                     (o->hidden ? G_OPTION_FLAG_HIDDEN : 0),
            .arg = G_OPTION_ARG_CALLBACK,
            .arg_data = (gpointer)on_option,
            .description = description,
            .arg_description = o->arg,
        };
        if (old_name(o, FALSE)) {
            entries[n] = entries[n - 1];
            entries[n].long_name = old_name(o, FALSE);
            entries[n].short_name = 0;
            entries[n].flags |= G_OPTION_FLAG_HIDDEN;
            n++;
        }
    }
    onvifd_clear(&defaults);
    GOptionContext *context = g_option_context_new("[ADDRESS PORT]");
    g_option_context_set_summary(context, summary);
    g_autofree char *keys = file_keys_text();
    g_option_context_set_description(context, keys);
    GOptionGroup *group = g_option_group_new("ws-imaging-onvifd", "", "", given, NULL);
    g_option_group_add_entries(group, entries);
    g_option_context_set_main_group(context, group);
    return context;
}

char *onvifd_help_text(void)
{
    g_auto(Given) given = {0};
    g_autoptr(GPtrArray) descriptions = g_ptr_array_new_with_free_func(g_free);
    GOptionContext *context = option_context(&given, descriptions);
    char *help = g_option_context_get_help(context, TRUE, NULL);
    g_option_context_free(context);
    return help;
}

/* ---- Configuring --------------------------------------------------------------------- */

static void usage_error(GOptionContext *context, const char *message)
{
    fprintf(stderr, "ws-imaging-onvifd: %s\n", message);
    g_autofree char *help = g_option_context_get_help(context, TRUE, NULL);
    fputs(help, stderr);
}

/* A flag of the file: true or false as GKeyFile reads them. A refusal's line goes to
 * *@message unless it holds one already. */
static const char *take_flag(Onvifd *d, const Option *o, GKeyFile *file, char **message)
{
    g_autoptr(GError) error = NULL;
    const char *key = file_key(o, file);
    const gboolean v = g_key_file_get_boolean(file, o->group, key, &error);
    if (error) {
        if (!*message)
            *message = g_strdup_printf("[%s] %s is true or false", o->group, key);
        return *message;
    }
    *(gboolean *)G_STRUCT_MEMBER_P(d, o->member) = o->inverted ? !v : v;
    return NULL;
}

/* The [media] values that the table's types do not check: the URI templates and the
 * streamer's bus name. The problem's line goes to *@message. */
static const char *check_media(Onvifd *d, char **message)
{
    static const struct {
        gssize member;
        const char *name;
        const char *scheme;
    } uris[] = {
        {MEMBER(stream_uri), "--stream-uri ([media] StreamUri)", "rtsp"},
        {MEMBER(snapshot_uri), "--snapshot-uri ([media] SnapshotUri)", "http"},
    };
    for (size_t i = 0; i < G_N_ELEMENTS(uris); i++) {
        char **uri = G_STRUCT_MEMBER_P(d, uris[i].member);
        if (*uri && !**uri)
            g_clear_pointer(uri, g_free); /* empty: none */
        g_autofree char *why = NULL;
        if (*uri && !onvifd_media_uri_template_check(*uri, uris[i].scheme, &why)) {
            g_free(*message);
            *message = g_strdup_printf("%s: %s", uris[i].name, why);
            return *message;
        }
    }
    if (d->streamer && *d->streamer && !g_dbus_is_name(d->streamer)) {
        g_free(*message);
        *message =
            g_strdup_printf("--streamer ([media] Streamer): \"%s\" is not a bus name", d->streamer);
        return *message;
    }
    return NULL;
}

/* Every option's value into @d: the command line's, else the file's, else the default.
 * Returns the first problem (a message that @message may hold), or NULL: numbers that do
 * not read as one first, then flags that are neither true nor false, then values out of
 * their limits, each in the table's order. */
static const char *take_all(Onvifd *d, Given *given, GKeyFile *file, char **message)
{
    take_defaults(d);
    const char *unreadable_problem = NULL, *flag_problem = NULL, *range_problem = NULL;
    for (int i = 0; i < N_OPTIONS; i++) {
        const Option *o = &options[i];
        if (o->member == NO_MEMBER)
            continue;
        if (o->type == OPT_LIST) {
            char ***list = G_STRUCT_MEMBER_P(d, o->member);
            if (given->list[i]) {
                g_ptr_array_add(given->list[i], NULL);
                *list = g_strdupv((char **)given->list[i]->pdata);
            } else if (in_file(o, file)) {
                *list = g_key_file_get_string_list(file, o->group, file_key(o, file), NULL, NULL);
            }
            continue;
        }
        if (o->type == OPT_FLAG && !given->text[i] && in_file(o, file)) {
            const char *problem = take_flag(d, o, file, message);
            if (problem && !flag_problem)
                flag_problem = problem;
            continue;
        }
        g_autofree char *from_file = given->text[i] ? NULL : file_text(o, file);
        const char *text = given->text[i] ? given->text[i] : from_file;
        if (!text)
            continue;
        gboolean unreadable = FALSE;
        const char *problem =
            take(d, o, text, given->text[i] ? FROM_COMMAND_LINE : FROM_FILE, &unreadable);
        if (problem && unreadable && !unreadable_problem)
            unreadable_problem = problem;
        else if (problem && !unreadable && !range_problem)
            range_problem = problem;
    }
    /* Defaults that are another option's value, once that one is known. */
    for (int i = 0; i < N_OPTIONS; i++) {
        const Option *o = &options[i];
        char **member = o->default_member != NO_MEMBER ? G_STRUCT_MEMBER_P(d, o->member) : NULL;
        if (member && !*member)
            *member = g_strdup(G_STRUCT_MEMBER(char *, d, o->default_member));
    }
    if (unreadable_problem)
        return unreadable_problem;
    if (flag_problem || range_problem)
        return flag_problem ? flag_problem : range_problem;
    /* The tool's and the simulator's --address is a bus address; the daemon's bus is
     * $DBUS_SYSTEM_BUS_ADDRESS. No host name or IP address holds a "=", every bus address
     * of a transport with a parameter does. */
    if (strchr(d->address, '=')) {
        g_free(*message);
        *message = g_strdup_printf("--listen-address ([server] ListenAddress): \"%s\" is a bus "
                                   "address, not an IP address to listen on; the daemon's bus "
                                   "is $DBUS_SYSTEM_BUS_ADDRESS",
                                   d->address);
        return *message;
    }
    return check_media(d, message);
}

/* A key file that holds both an option's key and its old one: which one is meant is
 * anybody's guess. The problem's line goes to *@message. */
static const char *check_old_keys(GKeyFile *file, char **message)
{
    for (int i = 0; i < N_OPTIONS; i++) {
        const Option *o = &options[i];
        const char *old_key = old_name(o, TRUE);
        if (old_key && g_key_file_has_key(file, o->group, o->key, NULL) &&
            g_key_file_has_key(file, o->group, old_key, NULL)) {
            *message = g_strdup_printf("[%s] has both %s and %s, its old name; keep %s alone",
                                       o->group, o->key, old_key, o->key);
            return *message;
        }
    }
    return NULL;
}

int onvifd_configure(Onvifd *d, int *argc, char ***argv)
{
    g_auto(Given) given = {0};
    g_autoptr(GPtrArray) descriptions = g_ptr_array_new_with_free_func(g_free);
    GOptionContext *context = option_context(&given, descriptions);
    const int config = option_index("--config"), version = option_index("--version");
    const int address = option_index("--listen-address"), port = option_index("--port");

    int status = 0;
    g_autoptr(GKeyFile) file = NULL;
    g_autoptr(GError) error = NULL;
    g_autofree char *message = NULL;
    const char *problem = NULL;
    /* A problem of the command line's form gets the help; one of a value (the file's or an
     * option's) gets its line alone, and a status that tells a service manager that
     * starting again will not help. */
    gboolean usage = FALSE;
    if (!g_option_context_parse(context, argc, argv, &error)) {
        problem = message = g_strdup(error->message);
        usage = TRUE;
    } else if (given.text[version]) {
        if (*argc != 1) {
            problem = "--version takes no arguments";
            usage = TRUE;
        } else {
            printf("ws-imaging-onvifd %s\n", ONVIFD_VERSION);
            status = ONVIFD_CONFIGURE_DONE;
        }
    } else if (*argc != 1 && *argc != 3) {
        problem = "takes either no arguments or an ADDRESS and a PORT";
        usage = TRUE;
    } else if (given.text[config]) {
        file = g_key_file_new();
        if (!g_key_file_load_from_file(file, given.text[config], G_KEY_FILE_NONE, &error))
            problem = message =
                g_strdup_printf("cannot read %s: %s", given.text[config], error->message);
        else
            problem = check_old_keys(file, &message);
    }

    if (!problem && status == 0) {
        if (*argc == 3) {
            /* The two arguments win over --listen-address and --port; a PORT that is no
             * number is out of its limits. PORT is decimal, a leading 0 included, and goes
             * on as such (--port reads in base 0, where 080 would not read). */
            g_free(given.text[address]);
            given.text[address] = g_strdup((*argv)[1]);
            guint64 p = 0;
            g_free(given.text[port]);
            given.text[port] = g_ascii_string_to_unsigned((*argv)[2], 10, 0, 65535, &p, NULL)
                                   ? g_strdup_printf("%" G_GUINT64_FORMAT, p)
                                   : g_strdup("-1");
        }
        problem = take_all(d, &given, file, &message);
    }
    if (!problem && status == 0) {
        const OnvifdMediaModelConfig media = {
            .video_sources = d->video_sources,
            .width = d->width,
            .height = d->height,
            .frame_rate = d->framerate,
            .stream_uri = d->stream_uri,
            .snapshot_uri = d->snapshot_uri,
            .streamer = d->streamer,
        };
        d->media = onvifd_media_model_new(&media);
    }
    if (problem && usage) {
        usage_error(context, problem);
        status = ONVIFD_EXIT_USAGE;
    } else if (problem) {
        fprintf(stderr, "ws-imaging-onvifd: %s\n", problem);
        status = ONVIFD_EXIT_CONFIG;
    }
    g_option_context_free(context);
    return status;
}

void onvifd_clear(Onvifd *d)
{
    g_free(d->address);
    g_free(d->users_file);
    onvifd_auth_free(d->auth);
    g_free(d->device_xaddr);
    g_free(d->media_xaddr);
    g_free(d->media2_xaddr);
    g_free(d->imaging_xaddr);
    onvifd_events_free(d->events);
    g_free(d->events_xaddr);
    g_free(d->info.manufacturer);
    g_free(d->info.model);
    g_free(d->info.firmware_version);
    g_free(d->info.serial_number);
    g_free(d->info.hardware_id);
    g_free(d->info.name);
    g_free(d->info.location);
    g_strfreev(d->profiles);
    g_free(d->discovery_state);
    g_free(d->host_root);
    g_free(d->floor_answer);
    g_free(d->stream_uri);
    g_free(d->snapshot_uri);
    g_free(d->streamer);
    onvifd_media_model_free(d->media);
    memset(d, 0, sizeof *d);
}
