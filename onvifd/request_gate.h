/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The request gate: one linear pass over a request body that bounds its XML's shape before gSOAP parses it. */
#ifndef WS_IMAGING_ONVIFD_REQUEST_GATE_H
#define WS_IMAGING_ONVIFD_REQUEST_GATE_H

#include <glib.h>

#include "http_request.h"

G_BEGIN_DECLS

/* The bounds, far above what the largest real requests carry (the manual says which): gSOAP's
 * handling of attributes and namespace declarations costs the square of their number, so a
 * request beyond them is refused before it is parsed. */
#define ONVIFD_GATE_MAX_ATTRIBUTES_PER_ELEMENT 256 /* namespace declarations included */
#define ONVIFD_GATE_MAX_ATTRIBUTES 2048            /* in the whole body */
#define ONVIFD_GATE_MAX_NAMESPACE_DECLARATIONS 512 /* xmlns and xmlns:p, in the whole body */
#define ONVIFD_GATE_MAX_ELEMENTS 8192              /* start tags (and empty-element tags) */

typedef enum {
    ONVIFD_GATE_PASS = 0,
    ONVIFD_GATE_ATTRIBUTES_PER_ELEMENT,
    ONVIFD_GATE_ATTRIBUTES,
    ONVIFD_GATE_NAMESPACE_DECLARATIONS,
    ONVIFD_GATE_ELEMENTS,
} OnvifdGateVerdict;

/* The scanner's state between two pieces of one body; onvifd_gate_init() starts it. It holds no
 * memory of its own. */
typedef struct {
    int state;
    int match;  /* how far a closing sequence (-->, ?>, ]]>) or "xmlns" has matched */
    char quote; /* the quote that ends the attribute value being read */
    guint attributes_here;
    guint attributes;
    guint namespaces;
    guint elements;
    OnvifdGateVerdict verdict;
} OnvifdGate;

void onvifd_gate_init(OnvifdGate *gate);

/* Scans the next @len bytes of the body (pieces may split anything: a tag, a name, a comment).
 * Returns the verdict so far; once it is not ONVIFD_GATE_PASS it stays, and later pieces are
 * not looked at. The scanner judges shape only: malformed XML passes, for gSOAP to refuse. */
OnvifdGateVerdict onvifd_gate_feed(OnvifdGate *gate, const char *data, gsize len);

/* The verdict on the body of one whole request as the HTTP framing found it in @buf (its
 * request line first): a chunked body is fed chunk by chunk, its framing already checked. */
OnvifdGateVerdict onvifd_gate_request(const HttpRequest *request, const char *buf);

/* Which bound a verdict names, for a log line. */
const char *onvifd_gate_verdict_name(OnvifdGateVerdict verdict);

G_END_DECLS

#endif /* WS_IMAGING_ONVIFD_REQUEST_GATE_H */
