/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The host's network facts: resolv.conf, the kernel's route tables, systemd-timesyncd's
 * configuration and the interfaces' link-local addresses. */
#include "host.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

/* The resolver's own bound (MAXNS of resolv.h): later nameserver lines are not used. */
#define RESOLVER_NAMESERVERS 3
/* Linux's route flags (RTF_UP, RTF_GATEWAY, RTF_REJECT of linux/route.h). */
#define ROUTE_UP 0x0001u
#define ROUTE_GATEWAY 0x0002u
#define ROUTE_REJECT 0x0200u

/* Reads the whole file into a new string that the caller frees. Every failure gives NULL without
   detail, and the callers take NULL as empty text. */
static char *read_under(const char *root, const char *path)
{
    g_autofree char *full = g_build_filename(root ? root : "/", path, NULL);
    char *text = NULL;
    if (!g_file_get_contents(full, &text, NULL, NULL))
        return NULL;
    return text;
}

/* @text as an IP address in canonical form (a new string), or NULL; an IPv6 zone ("%eth0")
 * is dropped, as ONVIF's IPv6Address has none. */
static char *canonical_address(const char *text)
{
    const char *zone = strchr(text, '%');
    /* Only the part before the zone is parsed: "fe80::1%eth0" gives "fe80::1". */
    g_autofree char *bare = g_strndup(text, zone ? (size_t)(zone - text) : strlen(text));
    char out[INET6_ADDRSTRLEN];
    struct in_addr v4;
    struct in6_addr v6;
    if (!zone && inet_pton(AF_INET, bare, &v4) == 1)
        return g_strdup(inet_ntop(AF_INET, &v4, out, sizeof out));
    /* A "%" with nothing after it is malformed, and the address is refused as a whole. */
    if ((!zone || zone[1]) && inet_pton(AF_INET6, bare, &v6) == 1)
        return g_strdup(inet_ntop(AF_INET6, &v6, out, sizeof out));
    return NULL;
}

/* A DNS name as RFC 1123 spells a host name: labels of letters, digits and hyphens (and
 * underscores, which search domains carry), dots between them, at most 253 bytes. */
static gboolean dns_name(const char *text)
{
    const size_t n = strlen(text);
    /* The empty string is refused first, so text[0] below is a real character. A final dot is
       allowed, as in a fully qualified name. */
    if (n == 0 || n > 253 || text[0] == '.' || text[0] == '-')
        return FALSE;
    for (const char *p = text; *p; p++) {
        if (!g_ascii_isalnum(*p) && *p != '-' && *p != '.' && *p != '_')
            return FALSE;
        /* Two dots in a row would make an empty label. Reading p[1] stays in bounds, as it is at
           worst the terminator. */
        if (*p == '.' && p[1] == '.')
            return FALSE;
    }
    return TRUE;
}

/* An array that owns its strings: what is added must be a new GLib string, and shrinking the array
   frees those cut off. */
static GPtrArray *strings(void)
{
    return g_ptr_array_new_with_free_func(g_free);
}

/* An exact comparison, so duplicates are found only if addresses are in canonical form before they
   are added. The linear scan suits these short lists. */
static gboolean contains(GPtrArray *all, const char *s)
{
    for (guint i = 0; i < all->len; i++) {
        if (strcmp(g_ptr_array_index(all, i), s) == 0)
            return TRUE;
    }
    return FALSE;
}

/* ---- resolv.conf --------------------------------------------------------------------- */

OnvifdHostDns *onvifd_host_dns(const char *root)
{
    OnvifdHostDns *dns = g_new0(OnvifdHostDns, 1);
    dns->nameservers = strings();
    dns->search = strings();
    g_autofree char *text = read_under(root, "etc/resolv.conf");
    /* Empty text splits into an empty vector, so a missing file leaves both lists empty but
       allocated. */
    g_auto(GStrv) lines = g_strsplit(text ? text : "", "\n", -1);
    for (char **line = lines; *line; line++) {
        /* The resolver takes a keyword only at the start of a line. */
        if (**line == ' ' || **line == '\t')
            continue;
        g_auto(GStrv) words = g_strsplit_set(*line, " \t\r", -1);
        /* Borrows the words without owning them: runs of blanks leave empty strings that are
           dropped here, and the strings themselves go with words at the end of each pass. */
        GPtrArray *w = g_ptr_array_new();
        for (char **p = words; *p; p++) {
            if (**p)
                g_ptr_array_add(w, *p);
        }
        /* A blank line has no first word; the empty key matches no keyword. */
        const char *key = w->len ? g_ptr_array_index(w, 0) : "";
        if (strcmp(key, "nameserver") == 0 && w->len >= 2 &&
            dns->nameservers->len < RESOLVER_NAMESERVERS) {
            /* Only a line that yields an address takes one of the three places, so a malformed one
               does not push out a later good one. */
            char *address = canonical_address(g_ptr_array_index(w, 1));
            if (address)
                g_ptr_array_add(dns->nameservers, address);
        } else if ((strcmp(key, "search") == 0 || strcmp(key, "domain") == 0) && w->len >= 2) {
            /* The last of them wins; "domain" names one. */
            g_ptr_array_set_size(dns->search, 0);
            /* The bound is exclusive: 2 takes just word 1 for "domain", while "search a.org b.org"
               has three words and takes words 1 and 2. */
            const guint last = strcmp(key, "domain") == 0 ? 2 : w->len;
            for (guint i = 1; i < last; i++) {
                const char *name = g_ptr_array_index(w, i);
                /* A trailing comment ends the list: of "search a.org # lan" only a.org is kept. */
                if (name[0] == '#' || name[0] == ';')
                    break;
                if (dns_name(name) && !contains(dns->search, name))
                    g_ptr_array_add(dns->search, g_strdup(name));
            }
        }
        /* Frees only the array; its strings belong to words. */
        g_ptr_array_unref(w);
    }
    return dns;
}

