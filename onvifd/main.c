/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* ws-imaging-onvifd: the program. It configures the daemon's context, checks that it may serve,
 * listens, and serves until SIGTERM or SIGINT; the rest lives in the daemon's library. */
#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gio/gio.h>
#ifdef ONVIFD_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

#include "context.h"
#include "discovery.h"
#include "event_sources.h"
#include "dispatch.h"
#include "profiles.h"

static volatile sig_atomic_t stop_requested;

static void on_stop_signal(int signo)
{
    (void)signo;
    /* Atomic (and lock-free, so safe in a handler): the event service's waiting requests
     * read it on their own threads. */
    __atomic_store_n(&stop_requested, 1, __ATOMIC_RELAXED);
}

/* ---- The server ------------------------------------------------------------------ */

/* Whether every address @host stands for is a loopback address. */
static gboolean is_loopback(const char *host)
{
    struct addrinfo hints = {0};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *found = NULL;
    if (getaddrinfo(host, NULL, &hints, &found) != 0 || !found)
        return FALSE;
    gboolean loopback = TRUE;
    for (const struct addrinfo *a = found; a; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
            const struct sockaddr_in *in = (const struct sockaddr_in *)a->ai_addr;
            loopback = loopback && (ntohl(in->sin_addr.s_addr) >> 24) == 127;
        } else if (a->ai_family == AF_INET6) {
            const struct sockaddr_in6 *in6 = (const struct sockaddr_in6 *)a->ai_addr;
            loopback = loopback && IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
        } else {
            loopback = FALSE;
        }
    }
    freeaddrinfo(found);
    return loopback;
}

/* @path as a shell word: as it is when it needs no quotes. */
static char *shell_word(const char *path)
{
    for (const char *p = path; *p; p++) {
        if (!g_ascii_isalnum(*p) && !strchr("/._-+@%:,", *p))
            return g_shell_quote(path);
    }
    return g_strdup(path);
}

/* Tells the service manager (systemd's Type=notify) that the daemon serves; nothing when
 * not started by one (no $NOTIFY_SOCKET) or built without libsystemd. */
static void notify_ready(void)
{
#ifdef ONVIFD_SYSTEMD
    sd_notify(0, "READY=1");
#endif
}

int main(int argc, char **argv)
{
    Onvifd d;
    memset(&d, 0, sizeof d);
    int status = onvifd_configure(&d, &argc, &argv);
    if (status != 0) {
        onvifd_clear(&d);
        return status == ONVIFD_CONFIGURE_DONE ? EXIT_SUCCESS : status;
    }
    if (!d.users_file && !is_loopback(d.address)) {
        fprintf(stderr,
                "ws-imaging-onvifd: %s is not a loopback address; without --users-file the daemon "
                "serves only this machine\n",
                d.address);
        onvifd_clear(&d);
        return ONVIFD_EXIT_CONFIG;
    }
    /* A Profile scope is a promise to every client: only one the device keeps. */
    g_autofree char *unkept = onvifd_profiles_check(&d);
    if (unkept) {
        fprintf(stderr, "ws-imaging-onvifd: %s\n", unkept);
        onvifd_clear(&d);
        return ONVIFD_EXIT_CONFIG;
    }
    g_autoptr(GError) error = NULL;
    d.auth = onvifd_auth_new(d.users_file, &error);
    if (!d.auth) {
        /* No restart cures it: one line that says what to do. */
        struct stat st;
        if (d.users_file && lstat(d.users_file, &st) != 0 && errno == ENOENT) {
            g_autofree char *word = shell_word(d.users_file);
            fprintf(stderr,
                    "ws-imaging-onvifd: %s; create the first user with: ws-imaging-onvifd-user "
                    "--users-file %s set NAME Administrator\n",
                    error->message, word);
        } else {
            fprintf(stderr, "ws-imaging-onvifd: %s\n", error->message);
        }
        onvifd_clear(&d);
        return ONVIFD_EXIT_CONFIG;
    }

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop_signal;
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);
    signal(SIGPIPE, SIG_IGN);

    /* The template of every worker's context (soap_copy): flags, callbacks, the daemon. */
    struct soap *soap =
        soap_new1(SOAP_IO_KEEPALIVE | SOAP_XML_TREE | SOAP_XML_INDENT | SOAP_C_UTFSTRING);
    soap->user = &d;
    /* Seven digits: a level such as 0.3f reads 0.3, not gSOAP's round-trip 0.300000012. */
    soap->float_format = "%.7G";
    if (d.bench_floor)
        onvifd_bench_floor_prepare(&d);
    d.transport =
        onvifd_server_new(soap, &d.server, d.address, d.port,
                          d.bench_floor ? onvifd_bench_floor_serve : onvifd_dispatch, &error);
    if (!d.transport) {
        if (error->code == EADDRINUSE)
            fprintf(stderr,
                    "ws-imaging-onvifd: port %d on %s is in use; choose another with --port\n",
                    d.port, d.address);
        else
            fprintf(stderr, "ws-imaging-onvifd: %s\n", error->message);
        soap_free(soap);
        onvifd_clear(&d);
        return EXIT_FAILURE;
    }
    /* Held for the daemon's life, so that the library's operations share one connection
     * instead of connecting anew whenever no other request holds it; a bus daemon that goes
     * away must not take this daemon with it (the library carries on over its own). */
    GDBusConnection *bus = d.bench_floor ? NULL : g_bus_get_sync(G_BUS_TYPE_SYSTEM, NULL, NULL);
    if (bus)
        g_dbus_connection_set_exit_on_close(bus, FALSE);
    const int actual_port = onvifd_server_port(d.transport);
    d.device_xaddr = onvifd_service_xaddr(d.address, actual_port, "device_service");
    d.media_xaddr = onvifd_service_xaddr(d.address, actual_port, "media_service");
    d.media2_xaddr = onvifd_service_xaddr(d.address, actual_port, "media2_service");
    d.imaging_xaddr = onvifd_service_xaddr(d.address, actual_port, "imaging_service");
    d.events_xaddr = onvifd_service_xaddr(d.address, actual_port, "events_service");
    d.events = onvifd_events_new(d.events_xaddr, &stop_requested);
    onvifd_events_notify_any_address(d.events, d.notify_any_address);
    /* Every event raised goes to the metadata streams too; the model sends only to the
     * sources of profiles holding the metadata configuration while it asks for events. */
    onvifd_events_set_tap(d.events, onvifd_media_stream_events, d.media);
    OnvifdImageStates *image_states =
        d.bench_floor ? NULL : onvifd_image_states_start(d.events, d.streamer, d.video_sources);
    /* The stand-ins read this context from here on; no request has run yet. */
    onvifd_platform_register(&d);
    if (onvifd_discovery_start(&d)) {
        printf("ws-imaging-onvifd: serving %s\n", d.device_xaddr);
        fflush(stdout);
        notify_ready();
    } else {
        status = EXIT_FAILURE;
        stop_requested = 1;
    }

    const gboolean drained = onvifd_server_run(d.transport, &stop_requested);
    onvifd_discovery_stop(&d);
    if (!drained) {
        /* A request is still inside a hung camera call and uses the daemon's state: leave
         * without tearing anything down. */
        fprintf(stderr,
                "ws-imaging-onvifd: requests still running after the grace time; exiting\n");
        fflush(stdout);
        _exit(status);
    }
    onvifd_image_states_stop(image_states);
    onvifd_server_free(d.transport);
    d.transport = NULL;
    onvifd_platform_register(NULL);
    if (bus)
        g_object_unref(bus);
    soap_free(soap);
    onvifd_clear(&d);
    return status;
}
