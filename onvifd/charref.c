/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Characters that XML does not allow, spotted in a request's bytes as they arrive. */
#include "charref.h"

#include <string.h>

enum { TEXT, AMPERSAND, HASH, DIGITS };

void onvifd_charref_reset(OnvifdCharRefScan *scan)
{
    memset(scan, 0, sizeof *scan);
}

/* XML 1.0's Char production. */
static gboolean is_xml_char(guint32 c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

gboolean onvifd_charref_feed(OnvifdCharRefScan *scan, const char *data, gsize len)
{
    for (gsize i = 0; i < len && !scan->found; i++) {
        const unsigned char c = (unsigned char)data[i];
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            scan->found = TRUE;
            break;
        }
        switch (scan->state) {
        case TEXT:
            if (c == '&')
                scan->state = AMPERSAND;
            break;
        case AMPERSAND:
            scan->state = TEXT;
            if (c == '#') {
                scan->state = HASH;
                scan->value = 0;
                scan->hex = FALSE;
                scan->digits = FALSE;
            } else if (c == '&') {
                scan->state = AMPERSAND;
            }
            break;
        case HASH:
            if (c == 'x' || c == 'X') {
                scan->hex = TRUE;
                scan->state = DIGITS;
                break;
            }
            scan->state = DIGITS;
            G_GNUC_FALLTHROUGH; /* this byte is the first digit */
        case DIGITS: {
            const int digit =
                scan->hex ? g_ascii_xdigit_value((char)c) : g_ascii_digit_value((char)c);
            if (digit >= 0) {
                scan->digits = TRUE;
                scan->value =
                    MIN(scan->value * (scan->hex ? 16u : 10u) + (guint32)digit, 0x110000u);
                break;
            }
            /* Anything but digits and a ';' after "&#" is no reference, and gSOAP reads
             * whatever it is as a number, as often as not 0. */
            scan->found = c != ';' || !scan->digits || !is_xml_char(scan->value);
            scan->state = TEXT;
            break;
        }
        }
    }
    return scan->found;
}
