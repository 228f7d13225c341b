/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* HTTP/1.1 request framing over bytes: the request line, the headers, a length or chunks, the limits. */
#include "http_request.h"

#include <string.h>

void http_request_init(HttpRequest *request)
{
    memset(request, 0, sizeof *request);
}

gsize http_request_skip_blank_lines(const char *buf, gsize len)
{
    gsize n = 0;
    while (n < len && (buf[n] == '\r' || buf[n] == '\n'))
        n++;
    return n;
}

static gboolean is_tchar(unsigned char ch)
{
    return g_ascii_isalnum(ch) || (ch && strchr("!#$%&'*+-.^_`|~", ch));
}

static gboolean is_visible(unsigned char ch)
{
    return ch > ' ' && ch < 0x7f;
}

/* Whether @value (of @len bytes) lists @token among its comma-separated words. */
static gboolean has_token(const char *value, gsize len, const char *token)
{
    const gsize tlen = strlen(token);
    gsize i = 0;
    while (i < len) {
        while (i < len && (value[i] == ' ' || value[i] == '\t' || value[i] == ','))
            i++;
        gsize start = i;
        while (i < len && value[i] != ',')
            i++;
        gsize end = i;
        while (end > start && (value[end - 1] == ' ' || value[end - 1] == '\t'))
            end--;
        if (end - start == tlen && g_ascii_strncasecmp(value + start, token, tlen) == 0)
            return TRUE;
    }
    return FALSE;
}

static gboolean name_is(const char *name, gsize len, const char *want)
{
    return len == strlen(want) && g_ascii_strncasecmp(name, want, len) == 0;
}

/* Where the line at @p (up to @end) ends: its LF, or NULL while it is not all in. */
static const char *line_feed(const char *p, const char *end)
{
    return memchr(p, '\n', (gsize)(end - p));
}

/* The line's last byte before its line end: a CR before the LF is part of the line end. */
static const char *content_end(const char *p, const char *lf)
{
    return lf > p && lf[-1] == '\r' ? lf - 1 : lf;
}

/* Whether @len bytes of a line that has not ended yet already run past @limit. */
static gboolean too_long(const char *p, gsize len, gsize limit)
{
    return len > limit && !(len == limit + 1 && p[limit] == '\r');
}

/* The request line, or as much of it as is in (@complete FALSE): METHOD SP TARGET SP
 * HTTP/D.D, or a URL where it belongs. Returns 0 or an error status. */
static int request_line(HttpRequest *r, const char *p, const char *end, gboolean complete)
{
    const char *q = p;
    while (q < end && is_tchar((unsigned char)*q))
        q++;
    if (q == end)
        return complete ? 400 : 0;
    if (q == p)
        return 400; /* markup, binary or control bytes where the method belongs */
    if (*q != ' ') {
        /* No method at all: Debian's libonvif sends its request URL where the request line
         * belongs, and gSOAP has always served it. Such a request is passed on as HTTP/1.1
         * without keep-alive when every other line is a sound header; gSOAP and the
         * dispatch judge it from there. Only a URL: any other word would have gSOAP read
         * a number after it as the status of an answer. */
        static const char *const schemes[] = {"http://", "https://"};
        gboolean url = FALSE;
        for (gsize i = 0; i < G_N_ELEMENTS(schemes) && !url; i++) {
            const gsize want = strlen(schemes[i]);
            const gsize n = MIN((gsize)(end - p), want);
            url = (!complete || n == want) && g_ascii_strncasecmp(p, schemes[i], n) == 0;
        }
        if (!url)
            return 400;
        gboolean first_word = TRUE;
        for (const char *x = p; x < end; x++) {
            const unsigned char ch = (unsigned char)*x;
            if (ch == ' ')
                first_word = FALSE;
            else if (ch < ' ' || ch == 0x7f || (first_word && ch > 0x7f))
                return 400;
        }
        if (complete) {
            r->url_line = TRUE;
            r->http11 = TRUE;
        }
        return 0;
    }
    q++;
    const char *target = q;
    while (q < end && is_visible((unsigned char)*q))
        q++;
    if (q == end)
        return complete ? 400 : 0;
    if (q == target || *q != ' ')
        return 400;
    q++;
    /* HTTP/D.D and nothing after it, D a digit. */
    static const char shape[] = "HTTP/0.0";
    const gsize n = (gsize)(end - q);
    if (n > sizeof shape - 1 || (complete && n != sizeof shape - 1))
        return 400;
    for (gsize i = 0; i < n; i++) {
        const gboolean ok = shape[i] == '0' ? g_ascii_isdigit(q[i]) : q[i] == shape[i];
        if (!ok)
            return 400;
    }
    if (complete) {
        if (q[5] != '1')
            return 505;
        r->http11 = q[7] != '0';
    }
    return 0;
}

