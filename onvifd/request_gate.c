/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The request gate: counts elements, attributes and namespace declarations in one pass, no allocation. */
#include "request_gate.h"

#include <string.h>

/* Where the scanner is. Comments, CDATA sections, processing instructions and declarations
 * are skipped as gSOAP skips them, so markup inside them counts for nothing in either. */
enum {
    S_TEXT,      /* character data */
    S_LT,        /* just after '<' */
    S_BANG,      /* after "<!" */
    S_BANG_DASH, /* after "<!-" */
    S_COMMENT,   /* inside <!-- --> */
    S_CDATA,     /* inside <![ ]]> */
    S_PI,        /* inside <? ?> */
    S_DECL,      /* inside another <! >, up to its '>' */
    S_END_TAG,   /* inside </ > */
    S_NAME,      /* an element's name */
    S_SPACE,     /* inside a start tag, between attributes */
    S_ATTR,      /* an attribute's name */
    S_EQ,        /* after '=', before the value */
    S_VALUE,     /* a quoted value */
    S_UNQUOTED,  /* a value without quotes, which gSOAP also reads */
};

/* Compared one character at a time with match as the index of the next one expected, so a name
   split between two pieces is still recognised. */
static const char XMLNS[] = "xmlns";

/* Zeroing also sets the verdict, as ONVIFD_GATE_PASS is 0. Each body needs a fresh start, because
   counters and verdict are never reset by feeding. */
void onvifd_gate_init(OnvifdGate *gate)
{
    memset(gate, 0, sizeof *gate);
    gate->state = S_TEXT;
}

static gboolean is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

/* Counts first and compares after, so the 512th declaration passes and the 513th is refused. The
   verdict is stored as well as returned, which stops all further scanning. */
static OnvifdGateVerdict count_namespace(OnvifdGate *g)
{
    if (++g->namespaces > ONVIFD_GATE_MAX_NAMESPACE_DECLARATIONS)
        return g->verdict = ONVIFD_GATE_NAMESPACE_DECLARATIONS;
    return ONVIFD_GATE_PASS;
}

/* A name ends: an attribute named exactly "xmlns" declares the default namespace. */
static OnvifdGateVerdict end_attribute_name(OnvifdGate *g)
{
    /* match is 5 only if the name stopped right after "xmlns": "xml" leaves 3, and a name that
       differed or went on leaves -1. */
    const gboolean xmlns = g->match == 5;
    g->match = 0;
    return xmlns ? count_namespace(g) : ONVIFD_GATE_PASS;
}

/* Whatever ends a name or a value inside a start tag. */
static void end_in_tag(OnvifdGate *g, char c)
{
    if (c == '>')
        g->state = S_TEXT;
    else if (c == '=')
        g->state = S_EQ;
    else if (c == '"' || c == '\'') {
        /* Remembered in the gate because the closing quote may come in a later piece; the other
           kind of quote inside the value does not end it. */
        g->quote = c;
        g->state = S_VALUE;
    } else
        g->state = S_SPACE;
}

