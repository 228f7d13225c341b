/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* One request through the gate: HTTP checks, SOAP envelope, authentication, then the operation. */
#include "dispatch.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "auth.h"
#include "charref.h"
#include "onvifd.h"
#include "operations.h"

/* The namespaces of the HTTP services, SOAP 1.2 only (main.c): a SOAP 1.1 envelope matches
 * nothing and is answered env:VersionMismatch. */
extern struct Namespace namespaces[];

/* The paths of the services, as the XAddrs give them. */
static const struct {
    const char *path;
    OnvifService service;
    const char *prefix;
    const char *prefix2; /* a second namespace of the service's body elements, or NULL */
} services[] = {
    {"/onvif/device_service", ONVIF_SERVICE_DEVICE, "tds", NULL},
    {"/onvif/media_service", ONVIF_SERVICE_MEDIA, "trt", NULL},
    {"/onvif/media2_service", ONVIF_SERVICE_MEDIA2, "tr2", NULL},
    {"/onvif/imaging_service", ONVIF_SERVICE_IMAGING, "timg", NULL},
    /* Its subscription managers sit below it (events.c) and take WS-BaseNotification's
     * Renew and Unsubscribe. */
    {"/onvif/events_service", ONVIF_SERVICE_EVENTS, "tev", "wsnt"},
};

#define REQUEST_PLUGIN "onvifd-request"

/* What one request's HTTP headers said, kept per gSOAP context. */
typedef struct {
    int (*parsehdr)(struct soap *, const char *, const char *);
    int (*posthdr)(struct soap *, const char *, const char *);
    int (*preparerecv)(struct soap *, const char *, size_t);
    int (*preparefinalrecv)(struct soap *);
    OnvifdCharRefScan scan;
    int (*response)(struct soap *, int, ULONG64);
    char *authorization;
    gboolean content_type_ok;
    char **challenges; /* WWW-Authenticate values to send, or NULL */
    gboolean allow_post;
    gboolean empty;     /* Content-Length: 0 */
    gboolean length;    /* a Content-Length or a Transfer-Encoding came */
    gboolean wants_bus; /* the operation's row waits on the camera's bus */
    gboolean on_bus;    /* it holds a bus slot now */
    gboolean events;    /* the request is the event service's */
    /* For the request's log line. */
    char operation[64]; /* the operation's name as the body named it, or "" */
    char user[64];      /* the UsernameToken's user name, else the Digest one, or "" */
    int status;         /* the HTTP status answered, 0 before an answer */
} Request;

static Request *request_of(struct soap *soap)
{
    return soap_lookup_plugin(soap, REQUEST_PLUGIN);
}

static void request_reset(Request *r)
{
    if (r->authorization) {
        /* A header may carry a user's name: wipe it rather than leave it in the heap. */
        memset(r->authorization, 0, strlen(r->authorization));
        g_free(r->authorization);
    }
    r->authorization = NULL;
    r->content_type_ok = FALSE;
    g_strfreev(r->challenges);
    r->challenges = NULL;
    r->allow_post = FALSE;
    r->empty = FALSE;
    r->length = FALSE;
    r->wants_bus = FALSE;
    r->on_bus = FALSE;
    r->events = FALSE;
    onvifd_charref_reset(&r->scan);
    r->operation[0] = '\0';
    r->user[0] = '\0';
    r->status = 0;
}

static gboolean is_soap_content_type(const char *value)
{
    static const char *const types[] = {"application/soap+xml", "application/xml", "text/xml"};
    while (*value == ' ' || *value == '\t')
        value++;
    for (size_t i = 0; i < G_N_ELEMENTS(types); i++) {
        const size_t n = strlen(types[i]);
        if (g_ascii_strncasecmp(value, types[i], n) == 0 &&
            (value[n] == '\0' || value[n] == ';' || value[n] == ' ' || value[n] == '\t'))
            return TRUE;
    }
    return FALSE;
}

