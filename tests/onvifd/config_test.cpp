// SPDX-License-Identifier: LGPL-2.1-or-later
// The daemon's command line and configuration file: what each source gives, which wins,
// what is refused with which status and line, and the help against the manual page.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <glib.h>

extern "C" {
#include "context.h"
#include "profiles.h"
}

namespace {

struct Outcome {
    int status = 0;
    std::string stderr_text;
};

// Runs onvifd_configure() on @args (after the program's name), with @key_file as the
// --config file when not empty, into @d; its stderr captured.
Outcome Configure(Onvifd *d, std::vector<std::string> args, const std::string &key_file = "")
{
    std::string path;
    if (!key_file.empty()) {
        char name[] = "/tmp/ws-onvifd-config-XXXXXX";
        const int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, key_file.data(), key_file.size()), (ssize_t)key_file.size());
        close(fd);
        path = name;
        args.insert(args.begin(), "--config=" + path);
    }
    std::vector<std::string> owned = {"ws-imaging-onvifd"};
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : owned)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int argc = (int)owned.size();
    char **given = argv.data();

    char capture[] = "/tmp/ws-onvifd-stderr-XXXXXX";
    const int out = mkstemp(capture);
    fflush(stderr);
    const int saved = dup(2);
    dup2(out, 2);
    Outcome o;
    o.status = onvifd_configure(d, &argc, &given);
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::ifstream in(capture);
    std::stringstream text;
    text << in.rdbuf();
    o.stderr_text = text.str();
    close(out);
    unlink(capture);
    if (!path.empty())
        unlink(path.c_str());
    return o;
}

struct Context {
    Onvifd d{};
    ~Context() { onvifd_clear(&d); }
};

TEST(TheConfiguration, TakesTheDefaultsWithNothingGiven)
{
    Context c;
    ASSERT_EQ(Configure(&c.d, {}).status, 0);
    EXPECT_STREQ(c.d.address, "127.0.0.1");
    EXPECT_EQ(c.d.port, 8080);
    EXPECT_EQ(c.d.users_file, nullptr);
    EXPECT_EQ(c.d.video_sources, 1);
    EXPECT_EQ(c.d.multi_view_channels, 0);
    EXPECT_EQ(onvifd_focus(&c.d), ONVIFD_FOCUS_NONE);
    EXPECT_EQ(c.d.width, 1920);
    EXPECT_EQ(c.d.height, 1080);
    EXPECT_EQ(c.d.framerate, 30.0);
    EXPECT_STREQ(c.d.info.manufacturer, "ws-imaging");
    EXPECT_STREQ(c.d.info.model, "ws-imaging-onvifd");
    EXPECT_STREQ(c.d.info.hardware_id, "ws-imaging-onvifd");
    EXPECT_STREQ(c.d.info.name, "ws-imaging-onvifd");
    EXPECT_STREQ(c.d.info.serial_number, "0");
    EXPECT_EQ(c.d.info.location, nullptr);
    EXPECT_EQ(c.d.profiles, nullptr);
    EXPECT_FALSE(c.d.discovery);
    EXPECT_STREQ(c.d.discovery_state, "/var/lib/ws-imaging-onvifd/discovery");
    EXPECT_FALSE(c.d.verbose);
    EXPECT_TRUE(c.d.log_requests);
    EXPECT_FALSE(c.d.bench_floor);
    EXPECT_EQ(c.d.stream_uri, nullptr);
    EXPECT_EQ(c.d.snapshot_uri, nullptr);
    EXPECT_STREQ(c.d.streamer, "org.wsimaging.Streamer1");
    ASSERT_NE(c.d.media, nullptr);
    EXPECT_FALSE(onvifd_media_streaming(c.d.media));
    EXPECT_EQ(onvifd_media_rtsp_port(c.d.media), 0);
    // The transport's own defaults, untouched by the table.
    OnvifdServerConfig transport;
    onvifd_server_config_init(&transport);
    EXPECT_EQ(c.d.server.workers, transport.workers);
    EXPECT_EQ(c.d.server.max_request, transport.max_request);
    EXPECT_EQ(c.d.server.request_timeout_ms, transport.request_timeout_ms);
    EXPECT_EQ(c.d.server.idle_timeout_ms, transport.idle_timeout_ms);
    EXPECT_EQ(c.d.server.max_per_peer, transport.max_per_peer);
    EXPECT_EQ(c.d.server.shutdown_grace_ms, transport.shutdown_grace_ms);
}

