/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* ws-imaging-onvifd: an ONVIF device and imaging service over HTTP on a loopback address. */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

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
    {"timg", "http://www.onvif.org/ver20/imaging/wsdl", NULL, NULL},
    {"ter", "http://www.onvif.org/ver10/error", NULL, NULL},
    {NULL, NULL, NULL, NULL},
};

/* Status for command-line mistakes, kept apart from the EXIT_FAILURE that a refused address, a
   failed bind or a failed accept gives. */
enum { EXIT_USAGE = 2 };

/* How long a client may take to send a request or read its answer, in seconds. */
#define IO_TIMEOUT 10
/* How often the accept loop looks for a stop signal, in microseconds (gSOAP's negative form). */
#define ACCEPT_POLL (-200000)

/* Written by the signal handler and read by the accept loop: volatile makes the loop read it
   afresh on each pass, and sig_atomic_t makes each store whole. */
static volatile sig_atomic_t stop_requested;

/* Sets the flag and nothing more, because freeing memory or writing to stdio is not allowed in a
   signal handler; main does the cleanup once its loop sees the flag. */
static void on_stop_signal(int signo)
{
    (void)signo;
    stop_requested = 1;
}

/* main points soap->user at its own local record before it binds, and frees the context before
   that record goes out of scope. */
Onvifd *onvifd_of(struct soap *soap)
{
    return (Onvifd *)soap->user;
}

/* The zero fill carries meaning: a NULL pointer member is an absent optional element, so a handler
   sets only what it wants sent. The memory belongs to the context and goes with the soap_end()
   that follows each request, so nothing here may be kept for a later one. */
void *onvifd_new(struct soap *soap, size_t size)
{
    void *p = soap_malloc(soap, size);
    if (p)
        memset(p, 0, size);
    return p;
}

/* gSOAP sets one subcode; ONVIF's faults carry a second one below it. */
static int with_subsubcode(struct soap *soap, const char *subsubcode)
{
    /* The new code hangs below the subcode that gSOAP has just set, giving for example Sender,
       then ter:InvalidArgVal, then ter:NoSource. When a link of that chain is missing or no second
       subcode is given, the fault goes out as gSOAP built it. */
    if (subsubcode && soap->fault && soap->fault->SOAP_ENV__Code && soap->fault->SOAP_ENV__Code->SOAP_ENV__Subcode) {
        struct SOAP_ENV__Code *code = ONVIFD_NEW(soap, struct SOAP_ENV__Code);
        code->SOAP_ENV__Value = soap_strdup(soap, subsubcode);
        soap->fault->SOAP_ENV__Code->SOAP_ENV__Subcode->SOAP_ENV__Subcode = code;
    }
    if (onvifd_of(soap)->verbose)
        fprintf(stderr, "ws-imaging-onvifd: fault %s\n", subsubcode ? subsubcode : "");
    return SOAP_FAULT;
}

/* gSOAP keeps the fault's strings by pointer: the reason is copied onto the context. */
int onvifd_sender_fault(struct soap *soap, const char *subcode, const char *subsubcode, const char *reason)
{
    soap_sender_fault_subcode(soap, subcode, soap_strdup(soap, reason), NULL);
    return with_subsubcode(soap, subsubcode);
}

/* Differs from the sender variant in the top-level code alone: Receiver says that the device
   cannot do what was asked, Sender that the request itself is wrong. */
int onvifd_receiver_fault(struct soap *soap, const char *subcode, const char *subsubcode, const char *reason)
{
    soap_receiver_fault_subcode(soap, subcode, soap_strdup(soap, reason), NULL);
    return with_subsubcode(soap, subsubcode);
}

/* Tokens count from 0 and the library's video sources from 1, so token "0" gives number 1. On a 0
   return *video_source is not written and the handler has only to pass the fault on. */
