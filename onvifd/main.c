/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* ws-imaging-onvifd: the listener, the request loop and the signals of the ONVIF device daemon. */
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

#include "discovery.h"
#include "dispatch.h"
#include "onvifd.h"

/* The prefixes of every namespace the HTTP services read and write, and ter for the faults;
 * the one table of them (the request gate sets it on every request). SOAP 1.2 only: a SOAP
 * 1.1 envelope matches nothing and is answered env:VersionMismatch. */
SOAP_NMAC struct Namespace namespaces[] = {
    {"SOAP-ENV", "http://www.w3.org/2003/05/soap-envelope", NULL, NULL},
    {"SOAP-ENC", "http://www.w3.org/2003/05/soap-encoding", NULL, NULL},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance", NULL},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", NULL},
    {"wsnt", "http://docs.oasis-open.org/wsn/b-2", NULL, NULL},
    {"xop", "http://www.w3.org/2004/08/xop/include", NULL, NULL},
    {"tt", "http://www.onvif.org/ver10/schema", NULL, NULL},
    {"tds", "http://www.onvif.org/ver10/device/wsdl", NULL, NULL},
    {"trt", "http://www.onvif.org/ver10/media/wsdl", NULL, NULL},
    {"timg", "http://www.onvif.org/ver20/imaging/wsdl", NULL, NULL},
    {"ter", "http://www.onvif.org/ver10/error", NULL, NULL},
    {"wsse", "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd", NULL, NULL},
    {"wsu", "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd", NULL, NULL},
    {"wsa5", "http://www.w3.org/2005/08/addressing", NULL, NULL},
    {"wsa", "http://schemas.xmlsoap.org/ws/2004/08/addressing", NULL, NULL},
    {NULL, NULL, NULL, NULL},
};

static volatile sig_atomic_t stop_requested;

static void on_stop_signal(int signo)
{
    (void)signo;
    stop_requested = 1;
}

Onvifd *onvifd_of(struct soap *soap)
{
    return (Onvifd *)soap->user;
}

void *onvifd_new(struct soap *soap, size_t size)
{
    void *p = soap_malloc(soap, size);
    if (p)
        memset(p, 0, size);
    return p;
}

enum xsd__boolean *onvifd_boolean(struct soap *soap, int value)
{
    enum xsd__boolean *b = ONVIFD_NEW(soap, enum xsd__boolean);
    if (b)
        *b = value ? xsd__boolean__true_ : xsd__boolean__false_;
    return b;
}