TEST(TheConfiguration, ReadsEveryKeyOfTheFile)
{
    Context c;
    const Outcome o =
        Configure(&c.d, {},
                  "[server]\nListenAddress=::1\nPort=9000\nUsersFile=/etc/users\nVideoSources=3\n"
                  "MultiViewChannels=2\nWorkers=8\nMaxRequestSize=4096\nRequestTimeout=5\n"
                  "IdleTimeout=7\nMaxConnectionsPerPeer=9\n"
                  "[device]\nManufacturer=Example\nModel=EX-100\nFirmwareVersion=1.2.3\n"
                  "SerialNumber=SN42\nLocation=Gate 3\nProfiles=T;S\n"
                  "[video]\nResolution=640x480\nFramerate= 12.5 \n"
                  "[discovery]\nEnabled=true\nStateFile=/run/state\n"
                  "[media]\nStreamUri=rtsp://{host}:8554/video{number}\n"
                  "SnapshotUri=http://{host}/snap/{source}.jpg\nStreamer=\n");
    ASSERT_EQ(o.status, 0) << o.stderr_text;
    EXPECT_STREQ(c.d.address, "::1");
    EXPECT_EQ(c.d.port, 9000);
    EXPECT_STREQ(c.d.users_file, "/etc/users");
    EXPECT_EQ(c.d.video_sources, 3);
    EXPECT_EQ(c.d.multi_view_channels, 2);
    EXPECT_EQ(c.d.server.workers, 8);
    EXPECT_EQ(c.d.server.max_request, 4096u);
    EXPECT_EQ(c.d.server.request_timeout_ms, 5000);
    EXPECT_EQ(c.d.server.idle_timeout_ms, 7000);
    EXPECT_EQ(c.d.server.max_per_peer, 9);
    EXPECT_STREQ(c.d.info.manufacturer, "Example");
    EXPECT_STREQ(c.d.info.firmware_version, "1.2.3");
    EXPECT_STREQ(c.d.info.serial_number, "SN42");
    // Without their own keys, the hardware id and the name follow the file's model.
    EXPECT_STREQ(c.d.info.hardware_id, "EX-100");
    EXPECT_STREQ(c.d.info.name, "EX-100");
    EXPECT_STREQ(c.d.info.location, "Gate 3");
    ASSERT_NE(c.d.profiles, nullptr);
    EXPECT_EQ(g_strv_length(c.d.profiles), 2u);
    EXPECT_STREQ(c.d.profiles[1], "S");
    EXPECT_EQ(c.d.width, 640);
    EXPECT_EQ(c.d.height, 480);
    EXPECT_EQ(c.d.framerate, 12.5);
    EXPECT_TRUE(c.d.discovery);
    EXPECT_STREQ(c.d.discovery_state, "/run/state");
    EXPECT_STREQ(c.d.stream_uri, "rtsp://{host}:8554/video{number}");
    EXPECT_STREQ(c.d.snapshot_uri, "http://{host}/snap/{source}.jpg");
    EXPECT_STREQ(c.d.streamer, "");
    EXPECT_EQ(onvifd_media_rtsp_port(c.d.media), 8554);
    EXPECT_EQ(onvifd_media_max_profiles(c.d.media), 3 + ONVIFD_MEDIA_CREATED_MAX);
}