int onvifd_video_source(struct soap *soap, const char *token, int *video_source)
{
    int number = 0;
    int multi_view = 0;
    if (token && ws_imaging_exists_video_source(token, &number, &multi_view)) {
        *video_source = number;
        return 1;
    }
    /* A NULL token is shown as an empty one, since printing NULL through %s is undefined. */
    char *reason = g_strdup_printf("no video source has the token \"%s\"", token ? token : "");
    if (multi_view) {
        g_free(reason);
        reason = g_strdup_printf("\"%s\" is a multi-view channel, which has no imaging settings", token);
        onvifd_receiver_fault(soap, "ter:ActionNotSupported", "ter:NoImagingForSource", reason);
    } else {
        onvifd_sender_fault(soap, "ter:InvalidArgVal", "ter:NoSource", reason);
    }
    /* The reason can go already, because the fault functions put their own copy on the context. */
    g_free(reason);
    return 0;
}

/* ---- Device service ------------------------------------------------------------ */

static struct tt__OnvifVersion *version(struct soap *soap, int major, int minor)
{
    struct tt__OnvifVersion *v = ONVIFD_NEW(soap, struct tt__OnvifVersion);
    v->Major = major;
    v->Minor = minor;
    return v;
}

static struct tds__DeviceServiceCapabilities *device_capabilities(struct soap *soap)
{
    /* Network, Security and System are required; this server claims none of their features. */
    struct tds__DeviceServiceCapabilities *c = ONVIFD_NEW(soap, struct tds__DeviceServiceCapabilities);
    c->Network = ONVIFD_NEW(soap, struct tds__NetworkCapabilities);
    c->Security = ONVIFD_NEW(soap, struct tds__SecurityCapabilities);
    c->System = ONVIFD_NEW(soap, struct tds__SystemCapabilities);
    return c;
}

/* Returns a pointer because the optional members it fills tell absent (NULL) from an explicit
   false. Any nonzero value counts as true. */
enum xsd__boolean *onvifd_boolean(struct soap *soap, int value)
{
    enum xsd__boolean *b = ONVIFD_NEW(soap, enum xsd__boolean);
    *b = value ? xsd__boolean__true_ : xsd__boolean__false_;
    return b;
}

struct timg__Capabilities *onvifd_imaging_capabilities(struct soap *soap)
{
    struct timg__Capabilities *c = ONVIFD_NEW(soap, struct timg__Capabilities);
    /* The library keeps the first answer of each probe for the life of the process, so a control
       service that appears later does not change these capabilities. */
    c->ImageStabilization = onvifd_boolean(soap, ws_imaging_image_stabilization_supported());
    c->Presets = onvifd_boolean(soap, ws_imaging_image_presets_supported());
    return c;
}

int __tds__GetServices(struct soap *soap, struct _tds__GetServices *request,
                       struct _tds__GetServicesResponse *response)
{
    const Onvifd *d = onvifd_of(soap);
    const int with_capabilities = request && request->IncludeCapability == xsd__boolean__true_;
    /* The two entries must lie side by side as one array, hence one allocation. soap_malloc() does
       not clear memory, and without the memset the Capabilities pointers would hold garbage
       whenever the client did not ask for them. */
    struct tds__Service *services = soap_malloc(soap, 2 * sizeof *services);
    memset(services, 0, 2 * sizeof *services);

    services[0].Namespace = soap_strdup(soap, "http://www.onvif.org/ver10/device/wsdl");
    /* Borrowed from the configuration, not copied: main frees the address strings only after the
       context is gone. */
    services[0].XAddr = d->device_xaddr;
    services[0].Version = version(soap, 2, 0);
    services[1].Namespace = soap_strdup(soap, "http://www.onvif.org/ver20/imaging/wsdl");
    services[1].XAddr = d->imaging_xaddr;
    /* The version of imaging.wsdl that the serializers come from. */
    services[1].Version = version(soap, 19, 6);
    if (with_capabilities) {
        services[0].Capabilities = ONVIFD_NEW(soap, struct _tds__Service_Capabilities);
        services[0].Capabilities->tds__Capabilities = device_capabilities(soap);
        services[1].Capabilities = ONVIFD_NEW(soap, struct _tds__Service_Capabilities);
        /* The holder has one member per service namespace, so the imaging entry fills the timg
           member where the device entry fills the tds one. */
        services[1].Capabilities->timg__Capabilities = onvifd_imaging_capabilities(soap);
    }
    /* Must equal the number of entries allocated above, as the serializer walks the array by this
       count. */
    response->__sizeService = 2;
    response->Service = services;
    return SOAP_OK;
}

