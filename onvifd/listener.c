/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* ws-imaging-onvifd's listening socket and the descriptor budget of its connections. */
#define _GNU_SOURCE
#include "listener.h"
#include "server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* Opens the listening TCP socket and fits the server's connection limits into the process's limit
   of open files. onvifd_listen tries the resolved addresses until one binds and listens;
   onvifd_listen_port reads the port back from the kernel, which matters when port 0 let the kernel
   choose. onvifd_server_fit_descriptors rewrites the limits in the configuration it is given, from
   the file limit and a count of open descriptors such as onvifd_open_descriptors returns. */
GQuark onvifd_listener_error_quark(void)
{
    return g_quark_from_static_string("onvifd-server-error-quark");
}

int onvifd_listen(const char *address, int port, int backlog, GError **error)
{
    struct addrinfo hints = {0};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    char service[16];
    g_snprintf(service, sizeof service, "%d", port);
    struct addrinfo *found = NULL;
    int rc = getaddrinfo(address, service, &hints, &found);
    if (rc != 0) {
        g_set_error(error, onvifd_listener_error_quark(), EADDRNOTAVAIL, "cannot resolve %s: %s",
                    address, gai_strerror(rc));
        return -1;
    }
    int err = EADDRNOTAVAIL;
    int fd = -1;
    for (const struct addrinfo *a = found; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            err = errno;
            continue;
        }
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, backlog) != 0) {
            /* errno is saved before close(), which may overwrite it. With fd back at -1 the loop
               goes on to the next address; when none is left, err holds the latest failure for the
               message. */
            err = errno;
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0)
        g_set_error(error, onvifd_listener_error_quark(), err, "cannot listen on %s port %d: %s",
                    address, port, g_strerror(err));
    return fd;
}

int onvifd_listen_port(int fd)
{
    struct sockaddr_storage addr;
    socklen_t len = sizeof addr;
    if (getsockname(fd, (struct sockaddr *)&addr, &len) != 0)
        return -1;
    if (addr.ss_family == AF_INET6)
        return ntohs(((struct sockaddr_in6 *)&addr)->sin6_port);
    return ntohs(((struct sockaddr_in *)&addr)->sin_port);
}

gboolean onvifd_server_fit_descriptors(OnvifdServerConfig *cfg, long nofile, int in_use,
                                       GError **error)
{
    cfg->max_connections = MAX(cfg->max_connections, 1);
    cfg->max_lingering = MAX(cfg->max_lingering, 0);
    if (nofile < 0)
        return TRUE;
    const int workers = MAX(cfg->workers, 1);
    /* With 2 workers and bus_waiters at 0, threads is 2 + 4 * 2 = 10. An in_use of -1 (count
       unknown) is taken as 0 below. */
    const long threads = workers + (cfg->bus_waiters > 0 ? cfg->bus_waiters : 4 * workers);
    const long available = nofile - MAX(in_use, 0) - ONVIFD_SERVER_RESERVE_PER_THREAD * threads -
                           ONVIFD_SERVER_RESERVE;
    if (available < 2) {
        g_set_error(
            error, onvifd_listener_error_quark(), EMFILE,
            "%ld open files (RLIMIT_NOFILE) leave no descriptor for connections: %d are open, %ld are "
            "kept for %ld threads and the rest of the process",
            nofile, in_use, ONVIFD_SERVER_RESERVE_PER_THREAD * threads + ONVIFD_SERVER_RESERVE,
            threads);
        return FALSE;
    }
    /* Lingering connections get at most an eighth of what is available, and the others the
       remainder: 80 available gives at most 10 and 70. With 2 available the caps are 1 and 1,
       which is why anything below 2 is refused above. */
    cfg->max_lingering = (int)MIN((long)cfg->max_lingering, MAX(available / 8, 1L));
    cfg->max_connections = (int)MIN((long)cfg->max_connections, available - cfg->max_lingering);
    return TRUE;
}

/* The descriptors open now, or -1 when /proc does not tell. */
int onvifd_open_descriptors(void)
{
    GDir *dir = g_dir_open("/proc/self/fd", 0, NULL);
    if (!dir)
        return -1;
    int n = 0;
    while (g_dir_read_name(dir))
        n++;
    g_dir_close(dir);
    return n - 1; /* the directory's own */
}