TEST(TheConfiguration, TakesTheCommandLineOverTheFile)
{
    Context c;
    const Outcome o = Configure(
        &c.d,
        {"--port=0x10", "-a", "10.0.0.1", "--model=M", "--hardware-id=H", "--profile=T",
         "--profile=G", "--autofocus=AUTO", "--framerate=25", "-q", "-v", "--workers=2",
         "--resolution=800X600"},
        "[server]\nPort=9000\nListenAddress=::1\nWorkers=8\n[device]\nModel=EX\nProfiles=S\n"
        "[video]\nFramerate=12\n[discovery]\nEnabled=false\n");
    ASSERT_EQ(o.status, 0) << o.stderr_text;
    EXPECT_EQ(c.d.port, 16); // as GLib reads numbers: any base
    EXPECT_STREQ(c.d.address, "10.0.0.1");
    EXPECT_STREQ(c.d.info.model, "M");
    EXPECT_STREQ(c.d.info.hardware_id, "H");
    EXPECT_STREQ(c.d.info.name, "M");
    ASSERT_NE(c.d.profiles, nullptr);
    EXPECT_EQ(g_strv_length(c.d.profiles), 2u);
    EXPECT_STREQ(c.d.profiles[0], "T");
    EXPECT_EQ(onvifd_focus(&c.d), ONVIFD_FOCUS_AUTO);
    EXPECT_EQ(c.d.framerate, 25.0);
    EXPECT_FALSE(c.d.log_requests);
    EXPECT_TRUE(c.d.verbose);
    EXPECT_EQ(c.d.server.workers, 2);
    EXPECT_FALSE(c.d.discovery);
    EXPECT_EQ(c.d.width, 800);
    EXPECT_EQ(c.d.height, 600);

    // The two arguments win over --listen-address and --port; PORT is decimal, where --port
    // would read 080 in base 8 and refuse it.
    Context p;
    ASSERT_EQ(Configure(&p.d, {"--listen-address=10.0.0.1", "--port=1", "192.0.2.7", "080"}).status,
              0);
    EXPECT_STREQ(p.d.address, "192.0.2.7");
    EXPECT_EQ(p.d.port, 80);
}

// --listen-address was --address, and [server] ListenAddress was Address: what passes the
// old names keeps working, the command line still winning over the file.
TEST(TheConfiguration, TakesTheListenAddressByItsOldNames)
{
    const struct {
        std::vector<std::string> args;
        std::string file;
        const char *address;
    } cases[] = {
        {{"--address=10.0.0.2"}, "", "10.0.0.2"},
        {{}, "[server]\nAddress=::1\n", "::1"},
        {{"--address", "10.0.0.2"}, "[server]\nListenAddress=::1\n", "10.0.0.2"},
        {{"--listen-address=10.0.0.3"}, "[server]\nAddress=::1\n", "10.0.0.3"},
    };
    for (const auto &t : cases) {
        Context c;
        const Outcome o = Configure(&c.d, t.args, t.file);
        ASSERT_EQ(o.status, 0) << t.file << o.stderr_text;
        EXPECT_STREQ(c.d.address, t.address) << t.file;
        EXPECT_EQ(o.stderr_text, "");
    }
}