typedef struct {
    const char *name;
    gsize name_len;
    const char *value; /* without the blanks around it */
    gsize value_len;
} Header;

/* Splits the header line [@p, @end) into its name and value. Returns 0 or 400. */
static int split_header(const char *p, const char *end, Header *h)
{
    if (*p == ' ' || *p == '\t')
        return 400; /* folded lines are obsolete and a smuggling device */
    /* gSOAP ends a line at a bare CR and a string at a NUL: the two would read another line. */
    if (memchr(p, '\r', (gsize)(end - p)) || memchr(p, '\0', (gsize)(end - p)))
        return 400;
    const char *colon = p;
    while (colon < end && is_tchar((unsigned char)*colon))
        colon++;
    if (colon == p || colon >= end || *colon != ':')
        return 400;
    const char *value = colon + 1;
    while (value < end && (*value == ' ' || *value == '\t'))
        value++;
    const char *value_end = end;
    while (value_end > value && (value_end[-1] == ' ' || value_end[-1] == '\t'))
        value_end--;
    h->name = p;
    h->name_len = (gsize)(colon - p);
    h->value = value;
    h->value_len = (gsize)(value_end - value);
    return 0;
}

/* One header line of the head. Returns 0 or an error status. */
static int header_line(HttpRequest *r, const char *p, const char *end)
{
    Header h;
    int status = split_header(p, end, &h);
    if (status)
        return status;
    if (name_is(h.name, h.name_len, "Content-Length")) {
        if (h.value_len == 0)
            return 400;
        guint64 n = 0;
        for (gsize i = 0; i < h.value_len; i++) {
            if (!g_ascii_isdigit(h.value[i]))
                return 400;
            if (i >= 19)
                return 413; /* beyond any body this server reads, and beyond 64 bits soon */
            n = n * 10 + (guint64)(h.value[i] - '0');
        }
        if (r->have_length && n != r->content_length)
            return 400;
        r->have_length = TRUE;
        r->content_length = n;
    } else if (name_is(h.name, h.name_len, "Transfer-Encoding")) {
        if (r->chunked || !r->http11)
            return 400;
        if (!name_is(h.value, h.value_len, "chunked"))
            return 501;
        r->chunked = TRUE;
    } else if (name_is(h.name, h.name_len, "Connection")) {
        r->close_asked = r->close_asked || has_token(h.value, h.value_len, "close");
        r->keep_asked = r->keep_asked || has_token(h.value, h.value_len, "keep-alive");
    } else if (name_is(h.name, h.name_len, "Expect")) {
        if (name_is(h.value, h.value_len, "100-continue"))
            r->expect_continue = TRUE;
    }
    return 0;
}

/* The head, line by line from where the last call stopped. Returns HTTP_REQUEST_DONE once
 * the blank line is in, HTTP_REQUEST_MORE, or an error status. */
static int parse_head(HttpRequest *r, const char *buf, gsize len, guint64 max_body)
{
    const char *end = buf + len;
    for (;;) {
        const char *p = buf + r->line;
        const gboolean first = r->line == 0;
        const gsize limit = first ? HTTP_REQUEST_LINE_LIMIT : HTTP_HEADER_LINE_LIMIT;
        const int too_long_status = first ? 414 : 431;
        const char *lf = line_feed(p, end);
        if (!lf) {
            /* A request line that is not HTTP is told so at once, not at the deadline. */
            const char *in = end > p && end[-1] == '\r' ? end - 1 : end; /* its LF may follow */
            int status = first ? request_line(r, p, in, FALSE) : 0;
            if (status)
                return status;
            if (too_long(p, (gsize)(end - p), limit))
                return too_long_status;
            return len >= HTTP_HEAD_LIMIT ? 431 : HTTP_REQUEST_MORE;
        }
        const char *line_end = content_end(p, lf);
        const gsize next = (gsize)(lf - buf) + 1;
        if (first) {
            int status = request_line(r, p, line_end, TRUE);
            if (status)
                return status;
        }
        if ((gsize)(line_end - p) > limit)
            return too_long_status;
        if (next > HTTP_HEAD_LIMIT)
            return 431;
        if (!first && line_end == p) {
            r->line = r->header_len = next;
            break;
        }
        if (!first) {
            int status = header_line(r, p, line_end);
            if (status)
                return status;
        }
        r->line = next;
    }
    if (r->have_length && r->chunked)
        return 400;
    if (!r->chunked && r->content_length > max_body)
        return 413;
    r->keep_alive =
        !r->url_line && (r->http11 ? !r->close_asked : r->keep_asked && !r->close_asked);
    r->chunk_pos = r->header_len;
    return HTTP_REQUEST_DONE;
}