int __tds__GetServiceCapabilities(struct soap *soap, struct _tds__GetServiceCapabilities *request,
                                  struct _tds__GetServiceCapabilitiesResponse *response)
{
    (void)request;
    /* Built by the same helper as the GetServices answer, so the two cannot disagree. */
    response->Capabilities = device_capabilities(soap);
    return SOAP_OK;
}

static struct tt__DateTime *date_time(struct soap *soap, const struct tm *tm)
{
    struct tt__DateTime *dt = ONVIFD_NEW(soap, struct tt__DateTime);
    dt->Time = ONVIFD_NEW(soap, struct tt__Time);
    dt->Time->Hour = tm->tm_hour;
    dt->Time->Minute = tm->tm_min;
    dt->Time->Second = tm->tm_sec;
    dt->Date = ONVIFD_NEW(soap, struct tt__Date);
    /* struct tm counts years from 1900 and months from 0: 124 and 2 become 2024 and 3. The day of
       the month already starts at 1. */
    dt->Date->Year = tm->tm_year + 1900;
    dt->Date->Month = tm->tm_mon + 1;
    dt->Date->Day = tm->tm_mday;
    return dt;
}

int __tds__GetSystemDateAndTime(struct soap *soap, struct _tds__GetSystemDateAndTime *request,
                                struct _tds__GetSystemDateAndTimeResponse *response)
{
    (void)request;
    /* The clock is the host's, reported in UTC: the server keeps no time zone of its own. */
    time_t now = time(NULL);
    struct tm tm;
    gmtime_r(&now, &tm);
    struct tt__SystemDateTime *sdt = ONVIFD_NEW(soap, struct tt__SystemDateTime);
    sdt->DateTimeType = tt__SetDateTimeType__Manual;
    sdt->DaylightSavings = xsd__boolean__false_;
    sdt->TimeZone = ONVIFD_NEW(soap, struct tt__TimeZone);
    /* A POSIX time zone string: the name UTC with offset 0. It is what makes the local time below
       equal to the UTC time. */
    sdt->TimeZone->TZ = soap_strdup(soap, "UTC0");
    /* Both records come from the same struct tm, so they cannot differ by a second that ticks over
       in between. */
    sdt->UTCDateTime = date_time(soap, &tm);
    sdt->LocalDateTime = date_time(soap, &tm);
    response->SystemDateAndTime = sdt;
    return SOAP_OK;
}

int __tds__GetCapabilities(struct soap *soap, struct _tds__GetCapabilities *request,
                           struct _tds__GetCapabilitiesResponse *response)
{
    const Onvifd *d = onvifd_of(soap);
    gboolean device = FALSE;
    gboolean imaging = FALSE;
    /* A missing request and an empty category list both give 0, which is answered below as if All
       had been asked for. */
    const int n = request ? request->__sizeCategory : 0;
    for (int i = 0; i < n; i++) {
        switch (request->Category[i]) {
        case tt__CapabilityCategory__All:
            device = imaging = TRUE;
            break;
        case tt__CapabilityCategory__Device:
            device = TRUE;
            break;
        case tt__CapabilityCategory__Imaging:
            imaging = TRUE;
            break;
        /* A category that is not served is passed over, not refused at once. Media together with
           Imaging gets the imaging section alone; only a list that names nothing served, such as
           Media by itself, ends in the fault. */
        default:
            break;
        }
    }
    if (n == 0)
        device = imaging = TRUE;
    if (!device && !imaging)
        return onvifd_receiver_fault(soap, "ter:ActionNotSupported", "ter:NoSuchService",
                                     "this device has only the device and the imaging service");

    /* A section that was not asked for stays NULL and is left out of the answer. */
    struct tt__Capabilities *c = ONVIFD_NEW(soap, struct tt__Capabilities);
    if (device) {
        c->Device = ONVIFD_NEW(soap, struct tt__DeviceCapabilities);
        c->Device->XAddr = d->device_xaddr;
    }
    if (imaging) {
        c->Imaging = ONVIFD_NEW(soap, struct tt__ImagingCapabilities);
        c->Imaging->XAddr = d->imaging_xaddr;
    }
    response->Capabilities = c;
    return SOAP_OK;
}

