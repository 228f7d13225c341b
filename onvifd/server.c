/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* ws-imaging-onvifd's HTTP transport: one poll thread reads whole requests, a bounded pool serves them.
 * The listening socket and the descriptor budget are listener.c's, the request framing
 * http_request.c's, the pool and the bus gate pool.c's. */
#define _GNU_SOURCE
#include "server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "http_request.h"
#include "listener.h"
#include "pool.h"
#include "request_gate.h"
#include "stdsoap2.h"

/* The request line and headers together; longer gets 431. */
#define HEADER_LIMIT HTTP_HEAD_LIMIT
#define READ_STEP (16 * 1024)
/* After an error answer the connection is read and dropped for this long, so that the
 * answer is not lost to a reset while the client is still sending. */
#define LINGER_MS 2000
/* How often the poll thread looks at the stop flag. */
#define STOP_POLL_MS 200
/* How long the listener rests when accept() finds no descriptor left. */
#define ACCEPT_PAUSE_MS 100
/* Requests that may wait outside the pool at once for something other than the bus (the
 * event service's PullMessages, one per subscription: as many as it allows). */
#define POOL_ASIDES 32

typedef enum {
    CONN_IDLE,    /* parked between requests */
    CONN_READING, /* part of a request is in */
    CONN_QUEUED,  /* a whole request waits for a worker, or a worker serves it */
    CONN_LINGER,  /* an error answer went out; reading to the end before closing */
} ConnState;

typedef struct {
    int fd;
    ConnState state;
    char peer[INET6_ADDRSTRLEN];
    unsigned int ip4;
    int peer_port;
    char *buf;
    gsize len;
    gsize cap;
    gint64 deadline;      /* monotonic µs: the request's, the idle limit's, or the linger's */
    HttpRequest req;      /* what is known of the request being read; reset after each */
    gboolean close_after; /* set by the worker */
    gboolean placed;      /* counts toward the caps: admitted and not lingering */
    GList idle_link;      /* in s->idle while parked; data is the Conn */
} Conn;

struct OnvifdServer {
    OnvifdServerConfig cfg;
    struct soap *template_soap;
    OnvifdServeFunc serve;
    int listen_fd;
    int port;
    int wake[2];
    GPtrArray *conns;  /* every open connection; the poll thread's alone */
    GHashTable *peers; /* peer address -> open connections; the poll thread's alone */
    GQueue idle;       /* parked connections, the longest idle first; the poll thread's alone */
    int placed;        /* connections that count toward max_connections */
    int lingering;     /* connections in CONN_LINGER */
    gint64 accept_pause_until;
    gboolean stopping; /* the poll thread's; the pool has its own word for its workers */
    OnvifdPool *pool;  /* its jobs are Conn * with a whole request */
};

/* A worker thread's own: its copy of the template and the request it serves. */
typedef struct {
    OnvifdServer *server;
    struct soap *soap;
    Conn *conn;
    gsize in_pos;
    gboolean sent;
    gboolean send_failed;
    gint64 send_deadline;
    int (*fparse)(struct soap *soap); /* gSOAP's HTTP parser */
    int keep_alive;                   /* what the transport allowed the request */
} Worker;

void onvifd_server_config_init(OnvifdServerConfig *config)
{
    config->workers = 4;
    config->bus_slots = 0;
    config->bus_waiters = 0;
    config->max_request = 1024 * 1024;
    config->request_timeout_ms = 10000;
    config->idle_timeout_ms = 30000;
    config->send_timeout_ms = 10000;
    config->max_per_peer = 32;
    config->max_connections = 512;
    config->max_lingering = 64;
    config->backlog = 128;
    config->shutdown_grace_ms = 5000;
}

static GQuark server_error_quark(void)
{
    return onvifd_listener_error_quark();
}

static gint64 now_us(void)
{
    return g_get_monotonic_time();
}