OnvifdGateVerdict onvifd_gate_feed(OnvifdGate *g, const char *data, gsize len)
{
    const char *p = data;
    const char *const end = data + len;
    /* A refusal from an earlier piece ends the loop before it starts, which is what makes the
       verdict final. */
    while (p < end && g->verdict == ONVIFD_GATE_PASS) {
        switch (g->state) {
        /* Text and quoted values are skipped with memchr(), as only one character can end them. If
           it is not in this piece, the state stays as it is and the next piece resumes the search. */
        case S_TEXT: {
            const char *lt = memchr(p, '<', (gsize)(end - p));
            if (!lt)
                return g->verdict;
            p = lt + 1;
            g->state = S_LT;
            continue;
        }
        case S_VALUE: {
            const char *q = memchr(p, g->quote, (gsize)(end - p));
            if (!q)
                return g->verdict;
            p = q + 1;
            g->state = S_SPACE;
            continue;
        }
        default:
            break;
        }
        const char c = *p++;
        switch (g->state) {
        case S_LT:
            if (c == '!')
                g->state = S_BANG;
            else if (c == '?') {
                g->state = S_PI;
                g->match = 0;
            } else if (c == '/')
                g->state = S_END_TAG;
            else if (c == '>')
                g->state = S_TEXT;
            else {
                /* Counted at the first character of the name, so a tag that is never closed counts
                   too. End tags, comments and "<>" have already branched off above. */
                if (++g->elements > ONVIFD_GATE_MAX_ELEMENTS)
                    return g->verdict = ONVIFD_GATE_ELEMENTS;
                g->attributes_here = 0;
                g->state = S_NAME;
            }
            break;
        case S_BANG:
            g->match = 0;
            g->state = c == '-' ? S_BANG_DASH : c == '[' ? S_CDATA : c == '>' ? S_TEXT : S_DECL;
            break;
        case S_BANG_DASH:
            g->match = 0;
            g->state = c == '-' ? S_COMMENT : c == '>' ? S_TEXT : S_DECL;
            break;
        case S_COMMENT:
        case S_CDATA: {
            /* Both endings are the closer twice and then '>'. Capping match at 2 lets a longer run
               close as well: in "--->" it goes 1, 2, 2 and the '>' still ends the comment. */
            const char closer = g->state == S_COMMENT ? '-' : ']';
            if (c == closer)
                g->match = MIN(g->match + 1, 2);
            else if (c == '>' && g->match == 2)
                g->state = S_TEXT;
            else
                g->match = 0;
            break;
        }
        case S_PI:
            /* Closes only if the character just before was '?', so "<?>" stays open: match is
               still 0 at its '>'. */
            if (c == '>' && g->match)
                g->state = S_TEXT;
            else
                g->match = c == '?';
            break;
        case S_DECL:
        case S_END_TAG:
            if (c == '>')
                g->state = S_TEXT;
            break;
        case S_NAME:
            /* In "<a/>" the '/' leads to S_SPACE, which ignores it and then takes '>' as the end
               of the tag. */
            if (is_space(c) || c == '/')
                g->state = S_SPACE;
            else if (c == '>')
                g->state = S_TEXT;
            break;
        case S_SPACE:
            if (is_space(c) || c == '/')
                break;
            if (c == '>' || c == '=' || c == '"' || c == '\'') {
                end_in_tag(g, c);
                break;
            }
            /* An attribute begins; one without '=' and a value is still one to gSOAP. */
            if (++g->attributes_here > ONVIFD_GATE_MAX_ATTRIBUTES_PER_ELEMENT)
                return g->verdict = ONVIFD_GATE_ATTRIBUTES_PER_ELEMENT;
            if (++g->attributes > ONVIFD_GATE_MAX_ATTRIBUTES)
                return g->verdict = ONVIFD_GATE_ATTRIBUTES;
            /* From here match is the number of characters of "xmlns" seen so far, or -1 once the
               name can no longer be it. */
            g->match = c == 'x' ? 1 : -1;
            g->state = S_ATTR;
            break;
        case S_ATTR:
            if (is_space(c) || c == '/' || c == '>' || c == '=' || c == '"' || c == '\'') {
                /* The name is judged before end_in_tag() moves on. A nonzero result is a refusal,
                   as ONVIFD_GATE_PASS is 0. */
                if (end_attribute_name(g))
                    return g->verdict;
                end_in_tag(g, c);
            } else if (g->match == 5) {
                /* "xmlns:" declares a prefix; any other name after "xmlns" declares nothing. */
                g->match = -1;
                if (c == ':' && count_namespace(g))
                    return g->verdict;
            } else if (g->match > 0) {
                g->match = c == XMLNS[g->match] ? g->match + 1 : -1;
            }
            break;
        case S_EQ:
            /* Allows space around '=': in a = "v" the name ends at the space, S_SPACE takes the
               '=' to come here, and the quote then opens the value. */
            if (is_space(c))
                break;
            if (c == '"' || c == '\'') {
                g->quote = c;
                g->state = S_VALUE;
            } else if (c == '>')
                g->state = S_TEXT;
            else
                g->state = S_UNQUOTED;
            break;
        /* Only space or '>' ends such a value; a '/' or a quote inside it belongs to it. */
        case S_UNQUOTED:
            if (is_space(c))
                g->state = S_SPACE;
            else if (c == '>')
                g->state = S_TEXT;
            break;
        default:
            break;
        }
    }
    return g->verdict;
}

const char *onvifd_gate_verdict_name(OnvifdGateVerdict verdict)
{
    switch (verdict) {
    case ONVIFD_GATE_PASS:
        return "within bounds";
    case ONVIFD_GATE_ATTRIBUTES_PER_ELEMENT:
        return "too many attributes on one element";
    case ONVIFD_GATE_ATTRIBUTES:
        return "too many attributes";
    case ONVIFD_GATE_NAMESPACE_DECLARATIONS:
        return "too many namespace declarations";
    case ONVIFD_GATE_ELEMENTS:
        return "too many elements";
    }
    /* Reached only by a value outside the enum. With no default above, a compiler can warn about a
       verdict that lacks a name. */
    return "?";
}

OnvifdGateVerdict onvifd_gate_request(const HttpRequest *request, const char *buf)
{
    /* One gate for the whole body: chunks are fed into it without a new start, so markup cut by a
       chunk boundary counts as it would in one piece. */
    OnvifdGate gate;
    onvifd_gate_init(&gate);
    if (!request->chunked)
        return onvifd_gate_feed(&gate, buf + request->header_len,
                                request->request_len - request->header_len);
    gsize at = request->header_len;
    while (at < request->request_len) {
        /* The chunk size is hexadecimal: "1a" gives 1 * 16 + 10 = 26. Anything after the digits is
           passed over with the rest of the line. */
        guint64 size = 0;
        for (; at < request->request_len && g_ascii_isxdigit(buf[at]); at++)
            size = size * 16 + (guint64)g_ascii_xdigit_value(buf[at]);
        const char *eol = memchr(buf + at, '\n', request->request_len - at);
        /* A size of 0 marks the last chunk, so the trailer after it is not scanned. */
        if (!eol || size == 0)
            break;
        at = (gsize)(eol - buf) + 1;
        /* Keeps the piece within the request, whatever size the line states. */
        size = MIN(size, (guint64)(request->request_len - at));
        if (onvifd_gate_feed(&gate, buf + at, (gsize)size))
            break;
        at += (gsize)size;
        /* Each line adds 1 or 0, stepping over the line end after the chunk's data; the bound is
           tested before the byte is read. */
        at += at < request->request_len && buf[at] == '\r';
        at += at < request->request_len && buf[at] == '\n';
    }
    return gate.verdict;
}
