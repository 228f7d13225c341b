/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* HTTP/1.1 request framing: where a request read from a connection ends, or the status it is refused with. */
#ifndef WS_IMAGING_ONVIFD_HTTP_REQUEST_H
#define WS_IMAGING_ONVIFD_HTTP_REQUEST_H

#include <glib.h>

G_BEGIN_DECLS

/* The request line and headers together; longer gets 431. */
#define HTTP_HEAD_LIMIT (32 * 1024)
/* One header line without its line end: gSOAP reads no longer ones (SOAP_HDRLEN less the
 * terminating byte and a CR). Longer gets 431. */
#define HTTP_HEADER_LINE_LIMIT 8190
/* The request line without its line end, as gSOAP reads it (SOAP_TMPLEN). Longer gets 414. */
#define HTTP_REQUEST_LINE_LIMIT 2046
/* One chunk-size line of a chunked body; longer gets 400. */
#define HTTP_CHUNK_LINE_LIMIT 1024

/* What http_request_parse() says besides an error status: wait for more bytes, or serve. */
enum { HTTP_REQUEST_MORE = 0, HTTP_REQUEST_DONE = 1 };

/* One request's framing, as far as its bytes have been read. Zeroed (http_request_init())
 * before the first byte of each request; the members above the line are the result. */
typedef struct {
    gsize header_len; /* the request line and headers with the blank line; 0 until it is in */
    gboolean chunked; /* the body comes in chunks (else content_length bytes) */
    guint64 content_length;
    gboolean keep_alive;      /* the connection may carry another request after this one */
    gboolean expect_continue; /* the client waits for 100 Continue before it sends the body */
    gsize request_len;        /* the whole request's bytes, once HTTP_REQUEST_DONE */
    /* ---- progress ---- */
    gsize line;        /* where the next line of the head starts */
    gsize chunk_pos;   /* where the next chunk-size line starts */
    guint64 decoded;   /* body bytes of the chunks so far */
    gboolean trailers; /* past the last chunk */
    gboolean have_length;
    gboolean close_asked;
    gboolean keep_asked;
    gboolean url_line; /* a URL where the request line belongs */
    gboolean http11;
} HttpRequest;

void http_request_init(HttpRequest *request);

/* Judges the @len bytes at @buf, the start of one request as it arrives on a connection,
 * bytes already judged included: call again with the same @request as more come in. A
 * body over @max_body bytes is refused. Reads nothing past @buf[@len] and writes nothing
 * but @request, so that the server and the fuzz target frame the same bytes alike.
 *
 * A request line that is not HTTP is refused as soon as it shows, before its line end.
 *
 * Returns: HTTP_REQUEST_MORE, HTTP_REQUEST_DONE (the request is @buf[0, request_len)), or
 * the status to refuse it with and close: 400, 413, 414, 431, 501 or 505. */
int http_request_parse(HttpRequest *request, const char *buf, gsize len, guint64 max_body);

/* How many line ends (CR or LF) start @buf: a blank line or two between requests is tolerated. */
gsize http_request_skip_blank_lines(const char *buf, gsize len);

/* Blanks the value of every "Expect: 100-continue" header of a head that
 * http_request_parse() took (@head of request->header_len bytes): the transport answers it
 * itself, and gSOAP would send a second interim answer. */
void http_request_blank_expect(const HttpRequest *request, char *head);

G_END_DECLS

#endif /* WS_IMAGING_ONVIFD_HTTP_REQUEST_H */
