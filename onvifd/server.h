/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* ws-imaging-onvifd's HTTP transport: listener, parked keep-alive connections, whole-request reads,
 * served by the worker pool (pool.h). */
#ifndef WS_IMAGING_ONVIFD_SERVER_H
#define WS_IMAGING_ONVIFD_SERVER_H

#include <glib.h>
#include <signal.h>

#include "pool.h" /* the bus gate, onvifd_bus_enter(), is the server's workers' */

/* gSOAP's context; only pointers to it pass here, so C++ tests include this header too. */
struct soap;

G_BEGIN_DECLS

/* The transport's limits; onvifd_server_config_init() gives the defaults. */
typedef struct {
    int workers;   /* threads that serve whole requests at once (default 4) */
    int bus_slots; /* requests inside the camera's bus at once (default workers - 1, at least 1) */
    int bus_waiters; /* requests that may wait for a bus slot outside the pool (default 4 * workers) */
    gsize max_request;      /* bytes of a request body (default 1 MiB); larger gets 413 */
    int request_timeout_ms; /* from a request's first byte to its last (default 10 s); then 408 */
    int idle_timeout_ms;    /* an idle keep-alive connection is closed after this (default 30 s) */
    int send_timeout_ms;    /* for writing one answer (default 10 s) */
    int max_per_peer;       /* open connections of one peer address (default 32); more get 503 */
    int max_connections;    /* open connections in all (default 512); at the cap the longest-idle
                               * keep-alive connection is closed for a new one, else it gets 503 */
    int max_lingering;      /* refused connections read to their end before closing (default 64);
                               * past it a refusal is closed at once */
    int backlog;            /* the listen queue (default 128, never below 64) */
    int shutdown_grace_ms;  /* how long requests in flight may run after a stop (default 5 s) */
} OnvifdServerConfig;

void onvifd_server_config_init(OnvifdServerConfig *config);

/* Every descriptor the server takes comes out of RLIMIT_NOFILE: those open at the start
 * (@in_use), ONVIFD_SERVER_RESERVE_PER_THREAD for each thread that may call the camera
 * (workers + bus_waiters: a bus call waits on two main contexts' wakeups) and
 * ONVIFD_SERVER_RESERVE for the rest of the process (the users file and its replacement,
 * a refusal's moment) are set aside, and the connections and lingering refusals share
 * what is left:
 *   available     = @nofile - @in_use - 2 * (workers + bus_waiters) - 40
 *   max_lingering = min(max_lingering, max(available / 8, 1))
 *   max_connections = min(max_connections, available - max_lingering)
 * Lowers @config's caps to fit (their defaults fit 1024 descriptors); FALSE with @error
 * set when fewer than two remain. @nofile < 0 is no limit. onvifd_server_new() applies
 * it with the process's soft limit. */
#define ONVIFD_SERVER_RESERVE_PER_THREAD 2
#define ONVIFD_SERVER_RESERVE 40
gboolean onvifd_server_fit_descriptors(OnvifdServerConfig *config, long nofile, int in_use,
                                       GError **error);

/* Serves one whole HTTP request on @soap (a worker's copy of the template): its frecv
 * gives the request's bytes and then the end, its fsend writes to the client. It sets
 * soap->keep_alive to 0 when the connection must close, and calls neither soap_end()
 * nor close. Its return value is only for the log. */
typedef int (*OnvifdServeFunc)(struct soap *soap);

typedef struct OnvifdServer OnvifdServer;

/* Listens on @address port @port (0: a free one) with @config's limits. @template is
 * copied once per worker thread (soap_copy) and must outlive the server; its user
 * pointer, namespaces, flags and callbacks carry over to every request. Returns NULL
 * with @error set when it cannot listen. */
OnvifdServer *onvifd_server_new(struct soap *template_soap, const OnvifdServerConfig *config,
                                const char *address, int port, OnvifdServeFunc serve,
                                GError **error);

/* The port it listens on (the one picked when @port was 0). */
int onvifd_server_port(const OnvifdServer *server);

/* Accepts and serves until *@stop becomes nonzero (a signal handler sets it; the loop
 * looks at least every 200 ms), then stops accepting, closes idle connections, gives
 * the requests in flight shutdown_grace_ms to finish and returns. Returns TRUE when
 * every request finished, FALSE when some were still running (a hung camera call):
 * their threads still use the template and the daemon's state, so the caller then
 * exits without tearing down. */
gboolean onvifd_server_run(OnvifdServer *server, volatile sig_atomic_t *stop);

/* Closes the listener and every connection and frees @server; after a FALSE run() it
 * frees nothing that a running worker still holds. */
void onvifd_server_free(OnvifdServer *server);

G_END_DECLS

#endif /* WS_IMAGING_ONVIFD_SERVER_H */