int *onvifd_int(struct soap *soap, int value)
{
    int *p = ONVIFD_NEW(soap, int);
    if (p)
        *p = value;
    return p;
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

/* The floor of bench/onvifd: one answer, prepared at start, for every request, through the
 * same transport and pool but without gSOAP's parser, the library or the bus. */
static char *floor_answer;
static size_t floor_answer_len;

static void prepare_floor_answer(void)
{
    static const char body[] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
        "xmlns:tt=\"http://www.onvif.org/ver10/schema\" xmlns:timg=\"http://www.onvif.org/ver20/imaging/wsdl\">"
        "<SOAP-ENV:Body><timg:GetImagingSettingsResponse><timg:ImagingSettings>"
        "<tt:BacklightCompensation><tt:Mode>OFF</tt:Mode></tt:BacklightCompensation>"
        "<tt:Brightness>50</tt:Brightness><tt:ColorSaturation>50</tt:ColorSaturation>"
        "<tt:Contrast>50</tt:Contrast><tt:Exposure><tt:Mode>AUTO</tt:Mode></tt:Exposure>"
        "<tt:IrCutFilter>AUTO</tt:IrCutFilter><tt:Sharpness>50</tt:Sharpness>"
        "<tt:WideDynamicRange><tt:Mode>OFF</tt:Mode></tt:WideDynamicRange>"
        "<tt:WhiteBalance><tt:Mode>AUTO</tt:Mode></tt:WhiteBalance>"
        "</timg:ImagingSettings></timg:GetImagingSettingsResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>\n";
    floor_answer = g_strdup_printf("HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml; charset=utf-8\r\n"
                                   "Content-Length: %zu\r\nConnection: keep-alive\r\n\r\n%s",
                                   sizeof body - 1, body);
    floor_answer_len = strlen(floor_answer);
}

static int serve_floor(struct soap *soap)
{
    return soap->fsend(soap, floor_answer, floor_answer_len);
}


static char *service_xaddr(const char *host, int port, const char *service)
{
    const gboolean v6 = strchr(host, ':') != NULL;
    return g_strdup_printf("http://%s%s%s:%d/onvif/%s", v6 ? "[" : "", host, v6 ? "]" : "", port, service);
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
        fprintf(stderr, "ws-imaging-onvifd: %s is not a loopback address; without --users-file the daemon "
                        "serves only this machine\n",
                d.address);
        onvifd_clear(&d);
        return ONVIFD_EXIT_CONFIG;
    }
    GError *error = NULL;
    d.auth = onvifd_auth_new(d.users_file, &error);
    if (!d.auth) {
        /* No restart cures it: one line that says what to do. */
        struct stat st;
        if (d.users_file && lstat(d.users_file, &st) != 0 && errno == ENOENT) {
            char *word = shell_word(d.users_file);
            fprintf(stderr, "ws-imaging-onvifd: %s; create the first user with: ws-imaging-onvifd-user "
                            "--users-file %s set NAME Administrator\n",
                    error->message, word);
            g_free(word);
        } else {
            fprintf(stderr, "ws-imaging-onvifd: %s\n", error->message);
        }
        g_error_free(error);
        onvifd_clear(&d);
        return ONVIFD_EXIT_CONFIG;
    }
    onvifd_platform_set_media(d.video_sources, d.multi_view_channels);
    onvifd_platform_set_focus(d.focus);

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop_signal;
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);
    signal(SIGPIPE, SIG_IGN);

    /* The template of every worker's context (soap_copy): flags, callbacks, the daemon. */
    struct soap *soap = soap_new1(SOAP_IO_KEEPALIVE | SOAP_XML_TREE | SOAP_XML_INDENT | SOAP_C_UTFSTRING);
    soap->user = &d;
    /* Seven digits: a level such as 0.3f reads 0.3, not gSOAP's round-trip 0.300000012. */
    soap->float_format = "%.7G";
    if (d.bench_floor)
        prepare_floor_answer();
    OnvifdServer *server =
        onvifd_server_new(soap, &d.server, d.address, d.port, d.bench_floor ? serve_floor : onvifd_dispatch, &error);
    if (!server) {
        if (error->code == EADDRINUSE)
            fprintf(stderr, "ws-imaging-onvifd: port %d on %s is in use; choose another with --port\n", d.port,
                    d.address);
        else
            fprintf(stderr, "ws-imaging-onvifd: %s\n", error->message);
        g_error_free(error);
        soap_free(soap);
        g_free(floor_answer);
        onvifd_clear(&d);
        return EXIT_FAILURE;
    }
    /* Held for the daemon's life, so that the library's operations share one connection
     * instead of connecting anew whenever no other request holds it; a bus daemon that goes
     * away must not take this daemon with it (the library carries on over its own). */
    GDBusConnection *bus = d.bench_floor ? NULL : g_bus_get_sync(G_BUS_TYPE_SYSTEM, NULL, NULL);
    if (bus)
        g_dbus_connection_set_exit_on_close(bus, FALSE);
    const int actual_port = onvifd_server_port(server);
    d.device_xaddr = service_xaddr(d.address, actual_port, "device_service");
    d.media_xaddr = service_xaddr(d.address, actual_port, "media_service");
    d.imaging_xaddr = service_xaddr(d.address, actual_port, "imaging_service");
    if (onvifd_discovery_start(&d)) {
        printf("ws-imaging-onvifd: serving %s\n", d.device_xaddr);
        fflush(stdout);
        notify_ready();
    } else {
        status = EXIT_FAILURE;
        stop_requested = 1;
    }

    const gboolean drained = onvifd_server_run(server, &stop_requested);
    onvifd_discovery_stop(&d);
    if (!drained) {
        /* A request is still inside a hung camera call and uses the daemon's state: leave
         * without tearing anything down. */
        fprintf(stderr, "ws-imaging-onvifd: requests still running after the grace time; exiting\n");
        fflush(stdout);
        _exit(status);
    }
    onvifd_server_free(server);
    if (bus)
        g_object_unref(bus);
    soap_free(soap);
    g_free(floor_answer);
    onvifd_clear(&d);
    return status;
}
