/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The daemon's request handling as the fuzz target drives it: the daemon's library, set up
 * as its main() sets it up, and one SOAP context per connection that reads from and writes
 * to memory. */
#include <glib/gstdio.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "context.h"
#include "daemon_glue.h"
#include "dispatch.h"
#include "http_request.h"
#include "request_gate.h"
#include "users.h"

/* The server's bounds on what it reads of one request: the default body of 1 MiB and
 * its headers. */
#define MAX_BODY ((guint64)(1024 * 1024))
#define MAX_REQUEST ((ULONG64)(MAX_BODY + HTTP_HEAD_LIMIT))

static Onvifd daemon_state;
static struct soap *listener;

/* The request being served and what the daemon answered. */
static const uint8_t *input;
static size_t input_size;
static size_t input_read;
static size_t answer_size;
static OnvifdFuzzSink sink;
static void *sink_data;
/* A socket that gSOAP takes for the client's: with none it answers as a CGI program would. */
static int client_sockets[2] = {-1, -1};

static size_t read_input(struct soap *soap, char *buf, size_t len)
{
    (void)soap;
    size_t n = input_size - input_read;
    if (n > len)
        n = len;
    memcpy(buf, input + input_read, n);
    input_read += n;
    return n;
}

/* The connection stays open for the next input; gSOAP forgets it. */
static int forget_connection(struct soap *soap)
{
    soap->socket = SOAP_INVALID_SOCKET;
    return SOAP_OK;
}

static int write_answer(struct soap *soap, const char *buf, size_t len)
{
    (void)soap;
    answer_size += len;
    if (sink)
        sink(sink_data, buf, len);
    return SOAP_OK;
}

/* The users file's first content, written again before every request, or NULL. */
static char *users_text;
static char *users_dir;

/* A users file of one Administrator, in a fresh folder on memory when there is one. */
static char *write_users_file(const char *name, const char *password)
{
    const char *tmp = g_file_test("/dev/shm", G_FILE_TEST_IS_DIR) ? "/dev/shm" : g_get_tmp_dir();
    char *template = g_build_filename(tmp, "ws-onvifd-fuzz-XXXXXX", NULL);
    users_dir = g_mkdtemp(template);
    if (!users_dir) {
        g_free(template);
        return NULL;
    }
    OnvifUsers *users = onvif_users_load(NULL, NULL);
    const OnvifUserChange admin = {name, password, ONVIF_LEVEL_ADMINISTRATOR};
    if (!users || !onvif_users_create(users, &admin, 1, NULL)) {
        onvif_users_free(users);
        return NULL;
    }
    users_text = onvif_users_format(users);
    onvif_users_free(users);
    char *path = g_build_filename(users_dir, "users", NULL);
    if (!g_file_set_contents_full(path, users_text, -1, G_FILE_SET_CONTENTS_NONE, 0600, NULL)) {
        g_free(path);
        return NULL;
    }
    return path;
}

/* Every request starts from the first users and empty replay caches, whatever the
 * requests before it changed. */
static gboolean reset_auth(void)
{
    if (users_text && !g_file_set_contents_full(daemon_state.users_file, users_text, -1,
                                                G_FILE_SET_CONTENTS_NONE, 0600, NULL))
        return FALSE;
    onvifd_auth_free(daemon_state.auth);
    daemon_state.auth = onvifd_auth_new(daemon_state.users_file, NULL);
    return daemon_state.auth != NULL;
}

