// SPDX-License-Identifier: LGPL-2.1-or-later
// The host's network facts as the device service reports them: resolv.conf, the route
// tables, timesyncd's files and the link-local addresses, each from a small root of files.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <map>
#include <string>
#include <vector>

#include <glib.h>
#include <glib/gstdio.h>

extern "C" {
#include "host.h"
}

namespace {

using Strings = std::vector<std::string>;

// A directory standing for "/", holding @files (path under it, content).
class Root {
public:
    // Keys are paths without a leading slash, and parent directories are made as they are needed.
    // An empty map leaves a bare directory, which is how the cases with no files at all are set
    // up.
    explicit Root(const std::map<std::string, std::string> &files)
    {
        // The six X's are replaced to make a fresh directory under the system's temporary one, so
        // each Root starts empty and two of them never share files.
        char *dir = g_dir_make_tmp("ws-onvifd-host-XXXXXX", nullptr);
        path_ = dir;
        g_free(dir);
        for (const auto &[name, text] : files) {
            const std::string full = path_ + "/" + name;
            char *parent = g_path_get_dirname(full.c_str());
            g_mkdir_with_parents(parent, 0700);
            g_free(parent);
            // The size is passed along, so the content is written by its length and not up to a
            // first NUL. A failed write is reported here, but construction goes on.
            EXPECT_TRUE(
                g_file_set_contents(full.c_str(), text.data(), (gssize)text.size(), nullptr));
        }
    }
    // The tree goes when the Root leaves its scope, at the end of each loop pass in the tests
    // below, so one case's files cannot be read by the next.
    ~Root()
    {
        // The quotes keep the path one shell argument if the temporary directory's name holds
        // spaces.
        const std::string command = "rm -rf '" + path_ + "'";
        EXPECT_EQ(system(command.c_str()), 0);
    }
    // The pointer is into path_, so it is good only while the Root lives.
    const char *path() const { return path_.c_str(); }

private:
    std::string path_;
};

// Copies the strings out, so that gtest compares and prints them by value, order included. The
// array must not be null and stays the caller's to free.
Strings Of(GPtrArray *a)
{
    Strings out;
    for (guint i = 0; i < a->len; i++)
        out.emplace_back(static_cast<const char *>(g_ptr_array_index(a, i)));
    return out;
}

TEST(TheResolvers, AreResolvConfsNameserversAndLastSearchLine)
{
    const struct {
        const char *what;
        const char *file; // nullptr: no resolv.conf
        Strings nameservers, search;
    } cases[] = {
        {"no resolv.conf", nullptr, {}, {}},
        {"IPv4 and IPv6 nameservers, in the file's order, canonical",
         "# generated\nnameserver 192.0.2.53\nnameserver 2001:DB8:0:0::35\n",
         {"192.0.2.53", "2001:db8::35"},
         {}},
        {"an IPv6 zone is dropped", "nameserver fe80::1%eth0\n", {"fe80::1"}, {}},
        {"the resolver's three, no more",
         "nameserver 192.0.2.1\nnameserver 192.0.2.2\nnameserver 192.0.2.3\nnameserver 192.0.2.4\n",
         {"192.0.2.1", "192.0.2.2", "192.0.2.3"},
         {}},
        {"search domains, the last line winning",
         "search old.example\nsearch example.com  lab.example\t\n",
         {},
         {"example.com", "lab.example"}},
        {"domain is one search domain",
         "search a.example b.example\ndomain c.example d.example\n",
         {},
         {"c.example"}},
        {"malformed lines are skipped",
         "nameserver\nnameserver 300.1.2.3\nnameserver 192.0.2.9 extra\nnameserver fe80::1%\n"
         "nameserverX 192.0.2.8\n  nameserver 192.0.2.6\nnameserver 192.0.2.7\r\n"
         "search bad..example ok.example -no\n",
         {"192.0.2.9", "192.0.2.7"},
         {"ok.example"}},
        {"a comment ends the search line", "search a.example # b.example\n", {}, {"a.example"}},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.what);
        std::map<std::string, std::string> files;
        // A null file leaves etc/resolv.conf out of the root altogether, which is a different
        // input from an empty file.
        if (t.file)
            files["etc/resolv.conf"] = t.file;
        Root root(files);
        g_autoptr(OnvifdHostDns) dns = onvifd_host_dns(root.path());
        // Both lists are compared in each case, so a nameserver row also shows that no search
        // domain appeared, and the other way round.
        EXPECT_EQ(Of(dns->nameservers), t.nameservers);
        EXPECT_EQ(Of(dns->search), t.search);
    }
}

