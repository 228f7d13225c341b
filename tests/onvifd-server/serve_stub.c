/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* A stand-in for the daemon's dispatch behind the transport: echo, answer the path, or hold a bus slot. */
#include "serve_stub.h"

#include <pthread.h>
#include <string.h>

#include "stdsoap2.h"

/* gSOAP's runtime wants a namespace table; the stand-in reads no XML. */
SOAP_NMAC struct Namespace namespaces[] = {{NULL, NULL, NULL, NULL}};

/* pthread's, which ThreadSanitizer follows (GLib's futex locks it cannot). */
static pthread_mutex_t gate_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t gate_cond = PTHREAD_COND_INITIALIZER;
static gboolean gate_open;
static int gate_inside;

void stub_gate_close(void)
{
    pthread_mutex_lock(&gate_lock);
    gate_open = FALSE;
    pthread_mutex_unlock(&gate_lock);
}

void stub_gate_open(void)
{
    pthread_mutex_lock(&gate_lock);
    gate_open = TRUE;
    pthread_cond_broadcast(&gate_cond);
    pthread_mutex_unlock(&gate_lock);
}

int stub_gate_inside(void)
{
    pthread_mutex_lock(&gate_lock);
    int n = gate_inside;
    pthread_mutex_unlock(&gate_lock);
    return n;
}

static int answer(struct soap *soap, int status, const char *body, size_t len)
{
    soap->http_content = "text/plain";
    if (soap_response(soap, status == 200 ? SOAP_FILE : status) || soap_send_raw(soap, body, len) ||
        soap_end_send(soap))
        return soap->error;
    return SOAP_OK;
}

/* /echo answers the body as gSOAP read it (chunks decoded); /hang holds a bus slot until the
 * gate opens; /sleep holds one for 300 ms; any other path is answered with itself. */
static int serve(struct soap *soap)
{
    if (soap_begin_recv(soap) && soap->error == SOAP_EOF)
        return soap->error;
    char path[256];
    g_strlcpy(path, soap->path, sizeof path);
    GString *body = g_string_new(NULL);
    for (;;) {
        soap_wchar c = soap_get1(soap);
        if ((int)c < 0)
            break;
        g_string_append_c(body, (char)c);
    }
    soap->error = SOAP_OK;
    if (!strcmp(path, "/hang") || !strcmp(path, "/sleep")) {
        if (!onvifd_bus_enter()) {
            g_string_free(body, TRUE);
            return answer(soap, 503, "busy", 4);
        }
        if (!strcmp(path, "/hang")) {
            pthread_mutex_lock(&gate_lock);
            gate_inside++;
            while (!gate_open)
                pthread_cond_wait(&gate_cond, &gate_lock);
            gate_inside--;
            pthread_mutex_unlock(&gate_lock);
        } else {
            g_usleep(300000);
        }
        onvifd_bus_leave();
    }
    int rc = !strcmp(path, "/echo") ? answer(soap, 200, body->str, body->len)
                                    : answer(soap, 200, path, strlen(path));
    g_string_free(body, TRUE);
    return rc;
}

struct StubServer {
    struct soap *tmpl;
    OnvifdServer *server;
    GThread *thread;
    volatile sig_atomic_t stop;
    gboolean drained;
};

static gpointer run(gpointer data)
{
    StubServer *s = data;
    s->drained = onvifd_server_run(s->server, &s->stop);
    return NULL;
}

StubServer *stub_server_start(const OnvifdServerConfig *config, GError **error)
{
    StubServer *s = g_new0(StubServer, 1);
    s->tmpl = soap_new1(SOAP_IO_KEEPALIVE);
    s->server = onvifd_server_new(s->tmpl, config, "127.0.0.1", 0, serve, error);
    if (!s->server) {
        soap_free(s->tmpl);
        g_free(s);
        return NULL;
    }
    s->thread = g_thread_new("stub-poll", run, s);
    return s;
}

int stub_server_port(const StubServer *s)
{
    return onvifd_server_port(s->server);
}

gboolean stub_server_stop(StubServer *s)
{
    if (s->thread) {
        __atomic_store_n(&s->stop, 1, __ATOMIC_RELAXED);
        g_thread_join(s->thread);
        s->thread = NULL;
    }
    return s->drained;
}

void stub_server_free(StubServer *s)
{
    stub_server_stop(s);
    onvifd_server_free(s->server);
    soap_free(s->tmpl);
    g_free(s);
}