static int parse_header(struct soap *soap, const char *key, const char *value)
{
    Request *r = request_of(soap);
    if (!g_ascii_strcasecmp(key, "Authorization") && !g_ascii_strncasecmp(value, "Digest ", 7)) {
        if (!r->authorization)
            r->authorization = g_strdup(value);
        /* gSOAP's own parser would only decode Basic, which this daemon never accepts. */
        return SOAP_OK;
    }
    if (!g_ascii_strcasecmp(key, "Content-Type"))
        r->content_type_ok = is_soap_content_type(value);
    if (!g_ascii_strcasecmp(key, "Content-Length")) {
        r->empty = !strcmp(value, "0");
        r->length = TRUE;
    }
    if (!g_ascii_strcasecmp(key, "Transfer-Encoding"))
        r->length = TRUE;
    /* gSOAP would keep the action and quote it back, unescaped, in the answer's
     * Content-Type; the operation is named by the body's element alone. */
    if (!g_ascii_strcasecmp(key, "SOAPAction"))
        return SOAP_OK;
    return r->parsehdr(soap, key, value);
}

static int post_header(struct soap *soap, const char *key, const char *value)
{
    Request *r = request_of(soap);
    /* gSOAP adds a Basic challenge to every 401; this daemon never takes Basic. */
    if (key && !g_ascii_strcasecmp(key, "WWW-Authenticate") && value &&
        !g_ascii_strncasecmp(value, "Basic", 5))
        return SOAP_OK;
    if (!key) {
        /* The end of the headers: add ours before it. */
        for (char **c = r->challenges; c && *c; c++) {
            int e = r->posthdr(soap, "WWW-Authenticate", *c);
            if (e)
                return e;
        }
        if (r->allow_post) {
            int e = r->posthdr(soap, "Allow", "POST");
            if (e)
                return e;
        }
    }
    return r->posthdr(soap, key, value);
}

/* Gives back the bus slot that the request holds, if any. */
static void leave_bus(Request *r)
{
    if (r && r->on_bus) {
        r->on_bus = FALSE;
        onvifd_bus_leave();
    }
}

/* The request has been read in full and its handler comes next: an operation that waits on
 * the camera's bus takes its slot here and gives it back as its answer starts (on_response),
 * so that neither reading the request nor a client slow to read the answer holds one. */
static int prepare_final_recv(struct soap *soap)
{
    Request *r = request_of(soap);
    if (r && r->wants_bus && !r->on_bus) {
        if (!onvifd_bus_enter())
            return onvifd_camera_unreachable(soap);
        r->on_bus = TRUE;
    }
    return r && r->preparefinalrecv ? r->preparefinalrecv(soap) : SOAP_OK;
}

/* The status line's code, for the log: gSOAP is given SOAP_OK, an HTTP status, or a
 * fault, which SOAP 1.2's HTTP binding answers 400 for env:Sender and 500 otherwise. */
static int on_response(struct soap *soap, int status, ULONG64 count)
{
    Request *r = request_of(soap);
    leave_bus(r);
    if (status == SOAP_OK)
        r->status = 200;
    else if (status >= 200 && status < 600)
        r->status = status;
    else {
        const struct SOAP_ENV__Code *code = soap->fault ? soap->fault->SOAP_ENV__Code : NULL;
        const char *value = code && code->SOAP_ENV__Value ? code->SOAP_ENV__Value : "";
        r->status = strcmp(value, "SOAP-ENV:Sender") == 0 ? 400 : 500;
    }
    return r->response(soap, status, count);
}

static int copy_request(struct soap *soap, struct soap_plugin *dst, struct soap_plugin *src)
{
    (void)soap;
    const Request *from = src->data;
    Request *r = g_new0(Request, 1);
    r->parsehdr = from->parsehdr;
    r->posthdr = from->posthdr;
    r->preparerecv = from->preparerecv;
    r->preparefinalrecv = from->preparefinalrecv;
    r->response = from->response;
    dst->data = r;
    return SOAP_OK;
}

static void delete_request(struct soap *soap, struct soap_plugin *p)
{
    (void)soap;
    request_reset(p->data);
    g_free(p->data);
}

/* A request holding a character that XML does not allow is read no further: gSOAP would
 * decode "&#0;" into a NUL that cuts a name short, "admin&#0;x" reading as "admin". */
static int prepare_recv(struct soap *soap, const char *data, size_t len)
{
    Request *r = request_of(soap);
    if (r && onvifd_charref_feed(&r->scan, data, len))
        return soap->error = SOAP_SYNTAX_ERROR;
    return r && r->preparerecv ? r->preparerecv(soap, data, len) : SOAP_OK;
}

/* Any method but POST. */
static int method_not_allowed(struct soap *soap)
{
    Request *r = request_of(soap);
    if (r)
        r->allow_post = TRUE;
    return soap->error = 405;
}