/* Takes NULL, and frees the strings through the arrays' own free function. */
void onvifd_host_dns_free(OnvifdHostDns *dns)
{
    if (!dns)
        return;
    g_ptr_array_unref(dns->nameservers);
    g_ptr_array_unref(dns->search);
    g_free(dns);
}

/* ---- Routes -------------------------------------------------------------------------- */

static gboolean hex_field(const char *text, size_t digits, guint8 *out)
{
    /* @digits counts output bytes, two characters each: 16 wants exactly 32 characters. Checking
       the length first keeps the indexing below in bounds. */
    if (strlen(text) != digits * 2)
        return FALSE;
    for (size_t i = 0; i < digits; i++) {
        const int hi = g_ascii_xdigit_value(text[2 * i]);
        const int lo = g_ascii_xdigit_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return FALSE;
        /* For example "fe" gives 15 << 4 | 14 = 254. */
        out[i] = (guint8)(hi << 4 | lo);
    }
    return TRUE;
}

/* Parses the whole text as hexadecimal. Empty text, a sign, trailing characters or a value over 32
   bits fail, and @out is then left untouched. */
static gboolean hex_number(const char *text, guint32 *out)
{
    guint64 v = 0;
    if (!g_ascii_string_to_unsigned(text, 16, 0, G_MAXUINT32, &v, NULL))
        return FALSE;
    *out = (guint32)v;
    return TRUE;
}

/* Splits a line at blanks and drops the empty pieces that column padding leaves, so that a field's
   index is its column. The caller owns the vector and its strings. */
static char **fields(const char *line)
{
    g_auto(GStrv) all = g_strsplit_set(line, " \t", -1);
    GPtrArray *kept = g_ptr_array_new();
    for (char **p = all; *p; p++) {
        if (**p)
            g_ptr_array_add(kept, g_strdup(*p));
    }
    /* The closing NULL makes the array a string vector, which g_strv_length and g_strfreev need. */
    g_ptr_array_add(kept, NULL);
    return (char **)g_ptr_array_free(kept, FALSE);
}

/* proc/self/net/route: "Iface Destination Gateway Flags RefCnt Use Metric Mask ...", the
 * addresses as the kernel holds them (network order) printed as one hexadecimal number. */
static void ipv4_gateways(const char *root, GPtrArray *out)
{
    g_autofree char *text = read_under(root, "proc/self/net/route");
    g_auto(GStrv) lines = g_strsplit(text ? text : "", "\n", -1);
    for (char **line = lines; *line; line++) {
        g_auto(GStrv) f = fields(*line);
        guint32 destination, gateway, flags, mask;
        /* The length is tested first, so f[7] exists. The chain stops at the first failure, so all
           four numbers are set whenever the line is used. */
        if (g_strv_length(f) < 8 || !hex_number(f[1], &destination) ||
            !hex_number(f[2], &gateway) || !hex_number(f[3], &flags) || !hex_number(f[7], &mask))
            continue; /* the header, or a line that does not parse */
        /* A default route has destination and mask 0. It must be up and lead through a gateway:
           flags 0003 pass, 0001 (directly attached) does not, and a reject route is left out. */
        if (destination != 0 || mask != 0 || gateway == 0 ||
            (flags & (ROUTE_UP | ROUTE_GATEWAY)) != (ROUTE_UP | ROUTE_GATEWAY) ||
            (flags & ROUTE_REJECT))
            continue;
        struct in_addr a = {.s_addr = gateway};
        char buf[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &a, buf, sizeof buf);
        /* Several default routes, say with different metrics, can share a gateway. */
        if (!contains(out, buf))
            g_ptr_array_add(out, g_strdup(buf));
    }
}

