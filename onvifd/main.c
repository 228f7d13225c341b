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
#include <time.h>

#include "discovery.h"
#include "onvifd.h"

/* The prefixes of every namespace the serializers write, and ter for the faults. */
SOAP_NMAC struct Namespace namespaces[] = {
    {"SOAP-ENV", "http://www.w3.org/2003/05/soap-envelope", "http://schemas.xmlsoap.org/soap/envelope/", NULL},
    {"SOAP-ENC", "http://www.w3.org/2003/05/soap-encoding", "http://schemas.xmlsoap.org/soap/encoding/", NULL},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance", NULL},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", NULL},
    {"wsnt", "http://docs.oasis-open.org/wsn/b-2", NULL, NULL},
    {"xop", "http://www.w3.org/2004/08/xop/include", NULL, NULL},
    {"tt", "http://www.onvif.org/ver10/schema", NULL, NULL},
    {"tds", "http://www.onvif.org/ver10/device/wsdl", NULL, NULL},
    {"trt", "http://www.onvif.org/ver10/media/wsdl", NULL, NULL},
    {"timg", "http://www.onvif.org/ver20/imaging/wsdl", NULL, NULL},
    {"ter", "http://www.onvif.org/ver10/error", NULL, NULL},
    {NULL, NULL, NULL, NULL},
};

/* How long a client may take to send a request or read its answer, in seconds. */
#define IO_TIMEOUT 10
/* How often the accept loop looks for a stop signal, in microseconds (gSOAP's negative form). */
#define ACCEPT_POLL (-200000)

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

/* This server has no authentication: a client's WS-Security header (which ODM and
 * others send with mustUnderstand) is read past rather than refused. */
static int ignore_header(struct soap *soap, const char *tag)
{
    (void)tag;
    return soap->part == SOAP_IN_HEADER ? SOAP_OK : SOAP_TAG_MISMATCH;
}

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

static int bound_port(SOAP_SOCKET socket)
{
    struct sockaddr_storage addr;
    socklen_t len = sizeof addr;
    if (getsockname(socket, (struct sockaddr *)&addr, &len) != 0)
        return -1;
    if (addr.ss_family == AF_INET6)
        return ntohs(((struct sockaddr_in6 *)&addr)->sin6_port);
    return ntohs(((struct sockaddr_in *)&addr)->sin_port);
}


/* One request: gSOAP's dispatcher, except that a body element that names no operation
 * gets ONVIF's fault for an unknown action rather than gSOAP's own. */
static int serve_one(struct soap *soap)
{
    soap->keep_alive = 0;
    if (soap_begin_serve(soap))
        return soap->error >= SOAP_STOP ? SOAP_OK : soap->error;
    if (soap_serve_request(soap) && soap->error && soap->error < SOAP_STOP) {
        if (soap->error == SOAP_NO_METHOD) {
            char element[sizeof soap->tag];
            g_strlcpy(element, soap->tag, sizeof element);
            onvifd_unknown_action(soap, element);
        }
        return soap_send_fault(soap);
    }
    return SOAP_OK;
}

static char *service_xaddr(const char *host, int port, const char *service)
{
    const gboolean v6 = strchr(host, ':') != NULL;
    return g_strdup_printf("http://%s%s%s:%d/onvif/%s", v6 ? "[" : "", host, v6 ? "]" : "", port, service);
}

int main(int argc, char **argv)
{
    Onvifd d;
    memset(&d, 0, sizeof d);
    int status = onvifd_configure(&d, &argc, &argv);
    if (status != 0) {
        onvifd_clear(&d);
        return status;
    }
    if (!d.allow_address_without_auth && !is_loopback(d.address)) {
        fprintf(stderr, "ws-imaging-onvifd: %s is not a loopback address; this daemon has no authentication "
                        "and serves only this machine\n",
                d.address);
        onvifd_clear(&d);
        return EXIT_FAILURE;
    }
    onvifd_platform_set_media(d.video_sources, d.multi_view_channels);
    onvifd_platform_set_focus(d.focus);

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop_signal;
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);
    signal(SIGPIPE, SIG_IGN);

    struct soap *soap = soap_new1(SOAP_XML_TREE | SOAP_XML_INDENT | SOAP_C_UTFSTRING);
    soap->user = &d;
    soap->bind_flags = SO_REUSEADDR;
    soap->accept_timeout = ACCEPT_POLL;
    soap->recv_timeout = IO_TIMEOUT;
    soap->send_timeout = IO_TIMEOUT;
    soap->fignore = ignore_header;
    /* Seven digits: a level such as 0.3f reads 0.3, not gSOAP's round-trip 0.300000012. */
    soap->float_format = "%.7G";
    if (!soap_valid_socket(soap_bind(soap, d.address, d.port, 8))) {
        if (soap->errnum == EADDRINUSE)
            fprintf(stderr, "ws-imaging-onvifd: port %d on %s is in use; choose another with --port\n", d.port,
                    d.address);
        else
            fprintf(stderr, "ws-imaging-onvifd: cannot listen on %s port %d: %s\n", d.address, d.port,
                    g_strerror(soap->errnum));
        /* The failed bind left its fault on the context. */
        soap_destroy(soap);
        soap_end(soap);
        soap_free(soap);
        onvifd_clear(&d);
        return EXIT_FAILURE;
    }
    const int actual_port = bound_port(soap->master);
    d.device_xaddr = service_xaddr(d.address, actual_port, "device_service");
    d.media_xaddr = service_xaddr(d.address, actual_port, "media_service");
    d.imaging_xaddr = service_xaddr(d.address, actual_port, "imaging_service");
    if (onvifd_discovery_start(&d)) {
        printf("ws-imaging-onvifd: serving %s\n", d.device_xaddr);
        fflush(stdout);
    } else {
        status = EXIT_FAILURE;
        stop_requested = 1;
    }

    while (!stop_requested) {
        if (!soap_valid_socket(soap_accept(soap))) {
            if (soap->errnum == 0 || stop_requested)
                continue; /* the poll timed out, or a signal came */
            soap_print_fault(soap, stderr);
            status = EXIT_FAILURE;
            break;
        }
        if (serve_one(soap) != SOAP_OK && d.verbose)
            soap_print_fault(soap, stderr);
        soap_destroy(soap);
        soap_end(soap);
    }
    onvifd_discovery_stop(&d);
    soap_destroy(soap);
    soap_end(soap);
    soap_free(soap);
    onvifd_clear(&d);
    return status;
}
