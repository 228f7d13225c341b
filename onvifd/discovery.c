/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* ws-imaging-onvifd's WS-Discovery (2005/04) target service on gSOAP's wsdd plugin. */
#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

#include "discovery.h"
#include "wsddapi.h"

#define DISCOVERY_PORT 3702
#define DISCOVERY_GROUP "239.255.255.250"
#define DISCOVERY_ENDPOINT "soap.udp://" DISCOVERY_GROUP ":3702"
#define TYPES "tds:Device dn:NetworkVideoTransmitter"
#define MATCH_RFC3986 "http://schemas.xmlsoap.org/ws/2005/04/discovery/rfc3986"
#define MATCH_STRCMP0 "http://schemas.xmlsoap.org/ws/2005/04/discovery/strcmp0"
#define METADATA_VERSION 1
/* How often the listener looks for a stop, in microseconds (gSOAP's negative form). */
#define LISTEN_POLL (-200000)
#define STATE_GROUP "discovery"

/* The envelope of every discovery message: SOAP 1.2, WS-Addressing 2004/08, WS-Discovery
 * 2005/04, and the namespaces of the two types that the device announces. */
static struct Namespace discovery_namespaces[] = {
    {"SOAP-ENV", "http://www.w3.org/2003/05/soap-envelope",
     "http://schemas.xmlsoap.org/soap/envelope/", NULL},
    {"SOAP-ENC", "http://www.w3.org/2003/05/soap-encoding",
     "http://schemas.xmlsoap.org/soap/encoding/", NULL},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance",
     NULL},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", NULL},
    {"wsa", "http://schemas.xmlsoap.org/ws/2004/08/addressing", NULL, NULL},
    {"wsdd", "http://schemas.xmlsoap.org/ws/2005/04/discovery", NULL, NULL},
    {"tds", "http://www.onvif.org/ver10/device/wsdl", NULL, NULL},
    {"dn", "http://www.onvif.org/ver10/network/wsdl", NULL, NULL},
    {NULL, NULL, NULL, NULL},
};

struct OnvifdDiscovery {
    struct soap *listener; /* UDP 3702: probes and resolves in, matches out */
    struct soap *sender;   /* Hello and Bye, from the HTTP threads too; under lock */
    GMutex lock;
    GThread *thread;
    gint stopping;
    gint discoverable;
    char *state_path;
    char *endpoint_reference; /* urn:uuid:... */
    char *scopes;             /* space-separated */
    char *xaddrs;             /* space-separated */
    struct in_addr address;   /* the served address */
    unsigned int ifindex;     /* its interface */
    /* Of the datagram being served (listener thread only). */
    gboolean unicast;
};
typedef struct OnvifdDiscovery Discovery;

char **onvifd_scope_uris(const Onvifd *d)
{
    GPtrArray *uris = g_ptr_array_new();
    const struct {
        const char *kind;
        const char *value;
    } fixed[] = {
        {"hardware", d->info.model}, {"name", d->info.name}, {"location", d->info.location}};
    for (char **p = d->profiles; p && *p; p++) {
        char *escaped = g_uri_escape_string(*p, NULL, FALSE);
        g_ptr_array_add(uris, g_strdup_printf("onvif://www.onvif.org/Profile/%s", escaped));
        g_free(escaped);
    }
    for (size_t i = 0; i < G_N_ELEMENTS(fixed); i++) {
        if (!fixed[i].value || !*fixed[i].value)
            continue;
        char *escaped = g_uri_escape_string(fixed[i].value, NULL, FALSE);
        g_ptr_array_add(uris,
                        g_strdup_printf("onvif://www.onvif.org/%s/%s", fixed[i].kind, escaped));
        g_free(escaped);
    }
    g_ptr_array_add(uris, NULL);
    return (char **)g_ptr_array_free(uris, FALSE);
}

/* ---- Matching ---------------------------------------------------------------------- */

/* RFC 3986 matching as WS-Discovery defines it: scheme and authority equal ignoring case,
 * and the probe's path segments a segment-wise prefix of the device's. */
