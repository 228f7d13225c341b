/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* ws-imaging-onvifd's listening socket and the descriptor budget of its connections. */
#ifndef WS_IMAGING_ONVIFD_LISTENER_H
#define WS_IMAGING_ONVIFD_LISTENER_H

#include <glib.h>

G_BEGIN_DECLS

/* The domain of the transport's errors (codes are errno values). */
GQuark onvifd_listener_error_quark(void);

/* A nonblocking, close-on-exec TCP socket listening on @address (a numeric address or a
 * name) port @port (0: a free one) with @backlog; -1 with @error set when none of the
 * address's families can. */
int onvifd_listen(const char *address, int port, int backlog, GError **error);

/* The port that @fd listens on, or -1. */
int onvifd_listen_port(int fd);

/* The descriptors this process has open now, or -1 when /proc does not tell. */
int onvifd_open_descriptors(void);

G_END_DECLS

#endif /* WS_IMAGING_ONVIFD_LISTENER_H */