TEST(TheConfiguration, RefusesWhatItCannotTakeWithItsStatusAndOneLine)
{
    const struct {
        std::vector<std::string> args;
        std::string file;
        int status;
        std::string line;
    } cases[] = {
        // The command line's form: usage errors, with the help after the line.
        {{"--port=abc"}, "", 2, "Cannot parse integer value “abc” for --port"},
        {{"-p", "99999999999"}, "", 2, "Integer value “99999999999” for -p out of range"},
        {{"--framerate=fast"}, "", 2, "Cannot parse double value “fast” for --framerate"},
        {{"--no-such-option"}, "", 2, "Unknown option --no-such-option"},
        {{"192.0.2.7"}, "", 2, "takes either no arguments or an ADDRESS and a PORT"},
        {{"--version", "x"}, "", 2, "--version takes no arguments"},
        // Values: one line, and the status that a restart cannot cure.
        {{"--config=/nonexistent/onvifd.conf"}, "", 78, "cannot read /nonexistent/onvifd.conf"},
        {{}, "[server]\nPort=80x\n", 78, "a number in the configuration file does not read as one"},
        {{},
         "[server]\nWorkers=4000000000\n",
         78,
         "a number in the configuration file does not read as one"},
        // The frame rate reads as strictly as the other numbers of the file.
        {{},
         "[video]\nFramerate=25fps\n",
         78,
         "a number in the configuration file does not read as one"},
        {{}, "[discovery]\nEnabled=maybe\n", 78, "[discovery] Enabled is true or false"},
        {{"--port=65536"}, "", 78, "PORT is a number from 0 to 65535"},
        {{"192.0.2.7", "http"}, "", 78, "PORT is a number from 0 to 65535"},
        {{"--video-sources=-1"},
         "",
         78,
         "the counts of video sources and multi-view channels cannot be negative"},
        {{},
         "[server]\nMultiViewChannels=1001\n",
         78,
         "the counts of video sources and multi-view channels go to 1000"},
        {{"--workers=65"}, "", 78, "--workers takes 1 to 64"},
        {{"--max-request-size=1023"}, "", 78, "--max-request-size takes 1024 to 67108864 bytes"},
        {{"--request-timeout=0"},
         "",
         78,
         "--request-timeout and --idle-timeout take 1 to 3600 seconds"},
        {{},
         "[server]\nIdleTimeout=3601\n",
         78,
         "--request-timeout and --idle-timeout take 1 to 3600 seconds"},
        {{"--max-connections-per-peer=1025"}, "", 78, "--max-connections-per-peer takes 1 to 1024"},
        {{"--autofocus=sometimes"}, "", 78, "--autofocus takes none, auto or manual"},
        {{}, "[video]\nResolution=0x1080\n", 78, "a resolution is WIDTHxHEIGHT, such as 1920x1080"},
        // Two decimal numbers and the x alone: no sign, blank or third number.
        {{"--resolution=1920x+1080"}, "", 78, "a resolution is WIDTHxHEIGHT"},
        {{}, "[video]\nResolution=1920x 1080\n", 78, "a resolution is WIDTHxHEIGHT"},
        {{"--resolution=1920x1080x2"}, "", 78, "a resolution is WIDTHxHEIGHT"},
        {{"--resolution=65536x1"}, "", 78, "a resolution is WIDTHxHEIGHT"},
        {{"--resolution=1920"}, "", 78, "a resolution is WIDTHxHEIGHT"},
        // The address to listen on is no bus address (the tool's and the simulator's
        // --address), by its new name or its old one; a file with both keys says which
        // it would not guess between.
        {{"--listen-address=unix:path=/run/dbus/system_bus_socket"},
         "",
         78,
         "--listen-address ([server] ListenAddress): \"unix:path=/run/dbus/system_bus_socket\" "
         "is a bus address, not an IP address to listen on"},
        {{"--address=unix:abstract=x"}, "", 78, "--listen-address ([server] ListenAddress): "},
        {{},
         "[server]\nAddress=::1\nListenAddress=::1\n",
         78,
         "[server] has both ListenAddress and Address, its old name; keep ListenAddress alone"},
        // A negative frame rate was once taken for "not given" and left the default.
        {{"--framerate=-5"}, "", 78, "the frame rate is a number above 0, up to 1000"},
        {{"--framerate=0"}, "", 78, "the frame rate is a number above 0, up to 1000"},
        // The [media] templates: a placeholder of their own, another scheme, no host, a
        // port that is not one, a character no URI holds; the streamer's bus name.
        {{"--stream-uri=rtsp://{host}/{path}"},
         "",
         78,
         "--stream-uri ([media] StreamUri): \"rtsp://{host}/{path}\" names the unknown "
         "placeholder {path}"},
        {{},
         "[media]\nStreamUri=http://{host}/video\n",
         78,
         "--stream-uri ([media] StreamUri): \"http://{host}/video\" is not a rtsp:// URI"},
        {{"--snapshot-uri=rtsp://{host}/x.jpg"},
         "",
         78,
         "--snapshot-uri ([media] SnapshotUri): \"rtsp://{host}/x.jpg\" is not a http:// URI"},
        {{"--stream-uri=rtsp:///video"},
         "",
         78,
         "--stream-uri ([media] StreamUri): \"rtsp:///video\" names no host"},
        {{"--stream-uri=rtsp://{host}:99999/video"},
         "",
         78,
         "--stream-uri ([media] StreamUri): \"rtsp://{host}:99999/video\" names a port that is "
         "not one"},
        {{"--stream-uri=rtsp://{host}/a b"},
         "",
         78,
         "--stream-uri ([media] StreamUri): \"rtsp://{host}/a b\" holds a character that no URI "
         "holds"},
        {{"--stream-uri=rtsp://{host/x"},
         "",
         78,
         "--stream-uri ([media] StreamUri): \"rtsp://{host/x\" names the unknown placeholder "
         "{host/x"},
        {{"--streamer=not a name"},
         "",
         78,
         "--streamer ([media] Streamer): \"not a name\" is not a bus name"},
        // A number that does not read comes before a value out of its limits.
        {{"--workers=0"},
         "[server]\nPort=x\n",
         78,
         "a number in the configuration file does not read as one"},
    };
    for (const auto &t : cases) {
        Context c;
        const Outcome o = Configure(&c.d, t.args, t.file);
        const std::string what = (t.args.empty() ? std::string() : t.args[0]) + " " + t.file;
        EXPECT_EQ(o.status, t.status) << what << ": " << o.stderr_text;
        const std::string first = o.stderr_text.substr(0, o.stderr_text.find('\n'));
        EXPECT_NE(first.find("ws-imaging-onvifd: " + t.line), std::string::npos)
            << what << ": " << first;
        // Only a usage error repeats the help.
        EXPECT_EQ(o.stderr_text.find("Application Options:") != std::string::npos, t.status == 2)
            << what;
    }

    Context v;
    EXPECT_EQ(Configure(&v.d, {"--version"}).status, ONVIFD_CONFIGURE_DONE);
}