// The column titles that open the IPv4 table. Rows follow the same order, with addresses as
// hexadecimal words in little-endian byte order: 0102000A holds the bytes 0A 00 02 01 from its low
// end, which is 10.0.2.1.
const char ROUTE_HEADER[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

// An IPv6 route line: destination, prefix, next hop, flags (hexadecimal), interface.
std::string Route6(const std::string &destination, const char *prefix, const std::string &hop,
                   const char *flags, const char *iface)
{
    // The constant parts are the columns that the cases do not vary: the source network and its
    // prefix length before the next hop, then three counters before the flags. Each address must
    // be 32 hexadecimal digits without colons.
    return destination + " " + prefix + " 00000000000000000000000000000000 00 " + hop +
           " 00000400 00000001 00000000 " + flags + " " + iface + "\n";
}

// Sixteen zero bytes in hexadecimal. As a destination with prefix 00 it means the default route;
// as a next hop it means that there is no gateway.
const std::string ZERO(32, '0');

TEST(TheDefaultGateways, AreTheDefaultRoutesThatAreUp)
{
    // In the flags, bit 1 says that the route is up and bit 2 that it has a gateway, so a default
    // route needs both: 0003 and 00450003 pass, 0001 and 0002 do not. The lo route's 00200200 has
    // neither bit. The malformed IPv6 row drops one digit of ZERO, which leaves a destination of
    // 31 digits.
    const struct {
        const char *what;
        std::string route, ipv6_route;
        Strings gateways;
    } cases[] = {
        {"no route files", "", "", {}},
        {"no default route",
         std::string(ROUTE_HEADER) + "eth0\t0002000A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n",
         Route6("fe800000000000000000000000000000", "40", ZERO, "00000001", "eth0"),
         {}},
        {"an IPv4 default route",
         std::string(ROUTE_HEADER) +
             "eth0\t00000000\t0102000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         "",
         {"10.0.2.1"}},
        {"an IPv6 default route; the unreachable one on lo is not",
         "",
         Route6(ZERO, "00", "fe800000000000000000000000000001", "00450003", "eth0") +
             Route6(ZERO, "00", ZERO, "00200200", "lo"),
         {"fe80::1"}},
        {"both families, IPv4 first, each gateway once",
         std::string(ROUTE_HEADER) +
             "eth0\t00000000\t0102000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n" +
             "wlan0\t00000000\t0102000A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n",
         Route6(ZERO, "00", "20010db8000000000000000000000001", "00000003", "eth0"),
         {"10.0.2.1", "2001:db8::1"}},
        {"a route that is down, or without a gateway flag, is no default",
         std::string(ROUTE_HEADER) +
             "eth0\t00000000\t0102000A\t0002\t0\t0\t0\t00000000\t0\t0\t0\n" +
             "eth1\t00000000\t0202000A\t0001\t0\t0\t0\t00000000\t0\t0\t0\n",
         "",
         {}},
        {"malformed lines are skipped",
         std::string(ROUTE_HEADER) +
             "eth0\t00000000\tZZ02000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n" + "eth0\t00000000\n" +
             "eth1\t00000000\t0302000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n",
         "short line\n" +
             Route6(ZERO.substr(1), "00", "fe800000000000000000000000000001", "00000003", "eth0"),
         {"10.0.2.3"}},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.what);
        std::map<std::string, std::string> files;
        // Empty text means no file, so the rows for one family also cover the other family's table
        // being absent.
        if (!t.route.empty())
            files["proc/self/net/route"] = t.route;
        if (!t.ipv6_route.empty())
            files["proc/self/net/ipv6_route"] = t.ipv6_route;
        Root root(files);
        g_autoptr(GPtrArray) gateways = onvifd_host_default_gateways(root.path());
        EXPECT_EQ(Of(gateways), t.gateways);
    }
}

TEST(TheNtpServers, AreTimesyncdsNtpLines)
{
    // The drop-in row traced: the main file gives main.example, 10-site.conf empties the list and
    // adds site.example, then 20-vendor.conf adds vendor.example. File names set that order, not
    // directories, since 10-site.conf is under /etc and 20-vendor.conf under /usr/lib. The 60.txt
    // file is passed over for its suffix.
    const struct {
        const char *what;
        std::map<std::string, std::string> files;
        Strings servers;
    } cases[] = {
        {"no timesyncd files", {}, {}},
        {"the main file's [Time] NTP=, names and addresses; FallbackNTP= is not",
         {{"etc/systemd/timesyncd.conf",
           "[Time]\n#NTP=commented.example\nNTP=ntp1.example 192.0.2.123  2001:DB8::7b\n"
           "FallbackNTP=fallback.example\n"}},
         {"ntp1.example", "192.0.2.123", "2001:db8::7b"}},
        {"NTP= outside [Time] counts for nothing",
         {{"etc/systemd/timesyncd.conf", "[Other]\nNTP=x.example\n"}},
         {}},
        {"drop-ins in name order add to it; an empty NTP= drops what came before",
         {{"etc/systemd/timesyncd.conf", "[Time]\nNTP=main.example\n"},
          {"usr/lib/systemd/timesyncd.conf.d/20-vendor.conf", "[Time]\nNTP=vendor.example\n"},
          {"etc/systemd/timesyncd.conf.d/10-site.conf", "[Time]\nNTP=\nNTP=site.example\n"}},
         {"site.example", "vendor.example"}},
        {"a drop-in in /etc hides the one of the same name under /usr/lib",
         {{"usr/lib/systemd/timesyncd.conf.d/50.conf", "[Time]\nNTP=hidden.example\n"},
          {"etc/systemd/timesyncd.conf.d/50.conf", "[Time]\nNTP=shown.example\n"},
          {"run/systemd/timesyncd.conf.d/60.txt", "[Time]\nNTP=not-conf.example\n"}},
         {"shown.example"}},
        {"a name that is no host name is skipped",
         {{"etc/systemd/timesyncd.conf", "[Time]\nNTP=bad;name ok.example -dash.example\n"}},
         {"ok.example"}},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.what);
        Root root(t.files);
        g_autoptr(GPtrArray) servers = onvifd_host_ntp_servers(root.path());
        EXPECT_EQ(Of(servers), t.servers);
    }
}

