/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The host's network facts that the device service reports and does not change: resolvers,
 * default gateways, NTP servers and link-local addresses, read from the system's own files
 * (no command is run). */
#ifndef WS_IMAGING_ONVIFD_HOST_H
#define WS_IMAGING_ONVIFD_HOST_H

#include <glib.h>

G_BEGIN_DECLS

struct ifaddrs;

/* Each reader takes @root, the directory that stands for "/" (NULL: "/" itself; only tests
 * give another), and reads fixed paths under it. A file that is missing or unreadable reads
 * as an empty one, and a line that does not parse is skipped. The addresses come back in the
 * canonical text of inet_ntop(); each GPtrArray holds new strings and frees them. */

/* etc/resolv.conf as the C library's resolver reads it: the first three nameserver lines
 * that hold an address (an IPv6 zone dropped), and the last search or domain line's
 * domains. */
typedef struct {
    GPtrArray *nameservers;
    GPtrArray *search;
} OnvifdHostDns;

OnvifdHostDns *onvifd_host_dns(const char *root);
void onvifd_host_dns_free(OnvifdHostDns *dns);
G_DEFINE_AUTOPTR_CLEANUP_FUNC(OnvifdHostDns, onvifd_host_dns_free)

/* The gateways of the default routes that are up, once each: proc/self/net/route's IPv4
 * ones, then proc/self/net/ipv6_route's IPv6 ones (the process's own view of its network
 * namespace: the unit's ProcSubset=pid hides /proc/net). */
GPtrArray *onvifd_host_default_gateways(const char *root);

/* The NTP servers that systemd-timesyncd is given (its NTP= lines; not FallbackNTP=, which
 * it uses only when nothing else is given): etc/systemd/timesyncd.conf, then the *.conf
 * drop-ins of timesyncd.conf.d under etc, run, usr/local/lib and usr/lib/systemd, in the
 * order of their names (one in etc hides one of the same name further down). An empty NTP=
 * drops the servers before it. Addresses and host names as written; anything else is
 * skipped. */
GPtrArray *onvifd_host_ntp_servers(const char *root);

/* The interface of @list that serves @address (the one that holds it; for a wildcard or an
 * address no interface holds, the first interface that is up and not loopback and has an
 * IPv4 address, else the first listed), as GetNetworkInterfaces names it: a new string, or
 * NULL for an empty list. Its IPv4 link-local (169.254/16) addresses are added to
 * @link_local. */
char *onvifd_host_zero_configuration(const struct ifaddrs *list, const char *address,
                                     GPtrArray *link_local);

G_END_DECLS

#endif /* WS_IMAGING_ONVIFD_HOST_H */