static gint64 after_ms(int ms)
{
    return now_us() + (gint64)ms * 1000;
}

/* ---- Status answers of the transport itself ------------------------------------- */

static const char *reason_of(int status)
{
    switch (status) {
    case 400:
        return "Bad Request";
    case 408:
        return "Request Timeout";
    case 413:
        return "Content Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Error";
    }
}

/* Best effort, never blocking: these answers are a few dozen bytes on a fresh socket buffer. */
static void send_status(int fd, int status)
{
    char text[160];
    int n = g_snprintf(text, sizeof text,
                       "HTTP/1.1 %d %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", status,
                       reason_of(status));
    (void)!send(fd, text, (size_t)n, MSG_NOSIGNAL | MSG_DONTWAIT);
}

/* ---- Connections (the poll thread's) ---------------------------------------------- */

static void conn_reset_request(Conn *c)
{
    http_request_init(&c->req);
    c->close_after = FALSE;
}

/* Parks @c (its idle time starts now) or takes it out of the idle queue. */
static void conn_set_idle(OnvifdServer *s, Conn *c, gboolean idle)
{
    const gboolean linked = c->idle_link.data != NULL;
    if (idle == linked)
        return;
    if (idle) {
        c->idle_link.data = c;
        g_queue_push_tail_link(&s->idle, &c->idle_link);
    } else {
        g_queue_unlink(&s->idle, &c->idle_link);
        c->idle_link.data = NULL;
    }
}

/* @c gives up its place in the caps and its peer's count. */
static void conn_unplace(OnvifdServer *s, Conn *c)
{
    if (!c->placed)
        return;
    c->placed = FALSE;
    s->placed--;
    int *count = g_hash_table_lookup(s->peers, c->peer);
    if (count && --*count <= 0)
        g_hash_table_remove(s->peers, c->peer);
}

static void conn_close(OnvifdServer *s, Conn *c)
{
    g_ptr_array_remove_fast(s->conns, c);
    conn_set_idle(s, c, FALSE);
    conn_unplace(s, c);
    if (c->state == CONN_LINGER)
        s->lingering--;
    close(c->fd);
    g_free(c->buf);
    g_free(c);
}

/* Answers @status and closes, after reading what the client still sends for a moment.
 * A lingering connection holds no place; past max_lingering of them it lingers not at all
 * (closed by the poll loop's sweep, before anything more is accepted). */
static void conn_fail(OnvifdServer *s, Conn *c, int status)
{
    send_status(c->fd, status);
    shutdown(c->fd, SHUT_WR);
    conn_set_idle(s, c, FALSE);
    conn_unplace(s, c);
    if (c->state != CONN_LINGER)
        s->lingering++;
    c->state = CONN_LINGER;
    c->deadline = s->lingering <= s->cfg.max_lingering ? after_ms(LINGER_MS) : 0;
    c->len = 0;
}

/* What the bytes in c->buf make of the request so far: HTTP_REQUEST_MORE, HTTP_REQUEST_DONE
 * or the status to refuse it with. Once the head is in and the body is not, the client
 * that asked for it learns that it may send the body. */
