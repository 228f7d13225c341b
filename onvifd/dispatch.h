/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* One request through the gate: HTTP checks, SOAP envelope, authentication, then the operation. */
#ifndef ONVIFD_DISPATCH_H
#define ONVIFD_DISPATCH_H

#include "stdsoap2.h"

/* Serves one HTTP request on @soap, whose input (socket or frecv) holds it: reads it with
 * gSOAP, checks method (405), path (404), content type (415) and the SOAP envelope, checks
 * the credentials against the operation's access class (401 with Digest challenges, or
 * env:Sender ter:NotAuthorized with HTTP 400), runs the operation and sends its answer or
 * its fault. Whatever arrives, the client gets an HTTP answer when the connection allows.
 *
 * @soap->user must point at the daemon's Onvifd (onvifd.h), which holds the users and the
 * replay caches (locked inside them). The per-request authentication state lives in a gSOAP
 * plugin that onvifd_dispatch() registers on @soap the first time it sees that context, so
 * the context may come from soap_copy() of the listener's context, one per worker thread.
 *
 * It neither calls soap_destroy()/soap_end() nor closes the socket: the caller does, and
 * keeps or drops the connection as @soap->keep_alive says after the call (the caller sets
 * soap->keep_alive before the call if it allows keep-alive; dispatch clears it whenever it
 * answers with a fault or a refusal, a request it could not read in full among them).
 *
 * Returns: SOAP_OK when an answer (a result or a fault) was sent, else the gSOAP error of a
 * connection that could not be answered (closed, timed out). */
int onvifd_dispatch(struct soap *soap);

#endif /* ONVIFD_DISPATCH_H */