// The options as "-s, --long" or "--long", with the default each one tells, if any.
using Options = std::map<std::string, std::string>;

// GLib's regular expressions rather than std::regex, inside whose automaton GCC 12 warns
// (falsely) when it optimises with the sanitizers, which CI builds with -Werror.
class Regex {
public:
    explicit Regex(const char *pattern)
        : re_(g_regex_new(pattern, G_REGEX_OPTIMIZE, static_cast<GRegexMatchFlags>(0), nullptr))
    {
    }
    ~Regex() { g_regex_unref(re_); }
    Regex(const Regex &) = delete;
    Regex &operator=(const Regex &) = delete;

    // The groups (0 the whole match) of every match in @text, in order.
    std::vector<std::vector<std::string>> all(const std::string &text) const
    {
        std::vector<std::vector<std::string>> matches;
        GMatchInfo *info = nullptr;
        g_regex_match(re_, text.c_str(), static_cast<GRegexMatchFlags>(0), &info);
        while (g_match_info_matches(info)) {
            std::vector<std::string> groups;
            for (int i = 0; i < g_match_info_get_match_count(info); i++) {
                gchar *group = g_match_info_fetch(info, i);
                groups.emplace_back(group ? group : "");
                g_free(group);
            }
            matches.push_back(std::move(groups));
            g_match_info_next(info, nullptr);
        }
        g_match_info_free(info);
        return matches;
    }

    // The groups of the first match in @text; none when it does not match.
    std::vector<std::string> first(const std::string &text) const
    {
        auto matches = all(text);
        return matches.empty() ? std::vector<std::string>() : matches.front();
    }

    // Group @n of the first match, or "" (also for a group that took no part).
    std::string group(const std::string &text, size_t n) const
    {
        const auto groups = first(text);
        return n < groups.size() ? groups[n] : "";
    }

private:
    GRegex *re_;
};

Options HelpOptions()
{
    char *help = onvifd_help_text();
    std::istringstream in(help);
    g_free(help);
    Options found;
    const Regex entry(R"(^  (-\w, )?--([a-z-]+)(=\S+)?\s+(.*)$)");
    const Regex fallback(R"(\(default (.*)\)$)");
    std::string line;
    while (std::getline(in, line)) {
        const auto m = entry.first(line);
        if (m.size() < 5)
            continue;
        found[m[1] + "--" + m[2]] = fallback.group(m[4], 1);
    }
    return found;
}

