/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The daemon's request handling as the fuzz target drives it: its own main.c, with main()
 * renamed, and one SOAP context per request that reads from and writes to memory. */
#define main onvifd_daemon_main
#include "main.c"
#undef main

#include <stdint.h>
#include <unistd.h>

#include "daemon_glue.h"

#if __has_include("dispatch.h")
#include "dispatch.h"
#define ONVIFD_FUZZ_DISPATCH 1
#endif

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

int onvifd_fuzz_init(int argc, char **argv)
{
    int status = onvifd_configure(&daemon_state, &argc, &argv);
    if (status != 0)
        return status;
    onvifd_platform_set_media(daemon_state.video_sources, daemon_state.multi_view_channels);
    onvifd_platform_set_focus(daemon_state.focus);
    daemon_state.device_xaddr = service_xaddr(daemon_state.address, 8080, "device_service");
    daemon_state.media_xaddr = service_xaddr(daemon_state.address, 8080, "media_service");
    daemon_state.imaging_xaddr = service_xaddr(daemon_state.address, 8080, "imaging_service");

    /* Its peer stays open and silent: gSOAP looks whether the client is still there
     * before it sends a fault. */
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, client_sockets) != 0)
        return EXIT_FAILURE;

    /* The listener's context as the daemon sets it up; each request gets a copy. */
    listener = soap_new1(SOAP_XML_TREE | SOAP_XML_INDENT | SOAP_C_UTFSTRING);
    listener->user = &daemon_state;
    listener->recv_timeout = IO_TIMEOUT;
    listener->send_timeout = IO_TIMEOUT;
#ifndef ONVIFD_FUZZ_DISPATCH
    listener->fignore = ignore_header;
#endif
    listener->float_format = "%.7G";
    return 0;
}

size_t onvifd_fuzz_request(const uint8_t *data, size_t size, OnvifdFuzzSink answer, void *answer_data)
{
    input = data;
    input_size = size;
    input_read = 0;
    answer_size = 0;
    sink = answer;
    sink_data = answer_data;

    struct soap *soap = soap_copy(listener);
    soap->frecv = read_input;
    soap->fsend = write_answer;
    soap->fclose = forget_connection;
    soap->socket = client_sockets[0];
    soap_strcpy(soap->host, sizeof soap->host, "192.0.2.1");
    soap->ip = 0xC0000201u;
    soap->port = 49152;
#ifdef ONVIFD_FUZZ_DISPATCH
    soap->keep_alive = 1;
    onvifd_dispatch(soap);
#else
    serve_one(soap);
#endif
    soap_destroy(soap);
    soap_end(soap);
    soap_free(soap);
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
    onvifd_clear(&daemon_state);
    for (int i = 0; i < 2; i++) {
        if (client_sockets[i] >= 0)
            close(client_sockets[i]);
        client_sockets[i] = -1;
    }
}