/* Walks the chunks that are in. Returns HTTP_REQUEST_MORE, HTTP_REQUEST_DONE or an error status. */
static int parse_chunks(HttpRequest *r, const char *buf, gsize len, guint64 max_body)
{
    for (;;) {
        const char *p = buf + r->chunk_pos;
        const gsize avail = len - r->chunk_pos;
        const char *eol = memchr(p, '\n', MIN(avail, (gsize)HTTP_CHUNK_LINE_LIMIT));
        if (!eol) {
            if (avail >= HTTP_CHUNK_LINE_LIMIT)
                return 400;
            /* Chunk-size lines and line ends beside the body: bounded as the server's reads are. */
            return len - r->header_len > max_body + HTTP_HEAD_LIMIT ? 413 : HTTP_REQUEST_MORE;
        }
        if (r->trailers) {
            /* Up to the blank line. */
            const gboolean blank = eol == p || (eol == p + 1 && p[0] == '\r');
            r->chunk_pos += (gsize)(eol - p) + 1;
            if (blank) {
                r->request_len = r->chunk_pos;
                return HTTP_REQUEST_DONE;
            }
            if (r->chunk_pos - r->header_len > max_body + HTTP_HEAD_LIMIT)
                return 413;
            continue;
        }
        guint64 size = 0;
        const char *q = p;
        while (q < eol && g_ascii_isxdigit(*q)) {
            if (size > (G_MAXUINT64 >> 4))
                return 413;
            size = size * 16 + (guint64)g_ascii_xdigit_value(*q);
            q++;
        }
        if (q == p || (q < eol && *q != ';' && *q != '\r' && *q != ' ' && *q != '\t'))
            return 400;
        if (size > max_body || r->decoded + size > max_body)
            return 413;
        const gsize line = (gsize)(eol - p) + 1;
        if (size == 0) {
            r->chunk_pos += line;
            r->trailers = TRUE;
            continue;
        }
        if (avail < line + size + 1)
            return HTTP_REQUEST_MORE;
        const char *after = p + line + size;
        gsize crlf;
        if (after[0] == '\n')
            crlf = 1;
        else if (after[0] == '\r' && avail >= line + size + 2)
            crlf = after[1] == '\n' ? 2 : 0;
        else if (after[0] == '\r')
            return HTTP_REQUEST_MORE;
        else
            crlf = 0;
        if (crlf == 0)
            return 400;
        r->decoded += size;
        r->chunk_pos += line + (gsize)size + crlf;
    }
}

int http_request_parse(HttpRequest *request, const char *buf, gsize len, guint64 max_body)
{
    if (request->header_len == 0) {
        int r = parse_head(request, buf, len, max_body);
        if (r != HTTP_REQUEST_DONE)
            return r;
    }
    if (request->chunked)
        return parse_chunks(request, buf, len, max_body);
    if (len - request->header_len >= request->content_length) {
        request->request_len = request->header_len + (gsize)request->content_length;
        return HTTP_REQUEST_DONE;
    }
    return HTTP_REQUEST_MORE;
}

void http_request_blank_expect(const HttpRequest *request, char *head)
{
    const char *end = head + request->header_len;
    const char *lf = line_feed(head, end);
    for (char *p = lf ? (char *)lf + 1 : (char *)end; p < end;) {
        lf = line_feed(p, end);
        if (!lf)
            break;
        Header h;
        const char *line_end = content_end(p, lf);
        if (line_end > p && split_header(p, line_end, &h) == 0 &&
            name_is(h.name, h.name_len, "Expect") && name_is(h.value, h.value_len, "100-continue"))
            memset((char *)h.value, ' ', h.value_len);
        p = (char *)lf + 1;
    }
}