Options ManualOptions()
{
    std::ifstream in(WS_ONVIFD_MANUAL);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    const size_t from = text.find("\n# OPTIONS\n"), to = text.find("\n# ", from + 1);
    std::istringstream section(text.substr(from, to - from));
    Options found;
    std::vector<std::string> names;
    std::string body, line;
    const Regex name(R"(\*(-\w, )?--([a-z-]+)\*)");
    const Regex fallback(R"(Default: (.*?)\.( |$))");
    auto flush = [&]() {
        const std::string fallback_text = fallback.group(body, 1);
        for (const auto &n : names)
            found[n] = fallback_text;
        names.clear();
        body.clear();
    };
    while (std::getline(section, line)) {
        if (line.rfind("*-", 0) == 0) {
            flush();
            for (const auto &m : name.all(line))
                names.push_back(m[1] + "--" + m[2]);
        } else if (!line.empty() && line[0] == '\t') {
            body += (body.empty() ? "" : " ") + line.substr(1);
        }
    }
    flush();
    return found;
}

TEST(TheHelp, ListsTheManualsOptionsWithTheirDefaults)
{
    const Options help = HelpOptions(), manual = ManualOptions();
    ASSERT_GT(manual.size(), 20u);
    std::set<std::string> help_names, manual_names;
    for (const auto &[n, _] : help)
        help_names.insert(n);
    for (const auto &[n, _] : manual)
        manual_names.insert(n);
    EXPECT_EQ(help_names, manual_names);
    for (const auto &[n, fallback] : manual) {
        // The manual tells some defaults in its prose; where it says "Default:", the help
        // says the same.
        if (!fallback.empty() && help.count(n)) {
            EXPECT_EQ(help.at(n), fallback) << n;
        }
    }
    // The hidden benchmark and test options stay out of both.
    EXPECT_EQ(help.count("--bench-floor"), 0u);
    EXPECT_EQ(help.count("--host-root"), 0u);
}

// The key file's groups and keys as "[group] Key": from the help's list after the options,
// and from the manual's sample file.
std::set<std::string> HelpKeys()
{
    char *help = onvifd_help_text();
    std::istringstream in(help);
    g_free(help);
    std::set<std::string> found;
    const Regex group(R"(^  \[(\w+)\]$)"), key(R"(^    (\w+)=)");
    std::string line, current;
    while (std::getline(in, line)) {
        if (!group.group(line, 1).empty())
            current = group.group(line, 1);
        else if (!current.empty() && !key.group(line, 1).empty())
            found.insert("[" + current + "] " + key.group(line, 1));
    }
    return found;
}

std::set<std::string> ManualKeys()
{
    std::ifstream in(WS_ONVIFD_MANUAL);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    const size_t section = text.find("\n# CONFIGURATION FILE\n");
    const size_t from = text.find("```\n", section) + 4, to = text.find("```", from);
    std::istringstream sample(text.substr(from, to - from));
    std::set<std::string> found;
    // A key commented out (#Key=) counts: the sample shows it without taking it.
    const Regex group(R"(^\[(\w+)\]$)"), key(R"(^#?(\w+)=)");
    std::string line, current;
    while (std::getline(sample, line)) {
        if (!group.group(line, 1).empty())
            current = group.group(line, 1);
        else if (!key.group(line, 1).empty())
            found.insert("[" + current + "] " + key.group(line, 1));
    }
    return found;
}

// A group or key of the file that the help's list after the options leaves out, or that
// the manual's sample file lacks.
TEST(TheHelp, ListsEveryGroupAndKeyOfTheManualsConfigurationFile)
{
    const std::set<std::string> help = HelpKeys(), manual = ManualKeys();
    ASSERT_GT(manual.size(), 25u);
    EXPECT_EQ(help, manual);
    std::set<std::string> groups;
    for (const auto &k : help)
        groups.insert(k.substr(0, k.find(']') + 1));
    EXPECT_EQ(groups, (std::set<std::string>{"[device]", "[discovery]", "[events]", "[media]",
                                             "[server]", "[video]"}));
}

