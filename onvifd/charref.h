/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Characters that XML does not allow, spotted in a request's bytes as they arrive. */
#ifndef ONVIFD_CHARREF_H
#define ONVIFD_CHARREF_H

#include <glib.h>

G_BEGIN_DECLS

/* gSOAP decodes a character reference such as "&#0;" (or "&#;", which it reads as 0) into
 * the character itself, and a NUL then cuts the C string short: "admin&#0;x" would be read
 * as "admin". XML allows neither such a reference nor a control character other than tab,
 * line feed and carriage return, so a request that holds one is not well-formed; this
 * scanner finds them in input that arrives in pieces, a reference split across two. */
typedef struct {
    int state;     /* where in a reference the last piece ended */
    guint32 value; /* the reference's value so far, saturated beyond U+10FFFF */
    gboolean hex;
    gboolean digits;
    gboolean found;
} OnvifdCharRefScan;

void onvifd_charref_reset(OnvifdCharRefScan *scan);
/* Scans the next @len bytes. Returns: whether a character that XML does not allow, as a
 * byte or as a numeric reference, has been seen so far. */
gboolean onvifd_charref_feed(OnvifdCharRefScan *scan, const char *data, gsize len);

G_END_DECLS

#endif /* ONVIFD_CHARREF_H */