/* A header the daemon understands (WS-Security, WS-Addressing) is read or read past; any
 * other header that must be understood is refused. Unknown body elements stay an error. */
static int ignore_element(struct soap *soap, const char *tag)
{
    if (soap->part != SOAP_IN_HEADER)
        return SOAP_TAG_MISMATCH;
    if (!soap->mustUnderstand)
        return SOAP_OK;
    static const char *const understood[] = {"wsse:", "wsa5:", "wsa:"};
    for (size_t i = 0; i < G_N_ELEMENTS(understood); i++) {
        if (!soap_match_tag(soap, tag, understood[i]))
            return SOAP_OK;
    }
    return soap->error = SOAP_MUSTUNDERSTAND;
}

static int create_request(struct soap *soap, struct soap_plugin *p, void *arg)
{
    (void)arg;
    Request *r = g_new0(Request, 1);
    r->parsehdr = soap->fparsehdr;
    r->posthdr = soap->fposthdr;
    r->preparerecv = soap->fpreparerecv;
    r->preparefinalrecv = soap->fpreparefinalrecv;
    r->response = soap->fresponse;
    p->id = REQUEST_PLUGIN;
    p->data = r;
    p->fcopy = copy_request;
    p->fdelete = delete_request;
    soap->fparsehdr = parse_header;
    soap->fposthdr = post_header;
    soap->fpreparerecv = prepare_recv;
    soap->fpreparefinalrecv = prepare_final_recv;
    soap->fresponse = on_response;
    soap->fget = method_not_allowed;
    soap->fput = method_not_allowed;
    soap->fpatch = method_not_allowed;
    soap->fdel = method_not_allowed;
    soap->fhead = method_not_allowed;
    soap->fopt = method_not_allowed;
    soap->fignore = ignore_element;
    soap->authrealm = NULL; /* gSOAP would add a Basic challenge of its own to a 401 */
    soap_set_namespaces(soap, namespaces);
    /* Closing tags must match their elements, and required arguments be there. */
    soap_set_imode(soap, SOAP_XML_STRICT);
    return SOAP_OK;
}

/* The service that a request path names, or -1. */
static int service_of_path(const char *path)
{
    if (!path)
        return -1;
    /* An absolute-form target: keep its path. */
    if (!g_ascii_strncasecmp(path, "http://", 7)) {
        path = strchr(path + 7, '/');
        if (!path)
            return -1;
    }
    const size_t n = strcspn(path, "?#");
    for (size_t i = 0; i < G_N_ELEMENTS(services); i++) {
        if (strlen(services[i].path) == n && !strncmp(path, services[i].path, n))
            return (int)i;
        /* A subscription manager: the event service's path, "/", its id. */
        const size_t m = strlen(services[i].path);
        if (services[i].service == ONVIF_SERVICE_EVENTS && n > m + 1 &&
            !strncmp(path, services[i].path, m) && path[m] == '/')
            return (int)i;
    }
    return -1;
}

/* A request without a path: the service is the one whose namespace its operation is in. */
#define ANY_SERVICE (-2)

/* The operation that the body element names in *@service's namespace (any service's for
 * ANY_SERVICE, which *@service then names), or NULL. */
static const char *operation_of(struct soap *soap, int *service)
{
    const char *colon = strchr(soap->tag, ':');
    const char *local = colon ? colon + 1 : soap->tag;
    char qualified[sizeof soap->tag + 8];
    for (int i = 0; i < (int)G_N_ELEMENTS(services); i++) {
        if (*service != ANY_SERVICE && *service != i)
            continue;
        g_snprintf(qualified, sizeof qualified, "%s:%s", services[i].prefix, local);
        if (!soap_match_tag(soap, soap->tag, qualified)) {
            *service = i;
            return local;
        }
        if (services[i].prefix2) {
            g_snprintf(qualified, sizeof qualified, "%s:%s", services[i].prefix2, local);
            if (!soap_match_tag(soap, soap->tag, qualified)) {
                *service = i;
                return local;
            }
        }
    }
    return NULL;
}