static gboolean rfc3986_match(const char *probe, const char *device)
{
    const char *ps = strstr(probe, "://");
    const char *ds = strstr(device, "://");
    if (!ps || !ds)
        return strcmp(probe, device) == 0;
    if (ps - probe != ds - device || g_ascii_strncasecmp(probe, device, (size_t)(ps - probe)) != 0)
        return FALSE;
    ps += 3;
    ds += 3;
    const char *pe = strchr(ps, '/');
    const char *de = strchr(ds, '/');
    size_t pa = pe ? (size_t)(pe - ps) : strlen(ps);
    size_t da = de ? (size_t)(de - ds) : strlen(ds);
    if (pa != da || g_ascii_strncasecmp(ps, ds, pa) != 0)
        return FALSE;
    char **psegs = g_strsplit(pe ? pe + 1 : "", "/", -1);
    char **dsegs = g_strsplit(de ? de + 1 : "", "/", -1);
    /* A trailing slash (an empty last segment) adds nothing. */
    guint pn = g_strv_length(psegs), dn = g_strv_length(dsegs);
    while (pn > 0 && !*psegs[pn - 1])
        pn--;
    while (dn > 0 && !*dsegs[dn - 1])
        dn--;
    gboolean match = pn <= dn;
    for (guint i = 0; match && i < pn; i++)
        match = strcmp(psegs[i], dsegs[i]) == 0 && strcmp(psegs[i], ".") != 0 &&
                strcmp(psegs[i], "..") != 0;
    g_strfreev(psegs);
    g_strfreev(dsegs);
    return match;
}

/* Whether every scope of @probe matches one of the device's (both space-separated). */
static gboolean scopes_match(const char *probe, const char *device, gboolean rfc3986)
{
    char **wanted = g_strsplit_set(probe ? probe : "", " \t\r\n", -1);
    char **have = g_strsplit(device, " ", -1);
    gboolean all = TRUE;
    for (char **w = wanted; all && *w; w++) {
        if (!**w)
            continue;
        gboolean one = FALSE;
        for (char **h = have; !one && *h; h++)
            one = rfc3986 ? rfc3986_match(*w, *h) : strcmp(*w, *h) == 0;
        all = one;
    }
    g_strfreev(wanted);
    g_strfreev(have);
    return all;
}

/* Whether the device is of every type that @types names. gSOAP has already rewritten each
 * QName's prefix to the one our namespace table gives its namespace. */
static gboolean types_match(const char *types)
{
    char **wanted = g_strsplit_set(types ? types : "", " \t\r\n", -1);
    gboolean all = TRUE;
    for (char **w = wanted; all && *w; w++)
        all =
            !**w || strcmp(*w, "tds:Device") == 0 || strcmp(*w, "dn:NetworkVideoTransmitter") == 0;
    g_strfreev(wanted);
    return all;
}

/* An answer to the group waits a random time up to WS-Discovery's APP_MAX_DELAY (500 ms),
 * so that many devices do not answer at once; an answer to one client goes at once. */
static void answer_delay(const Discovery *d)
{
    if (!d->unicast)
        g_usleep((gulong)g_random_int_range(0, SOAP_WSDD_APP_MAX_DELAY * 1000));
}

/* ---- The wsdd plugin's events -------------------------------------------------------- */

/* The discovery service of a message that came in on its UDP socket; NULL for one that came
 * over HTTP (whose context's user is the daemon's configuration): HTTP serves no probes. */
static Discovery *listener_of(struct soap *soap)
{
    return (soap->imode & SOAP_IO_UDP) ? soap->user : NULL;
}

/* Other services' announcements and matches are not this device's business. */
void wsdd_event_Hello(struct soap *soap, unsigned int InstanceId, const char *SequenceId,
                      unsigned int MessageNumber, const char *MessageID, const char *RelatesTo,
                      const char *EndpointReference, const char *Types, const char *Scopes,
                      const char *MatchBy, const char *XAddrs, unsigned int MetadataVersion)
{
    (void)soap, (void)InstanceId, (void)SequenceId, (void)MessageNumber, (void)MessageID,
        (void)RelatesTo;
    (void)EndpointReference, (void)Types, (void)Scopes, (void)MatchBy, (void)XAddrs,
        (void)MetadataVersion;
}

void wsdd_event_Bye(struct soap *soap, unsigned int InstanceId, const char *SequenceId,
                    unsigned int MessageNumber, const char *MessageID, const char *RelatesTo,
                    const char *EndpointReference, const char *Types, const char *Scopes,
                    const char *MatchBy, const char *XAddrs, unsigned int *MetadataVersion)
{
    (void)soap, (void)InstanceId, (void)SequenceId, (void)MessageNumber, (void)MessageID,
        (void)RelatesTo;
    (void)EndpointReference, (void)Types, (void)Scopes, (void)MatchBy, (void)XAddrs,
        (void)MetadataVersion;
}

