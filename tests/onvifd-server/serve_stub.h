/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The transport test's stand-in dispatch and the server around it, kept in C apart from gSOAP's C++ face. */
#ifndef ONVIFD_SERVE_STUB_H
#define ONVIFD_SERVE_STUB_H

#include "server.h"

G_BEGIN_DECLS

typedef struct StubServer StubServer;

/* Listens on 127.0.0.1, a free port, and serves on a thread of its own until stopped. */
StubServer *stub_server_start(const OnvifdServerConfig *config, GError **error);
int stub_server_port(const StubServer *s);
/* Stops it; returns what onvifd_server_run() returned. */
gboolean stub_server_stop(StubServer *s);
void stub_server_free(StubServer *s);

/* /hang requests wait for the gate to open. */
void stub_gate_close(void);
void stub_gate_open(void);
int stub_gate_inside(void);

G_END_DECLS

#endif