static void token_of(struct soap *soap, OnvifUsernameToken *token, gboolean *present)
{
    memset(token, 0, sizeof *token);
    *present = FALSE;
    const struct SOAP_ENV__Header *h = soap->header;
    if (!h || !h->wsse__Security || !h->wsse__Security->UsernameToken)
        return;
    const struct _wsse__UsernameToken *t = h->wsse__Security->UsernameToken;
    token->username = t->Username ? t->Username : "";
    if (t->Password) {
        token->password = t->Password->__item;
        token->password_type = t->Password->Type;
    }
    if (t->Nonce) {
        token->nonce = t->Nonce->__item;
        token->nonce_encoding = t->Nonce->EncodingType;
    }
    token->created = t->wsu__Created;
    *present = TRUE;
}

/* Whether the prefix of @tag (if any) is declared: a document cut short inside its first
 * start tag has a root element whose prefix names nothing. */
static gboolean prefix_declared(struct soap *soap, const char *tag)
{
    const char *colon = strchr(tag, ':');
    if (!colon)
        return TRUE;
    const size_t n = (size_t)(colon - tag);
    for (const struct soap_nlist *np = soap->nlist; np; np = np->next) {
        if (strlen(np->id) == n && !strncmp(np->id, tag, n))
            return TRUE;
    }
    return FALSE;
}

/* Sends the fault already raised on @soap with the HTTP status it implies. gSOAP's
 * soap_send_fault() stays silent when the peer has half-closed its side; a client that
 * sent its request and shut down writing still gets its answer here. */
static int answer_fault(struct soap *soap)
{
    const int status = soap->error;
    /* Faults before the envelope was read still speak SOAP 1.2. */
    soap->version = 2;
    soap->keep_alive = 0;
    /* Never echo the request's headers (its UsernameToken) into the answer. */
    soap->header = NULL;
    const Request *r = request_of(soap);
    if (r && r->events) {
        /* The event service speaks WS-Addressing 1.0 in every answer (events.c), and its
         * SOAP binding names one action for any fault. */
        struct SOAP_ENV__Header *h = ONVIFD_NEW(soap, struct SOAP_ENV__Header);
        if (h) {
            h->wsa5__Action = soap_strdup(soap, "http://www.w3.org/2005/08/addressing/soap/fault");
            soap->header = h;
        }
    }
    soap_set_fault(soap);
    soap->error = SOAP_OK;
    soap_serializeheader(soap);
    soap_serializefault(soap);
    soap_begin_count(soap);
    if (soap->mode & SOAP_IO_LENGTH) {
        if (soap_envelope_begin_out(soap) || soap_putheader(soap) || soap_body_begin_out(soap) ||
            soap_putfault(soap) || soap_body_end_out(soap) || soap_envelope_end_out(soap))
            return soap->error;
    }
    soap_end_count(soap);
    if (soap_response(soap, status) || soap_envelope_begin_out(soap) || soap_putheader(soap) ||
        soap_body_begin_out(soap) || soap_putfault(soap) || soap_body_end_out(soap) ||
        soap_envelope_end_out(soap) || soap_end_send(soap))
        return soap->error;
    return SOAP_OK;
}

/* A request that could not be read: answered when anything of it arrived. */
static int answer_unreadable(struct soap *soap)
{
    if (soap->error == SOAP_EOF && soap->buflen == 0 && soap->count == 0)
        return SOAP_EOF; /* the peer closed an idle connection */
    if (soap->error >= SOAP_STOP)
        return SOAP_OK;
    onvifd_request_fault(soap);
    return answer_fault(soap);
}

/* The username parameter of a Digest Authorization header, for the log, into @out. */
static void digest_user(const char *authorization, char *out, size_t size)
{
    out[0] = '\0';
    for (const char *p = authorization + 7; *p;) {
        while (*p == ' ' || *p == '\t' || *p == ',')
            p++;
        const size_t key = strcspn(p, "= \t,");
        const char *v = p + key;
        while (*v == ' ' || *v == '\t')
            v++;
        if (*v != '=') {
            p = v;
            if (*p && *p != ',')
                p++;
            continue;
        }
        v++;
        while (*v == ' ' || *v == '\t')
            v++;
        const gboolean wanted = key == 8 && !g_ascii_strncasecmp(p, "username", 8);
        size_t n = 0;
        if (*v == '"') {
            for (v++; *v && *v != '"'; v++) {
                if (*v == '\\' && v[1])
                    v++;
                if (wanted && n + 1 < size)
                    out[n++] = *v;
            }
            if (*v)
                v++;
        } else {
            for (; *v && *v != ',' && *v != ' ' && *v != '\t'; v++)
                if (wanted && n + 1 < size)
                    out[n++] = *v;
        }
        if (wanted) {
            out[n] = '\0';
            return;
        }
        p = v;
    }
}