void wsdd_event_ProbeMatches(struct soap *soap, unsigned int InstanceId, const char *SequenceId,
                             unsigned int MessageNumber, const char *MessageID,
                             const char *RelatesTo, struct wsdd__ProbeMatchesType *matches)
{
    (void)soap, (void)InstanceId, (void)SequenceId, (void)MessageNumber, (void)MessageID,
        (void)RelatesTo;
    (void)matches;
}

void wsdd_event_ResolveMatches(struct soap *soap, unsigned int InstanceId, const char *SequenceId,
                               unsigned int MessageNumber, const char *MessageID,
                               const char *RelatesTo, struct wsdd__ResolveMatchType *match)
{
    (void)soap, (void)InstanceId, (void)SequenceId, (void)MessageNumber, (void)MessageID,
        (void)RelatesTo;
    (void)match;
}

/* WS-Addressing's fault message, as a request body: not an action of this device. On the
 * discovery socket it is a client's answer to nothing we asked, and is dropped. */
int SOAP_ENV__Fault(struct soap *soap, char *faultcode, char *faultstring, char *faultactor,
                    struct SOAP_ENV__Detail *detail, struct SOAP_ENV__Code *code,
                    struct SOAP_ENV__Reason *reason, char *node, char *role,
                    struct SOAP_ENV__Detail *detail12)
{
    (void)faultcode, (void)faultstring, (void)faultactor, (void)detail, (void)code, (void)reason,
        (void)node;
    (void)role, (void)detail12;
    if (listener_of(soap))
        return SOAP_OK;
    return onvifd_unknown_action(soap, "SOAP-ENV:Fault");
}

soap_wsdd_mode wsdd_event_Probe(struct soap *soap, const char *MessageID, const char *ReplyTo,
                                const char *Types, const char *Scopes, const char *MatchBy,
                                struct wsdd__ProbeMatchesType *matches)
{
    (void)MessageID, (void)ReplyTo;
    Discovery *d = listener_of(soap);
    if (!d || !g_atomic_int_get(&d->discoverable))
        return SOAP_WSDD_ADHOC;
    gboolean rfc3986 = TRUE;
    if (MatchBy && *MatchBy && strcmp(MatchBy, MATCH_RFC3986) != 0) {
        if (strcmp(MatchBy, MATCH_STRCMP0) != 0) {
            /* A rule we do not know: a fault to the one who asked directly, silence to the group. */
            if (d->unicast) {
                soap_wsa_sender_fault_subcode(soap, "wsdd:MatchingRuleNotSupported",
                                              "the matching rule is not supported", NULL);
                soap_send_fault(soap);
            }
            return SOAP_WSDD_ADHOC;
        }
        rfc3986 = FALSE;
    }
    if (!types_match(Types) || !scopes_match(Scopes, d->scopes, rfc3986))
        return SOAP_WSDD_ADHOC;
    answer_delay(d);
    soap_wsdd_init_ProbeMatches(soap, matches);
    soap_wsdd_add_ProbeMatch(soap, matches, d->endpoint_reference, TYPES, d->scopes, MATCH_RFC3986,
                             d->xaddrs, METADATA_VERSION);
    return SOAP_WSDD_MANAGED;
}

soap_wsdd_mode wsdd_event_Resolve(struct soap *soap, const char *MessageID, const char *ReplyTo,
                                  const char *EndpointReference,
                                  struct wsdd__ResolveMatchType *match)
{
    (void)MessageID, (void)ReplyTo;
    Discovery *d = listener_of(soap);
    if (!d || !g_atomic_int_get(&d->discoverable) || !EndpointReference ||
        strcmp(EndpointReference, d->endpoint_reference) != 0)
        return SOAP_WSDD_ADHOC;
    answer_delay(d);
    match->wsa__EndpointReference.Address = soap_strdup(soap, d->endpoint_reference);
    match->Types = soap_strdup(soap, TYPES);
    match->Scopes = ONVIFD_NEW(soap, struct wsdd__ScopesType);
    match->Scopes->__item = soap_strdup(soap, d->scopes);
    match->XAddrs = soap_strdup(soap, d->xaddrs);
    match->MetadataVersion = METADATA_VERSION;
    return SOAP_WSDD_MANAGED;
}