/* proc/self/net/ipv6_route: "destination prefix source prefix next-hop metric refcnt use flags
 * interface", the addresses as 32 hexadecimal digits in network order. */
static void ipv6_gateways(const char *root, GPtrArray *out)
{
    g_autofree char *text = read_under(root, "proc/self/net/ipv6_route");
    g_auto(GStrv) lines = g_strsplit(text ? text : "", "\n", -1);
    static const struct in6_addr any = IN6ADDR_ANY_INIT;
    for (char **line = lines; *line; line++) {
        g_auto(GStrv) f = fields(*line);
        struct in6_addr destination, next_hop;
        guint32 prefix, flags;
        /* Needed are the destination (0), its prefix length (1), the next hop (4) and the flags
           (8). The numbers are hexadecimal without exception, the prefix length included. */
        if (g_strv_length(f) < 10 || !hex_field(f[0], 16, destination.s6_addr) ||
            !hex_number(f[1], &prefix) || !hex_field(f[4], 16, next_hop.s6_addr) ||
            !hex_number(f[8], &flags))
            continue;
        /* The prefix length must be 0 as well as the address, since ::/8, for one, also has an
           all-zero destination. A next hop of :: means that there is no gateway. */
        if (prefix != 0 || memcmp(&destination, &any, sizeof any) != 0 ||
            memcmp(&next_hop, &any, sizeof any) == 0 ||
            (flags & (ROUTE_UP | ROUTE_GATEWAY)) != (ROUTE_UP | ROUTE_GATEWAY) ||
            (flags & ROUTE_REJECT))
            continue;
        char buf[INET6_ADDRSTRLEN];
        inet_ntop(AF_INET6, &next_hop, buf, sizeof buf);
        if (!contains(out, buf))
            g_ptr_array_add(out, g_strdup(buf));
    }
}

/* Both readers share one array, which fixes the order: IPv4 first. The caller releases it with
   g_ptr_array_unref. */
GPtrArray *onvifd_host_default_gateways(const char *root)
{
    GPtrArray *out = strings();
    ipv4_gateways(root, out);
    ipv6_gateways(root, out);
    return out;
}

/* qsort passes pointers to the elements, which are themselves string pointers, hence the extra
   dereference. */
static int compare_names(const void *a, const void *b)
{
    return strcmp(*(char *const *)a, *(char *const *)b);
}

/* ---- systemd-timesyncd --------------------------------------------------------------- */

/* Takes the NTP= lines of [Time] in @text into @servers. */
static void timesyncd_file(const char *text, GPtrArray *servers)
{
    g_auto(GStrv) lines = g_strsplit(text ? text : "", "\n", -1);
    /* Assignments before the first section header do not count. */
    gboolean in_time = FALSE;
    for (char **line = lines; *line; line++) {
        /* Strips in place and returns the same pointer, so lines still owns the string. */
        char *l = g_strstrip(*line);
        if (l[0] == '#' || l[0] == ';' || l[0] == '\0')
            continue;
        if (l[0] == '[') {
            /* Any other section turns this off again until the next [Time]. */
            in_time = strcmp(l, "[Time]") == 0;
            continue;
        }
        char *equals = strchr(l, '=');
        if (!in_time || !equals)
            continue;
        *equals = '\0';
        /* The key is cut at "=" and stripped again, so "NTP = a" matches too. The comparison is
           exact, which keeps FallbackNTP out. */
        if (strcmp(g_strstrip(l), "NTP") != 0)
            continue;
        g_auto(GStrv) names = g_strsplit_set(equals + 1, " \t\r", -1);
        gboolean any = FALSE;
        for (char **n = names; *n; n++)
            any = any || **n;
        /* An empty assignment clears the whole list, also what earlier files put there, because
           all files fill the same array. Lines with values add to it. */
        if (!any) {
            g_ptr_array_set_size(servers, 0);
            continue;
        }
        for (char **n = names; *n; n++) {
            if (!**n)
                continue;
            /* Addresses are stored in canonical form, so two spellings of one IPv6 address count
               as duplicates; a host name is kept as written. */
            g_autofree char *address = canonical_address(*n);
            const char *name = address ? address : *n;
            if ((address || dns_name(name)) && !contains(servers, name))
                g_ptr_array_add(servers, g_strdup(name));
        }
    }
}