static int parse_request(OnvifdServer *s, Conn *c)
{
    const gboolean had_head = c->req.header_len != 0;
    const int r = http_request_parse(&c->req, c->buf, c->len, s->cfg.max_request);
    if (!had_head && c->req.header_len != 0 && c->req.expect_continue) {
        /* This transport sends the interim answer itself; blanked, the header does not
         * make gSOAP send a second one. */
        http_request_blank_expect(&c->req, c->buf);
    }
    if (r == HTTP_REQUEST_MORE && c->req.header_len != 0 && c->req.expect_continue) {
        c->req.expect_continue = FALSE;
        static const char go_on[] = "HTTP/1.1 100 Continue\r\n\r\n";
        (void)!send(c->fd, go_on, sizeof go_on - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    return r;
}

/* ---- Serving on a worker ---------------------------------------------------------- */

static size_t buffer_recv(struct soap *soap, char *buf, size_t len)
{
    (void)soap;
    Worker *w = onvifd_pool_thread_data();
    const gsize left = w->conn->req.request_len - w->in_pos;
    const gsize n = MIN(left, len);
    memcpy(buf, w->conn->buf + w->in_pos, n);
    w->in_pos += n;
    return n;
}

static int socket_send(struct soap *soap, const char *data, size_t len)
{
    Worker *w = onvifd_pool_thread_data();
    if (w->send_failed)
        return SOAP_EOF;
    w->sent = TRUE;
    while (len > 0) {
        ssize_t n = send(w->conn->fd, data, len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            len -= (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const gint64 left = w->send_deadline - now_us();
            struct pollfd pfd = {.fd = w->conn->fd, .events = POLLOUT};
            if (left > 0 && poll(&pfd, 1, (int)((left + 999) / 1000)) > 0)
                continue;
            if (left > 0 && errno == EINTR)
                continue;
        }
        soap->errnum = n < 0 ? errno : EPIPE;
        w->send_failed = TRUE;
        return SOAP_EOF;
    }
    return SOAP_OK;
}

/* The transport owns the socket: gSOAP neither closes nor shuts it. */
static int keep_socket(struct soap *soap, SOAP_SOCKET fd)
{
    (void)soap;
    (void)fd;
    return SOAP_OK;
}

static int keep_socket_open(struct soap *soap, SOAP_SOCKET fd, int how)
{
    (void)how;
    return keep_socket(soap, fd);
}

/* gSOAP closes every HTTP/1.0 connection after its answer; one whose client asked to keep
 * it (Connection: keep-alive) stays open and is answered so, as HTTP servers do. */
static int parse_http(struct soap *soap)
{
    Worker *w = onvifd_pool_thread_data();
    const int err = w->fparse(soap);
    if (err == SOAP_OK && w->keep_alive && !w->conn->req.http11)
        soap->keep_alive = w->keep_alive;
    return err;
}

static void serve_conn(Worker *w, Conn *c, gboolean stopping)
{
    struct soap *soap = w->soap;
    if (onvifd_gate_request(&c->req, c->buf) != ONVIFD_GATE_PASS) {
        /* gSOAP's handling of attributes and namespaces is quadratic: such a body is never
         * parsed, and costs a worker one pass over it. */
        send_status(c->fd, 413);
        c->close_after = TRUE;
        return;
    }
    w->conn = c;
    w->in_pos = 0;
    w->sent = FALSE;
    w->send_failed = FALSE;
    w->send_deadline = after_ms(w->server->cfg.send_timeout_ms);
    soap->socket = c->fd;
    soap->frecv = buffer_recv;
    soap->fsend = socket_send;
    soap->fclosesocket = keep_socket;
    soap->fshutdownsocket = keep_socket_open;
    soap->recv_maxlength = (ULONG64)(w->server->cfg.max_request + HEADER_LIMIT);
    soap->max_keep_alive = 0;
    soap->keep_alive = c->req.keep_alive && !stopping ? -1 : 0;
    w->keep_alive = soap->keep_alive;
    soap->fparse = parse_http;
    soap->ip = c->ip4;
    soap->port = c->peer_port;
    g_strlcpy(soap->host, c->peer, sizeof soap->host);

    w->server->serve(soap);

    /* The request's end is known here, so a serve function that did not read all of it
     * leaves the next request intact. */
    gboolean keep =
        c->req.keep_alive && !stopping && soap->keep_alive != 0 && !w->send_failed && w->sent;
    if (!w->sent) {
        /* Nothing went out: the client still learns that its request ended here. */
        send_status(c->fd, 500);
        keep = FALSE;
    }
    soap_destroy(soap);
    soap_end(soap);
    soap->socket = SOAP_INVALID_SOCKET;
    c->close_after = !keep;
    w->conn = NULL;
}

static void serve_job(gpointer thread_data, gpointer job, gboolean stopping)
{
    serve_conn(thread_data, job, stopping);
}

/* A new worker's copy of the template; with the pool's lock held. */
static gpointer worker_new(gpointer user_data)
{
    OnvifdServer *s = user_data;
    struct soap *soap = soap_copy(s->template_soap);
    if (!soap)
        return NULL;
    Worker *w = g_new0(Worker, 1);
    w->server = s;
    w->soap = soap;
    w->fparse = soap->fparse;
    return w;
}

static void worker_free(gpointer thread_data)
{
    Worker *w = thread_data;
    soap_destroy(w->soap);
    soap_end(w->soap);
    soap_free(w->soap);
    g_free(w);
}

OnvifdServer *onvifd_server_new(struct soap *template_soap, const OnvifdServerConfig *config,
                                const char *address, int port, OnvifdServeFunc serve,
                                GError **error)
{
    OnvifdServerConfig cfg = *config;
    cfg.workers = MAX(cfg.workers, 1);
    if (cfg.bus_slots <= 0)
        cfg.bus_slots = MAX(cfg.workers - 1, 1);
    if (cfg.bus_waiters <= 0)
        cfg.bus_waiters = 4 * cfg.workers;
    cfg.backlog = MAX(cfg.backlog, 64);
    cfg.max_per_peer = MAX(cfg.max_per_peer, 1);

    const int fd = onvifd_listen(address, port, cfg.backlog, error);
    if (fd < 0)
        return NULL;
    OnvifdServer *s = g_new0(OnvifdServer, 1);
    if (pipe2(s->wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        g_set_error(error, server_error_quark(), errno, "cannot make a pipe: %s",
                    g_strerror(errno));
        close(fd);
        g_free(s);
        return NULL;
    }
    struct rlimit nofile;
    const long limit = getrlimit(RLIMIT_NOFILE, &nofile) != 0 || nofile.rlim_cur == RLIM_INFINITY
                           ? -1
                           : (long)MIN(nofile.rlim_cur, (rlim_t)G_MAXLONG);
    const int in_use = onvifd_open_descriptors();
    /* Without /proc, as many as a daemon has open at its start and then some. */
    if (!onvifd_server_fit_descriptors(&cfg, limit, in_use >= 0 ? in_use : 64, error)) {
        close(s->wake[0]);
        close(s->wake[1]);
        close(fd);
        g_free(s);
        return NULL;
    }
    s->cfg = cfg;
    s->template_soap = template_soap;
    s->serve = serve;
    s->listen_fd = fd;
    s->port = onvifd_listen_port(fd);
    s->conns = g_ptr_array_new();
    s->peers = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_queue_init(&s->idle);
    const OnvifdPoolConfig pool_cfg = {
        .workers = cfg.workers, .bus_slots = cfg.bus_slots, .bus_waiters = cfg.bus_waiters,
        .asides = POOL_ASIDES};
    static const OnvifdPoolFuncs pool_funcs = {
        .thread_new = worker_new, .thread_free = worker_free, .serve = serve_job};
    s->pool = onvifd_pool_new(&pool_cfg, &pool_funcs, s, s->wake[1]);
    return s;
}

int onvifd_server_port(const OnvifdServer *server)
{
    return server->port;
}

/* Takes the connection on @fd (nonblocking) into the table with a place, parked. */
static void admit(OnvifdServer *s, int fd, const struct sockaddr_storage *addr, int *count)
{
    Conn *c = g_new0(Conn, 1);
    c->fd = fd;
    if (addr->ss_family == AF_INET6) {
        const struct sockaddr_in6 *in6 = (const struct sockaddr_in6 *)addr;
        inet_ntop(AF_INET6, &in6->sin6_addr, c->peer, sizeof c->peer);
        c->peer_port = ntohs(in6->sin6_port);
    } else {
        const struct sockaddr_in *in = (const struct sockaddr_in *)addr;
        inet_ntop(AF_INET, &in->sin_addr, c->peer, sizeof c->peer);
        c->ip4 = ntohl(in->sin_addr.s_addr);
        c->peer_port = ntohs(in->sin_port);
    }
    if (!count) {
        count = g_new0(int, 1);
        g_hash_table_insert(s->peers, g_strdup(c->peer), count);
    }
    ++*count;
    c->placed = TRUE;
    s->placed++;
    g_ptr_array_add(s->conns, c);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    c->state = CONN_IDLE;
    /* A new connection's first request is due as soon as any request's last byte. */
    c->deadline = after_ms(s->cfg.request_timeout_ms);
    conn_set_idle(s, c, TRUE);
}

/* 503 for a connection that gets no place: read to its end for a moment while fewer than
 * max_lingering linger, else closed at once. Either way it counts against nobody. */
static void refuse(OnvifdServer *s, int fd)
{
    if (s->lingering >= s->cfg.max_lingering) {
        send_status(fd, 503);
        close(fd);
        return;
    }
    Conn *c = g_new0(Conn, 1);
    c->fd = fd;
    c->state = CONN_IDLE;
    g_ptr_array_add(s->conns, c);
    conn_fail(s, c, 503);
}

static void read_conn(OnvifdServer *s, Conn *c);

/* At the cap the connection parked longest makes room. One whose request has come in
 * since the last poll is not idle: it is read instead, and the next one looked at. */
static gboolean make_room(OnvifdServer *s)
{
    while (s->placed >= s->cfg.max_connections && s->idle.head) {
        Conn *oldest = s->idle.head->data;
        char byte;
        if (recv(oldest->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1) {
            read_conn(s, oldest);
            if (!s->idle.head || s->idle.head->data != oldest)
                continue;
            /* Still parked: it sent blank lines only. */
        }
        conn_close(s, oldest);
    }
    return s->placed < s->cfg.max_connections;
}

static void accept_all(OnvifdServer *s)
{
    for (;;) {
        struct sockaddr_storage addr;
        socklen_t len = sizeof addr;
        int fd =
            accept4(s->listen_fd, (struct sockaddr *)&addr, &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            /* Out of descriptors after all (the budget's reserve was not enough): the
             * listener rests while connections close, rather than waking the loop for
             * every queued connection. */
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                s->accept_pause_until = after_ms(ACCEPT_PAUSE_MS);
            return;
        }
        char peer[INET6_ADDRSTRLEN];
        if (addr.ss_family == AF_INET6)
            inet_ntop(AF_INET6, &((const struct sockaddr_in6 *)&addr)->sin6_addr, peer,
                      sizeof peer);
        else
            inet_ntop(AF_INET, &((const struct sockaddr_in *)&addr)->sin_addr, peer, sizeof peer);
        int *count = g_hash_table_lookup(s->peers, peer);
        if (count && *count >= s->cfg.max_per_peer) {
            refuse(s, fd);
            continue;
        }
        if (s->placed >= s->cfg.max_connections && !make_room(s)) {
            refuse(s, fd);
            continue;
        }
        count = g_hash_table_lookup(s->peers, peer); /* a closed one may have been its last */
        admit(s, fd, &addr, count);
    }
}

static void hand_over(OnvifdServer *s, Conn *c)
{
    c->state = CONN_QUEUED;
    conn_set_idle(s, c, FALSE);
    onvifd_pool_push(s->pool, c);
}

/* Looks at what c->buf holds: hands a whole request over, answers an error, or waits. */
static void examine(OnvifdServer *s, Conn *c)
{
    /* A blank line or two between requests is tolerated. */
    gsize skip = 0;
    if (c->req.header_len == 0)
        skip = http_request_skip_blank_lines(c->buf, c->len);
    if (skip) {
        memmove(c->buf, c->buf + skip, c->len - skip);
        c->len -= skip;
    }
    if (c->len == 0)
        return;
    if (c->state == CONN_IDLE) {
        c->state = CONN_READING;
        c->deadline = after_ms(s->cfg.request_timeout_ms);
        conn_set_idle(s, c, FALSE);
    }
    const int r = parse_request(s, c);
    if (r == HTTP_REQUEST_DONE)
        hand_over(s, c);
    else if (r != HTTP_REQUEST_MORE)
        conn_fail(s, c, r);
}

static void read_conn(OnvifdServer *s, Conn *c)
{
    if (c->state == CONN_LINGER) {
        char sink[4096];
        ssize_t n;
        while ((n = recv(c->fd, sink, sizeof sink, 0)) > 0)
            ;
        if (n == 0 || (errno != EAGAIN && errno != EINTR))
            conn_close(s, c);
        return;
    }
    const gsize limit = HEADER_LIMIT + s->cfg.max_request + HEADER_LIMIT;
    for (;;) {
        if (c->len >= limit) {
            conn_fail(s, c, 413);
            return;
        }
        /* With a known length, read no further than the request's end. */
        gsize want = READ_STEP;
        if (c->req.header_len && !c->req.chunked) {
            const gsize end = c->req.header_len + (gsize)c->req.content_length;
            want = end > c->len ? MIN(end - c->len, (gsize)READ_STEP) : 0;
            if (want == 0)
                break;
        }
        if (c->cap - c->len < want) {
            c->cap = MAX(c->cap * 2, c->len + want);
            c->buf = g_realloc(c->buf, c->cap + 1);
        }
        ssize_t n = recv(c->fd, c->buf + c->len, want, 0);
        if (n > 0) {
            c->len += (gsize)n;
            c->buf[c->len] = '\0';
            if (c->req.header_len == 0 || (gsize)n < want)
                break; /* parse what is in before reading on */
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n == 0 && c->len > 0) {
            /* The client closed its side with a request begun: it may still read an answer. */
            examine(s, c);
            if (c->state == CONN_READING)
                conn_fail(s, c, 400);
            else if (c->state == CONN_IDLE)
                conn_close(s, c);
            return;
        }
        conn_close(s, c);
        return;
    }
    examine(s, c);
}

/* A connection that a worker has answered comes back: close it, or park it and look at
 * what the client has sent behind the request already. */
static void take_back(OnvifdServer *s, Conn *c)
{
    if (c->close_after || s->stopping) {
        conn_close(s, c);
        return;
    }
    memmove(c->buf, c->buf + c->req.request_len, c->len - c->req.request_len);
    c->len -= c->req.request_len;
    if (c->buf)
        c->buf[c->len] = '\0';
    conn_reset_request(c);
    c->state = CONN_IDLE;
    c->deadline = after_ms(s->cfg.idle_timeout_ms);
    conn_set_idle(s, c, TRUE);
    if (c->len > 0)
        examine(s, c);
    if (c->state == CONN_IDLE && c->cap > 2 * READ_STEP) {
        /* An idle connection keeps no large buffer. */
        c->buf = g_realloc(c->buf, READ_STEP + 1);
        c->cap = READ_STEP;
    }
}

static void take_back_job(gpointer job, gpointer data)
{
    take_back(data, job);
}

static void close_job(gpointer job, gpointer data)
{
    conn_close(data, job);
}

static void begin_stop(OnvifdServer *s)
{
    close(s->listen_fd);
    s->listen_fd = -1;
    s->stopping = TRUE;
    onvifd_pool_stop(s->pool);
    for (guint i = s->conns->len; i-- > 0;) {
        Conn *c = g_ptr_array_index(s->conns, i);
        if (c->state != CONN_QUEUED)
            conn_close(s, c);
    }
}

gboolean onvifd_server_run(OnvifdServer *s, volatile sig_atomic_t *stop)
{
    GArray *fds = g_array_new(FALSE, FALSE, sizeof(struct pollfd));
    GPtrArray *polled = g_ptr_array_new();
    gint64 grace_until = 0;
    gboolean drained = TRUE;
    for (;;) {
        /* Atomic, for a stop flag set by another thread rather than a signal handler. */
        if (__atomic_load_n(stop, __ATOMIC_RELAXED) && !s->stopping) {
            begin_stop(s);
            grace_until = after_ms(s->cfg.shutdown_grace_ms);
        }
        const gint64 now = now_us();
        if (s->stopping) {
            if (onvifd_pool_idle(s->pool))
                break;
            if (now >= grace_until) {
                drained = FALSE;
                break;
            }
        }

        g_array_set_size(fds, 0);
        g_ptr_array_set_size(polled, 0);
        struct pollfd pfd = {.fd = s->wake[0], .events = POLLIN};
        g_array_append_val(fds, pfd);
        const gboolean accepting = s->listen_fd >= 0 && now >= s->accept_pause_until;
        if (accepting) {
            pfd.fd = s->listen_fd;
            g_array_append_val(fds, pfd);
        }
        gint64 next = now + (gint64)STOP_POLL_MS * 1000;
        if (s->accept_pause_until > now)
            next = MIN(next, s->accept_pause_until);
        if (s->stopping)
            next = MIN(next, grace_until);
        for (guint i = 0; i < s->conns->len; i++) {
            Conn *c = g_ptr_array_index(s->conns, i);
            if (c->state == CONN_QUEUED)
                continue;
            pfd.fd = c->fd;
            g_array_append_val(fds, pfd);
            g_ptr_array_add(polled, c);
            next = MIN(next, c->deadline);
        }
        const int timeout = next > now ? (int)((next - now + 999) / 1000) : 0;
        const int ready = poll((struct pollfd *)fds->data, fds->len, timeout);
        if (ready < 0 && errno != EINTR)
            break;

        const struct pollfd *pf = (const struct pollfd *)fds->data;
        if (ready > 0 && pf[0].revents) {
            char sink[64];
            while (read(s->wake[0], sink, sizeof sink) > 0)
                ;
        }
        onvifd_pool_collect(s->pool, take_back_job, s);

        const guint first = accepting ? 2 : 1;
        for (guint i = 0; ready > 0 && i < polled->len; i++) {
            if (pf[first + i].revents)
                read_conn(s, g_ptr_array_index(polled, i));
        }
        const gint64 later = now_us();
        for (guint i = s->conns->len; i-- > 0;) {
            Conn *c = g_ptr_array_index(s->conns, i);
            if (c->state == CONN_QUEUED || later < c->deadline)
                continue;
            if (c->state == CONN_READING)
                conn_fail(s, c, 408);
            else
                conn_close(s, c);
        }
        /* After the sweep, so that refusals past max_lingering are gone before new
         * connections take descriptors. */
        if (ready > 0 && accepting && pf[1].revents)
            accept_all(s);
    }
    g_array_free(fds, TRUE);
    g_ptr_array_free(polled, TRUE);
    if (!s->stopping)
        begin_stop(s);
    return drained;
}

void onvifd_server_free(OnvifdServer *s)
{
    if (!s)
        return;
    const gboolean drained = onvifd_pool_quit(s->pool);
    if (s->listen_fd >= 0)
        close(s->listen_fd);
    s->listen_fd = -1;
    if (!drained)
        return; /* a worker is still inside a request: it keeps what it uses */
    onvifd_pool_free(s->pool, close_job, s);
    while (s->conns->len > 0)
        conn_close(s, g_ptr_array_index(s->conns, s->conns->len - 1));
    g_ptr_array_free(s->conns, TRUE);
    g_hash_table_destroy(s->peers);
    close(s->wake[0]);
    close(s->wake[1]);
    g_free(s);
}