/* HTTP 401 with a Digest challenge for each algorithm. */
static int challenge(struct soap *soap, Request *r, Onvifd *d, gboolean stale)
{
    r->challenges = onvifd_auth_challenge(d->auth, stale, g_get_real_time());
    onvifd_http_refusal(soap, 401, "authentication required");
    return answer_fault(soap);
}

static int serve(struct soap *soap, Request *r)
{
    Onvifd *d = onvifd_of(soap);

    /* What soap_begin() resets and soap_begin_recv() does not; the rest, the clean-up of
     * temporary data included, soap_begin_recv() does itself, and doing it twice costs a
     * pass over gSOAP's hash tables a request. */
    soap->encoding = 0;
    soap->encodingStyle = ""; /* as soap_begin() leaves it */
    const int received = soap_begin_recv(soap);
    /* Content-Type's action parameter, which gSOAP keeps as well: never echoed. */
    soap->action = NULL;
    if (r->empty && soap->status == SOAP_POST && !r->authorization &&
        onvifd_auth_enforced(d->auth)) {
        /* An empty request names no operation: a client asking for the challenge first. */
        return challenge(soap, r, d, FALSE);
    }
    if (received)
        return answer_unreadable(soap);
    /* Debian's libonvif sends a first line with no method and no path, then proper headers
     * and a SOAP body: such a request is served, its operation naming the service. */
    const gboolean no_request_line = soap->status == 0 && r->length && r->content_type_ok;
    if (soap->status != SOAP_POST && !no_request_line) {
        /* Not a request line gSOAP could read as HTTP. */
        onvifd_http_refusal(soap, 400, "not an HTTP request");
        return answer_fault(soap);
    }
    if (!r->length) {
        /* A request's body has a length or comes chunked; without either it was cut short
         * in its headers, or has no body to hold an operation. */
        onvifd_http_refusal(soap, 400, "the request has no body of known length");
        return answer_fault(soap);
    }
    int service = no_request_line ? ANY_SERVICE : service_of_path(soap->path);
    if (service < 0 && service != ANY_SERVICE) {
        onvifd_http_refusal(soap, 404, "no service at this path");
        return answer_fault(soap);
    }
    r->events = service >= 0 && services[service].service == ONVIF_SERVICE_EVENTS;
    if (!r->content_type_ok) {
        onvifd_http_refusal(soap, 415, "a SOAP 1.2 request is application/soap+xml");
        return answer_fault(soap);
    }
    if (soap_envelope_begin_in(soap)) {
        /* gSOAP takes a document that is no SOAP envelope for a plain XML post: its root
         * element, when it has one, is the wrong envelope, else it is no XML at all; input
         * that ended right there (an empty buffer: end of file) was cut short. */
        if (soap->error >= SOAP_POST && *soap->tag && prefix_declared(soap, soap->tag) &&
            soap->buflen > 0) {
            onvifd_version_mismatch(soap);
            return answer_fault(soap);
        }
        if (soap->error >= SOAP_POST)
            soap->error = SOAP_SYNTAX_ERROR;
        return answer_unreadable(soap);
    }
    if (soap_recv_header(soap) || soap_body_begin_in(soap))
        return answer_unreadable(soap);
    if (soap->version != 2) {
        onvifd_version_mismatch(soap);
        return answer_fault(soap);
    }
    if (soap_peek_element(soap)) {
        /* An empty Body names no operation. */
        if (soap->error == SOAP_NO_TAG)
            soap->error = SOAP_NO_METHOD;
        return answer_unreadable(soap);
    }

    const char *operation = operation_of(soap, &service);
    g_strlcpy(r->operation, operation ? operation : soap->tag, sizeof r->operation);
    r->events = service >= 0 && services[service].service == ONVIF_SERVICE_EVENTS;
    if (!operation) {
        onvifd_unknown_action(soap, soap->tag);
        return answer_fault(soap);
    }
    const OnvifdOperation *row = onvifd_operation_find(services[service].service, operation);
    OnvifAccessClass access;
    if (row)
        access = row->access;
    else /* one its service's table does not list: the strictest class of the service */
        onvif_access_class_of(services[service].service, operation, &access);

    OnvifUsernameToken token;
    gboolean with_token;
    token_of(soap, &token, &with_token);
    if (with_token)
        g_strlcpy(r->user, token.username, sizeof r->user);
    else if (r->authorization)
        digest_user(r->authorization, r->user, sizeof r->user);
    const OnvifdRequestCredentials credentials = {
        .authorization = r->authorization,
        .method = "POST", /* every other method was refused */
        .uri = soap->path,
        .token = with_token ? &token : NULL,
        .peer = soap->host,
    };
    /* What the operation answers must not carry the request's headers back. */
    soap->header = NULL;
    OnvifdAuthOutcome outcome;
    onvifd_auth_decide(d->auth, access, &credentials, g_get_real_time(), &outcome);
    if (d->verbose && outcome.verdict != ONVIFD_AUTH_ALLOW)
        fprintf(stderr, "ws-imaging-onvifd: %.64s refused: %s\n", operation, outcome.why);
    if (outcome.verdict == ONVIFD_AUTH_CHALLENGE)
        return challenge(soap, r, d, outcome.stale);
    if (outcome.verdict == ONVIFD_AUTH_NOT_AUTHORIZED) {
        onvifd_not_authorized(soap);
        return answer_fault(soap);
    }

    r->wants_bus = row && row->on_bus;
    const int served = soap_serve_request(soap);
    /* An answer that failed before its first byte left the slot taken. */
    leave_bus(r);
    if (served && soap->error && soap->error < SOAP_STOP) {
        if (soap->error != SOAP_FAULT)
            onvifd_request_fault(soap);
        return answer_fault(soap);
    }
    return SOAP_OK;
}