int onvifd_fuzz_init(int argc, char **argv, const char *user, const char *password)
{
    char **args = g_new0(char *, argc + 2);
    memcpy(args, argv, sizeof *args * argc);
    char *users_option = NULL;
    if (user) {
        char *path = write_users_file(user, password);
        if (!path) {
            fprintf(stderr, "fuzz_onvifd: cannot write a users file\n");
            g_free(args);
            return EXIT_FAILURE;
        }
        users_option = g_strconcat("--users-file=", path, NULL);
        g_free(path);
        args[argc++] = users_option;
    }
    char **given = args;
    int status = onvifd_configure(&daemon_state, &argc, &given);
    g_free(args);
    g_free(users_option);
    if (status != 0)
        return status;
    daemon_state.log_requests = FALSE; /* a line per input would drown the fuzzer's output */
    if (!reset_auth()) {
        fprintf(stderr, "fuzz_onvifd: the daemon refused its users\n");
        return EXIT_FAILURE;
    }
    daemon_state.device_xaddr = onvifd_service_xaddr(daemon_state.address, 8080, "device_service");
    daemon_state.media_xaddr = onvifd_service_xaddr(daemon_state.address, 8080, "media_service");
    daemon_state.media2_xaddr = onvifd_service_xaddr(daemon_state.address, 8080, "media2_service");
    daemon_state.imaging_xaddr =
        onvifd_service_xaddr(daemon_state.address, 8080, "imaging_service");
    daemon_state.events_xaddr = onvifd_service_xaddr(daemon_state.address, 8080, "events_service");
    /* Its managers' ids are random: no input names one, so no PullMessages waits. */
    daemon_state.events = onvifd_events_new(daemon_state.events_xaddr, NULL);
    onvifd_platform_register(&daemon_state);

    /* Its peer stays open and silent: gSOAP looks whether the client is still there
     * before it sends a fault. */
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, client_sockets) != 0)
        return EXIT_FAILURE;

    /* The listener's context as the daemon sets it up; each request gets a copy. */
    listener = soap_new1(SOAP_IO_KEEPALIVE | SOAP_XML_TREE | SOAP_XML_INDENT | SOAP_C_UTFSTRING);
    listener->user = &daemon_state;
    listener->float_format = "%.7G";
    return 0;
}

size_t onvifd_fuzz_request(const uint8_t *data, size_t size, OnvifdFuzzSink answer,
                           void *answer_data)
{
    input_read = 0;
    answer_size = 0;
    sink = answer;
    sink_data = answer_data;

    /* The server's framing (http_request.c) decides what gSOAP reads: an input that it
     * refuses, or waits on for the rest of the request, never reaches a worker. */
    const gsize skip = http_request_skip_blank_lines((const char *)data, size);
    HttpRequest framing;
    http_request_init(&framing);
    if (http_request_parse(&framing, (const char *)data + skip, size - skip, MAX_BODY) !=
        HTTP_REQUEST_DONE)
        return 0;
    /* A body beyond the gate's bounds is answered 413 by the server, never parsed. */
    if (onvifd_gate_request(&framing, (const char *)data + skip) != ONVIFD_GATE_PASS)
        return 0;
    /* What a worker hands gSOAP: this one request, its Expect: 100-continue blanked. */
    char *request = g_memdup2(data + skip, framing.request_len);
    http_request_blank_expect(&framing, request);
    input = (const uint8_t *)request;
    input_size = framing.request_len;

    if (!reset_auth())
        abort();
    struct soap *soap = soap_copy(listener);
    soap->frecv = read_input;
    soap->fsend = write_answer;
    soap->fclose = forget_connection;
    soap->socket = client_sockets[0];
    soap_strcpy(soap->host, sizeof soap->host, "192.0.2.1");
    soap->ip = 0xC0000201u;
    soap->port = 49152;
    /* As the server hands a whole request to a worker: on a connection that stays open
     * when the request allows it, the read bounded by the largest request and its
     * headers. One request per input: gSOAP answers in the buffer that holds what it read
     * ahead. */
    soap->keep_alive = framing.keep_alive ? -1 : 0;
    soap->max_keep_alive = 0;
    soap->recv_maxlength = MAX_REQUEST;
    onvifd_dispatch(soap);
    soap_destroy(soap);
    soap_end(soap);
    soap_free(soap);
    g_free(request);
    input = NULL;
    return answer_size;
}

void onvifd_fuzz_shutdown(void)
{
    if (listener) {
        soap_destroy(listener);
        soap_end(listener);
        soap_free(listener);
        listener = NULL;
    }
    if (users_dir) {
        char *path = g_build_filename(users_dir, "users", NULL);
        g_unlink(path);
        g_free(path);
        g_rmdir(users_dir);
    }
    g_free(users_dir);
    g_free(users_text);
    onvifd_platform_register(NULL);
    onvifd_clear(&daemon_state);
    for (int i = 0; i < 2; i++) {
        if (client_sockets[i] >= 0)
            close(client_sockets[i]);
        client_sockets[i] = -1;
    }
}