GPtrArray *onvifd_host_ntp_servers(const char *root)
{
    static const char *const dropin_dirs[] = {
        "etc/systemd/timesyncd.conf.d", "run/systemd/timesyncd.conf.d",
        "usr/local/lib/systemd/timesyncd.conf.d", "usr/lib/systemd/timesyncd.conf.d"};
    GPtrArray *servers = strings();
    g_autofree char *main_file = read_under(root, "etc/systemd/timesyncd.conf");
    /* Read before the drop-ins, so that they can add to its servers or reset them. */
    timesyncd_file(main_file, servers);

    /* Name to path, the first directory's file winning; then in the names' order. */
    g_autoptr(GHashTable) dropins = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    for (size_t i = 0; i < G_N_ELEMENTS(dropin_dirs); i++) {
        g_autofree char *dir_path = g_build_filename(root ? root : "/", dropin_dirs[i], NULL);
        g_autoptr(GDir) dir = g_dir_open(dir_path, 0, NULL);
        const char *name;
        /* A directory that does not exist gives a NULL dir and the loop does not run. GLib returns
           the names in no fixed order, hence the sort below. */
        while (dir && (name = g_dir_read_name(dir))) {
            /* Directories are visited by precedence, so a name already in the table hides this
               one: 10-a.conf under etc wins over 10-a.conf under usr/lib. The stored path leaves
               out @root, which read_under adds. */
            if (g_str_has_suffix(name, ".conf") && !g_hash_table_contains(dropins, name))
                g_hash_table_insert(dropins, g_strdup(name),
                                    g_build_filename(dropin_dirs[i], name, NULL));
        }
    }
    /* The array is freed here, but its strings are the table's keys, so the table must live as
       long as they are used. */
    g_autofree gpointer *names = g_hash_table_get_keys_as_array(dropins, NULL);
    const guint n = g_hash_table_size(dropins);
    /* Plain byte order across all directories: 10-b.conf from usr/lib is read before 20-a.conf
       from etc. */
    qsort(names, n, sizeof *names, compare_names);
    for (guint i = 0; i < n; i++) {
        g_autofree char *text = read_under(root, g_hash_table_lookup(dropins, names[i]));
        timesyncd_file(text, servers);
    }
    return servers;
}

/* ---- Link-local addresses ------------------------------------------------------------ */

static gboolean holds(const struct ifaddrs *a, const char *address)
{
    /* getifaddrs can list an interface without an address, so ifa_addr is checked before its
       family is read. */
    if (!a->ifa_addr || !address)
        return FALSE;
    struct in_addr v4;
    struct in6_addr v6;
    if (a->ifa_addr->sa_family == AF_INET && inet_pton(AF_INET, address, &v4) == 1)
        return ((const struct sockaddr_in *)a->ifa_addr)->sin_addr.s_addr == v4.s_addr &&
               v4.s_addr != htonl(INADDR_ANY);
    if (a->ifa_addr->sa_family == AF_INET6 && inet_pton(AF_INET6, address, &v6) == 1)
        return memcmp(&((const struct sockaddr_in6 *)a->ifa_addr)->sin6_addr, &v6, sizeof v6) ==
                   0 &&
               !IN6_IS_ADDR_UNSPECIFIED(&v6);
    return FALSE;
}

char *onvifd_host_zero_configuration(const struct ifaddrs *list, const char *address,
                                     GPtrArray *link_local)
{
    const char *name = NULL;
    for (const struct ifaddrs *a = list; a && !name; a = a->ifa_next) {
        if (a->ifa_name && holds(a, address))
            name = a->ifa_name;
    }
    for (const struct ifaddrs *a = list; a && !name; a = a->ifa_next) {
        if (a->ifa_name && a->ifa_addr && a->ifa_addr->sa_family == AF_INET &&
            (a->ifa_flags & IFF_UP) && !(a->ifa_flags & IFF_LOOPBACK))
            name = a->ifa_name;
    }
    for (const struct ifaddrs *a = list; a && !name; a = a->ifa_next)
        name = a->ifa_name;
    if (!name)
        return NULL;
    /* The list has one entry per address, not per interface, so it is walked again in full for
       every IPv4 address under the chosen name. */
    for (const struct ifaddrs *a = list; a; a = a->ifa_next) {
        if (!a->ifa_name || strcmp(a->ifa_name, name) != 0 || !a->ifa_addr ||
            a->ifa_addr->sa_family != AF_INET)
            continue;
        const struct in_addr in = ((const struct sockaddr_in *)a->ifa_addr)->sin_addr;
        if ((ntohl(in.s_addr) & 0xffff0000u) != 0xa9fe0000u)
            continue;
        char buf[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &in, buf, sizeof buf);
        if (!contains(link_local, buf))
            g_ptr_array_add(link_local, g_strdup(buf));
    }
    /* A copy, because name points into @list, which the caller may free before it uses the result. */
    return g_strdup(name);
}