// The Profile claims, held against each profile's support check: which are taken, and
// what a refused one is said to lack. What the check finds missing follows the operation
// tables, so each case names what the daemon will not have soon (a service without a
// table, settings it does not change) and the configuration's own part where it counts,
// and operations it serves as ones that are not named.
TEST(TheProfileClaims, AreTakenOnlyWhereTheSupportCheckWouldPass)
{
    const struct {
        std::vector<std::string> args;
        const char *refusal; // nullptr: taken
        std::vector<std::string> named, not_named;
    } cases[] = {
        {{}, nullptr, {}, {}},
        // Profile S: events, and the media service's streaming and encoders.
        {{"--profile=Streaming"},
         "profile Streaming: the device would fail Profile S's support check, which needs ",
         {"event handling (no event service)", "WS-Discovery off", "no WS-UsernameToken",
          "UserConfigNotSupported",
          "network configuration (NetworkConfigNotSupported, unserved SetHostname",
          "SetNetworkInterfaces", "SystemReboot"},
         {"GetProfiles", "GetVideoSources", "GetDNS", "GetNetworkDefaultGateway"}},
        // With discovery and users, only what the daemon does not serve is left.
        {{"--profile=Streaming", "--discovery", "--users-file=/nonexistent/users"},
         "profile Streaming: the device would fail Profile S's support check, which needs ",
         {"event handling (no event service)",
          "discovery (unserved SetScopes AddScopes RemoveScopes)"},
         {"WS-Discovery off", "WS-UsernameToken", "UserConfigNotSupported", "user handling"}},
        // Profile T: Media2's metadata configurations and device IO besides.
        {{"--profile=T", "--discovery", "--users-file=/nonexistent/users"},
         "profile T: the device would fail Profile T's support check, which needs ",
         {"Media2 (unserved ", "GetMetadataConfigurations", "device IO (no device IO service)",
          "event handling"},
         {"HTTP Digest", "imaging", "WS-Discovery off", "no Media2 service", "GetStreamUri",
          "AddConfiguration"}},
        {{"--profile=T"},
         "profile T: ",
         {"user authentication (no HTTP Digest without a users file)"},
         {}},
        {{"--profile=G"}, "profile G: ", {"no recording search service", "no replay service"}, {}},
        {{"--profile=C"},
         "profile C: ",
         {"no access control service", "no door control service"},
         {}},
        {{"--profile=A"}, "profile A: ", {"no access rules service", "no schedule service"}, {}},
        {{"--profile=M"}, "profile M: ", {"no analytics service", "Media2"}, {"discovery"}},
        {{"--profile=D"}, "profile D: ", {"no access control service"}, {}},
        // Names that are no profile's scope word.
        {{"--profile=S"},
         "profile S: Profile S's scope is onvif://www.onvif.org/Profile/Streaming; give it as Streaming",
         {},
         {}},
        {{"--profile=t"},
         "profile t: Profile T's scope is onvif://www.onvif.org/Profile/T; give it as T",
         {},
         {}},
        {{"--profile=Q"},
         "profile Q: no ONVIF profile whose support check this daemon knows",
         {},
         {}},
        {{"--profile=T/extra"}, "profile T/extra: no ONVIF profile", {}, {}},
        // The first claim refused is the one named.
        {{"--profile=Q", "--profile=T"}, "profile Q: ", {}, {"profile T"}},
    };
    for (const auto &t : cases) {
        std::string what;
        for (const auto &a : t.args)
            what += a + " ";
        SCOPED_TRACE(what);
        Context c;
        ASSERT_EQ(Configure(&c.d, t.args).status, 0);
        g_autofree char *refusal = onvifd_profiles_check(&c.d);
        if (!t.refusal) {
            EXPECT_EQ(refusal, nullptr) << refusal;
            continue;
        }
        ASSERT_NE(refusal, nullptr);
        const std::string line = refusal;
        EXPECT_EQ(line.rfind(t.refusal, 0), 0u) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos);
        for (const auto &n : t.named)
            EXPECT_NE(line.find(n), std::string::npos) << n << " in " << line;
        for (const auto &n : t.not_named)
            EXPECT_EQ(line.find(n), std::string::npos) << n << " in " << line;
    }
}

} // namespace