/* ---- The socket ---------------------------------------------------------------------- */

/* gSOAP's UDP receive, with the interface each datagram came in on: one from any interface
 * but the served one is dropped unread (an empty read), so the device is not found there. */
static size_t receive_on_interface(struct soap *soap, char *buf, size_t len)
{
    Discovery *d = soap->user;
    char control[CMSG_SPACE(sizeof(struct in_pktinfo))];
    struct iovec iov = {.iov_base = buf, .iov_len = len};
    struct msghdr msg = {0};
    msg.msg_name = &soap->peer.storage;
    msg.msg_namelen = sizeof soap->peer.storage;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    /* The wait that gSOAP's own receive would make, so that the listener sees a stop. */
    struct pollfd ready = {.fd = soap->socket, .events = POLLIN};
    if (poll(&ready, 1, LISTEN_POLL / -1000) <= 0) {
        soap->errnum = 0;
        return 0;
    }
    ssize_t n;
    do
        n = recvmsg(soap->socket, &msg, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        soap->errnum = errno;
        return 0;
    }
    soap->peerlen = msg.msg_namelen;
    gboolean here = FALSE;
    for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            struct in_pktinfo info;
            memcpy(&info, CMSG_DATA(c), sizeof info);
            here = info.ipi_ifindex == (int)d->ifindex;
            d->unicast = !IN_MULTICAST(ntohl(info.ipi_addr.s_addr));
        }
    }
    if (!here) {
        soap->errnum = 0;
        return 0;
    }
    return (size_t)n;
}

static unsigned int interface_of(struct in_addr address)
{
    struct ifaddrs *all = NULL;
    if (getifaddrs(&all) != 0)
        return 0;
    unsigned int index = 0;
    for (const struct ifaddrs *a = all; a && !index; a = a->ifa_next) {
        if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET &&
            ((const struct sockaddr_in *)a->ifa_addr)->sin_addr.s_addr == address.s_addr)
            index = if_nametoindex(a->ifa_name);
    }
    freeifaddrs(all);
    return index;
}

static struct soap *new_context(Discovery *d)
{
    struct soap *soap = soap_new1(SOAP_IO_UDP | SOAP_XML_IGNORENS);
    soap->user = d;
    soap_set_namespaces(soap, discovery_namespaces);
    soap_register_plugin(soap, soap_wsa);
    /* Multicast leaves by the served interface only, and goes no further than its link. */
    soap->ipv4_multicast_if = (char *)&d->address;
    soap->ipv4_multicast_ttl = 1;
    soap->send_timeout = 2;
    soap->recv_timeout = 2;
    return soap;
}