// A list of interfaces as getifaddrs() gives it: name, flags, IPv4 address (may be empty).
struct Interface {
    // Borrowed, as is the address text; the tables below use string literals, which outlive the
    // list.
    const char *name;
    unsigned flags;
    const char *ipv4;
};

// Builds the linked list inside two vectors that are sized once and never grow, so the pointers
// between entries and into addresses_ stay valid. A copy of the object would still point into the
// original's vectors.
class Interfaces {
public:
    explicit Interfaces(const std::vector<Interface> &all)
        : entries_(all.size()), addresses_(all.size())
    {
        for (size_t i = 0; i < all.size(); i++) {
            ifaddrs &e = entries_[i];
            // Zeroed first, so an interface without an address keeps a null ifa_addr, a form that
            // getifaddrs() can give too.
            e = ifaddrs{};
            // ifa_name is not const in the system's structure; the cast is tolerable because
            // list() hands the entries out as const.
            e.ifa_name = const_cast<char *>(all[i].name);
            e.ifa_flags = all[i].flags;
            if (all[i].ipv4 && *all[i].ipv4) {
                addresses_[i].sin_family = AF_INET;
                inet_pton(AF_INET, all[i].ipv4, &addresses_[i].sin_addr);
                e.ifa_addr = reinterpret_cast<sockaddr *>(&addresses_[i]);
            }
            // The last entry gets a null link, which ends the walk.
            e.ifa_next = i + 1 < all.size() ? &entries_[i + 1] : nullptr;
        }
    }
    // No interfaces means a null list, and the empty vector must not be indexed.
    const ifaddrs *list() const { return entries_.empty() ? nullptr : &entries_[0]; }

private:
    std::vector<ifaddrs> entries_;
    std::vector<sockaddr_in> addresses_;
};

TEST(TheZeroConfiguration, IsTheServedInterfacesLinkLocalAddresses)
{
    const unsigned UP = IFF_UP, LOOP = IFF_UP | IFF_LOOPBACK;
    const std::vector<Interface> host = {{"lo", LOOP, "127.0.0.1"},
                                         {"eth0", UP, "192.0.2.10"},
                                         {"eth0", UP, "169.254.7.9"},
                                         {"eth1", UP, "198.51.100.4"}};
    const struct {
        const char *what;
        std::vector<Interface> interfaces;
        const char *address;
        const char *token; // nullptr: none
        Strings link_local;
    } cases[] = {
        {"the interface that holds the address, with its link-local one",
         host,
         "192.0.2.10",
         "eth0",
         {"169.254.7.9"}},
        {"another interface without one", host, "198.51.100.4", "eth1", {}},
        {"loopback", host, "127.0.0.1", "lo", {}},
        {"a wildcard: the first interface up that is not loopback",
         host,
         "0.0.0.0",
         "eth0",
         {"169.254.7.9"}},
        {"an address nobody holds: the same", host, "203.0.113.1", "eth0", {"169.254.7.9"}},
        {"a name that is no address: the same", host, "localhost", "eth0", {"169.254.7.9"}},
        {"only loopback", {{"lo", LOOP, "127.0.0.1"}}, "0.0.0.0", "lo", {}},
        {"no interface", {}, "127.0.0.1", nullptr, {}},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.what);
        Interfaces interfaces(t.interfaces);
        // The array frees its strings with g_free, so what the call adds to it must come from
        // GLib's allocator.
        g_autoptr(GPtrArray) link_local = g_ptr_array_new_with_free_func(g_free);
        g_autofree char *token =
            onvifd_host_zero_configuration(interfaces.list(), t.address, link_local);
        if (t.token) {
            // ASSERT leaves the test on a null token, before the string comparison that needs one.
            ASSERT_NE(token, nullptr);
            EXPECT_STREQ(token, t.token);
        } else {
            EXPECT_EQ(token, nullptr);
        }
        EXPECT_EQ(Of(link_local), t.link_local);
    }
}

} // namespace