/* ---- The server ------------------------------------------------------------------ */

/* This server has no authentication: a client's WS-Security header (which ODM and
 * others send with mustUnderstand) is read past rather than refused. */
static int ignore_header(struct soap *soap, const char *tag)
{
    (void)tag;
    /* The test on soap->part keeps this leniency to the header: an unknown element in the body
       still counts as a mismatch. */
    return soap->part == SOAP_IN_HEADER ? SOAP_OK : SOAP_TAG_MISMATCH;
}

/* Whether every address @host stands for is a loopback address. */
static gboolean is_loopback(const char *host)
{
    struct addrinfo hints = {0};
    hints.ai_family = AF_UNSPEC;
    /* Asking for one socket type keeps the resolver from listing the same address once per type. */
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *found = NULL;
    /* A name that does not resolve counts as not loopback, so main refuses it. */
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

/* Reads the port back from the socket, because with PORT 0 the kernel chooses it during the bind.
   The storage type has room for either address family. */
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

/* Does not return, and main relies on that after each check. It needs the option context for the
   help text and frees it, so it can be called only while main still holds the context. */
static void usage_error(GOptionContext *context, const char *message)
{
    fprintf(stderr, "ws-imaging-onvifd: %s\n", message);
    char *help = g_option_context_get_help(context, TRUE, NULL);
    fputs(help, stderr);
    g_free(help);
    g_option_context_free(context);
    exit(EXIT_USAGE);
}

/* Ignores ASCII case, and leaves *out as it was when no word matches. */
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

int main(int argc, char **argv)
{
    Onvifd d = {0};
    /* Defaults go in before the parse, which writes through the pointers in the table only for
       options that are given. */
    d.video_sources = 1;
    char *autofocus = NULL;
    const GOptionEntry entries[] = {
        {"video-sources", 0, 0, G_OPTION_ARG_INT, &d.video_sources,
         "How many video sources the camera has (tokens \"0\" to N-1; default 1)", "N"},
        {"multi-view-channels", 0, 0, G_OPTION_ARG_INT, &d.multi_view_channels,
         "How many multi-view channels follow them (default 0)", "M"},
        {"autofocus", 0, 0, G_OPTION_ARG_STRING, &autofocus,
         "The lens: none (default: no automatic focus), auto or manual", "MODE"},
        {"verbose", 'v', 0, G_OPTION_ARG_NONE, &d.verbose, "Print the faults sent and the requests that failed on stderr", NULL},
        {NULL, 0, 0, G_OPTION_ARG_NONE, NULL, NULL, NULL},
    };
    GOptionContext *context = g_option_context_new("ADDRESS PORT");
    g_option_context_set_summary(context,
                                 "Serves the ONVIF device and imaging services of the camera on the D-Bus\n"
                                 "system bus ($DBUS_SYSTEM_BUS_ADDRESS when set) over HTTP, SOAP 1.2, at\n"
                                 "http://ADDRESS:PORT/onvif/device_service, until SIGTERM or SIGINT.\n"
                                 "ADDRESS must be a loopback address: the server has no authentication.\n"
                                 "PORT 0 picks a free port. Once it listens, one line\n"
                                 "\"ws-imaging-onvifd: serving URL\" goes to stdout.");
    g_option_context_add_main_entries(context, entries, NULL);
    GError *error = NULL;
    if (!g_option_context_parse(context, &argc, &argv, &error)) {
        /* The text is copied so that the GError can be freed first, as usage_error() ends the
           process. */
        char *message = g_strdup(error->message);
        g_error_free(error);
        usage_error(context, message);
    }
    /* The parse has taken the options out of argv, leaving the program name, ADDRESS and PORT. */
    if (argc != 3)
        usage_error(context, "needs an ADDRESS and a PORT");
    OnvifdFocus focus = ONVIFD_FOCUS_NONE;
    if (autofocus && !parse_focus(autofocus, &focus))
        usage_error(context, "--autofocus takes none, auto or manual");
    if (d.video_sources < 0 || d.multi_view_channels < 0)
        usage_error(context, "the counts of video sources and multi-view channels cannot be negative");
    const char *host = argv[1];
    char *end = NULL;
    long port = strtol(argv[2], &end, 10);
    /* The empty string needs its own test, because strtol() then stops at the terminator and *end
       looks fine. "80x" fails on *end, and a number too large for long is clamped and fails the
       upper bound. */
    if (!*argv[2] || *end || port < 0 || port > 65535)
        usage_error(context, "PORT is a number from 0 to 65535");
    /* No usage_error() may follow this line. The host stays valid, since it points into argv and
       not into the context. */
    g_option_context_free(context);
    g_free(autofocus);
    if (!is_loopback(host)) {
        fprintf(stderr, "ws-imaging-onvifd: %s is not a loopback address; this server has no authentication "
                        "and serves only this machine\n",
                host);
        return EXIT_FAILURE;
    }
    onvifd_platform_set_media(d.video_sources, d.multi_view_channels);
    onvifd_platform_set_focus(focus);

    struct sigaction sa;
    /* Zero flags leave SA_RESTART off, so a stop signal interrupts a waiting call instead of
       having it resumed. */
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop_signal;
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);
    /* A client that hangs up early then makes the write fail with an error, where the default
       action would end the server. */
    signal(SIGPIPE, SIG_IGN);

    /* SOAP_XML_TREE writes plain nested elements without id and ref links, and SOAP_C_UTFSTRING
       makes the char strings UTF-8 in both directions. */
    struct soap *soap = soap_new1(SOAP_XML_TREE | SOAP_XML_INDENT | SOAP_C_UTFSTRING);
    soap->user = &d;
    /* Allows a restart on the same port while old connections still linger in TIME_WAIT. */
    soap->bind_flags = SO_REUSEADDR;
    /* The finite wait also covers a signal that lands between the loop's test and the accept: it
       is noticed within 0.2 s. */
    soap->accept_timeout = ACCEPT_POLL;
    soap->recv_timeout = IO_TIMEOUT;
    soap->send_timeout = IO_TIMEOUT;
    soap->fignore = ignore_header;
    /* Seven digits: a level such as 0.3f reads 0.3, not gSOAP's round-trip 0.300000012. */
    soap->float_format = "%.7G";
    /* The address strings are not built yet, so on failure only the context has to be released. */
    if (!soap_valid_socket(soap_bind(soap, host, (int)port, 8))) {
        soap_print_fault(soap, stderr);
        soap_free(soap);
        return EXIT_FAILURE;
    }
    const int actual_port = bound_port(soap->master);
    const char *open = strchr(host, ':') ? "[" : "";
    const char *close = strchr(host, ':') ? "]" : "";
    d.device_xaddr = g_strdup_printf("http://%s%s%s:%d/onvif/device_service", open, host, close, actual_port);
    d.imaging_xaddr = g_strdup_printf("http://%s%s%s:%d/onvif/imaging_service", open, host, close, actual_port);
    printf("ws-imaging-onvifd: serving %s\n", d.device_xaddr);
    /* Output to a pipe is buffered in full, so without the flush a parent process waiting for this
       line would not see it. The socket is listening by now, and a client may connect as soon as
       it reads the URL. */
    fflush(stdout);

    int status = EXIT_SUCCESS;
    while (!stop_requested) {
        if (!soap_valid_socket(soap_accept(soap))) {
            /* gSOAP leaves errnum at 0 on a time-out. Going back to the loop's test lets a stop
               signal end the server with success; any other accept error ends it with failure. */
            if (soap->errnum == 0 || stop_requested)
                continue; /* the poll timed out, or a signal came */
            soap_print_fault(soap, stderr);
            status = EXIT_FAILURE;
            break;
        }
        /* Requests are served one after another on this thread. A failed one costs only its own
           connection, and the loop goes on. */
        if (soap_serve(soap) != SOAP_OK && d.verbose)
            soap_print_fault(soap, stderr);
        /* Releases whatever the request put on the context, in the order gSOAP asks for: managed
           objects first, then plain data. Skipping it would let memory grow with every request. */
        soap_destroy(soap);
        soap_end(soap);
    }
    soap_destroy(soap);
    soap_end(soap);
    soap_free(soap);
    /* Freed last, because answers built on the context borrow these strings. */
    g_free(d.device_xaddr);
    g_free(d.imaging_xaddr);
    return status;
}