static gboolean open_listener(Discovery *d)
{
    struct soap *soap = d->listener;
    soap->bind_flags = SO_REUSEADDR;
    if (!soap_valid_socket(soap_bind(soap, NULL, DISCOVERY_PORT, 16))) {
        fprintf(stderr, "ws-imaging-onvifd: discovery cannot listen on UDP port %d: %s\n",
                DISCOVERY_PORT, g_strerror(soap->errnum));
        return FALSE;
    }
    const int on = 1, off = 0;
    struct ip_mreqn join = {0};
    join.imr_multiaddr.s_addr = inet_addr(DISCOVERY_GROUP);
    join.imr_address = d->address;
    join.imr_ifindex = (int)d->ifindex;
    /* Joined on the served interface alone; IP_MULTICAST_ALL off keeps other sockets' groups
     * on other interfaces out. */
    if (setsockopt(soap->master, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0 ||
        setsockopt(soap->master, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off) != 0 ||
        setsockopt(soap->master, IPPROTO_IP, IP_MULTICAST_IF, &d->address, sizeof d->address) !=
            0 ||
        setsockopt(soap->master, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0) {
        fprintf(stderr, "ws-imaging-onvifd: discovery cannot join %s on %s: %s\n", DISCOVERY_GROUP,
                inet_ntoa(d->address), g_strerror(errno));
        return FALSE;
    }
    soap->frecv = receive_on_interface;
    return TRUE;
}

static gpointer listen_loop(gpointer data)
{
    Discovery *d = data;
    struct soap *soap = d->listener;
    soap->accept_timeout = LISTEN_POLL;
    while (!g_atomic_int_get(&d->stopping)) {
        if (!soap_valid_socket(soap_accept(soap)) || soap_begin_serve(soap)) {
            soap_destroy(soap);
            soap_end(soap);
            continue; /* a poll that timed out, a datagram from elsewhere, or one that did not parse */
        }
        /* Read with IGNORENS, a header's Action of any namespace fills the first member of that
         * name, the event service's WS-Addressing 1.0 one: WS-Discovery's 2004/08 member gets it
         * back. */
        struct SOAP_ENV__Header *h = soap->header;
        if (h && !h->wsa__Action && h->wsa5__Action) {
            h->wsa__Action = h->wsa5__Action;
            h->wsa5__Action = NULL;
        }
        /* A message that is not understood gets a fault only when it was sent to us alone. */
        if (soap_wsdd_serve_request(soap) && soap->error != SOAP_STOP && d->unicast)
            soap_send_fault(soap);
        soap_destroy(soap);
        soap_end(soap);
    }
    return NULL;
}

/* Hello or Bye to the group, from the sending context. */
static void announce(Discovery *d, gboolean hello)
{
    g_mutex_lock(&d->lock);
    struct soap *soap = d->sender;
    /* GLib's random UUID: gSOAP's own mixes in uninitialised memory. */
    g_autofree char *uuid = g_uuid_string_random();
    g_autofree char *id = g_strconcat("urn:uuid:", uuid, NULL);
    int failed =
        hello ? soap_wsdd_Hello(soap, SOAP_WSDD_ADHOC, DISCOVERY_ENDPOINT, id, NULL,
                                d->endpoint_reference, TYPES, d->scopes, NULL, d->xaddrs,
                                METADATA_VERSION)
              : soap_wsdd_Bye(soap, SOAP_WSDD_ADHOC, DISCOVERY_ENDPOINT, id, d->endpoint_reference,
                              TYPES, d->scopes, NULL, d->xaddrs, METADATA_VERSION);
    if (failed)
        fprintf(stderr, "ws-imaging-onvifd: discovery could not send %s: %s\n",
                hello ? "Hello" : "Bye", soap->errnum ? g_strerror(soap->errnum) : "a SOAP error");
    soap_destroy(soap);
    soap_end(soap);
    g_mutex_unlock(&d->lock);
}

/* ---- The state file ------------------------------------------------------------------ */

static gboolean save_state(Discovery *d, gboolean discoverable, GError **error)
{
    g_autoptr(GKeyFile) file = g_key_file_new();
    g_key_file_set_string(file, STATE_GROUP, "EndpointReference", d->endpoint_reference);
    g_key_file_set_boolean(file, STATE_GROUP, "Discoverable", discoverable);
    gsize len = 0;
    g_autofree char *text = g_key_file_to_data(file, &len, NULL);
    /* A temporary file renamed over the old one: a crash leaves the old state or the new. */
    return g_file_set_contents_full(d->state_path, text, (gssize)len,
                                    G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_DURABLE,
                                    0644, error);
}

/* The state file's endpoint reference when it holds a good one (a new string), or NULL. */
static char *stored_endpoint_reference(GKeyFile *file)
{
    char *epr = g_key_file_get_string(file, STATE_GROUP, "EndpointReference", NULL);
    if (epr)
        g_strstrip(epr);
    if (epr && g_str_has_prefix(epr, "urn:uuid:") &&
        g_uuid_string_is_valid(epr + strlen("urn:uuid:")))
        return epr;
    g_free(epr);
    return NULL;
}

/* Reads the endpoint reference and the mode, or makes the reference once. */
static gboolean load_state(Discovery *d)
{
    g_autoptr(GError) error = NULL;
    g_autoptr(GKeyFile) file = g_key_file_new();
    gboolean ok = TRUE;
    if (g_key_file_load_from_file(file, d->state_path, G_KEY_FILE_NONE, &error)) {
        char *epr = stored_endpoint_reference(file);
        if (!epr) {
            fprintf(stderr, "ws-imaging-onvifd: %s holds no EndpointReference=urn:uuid:UUID\n",
                    d->state_path);
            ok = FALSE;
        }
        d->endpoint_reference = epr;
        g_autoptr(GError) mode_error = NULL;
        gboolean discoverable =
            g_key_file_get_boolean(file, STATE_GROUP, "Discoverable", &mode_error);
        d->discoverable = mode_error ? TRUE : discoverable;
    } else if (g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
        g_clear_error(&error);
        g_autofree char *uuid = g_uuid_string_random();
        d->endpoint_reference = g_strconcat("urn:uuid:", uuid, NULL);
        d->discoverable = TRUE;
        if (!save_state(d, TRUE, &error)) {
            fprintf(stderr, "ws-imaging-onvifd: cannot keep the discovery state: %s\n",
                    error->message);
            ok = FALSE;
        }
    } else {
        fprintf(stderr, "ws-imaging-onvifd: cannot read the discovery state: %s\n", error->message);
        ok = FALSE;
    }
    return ok;
}

/* ---- Start and stop ------------------------------------------------------------------ */

static void discovery_free(Discovery *d)
{
    if (d->listener) {
        soap_destroy(d->listener);
        soap_end(d->listener);
        soap_free(d->listener);
    }
    if (d->sender)
        soap_free(d->sender);
    g_mutex_clear(&d->lock);
    g_free(d->state_path);
    g_free(d->endpoint_reference);
    g_free(d->scopes);
    g_free(d->xaddrs);
    g_free(d);
}

gboolean onvifd_discovery_start(Onvifd *o)
{
    if (!o->discovery)
        return TRUE;
    Discovery *d = g_new0(Discovery, 1);
    g_mutex_init(&d->lock);
    d->state_path = g_strdup(o->discovery_state);
    char **scopes = onvifd_scope_uris(o);
    d->scopes = g_strjoinv(" ", scopes);
    g_strfreev(scopes);
    /* One served address, so one device service address. */
    d->xaddrs = g_strdup(o->device_xaddr);
    if (inet_pton(AF_INET, o->address, &d->address) != 1 ||
        d->address.s_addr == htonl(INADDR_ANY)) {
        fprintf(stderr,
                "ws-imaging-onvifd: discovery needs the daemon to serve one IPv4 address, not %s\n",
                o->address);
        discovery_free(d);
        return FALSE;
    }
    d->ifindex = interface_of(d->address);
    if (!d->ifindex) {
        fprintf(stderr, "ws-imaging-onvifd: discovery finds no interface holding %s\n", o->address);
        discovery_free(d);
        return FALSE;
    }
    if (!load_state(d)) {
        discovery_free(d);
        return FALSE;
    }
    d->listener = new_context(d);
    d->sender = new_context(d);
    if (!open_listener(d)) {
        discovery_free(d);
        return FALSE;
    }
    /* Each start is a new instance of the same endpoint. */
    soap_wsdd_set_InstanceId((unsigned int)time(NULL));
    d->thread = g_thread_new("discovery", listen_loop, d);
    o->discovery_service = d;
    if (g_atomic_int_get(&d->discoverable))
        announce(d, TRUE);
    return TRUE;
}

void onvifd_discovery_stop(Onvifd *o)
{
    Discovery *d = o->discovery_service;
    if (!d)
        return;
    o->discovery_service = NULL;
    g_atomic_int_set(&d->stopping, 1);
    g_thread_join(d->thread);
    if (g_atomic_int_get(&d->discoverable))
        announce(d, FALSE);
    discovery_free(d);
}

gboolean onvifd_discovery_discoverable(OnvifdDiscovery *d)
{
    return d && g_atomic_int_get(&d->discoverable);
}

gboolean onvifd_discovery_set_discoverable(OnvifdDiscovery *d, gboolean discoverable)
{
    if (!d)
        return FALSE;
    g_mutex_lock(&d->lock);
    GError *error = NULL;
    gboolean was = g_atomic_int_get(&d->discoverable);
    gboolean ok = save_state(d, discoverable, &error);
    if (ok)
        g_atomic_int_set(&d->discoverable, discoverable);
    else
        fprintf(stderr, "ws-imaging-onvifd: cannot keep the discovery mode: %s\n", error->message);
    g_clear_error(&error);
    g_mutex_unlock(&d->lock);
    /* Leaving says Bye; coming back says Hello. */
    if (ok && was != discoverable)
        announce(d, discoverable);
    return ok;
}

char *onvifd_discovery_endpoint_reference(const Onvifd *o)
{
    /* Set once at start and freed only after the last request: no lock needed. */
    if (o->discovery_service)
        return g_strdup(o->discovery_service->endpoint_reference);
    if (!o->discovery_state)
        return NULL;
    g_autoptr(GKeyFile) file = g_key_file_new();
    if (!g_key_file_load_from_file(file, o->discovery_state, G_KEY_FILE_NONE, NULL))
        return NULL;
    return stored_endpoint_reference(file);
}
