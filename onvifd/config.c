/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* ws-imaging-onvifd's command line and configuration file (a GLib key file). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "context.h"

#ifndef ONVIFD_VERSION
#define ONVIFD_VERSION "0"
#endif

enum { EXIT_USAGE = 2 };

#define DEFAULT_ADDRESS "127.0.0.1"
#define DEFAULT_PORT 8080
#define DEFAULT_WIDTH 1920
#define DEFAULT_HEIGHT 1080
#define DEFAULT_FRAMERATE 30.0
#define UNSET G_MININT
#define DEFAULT_DISCOVERY_STATE "/var/lib/ws-imaging-onvifd/discovery"

/* What the command line gives; unset members leave the file's value or the default. */
typedef struct {
    char *config;
    char *address;
    int port;
    int video_sources;
    int multi_view_channels;
    char *autofocus;
    char *resolution;
    double framerate;
    OnvifdDeviceInfo info;
    char **profiles;
    gboolean discovery;
    char *discovery_state;
    gboolean verbose;
    gboolean quiet;
    char *users_file;
    int workers;
    int max_request;
    int request_timeout;
    int idle_timeout;
    int max_per_peer;
    gboolean bench_floor;
    gboolean version;
} Options;

static void usage_error(GOptionContext *context, const char *message)
{
    fprintf(stderr, "ws-imaging-onvifd: %s\n", message);
    char *help = g_option_context_get_help(context, TRUE, NULL);
    fputs(help, stderr);
    g_free(help);
}

static gboolean parse_focus(const char *text, OnvifdFocus *out)
{
    static const struct {
        const char *word;
        OnvifdFocus focus;
    } words[] = {{"none", ONVIFD_FOCUS_NONE}, {"auto", ONVIFD_FOCUS_AUTO}, {"manual", ONVIFD_FOCUS_MANUAL}};
    for (size_t i = 0; i < G_N_ELEMENTS(words); i++) {
        if (g_ascii_strcasecmp(text, words[i].word) == 0) {
            *out = words[i].focus;
            return TRUE;
        }
    }
    return FALSE;
}

static gboolean parse_resolution(const char *text, int *width, int *height)
{
    char *end = NULL;
    long w = strtol(text, &end, 10);
    if (end == text || (*end != 'x' && *end != 'X'))
        return FALSE;
    const char *rest = end + 1;
    long h = strtol(rest, &end, 10);
    if (end == rest || *end || w < 1 || h < 1 || w > 65535 || h > 65535)
        return FALSE;
    *width = (int)w;
    *height = (int)h;
    return TRUE;
}

/* The command line's string if given, else the file's, else @fallback; a new string. */
static char *pick(const char *option, GKeyFile *file, const char *group, const char *key, const char *fallback)
{
    if (option)
        return g_strdup(option);
    char *value = file ? g_key_file_get_string(file, group, key, NULL) : NULL;
    if (value) {
        g_strstrip(value);
        return value;
    }
    return g_strdup(fallback);
}

static int pick_int(int option, GKeyFile *file, const char *group, const char *key, int fallback, gboolean *bad)
{
    if (option != UNSET)
        return option;
    if (!file || !g_key_file_has_key(file, group, key, NULL))
        return fallback;
    GError *error = NULL;
    int value = g_key_file_get_integer(file, group, key, &error);
    if (error) {
        g_error_free(error);
        *bad = TRUE;
        return fallback;
    }
    return value;
}