/* Appends @text to @line for the log: printable ASCII as it is, anything else (control
 * characters, spaces, quotes, bytes of other scripts) as \xHH, so that a line stays one
 * line and one field; empty as "-". */
static void log_word(GString *line, const char *text)
{
    if (!text || !*text) {
        g_string_append_c(line, '-');
        return;
    }
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        if (*p > 0x20 && *p < 0x7f && *p != '"' && *p != '\\' && *p != '=')
            g_string_append_c(line, (char)*p);
        else
            g_string_append_printf(line, "\\x%02x", *p);
    }
}

/* The fault's subcode and the one below it, "ter:A/ter:B", or its code for a fault with
 * none (env:VersionMismatch, env:MustUnderstand). */
static void log_fault(GString *line, struct soap *soap)
{
    const struct SOAP_ENV__Code *code = soap->fault ? soap->fault->SOAP_ENV__Code : NULL;
    if (!code)
        return;
    g_string_append(line, " fault=");
    if (!code->SOAP_ENV__Subcode) {
        log_word(line, code->SOAP_ENV__Value);
        return;
    }
    for (const struct SOAP_ENV__Code *c = code->SOAP_ENV__Subcode; c; c = c->SOAP_ENV__Subcode) {
        log_word(line, c->SOAP_ENV__Value);
        if (c->SOAP_ENV__Subcode)
            g_string_append_c(line, '/');
    }
}

int onvifd_dispatch(struct soap *soap)
{
    Request *r = request_of(soap);
    if (!r) {
        if (soap_register_plugin(soap, create_request))
            return soap->error;
        r = request_of(soap);
    }
    request_reset(r);
    const gint64 start = g_get_monotonic_time();
    const int result = serve(soap, r);
    const Onvifd *d = onvifd_of(soap);
    if (r->status == 0 || !d->log_requests)
        return result; /* nothing answered (an idle connection closed, a client gone), or --quiet */

    /* One line a request, written at once, so that lines of workers never mix. Never the
     * credentials: the user's name alone. */
    const gint64 us = g_get_monotonic_time() - start;
    GString *line = g_string_sized_new(160);
    g_string_append(line, "ws-imaging-onvifd: request ");
    log_word(line, r->operation);
    g_string_append(line, " client=");
    log_word(line, soap->host);
    g_string_append(line, " user=");
    log_word(line, r->user);
    g_string_append_printf(line, " status=%d", r->status);
    if (r->status != 200)
        log_fault(line, soap);
    g_string_append_printf(line, " time=%" G_GINT64_FORMAT ".%03dms\n", us / 1000,
                           (int)(us % 1000));
    ssize_t written G_GNUC_UNUSED = write(STDERR_FILENO, line->str, line->len);
    g_string_free(line, TRUE);
    return result;
}