int onvifd_configure(Onvifd *d, int *argc, char ***argv)
{
    Options o;
    memset(&o, 0, sizeof o);
    /* Below any value that an option takes: "not given". */
    o.port = o.video_sources = o.multi_view_channels = UNSET;
    o.workers = o.max_request = o.request_timeout = o.idle_timeout = o.max_per_peer = UNSET;
    o.framerate = -1.0;
    const GOptionEntry entries[] = {
        {"config", 'c', 0, G_OPTION_ARG_FILENAME, &o.config,
         "Read settings from a key file (groups [server], [device], [video]; see the manual); "
         "the command line wins", "FILE"},
        {"address", 'a', 0, G_OPTION_ARG_STRING, &o.address,
         "The address to serve on (default " DEFAULT_ADDRESS "); any but a loopback address needs --users-file",
         "ADDRESS"},
        {"users-file", 'u', 0, G_OPTION_ARG_FILENAME, &o.users_file,
         "The users: names, levels and passwords, a file only its owner may read or write; "
         "the user operations replace it. Without it the daemon serves loopback only", "FILE"},
        {"port", 'p', 0, G_OPTION_ARG_INT, &o.port, "The TCP port to serve on; 0 picks a free one (default 8080)",
         "PORT"},
        {"video-sources", 0, 0, G_OPTION_ARG_INT, &o.video_sources,
         "How many video sources the camera has (tokens \"0\" to N-1; default 1)", "N"},
        {"multi-view-channels", 0, 0, G_OPTION_ARG_INT, &o.multi_view_channels,
         "How many multi-view channels follow them (default 0)", "M"},
        {"autofocus", 0, 0, G_OPTION_ARG_STRING, &o.autofocus,
         "The lens: none (default: no automatic focus), auto or manual", "MODE"},
        {"resolution", 0, 0, G_OPTION_ARG_STRING, &o.resolution,
         "Every video source's resolution (default 1920x1080)", "WxH"},
        {"framerate", 0, 0, G_OPTION_ARG_DOUBLE, &o.framerate, "Every video source's frame rate (default 30)", "FPS"},
        {"manufacturer", 0, 0, G_OPTION_ARG_STRING, &o.info.manufacturer, "GetDeviceInformation's Manufacturer",
         "TEXT"},
        {"model", 0, 0, G_OPTION_ARG_STRING, &o.info.model, "GetDeviceInformation's Model and the hardware scope",
         "TEXT"},
        {"firmware-version", 0, 0, G_OPTION_ARG_STRING, &o.info.firmware_version,
         "GetDeviceInformation's FirmwareVersion (default the daemon's version)", "TEXT"},
        {"serial-number", 0, 0, G_OPTION_ARG_STRING, &o.info.serial_number, "GetDeviceInformation's SerialNumber",
         "TEXT"},
        {"hardware-id", 0, 0, G_OPTION_ARG_STRING, &o.info.hardware_id, "GetDeviceInformation's HardwareId", "TEXT"},
        {"name", 0, 0, G_OPTION_ARG_STRING, &o.info.name, "The device's name scope", "TEXT"},
        {"profile", 0, 0, G_OPTION_ARG_STRING_ARRAY, &o.profiles,
         "An ONVIF profile the device conforms to, as a Profile scope (repeatable; default none)", "NAME"},
        {"discovery", 0, 0, G_OPTION_ARG_NONE, &o.discovery,
         "Answer WS-Discovery on UDP 3702 of the served address's interface, with Hello and Bye "
         "(default off)", NULL},
        {"discovery-state", 0, 0, G_OPTION_ARG_FILENAME, &o.discovery_state,
         "The file that keeps the discovery endpoint reference and mode across restarts "
         "(default " DEFAULT_DISCOVERY_STATE ")", "FILE"},
        {"verbose", 'v', 0, G_OPTION_ARG_NONE, &o.verbose, "Print the faults sent and the requests that failed on stderr",
         NULL},
        {"quiet", 'q', 0, G_OPTION_ARG_NONE, &o.quiet,
         "Leave out the line per request on stderr (operation, client, user, status, time)", NULL},
        {"workers", 0, 0, G_OPTION_ARG_INT, &o.workers,
         "Requests served at once (default 4); one fewer may wait on the camera's bus", "N"},
        {"max-request-size", 0, 0, G_OPTION_ARG_INT, &o.max_request,
         "The largest request body taken, in bytes (default 1048576); larger gets 413", "BYTES"},
        {"request-timeout", 0, 0, G_OPTION_ARG_INT, &o.request_timeout,
         "Seconds a client has to send a whole request, headers and body (default 10)", "SECONDS"},
        {"idle-timeout", 0, 0, G_OPTION_ARG_INT, &o.idle_timeout,
         "Seconds an idle keep-alive connection stays open (default 30)", "SECONDS"},
        {"max-connections-per-peer", 0, 0, G_OPTION_ARG_INT, &o.max_per_peer,
         "Connections one client address may hold open (default 32)", "N"},
        {"version", 0, 0, G_OPTION_ARG_NONE, &o.version, "Print the daemon's version and exit", NULL},
        {"bench-floor", 0, G_OPTION_FLAG_HIDDEN, G_OPTION_ARG_NONE, &o.bench_floor,
         "Answer every request with one canned response, for bench/onvifd", NULL},
        {NULL, 0, 0, G_OPTION_ARG_NONE, NULL, NULL, NULL},
    };
    GOptionContext *context = g_option_context_new("[ADDRESS PORT]");
    g_option_context_set_summary(context,
                                 "Serves the ONVIF device, media (ver10) and imaging (ver20) services of the camera\n"
                                 "on the D-Bus system bus ($DBUS_SYSTEM_BUS_ADDRESS when set) over HTTP, SOAP 1.2,\n"
                                 "at http://ADDRESS:PORT/onvif/device_service, until SIGTERM or SIGINT.\n"
                                 "With --users-file every operation but the pre-authentication ones needs a user's\n"
                                 "credentials; without it ADDRESS must be a loopback address.\n"
                                 "ADDRESS and PORT may also come as the two arguments. Once it listens, one line\n"
                                 "\"ws-imaging-onvifd: serving URL\" goes to stdout.");
    g_option_context_add_main_entries(context, entries, NULL);

    int status = 0;
    GKeyFile *file = NULL;
    GError *error = NULL;
    const char *problem = NULL;
    /* A problem of the command line's form gets the help; one of a value (the file's or an
     * option's) gets its line alone, and a status that tells a service manager that
     * starting again will not help. */
    gboolean usage = FALSE;
    char *message = NULL;
    if (!g_option_context_parse(context, argc, argv, &error)) {
        message = g_strdup(error->message);
        g_clear_error(&error);
        problem = message;
        usage = TRUE;
    } else if (o.version) {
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
    } else if (o.config) {
        file = g_key_file_new();
        if (!g_key_file_load_from_file(file, o.config, G_KEY_FILE_NONE, &error)) {
            message = g_strdup_printf("cannot read %s: %s", o.config, error->message);
            g_clear_error(&error);
            problem = message;
        }
    }

    gboolean bad = FALSE, bad_discovery = FALSE;
    OnvifdFocus focus = ONVIFD_FOCUS_NONE;
    if (!problem && status == 0) {
        if (*argc == 3) {
            g_free(o.address);
            o.address = g_strdup((*argv)[1]);
            char *end = NULL;
            long port = strtol((*argv)[2], &end, 10);
            o.port = *(*argv)[2] && !*end && port >= 0 && port <= 65535 ? (int)port : -1;
        }
        d->address = pick(o.address, file, "server", "Address", DEFAULT_ADDRESS);
        d->users_file = pick(o.users_file, file, "server", "UsersFile", NULL);
        d->port = pick_int(o.port, file, "server", "Port", DEFAULT_PORT, &bad);
        d->video_sources = pick_int(o.video_sources, file, "server", "VideoSources", 1, &bad);
        d->multi_view_channels = pick_int(o.multi_view_channels, file, "server", "MultiViewChannels", 0, &bad);
        d->info.manufacturer = pick(o.info.manufacturer, file, "device", "Manufacturer", "ws-imaging");
        d->info.model = pick(o.info.model, file, "device", "Model", "ws-imaging-onvifd");
        d->info.firmware_version = pick(o.info.firmware_version, file, "device", "FirmwareVersion", ONVIFD_VERSION);
        d->info.serial_number = pick(o.info.serial_number, file, "device", "SerialNumber", "0");
        d->info.hardware_id = pick(o.info.hardware_id, file, "device", "HardwareId", d->info.model);
        d->info.name = pick(o.info.name, file, "device", "Name", d->info.model);
        d->info.location = pick(NULL, file, "device", "Location", NULL);
        char *resolution = pick(o.resolution, file, "video", "Resolution", "1920x1080");
        char *framerate_text = pick(NULL, file, "video", "Framerate", NULL);
        d->framerate = DEFAULT_FRAMERATE;
        if (o.framerate >= 0.0)
            d->framerate = o.framerate;
        else if (framerate_text)
            d->framerate = g_ascii_strtod(framerate_text, NULL);
        d->width = DEFAULT_WIDTH;
        d->height = DEFAULT_HEIGHT;
        d->verbose = o.verbose;
        d->log_requests = !o.quiet;
        d->bench_floor = o.bench_floor;
        onvifd_server_config_init(&d->server);
        d->server.workers = pick_int(o.workers, file, "server", "Workers", d->server.workers, &bad);
        const int max_request = pick_int(o.max_request, file, "server", "MaxRequestSize", (int)d->server.max_request, &bad);
        const int request_timeout = pick_int(o.request_timeout, file, "server", "RequestTimeout", 10, &bad);
        const int idle_timeout = pick_int(o.idle_timeout, file, "server", "IdleTimeout", 30, &bad);
        d->server.max_per_peer =
            pick_int(o.max_per_peer, file, "server", "MaxConnectionsPerPeer", d->server.max_per_peer, &bad);
        d->server.max_request = max_request > 0 ? (gsize)max_request : 0;
        d->server.request_timeout_ms = request_timeout * 1000;
        d->server.idle_timeout_ms = idle_timeout * 1000;
        if (o.profiles)
            d->profiles = g_strdupv(o.profiles);
        else if (file && g_key_file_has_key(file, "device", "Profiles", NULL))
            d->profiles = g_key_file_get_string_list(file, "device", "Profiles", NULL, NULL);
        d->discovery = o.discovery;
        if (!d->discovery && file && g_key_file_has_key(file, "discovery", "Enabled", NULL)) {
            GError *discovery_error = NULL;
            d->discovery = g_key_file_get_boolean(file, "discovery", "Enabled", &discovery_error);
            if (discovery_error) {
                g_error_free(discovery_error);
                bad_discovery = TRUE;
            }
        }
        d->discovery_state = pick(o.discovery_state, file, "discovery", "StateFile", DEFAULT_DISCOVERY_STATE);
        if (bad)
            problem = "a number in the configuration file does not read as one";
        else if (bad_discovery)
            problem = "[discovery] Enabled is true or false";
        else if (d->port < 0 || d->port > 65535)
            problem = "PORT is a number from 0 to 65535";
        else if (d->video_sources < 0 || d->multi_view_channels < 0)
            problem = "the counts of video sources and multi-view channels cannot be negative";
        else if (d->video_sources > 1000 || d->multi_view_channels > 1000)
            problem = "the counts of video sources and multi-view channels go to 1000";
        else if (d->server.workers < 1 || d->server.workers > 64)
            problem = "--workers takes 1 to 64";
        else if (max_request < 1024 || max_request > 64 * 1024 * 1024)
            problem = "--max-request-size takes 1024 to 67108864 bytes";
        else if (request_timeout < 1 || request_timeout > 3600 || idle_timeout < 1 || idle_timeout > 3600)
            problem = "--request-timeout and --idle-timeout take 1 to 3600 seconds";
        else if (d->server.max_per_peer < 1 || d->server.max_per_peer > 1024)
            problem = "--max-connections-per-peer takes 1 to 1024";
        else if (o.autofocus && !parse_focus(o.autofocus, &focus))
            problem = "--autofocus takes none, auto or manual";
        else if (!parse_resolution(resolution, &d->width, &d->height))
            problem = "a resolution is WIDTHxHEIGHT, such as 1920x1080";
        else if (!(d->framerate > 0.0 && d->framerate <= 1000.0))
            problem = "the frame rate is a number above 0, up to 1000";
        g_free(resolution);
        g_free(framerate_text);
        d->focus = (gint)focus;
    }
    if (problem && usage) {
        usage_error(context, problem);
        status = EXIT_USAGE;
    } else if (problem) {
        fprintf(stderr, "ws-imaging-onvifd: %s\n", problem);
        status = ONVIFD_EXIT_CONFIG;
    }
    g_free(message);
    if (file)
        g_key_file_unref(file);
    g_option_context_free(context);
    g_free(o.config);
    g_free(o.address);
    g_free(o.users_file);
    g_free(o.autofocus);
    g_free(o.resolution);
    g_free(o.info.manufacturer);
    g_free(o.info.model);
    g_free(o.info.firmware_version);
    g_free(o.info.serial_number);
    g_free(o.info.hardware_id);
    g_free(o.info.name);
    g_strfreev(o.profiles);
    g_free(o.discovery_state);
    return status;
}

void onvifd_clear(Onvifd *d)
{
    g_free(d->address);
    g_free(d->users_file);
    onvifd_auth_free(d->auth);
    g_free(d->device_xaddr);
    g_free(d->media_xaddr);
    g_free(d->imaging_xaddr);
    g_free(d->info.manufacturer);
    g_free(d->info.model);
    g_free(d->info.firmware_version);
    g_free(d->info.serial_number);
    g_free(d->info.hardware_id);
    g_free(d->info.name);
    g_free(d->info.location);
    g_strfreev(d->profiles);
    g_free(d->discovery_state);
    g_free(d->floor_answer);
    memset(d, 0, sizeof *d);
}
