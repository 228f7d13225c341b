// SPDX-License-Identifier: LGPL-2.1-or-later
// ws-imaging-onvifd end to end: keep-alive HTTP clients against the daemon and its canned-answer floor, in alternating rounds.
//
//   ws-imaging-bench-onvifd compare PORT PID FLOOR_PORT FLOOR_PID [--rounds N] [--requests N]
//   ws-imaging-bench-onvifd throughput PORT [--seconds S]
//   ws-imaging-bench-onvifd burst PORT PID [--rounds N] [--requests N]
//   ws-imaging-bench-onvifd auth PORT none|token|digest [--seconds S] [--user U]
//   ws-imaging-bench-onvifd share PORT PID [--requests N]
//
// compare prints tab-tagged table rows (see bench/onvifd); throughput prints the requests/s of
// 16 clients doing GetImagingSettings; burst measures one client's GetSystemDateAndTime on a
// fresh daemon, right after sixteen clients' burst and after a pause; auth runs 16 clients of
// GetImagingSettings for S seconds with the credentials named, then (token) replays one token;
// share times one round of one client's GetImagingSettings with the daemon's CPU and context
// switches.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>
#include <functional>
#include <glib.h>
#include <map>
#include <random>

namespace {

using Clock = std::chrono::steady_clock;

// The head stops right after the opening s:Body tag, so an operation's body followed by
// ENVELOPE_TAIL completes the document. The timg, tt and s prefixes are declared here, which is
// why the bodies below can use them without declarations of their own.
const char *const ENVELOPE_HEAD = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                  "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
                                  "xmlns:timg=\"http://www.onvif.org/ver20/imaging/wsdl\" "
                                  "xmlns:tt=\"http://www.onvif.org/ver10/schema\"><s:Body>";
const char *const ENVELOPE_TAIL = "</s:Body></s:Envelope>";

struct Operation {
    const char *name;
    std::string body;
};

// The order matters to callers: compare's trickle part, throughput, burst, share and auth all take
// element 0 as GetImagingSettings. SetImagingSettings writes the same brightness every time, so
// repeating it leads to the same requested state.
std::vector<Operation> operations()
{
    return {
        {"GetImagingSettings",
         "<timg:GetImagingSettings><timg:VideoSourceToken>0</timg:VideoSourceToken>"
         "</timg:GetImagingSettings>"},
        {"GetOptions",
         "<timg:GetOptions><timg:VideoSourceToken>0</timg:VideoSourceToken></timg:GetOptions>"},
        {"SetImagingSettings",
         "<timg:SetImagingSettings><timg:VideoSourceToken>0</timg:VideoSourceToken>"
         "<timg:ImagingSettings><tt:Brightness>50</tt:Brightness></timg:ImagingSettings>"
         "</timg:SetImagingSettings>"},
    };
}

const char *const IMAGING_PATH = "/onvif/imaging_service";

// Builds the complete HTTP request as one string, so that Connection::ask can hand it over in a
// single send. A non-empty header is raw XML for the SOAP header. extra is raw HTTP header text
// and must end each of its lines with CRLF, since Content-Length follows it directly.
std::string request_of(const std::string &body, const std::string &header = "",
                       const std::string &extra = "", const char *path = IMAGING_PATH)
{
    // ENVELOPE_HEAD ends in <s:Body>: a header goes before it.
    std::string head = ENVELOPE_HEAD;
    if (!header.empty())
        head.insert(head.size() - std::strlen("<s:Body>"), "<s:Header>" + header + "</s:Header>");
    // The envelope is finished before the HTTP head is written, because Content-Length has to
    // count its bytes, including a SOAP header inserted above.
    const std::string envelope = head + body + ENVELOPE_TAIL;
    return std::string("POST ") + path +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
           "Content-Type: application/soap+xml; charset=utf-8\r\n" +
           extra + "Content-Length: " + std::to_string(envelope.size()) + "\r\n\r\n" + envelope;
}

// A request that needs no bus and no credentials.
std::string system_date_and_time()
{
    // This body declares its own tds prefix, as ENVELOPE_HEAD has none for the device service, and
    // the request goes to the device path instead of the default imaging one.
    return request_of(
        "<tds:GetSystemDateAndTime xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"/>", "", "",
        "/onvif/device_service");
}

// Opens a blocking TCP connection to the loopback address and returns a descriptor the caller must
// close. A failed bind or connect ends the whole process with status 1, whichever thread it
// happens in, so callers get no error value to check.
int connect_to(int port, const char *from = nullptr)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (from) {
        // Binding before connect fixes the source address the server sees. The port stays 0 from
        // the value initialisation, so the kernel picks a free one.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
            perror("ws-imaging-bench-onvifd: bind");
            exit(1);
        }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        perror("ws-imaging-bench-onvifd: connect");
        exit(1);
    }
    const int one = 1;
    // Without TCP_NODELAY, Nagle's algorithm could hold back a small segment until earlier data is
    // acknowledged, and that wait would show up in the measured latencies. It also lets trickle's
    // single bytes leave one by one.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// One keep-alive connection; ask() sends a request and reads its whole answer.
class Connection {
public:
    // from is kept as a pointer and used again on every reconnect, so the string must outlive the
    // connection. The callers here pass a literal or nothing.
    explicit Connection(int port, const char *from = nullptr)
        : port_(port), from_(from), fd_(connect_to(port, from))
    {
    }
    ~Connection() { close(fd_); }
    // The answer's status, or 0 when the connection broke.
    int ask(const std::string &request)
    {
        // MSG_NOSIGNAL turns a write to a connection the server has closed into an error return.
        // Otherwise SIGPIPE would by default kill the whole benchmark.
        if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != (ssize_t)request.size())
            return reconnect();
        for (;;) {
            // An answer may arrive in several pieces, so the buffer is parsed again from its start
            // after each fill until the blank line and then the full body are there.
            size_t head = in_.find("\r\n\r\n");
            if (head != std::string::npos) {
                // The status code starts at offset 9, after the nine characters of "HTTP/1.1 ",
                // and atoi stops at the blank behind it: "HTTP/1.1 200 OK" gives 200.
                const int status = std::atoi(in_.c_str() + 9);
                // Header names are case-insensitive, so the search runs on a lowered copy.
                // Lowering keeps the length, so an offset found in the copy is valid in in_ too.
                std::string lower = in_.substr(0, head);
                std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
                size_t cl = lower.find("content-length:");
                if (cl == std::string::npos) {
                    // gSOAP answers with a length; anything else is read to the close.
                    if (!fill())
                        return status;
                    continue;
                }
                // 15 is the length of "content-length:", and strtoul skips the blank after it. The
                // answer is complete at head + 4 + length bytes: a head of 150 bytes and a body of
                // 300 need 454, the 4 being the blank line's CRLF pairs.
                const size_t length = std::strtoul(in_.c_str() + cl + 15, nullptr, 10);
                if (in_.size() >= head + 4 + length) {
                    // The head is saved before the buffer is cut, with the server's own letter
                    // case, because DigestClient searches it for header names and takes values
                    // such as the nonce from it. Bytes beyond this answer stay in in_ for the next
                    // call.
                    head_ = in_.substr(0, head);
                    in_.erase(0, head + 4 + length);
                    // The server will not serve this connection again, so a new one is opened now.
                    // The status in hand is still returned, and head_ survives because reconnect
                    // clears only in_.
                    if (lower.find("connection: close") != std::string::npos)
                        reconnect();
                    return status;
                }
            }
            if (!fill())
                return reconnect();
        }
    }

private:
    // Blocks until some bytes arrive and appends them to in_. An orderly close (0) and an error
    // (-1) both give false, and the caller decides what that means for the answer.
    bool fill()
    {
        char buf[16384];
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        in_.append(buf, (size_t)n);
        return true;
    }
    // Replaces the broken connection and returns 0, which ask passes on as its status. Buffered
    // bytes are dropped first, since half an old answer would otherwise be read as the start of
    // the next. The failed request itself is not sent again.
    int reconnect()
    {
        close(fd_);
        in_.clear();
        fd_ = connect_to(port_, from_);
        return 0;
    }

public:
    // The last answer's status line and headers.
    const std::string &head() const { return head_; }

private:
    int port_;
    const char *from_;
    int fd_;
    std::string in_;
    std::string head_;
};

// What one load call measured. latencies_ms holds one entry per request, failed ones included,
// grouped by client and not by time. failed counts answers other than 200, among them the 0 of a
// broken connection.
struct Run {
    double per_second = 0;
    std::vector<double> latencies_ms;
    int failed = 0;
};

// @clients threads on keep-alive connections share @total requests.
Run load(int port, const std::string &request, int clients, int total)
{
    // Each thread appends to its own inner vector, so no lock is needed. The outer vector has its
    // full size before the first thread starts and is not resized while they run.
    std::vector<std::vector<double>> lat((size_t)clients);
    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int c = 0; c < clients; c++) {
        threads.emplace_back([&, c] {
            Connection conn(port);
            // The shared counter hands out the requests: each thread takes a number and stops at
            // the first one not below total. With total 2000, the numbers 0 to 1999 are sent, and
            // a faster client simply takes more of them.
            while (next++ < total) {
                const auto t = Clock::now();
                const int status = conn.ask(request);
                lat[(size_t)c].push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - t).count());
                if (status != 200)
                    failed++;
            }
        });
    }
    for (auto &t : threads)
        t.join();
    Run r;
    // The time runs from before the threads start until they are joined, so it includes opening
    // the connections. Failed requests count towards the rate too: 2000 requests in 0.5 s give
    // 4000, whatever their status.
    r.per_second = total / std::chrono::duration<double>(Clock::now() - start).count();
    for (auto &v : lat)
        r.latencies_ms.insert(r.latencies_ms.end(), v.begin(), v.end());
    r.failed = failed;
    return r;
}

// Nearest-rank percentile for p from 0 to 1, with 0 for an empty list. It takes a copy, so the
// sort leaves the caller's order alone.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // Adding 0.5 before the cast rounds to the nearest index. Five values at p = 0.5 give 2.5, cut
    // to index 2, the middle one. Four values give index 2, the upper of the middle two, with no
    // averaging. 2000 values at p = 0.99 give index 1979.
    return v[std::min(v.size() - 1, (size_t)(p * (double)(v.size() - 1) + 0.5))];
}

double median(std::vector<double> v)
{
    return percentile(std::move(v), 0.5);
}

// Reads the resident size in KiB from the process's status file in /proc. It returns -1 when the
// file can't be read or has no VmRSS line, for instance after the process has ended.
long rss_kib(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// A client that sends @request a byte a second for as long as @running holds.
void trickle(int port, const std::string &request, const std::atomic<bool> &running)
{
    int fd = connect_to(port);
    for (size_t i = 0; running && i < request.size(); i++) {
        if (send(fd, &request[i], 1, MSG_NOSIGNAL) != 1) {
            close(fd);
            fd = connect_to(port); // the daemon dropped it at its deadline: start over
            i = 0;
        }
        // The second is slept in ten slices of 100 ms, so that the thread notices running going
        // false within about one slice and the join in compare does not wait long.
        for (int t = 0; running && t < 10; t++)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    close(fd);
}

// Runs the same requests against the daemon and the floor and prints a row per operation and
// client count. The memory row comes first, because its "before" figure must be taken ahead of the
// load that the later parts put on the daemon.
int compare(int port, int pid, int floor_port, int floor_pid, int rounds, int requests)
{
    const auto ops = operations();
    // Resident memory after 10000 requests of every kind.
    {
        const long before = rss_kib(pid);
        // The total is split evenly among the operations and rounded up: with three of them, 10000
        // / 3 + 1 = 3334 requests each, 10002 together.
        for (const auto &op : ops)
            load(port, request_of(op.body), 4, 10000 / (int)ops.size() + 1);
        std::printf("rss\t%ld\t%ld\t%ld\n", before, rss_kib(pid), rss_kib(floor_pid));
    }
    for (const auto &op : ops) {
        const std::string request = request_of(op.body);
        for (int clients : {1, 16}) {
            std::vector<double> rate, floor_rate, lat, floor_lat;
            int failed = 0;
            for (int r = 0; r < rounds; r++) {
                // Alternating order, so that drift hits both sides.
                for (int side = 0; side < 2; side++) {
                    // In round 0 the daemon goes first (0 + 0 is even) and the floor second. In
                    // round 1 the floor goes first, and so on.
                    const bool floor_side = (side + r) % 2 == 1;
                    Run run = load(floor_side ? floor_port : port, request, clients, requests);
                    auto &rates = floor_side ? floor_rate : rate;
                    auto &lats = floor_side ? floor_lat : lat;
                    rates.push_back(run.per_second);
                    lats.insert(lats.end(), run.latencies_ms.begin(), run.latencies_ms.end());
                    failed += run.failed;
                }
            }
            // Rates are summarised as the median over rounds, so one disturbed round counts
            // little, while latencies are pooled over all rounds before their percentiles are
            // taken. The ratio in the row is floor over daemon: 4000 against 1000 requests/s
            // prints 4.0.
            const double rps = median(rate), floor_rps = median(floor_rate);
            std::printf(
                "requests\t| %s | %d | %.0f | %.3f | %.3f | %.0f | %.3f | %.3f | %.1f | %d |\n",
                op.name, clients, rps, percentile(lat, 0.5), percentile(lat, 0.99), floor_rps,
                percentile(floor_lat, 0.5), percentile(floor_lat, 0.99), floor_rps / rps, failed);
        }
    }
    // Sixteen clients beside one that sends a byte a second.
    {
        const std::string request = request_of(ops[0].body);
        std::atomic<bool> running{true};
        std::thread slow([&] { trickle(port, request, running); });
        // Gives the slow client time to connect and send its first byte, so that the measured load
        // runs beside a request already under way.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        Run run = load(port, request, 16, requests * rounds);
        running = false;
        slow.join();
        std::printf(
            "trickle\t| GetImagingSettings | 16 + 1 sending a byte a second | %.0f | %.3f | %.3f | %d |\n",
            run.per_second, percentile(run.latencies_ms, 0.5), percentile(run.latencies_ms, 0.99),
            run.failed);
    }
    return 0;
}

// Runs whole batches of 2000 requests until the time is up and prints the median of their rates.
// The clock is checked only between batches, so the last one may end after the deadline. With zero
// seconds no batch runs and the result is 0.
int throughput(int port, double seconds)
{
    const std::string request = request_of(operations()[0].body);
    load(port, request, 16, 500); // warm up
    std::vector<double> rates;
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < until)
        rates.push_back(load(port, request, 16, 2000).per_second);
    std::printf("%.0f\n", median(rates));
    return 0;
}

// ---- After a burst --------------------------------------------------------------------

// What the kernel counts for each of the daemon's threads: CPU time (ns) and context switches.
struct TaskCounts {
    double cpu_ns = 0;
    long switches = 0;
};

// Takes a snapshot keyed by thread id, so two snapshots can be subtracted thread by thread. The
// counters are cumulative since each thread began, so a single snapshot says nothing about a given
// load. The map is empty when the process has no readable task directory.
std::map<std::string, TaskCounts> tasks_of(int pid)
{
    std::map<std::string, TaskCounts> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(dir.c_str());
    if (!d)
        return out;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        TaskCounts t;
        std::ifstream sched(dir + "/" + e->d_name + "/schedstat");
        // The first field of schedstat is the time spent on the CPU in nanoseconds. The fields
        // after it are not read.
        sched >> t.cpu_ns;
        std::ifstream status(dir + "/" + e->d_name + "/status");
        std::string line;
        while (std::getline(status, line)) {
            // rfind with position 0 tests for a prefix, so "nonvoluntary_ctxt_switches:" does not
            // match the first test and needs its own. Both kinds are added into one number.
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                t.switches += std::strtol(line.c_str() + line.find(':') + 1, nullptr, 10);
        }
        out[e->d_name] = t;
    }
    closedir(d);
    return out;
}

// One client's rounds of GetSystemDateAndTime: a row of the burst table.
void one_client_row(const char *phase, int port, int pid, int rounds, int requests)
{
    const std::string request = system_date_and_time();
    // The thread count is taken before the row's own load, so it shows what the preceding phase
    // left behind.
    const int threads = (int)tasks_of(pid).size();
    std::vector<double> rates, lats;
    double cpu_ns = 0;
    long switches = 0;
    int failed = 0;
    for (int r = 0; r < rounds; r++) {
        const auto before = tasks_of(pid);
        Run run = load(port, request, 1, requests);
        for (const auto &[tid, now] : tasks_of(pid)) {
            // A thread missing from the earlier snapshot started during the round, so its counters
            // are taken from zero. One that ended during the round is absent from the later
            // snapshot and adds nothing.
            auto was = before.find(tid);
            cpu_ns += now.cpu_ns - (was == before.end() ? 0 : was->second.cpu_ns);
            switches += now.switches - (was == before.end() ? 0 : was->second.switches);
        }
        rates.push_back(run.per_second);
        lats.insert(lats.end(), run.latencies_ms.begin(), run.latencies_ms.end());
        failed += run.failed;
    }
    // CPU time and switches are summed over all rounds, so they are divided by all requests: 5
    // rounds of 2000 make 10000, and 500 ms of CPU over them print as 50.0 µs each.
    const double n = (double)rounds * requests;
    std::printf("burst\t| %s | %d | %.0f | %.3f | %.3f | %.1f | %.1f | %d |\n", phase, threads,
                median(rates), percentile(lats, 0.5), percentile(lats, 0.99), cpu_ns / 1000 / n,
                (double)switches / n, failed);
    std::fflush(stdout);
}

// The order of phases is the measurement: the fresh row must come before the burst, and the next
// row directly after it, before the pool has had time to settle. Only then comes the pause, with
// the same load again for comparison.
int burst(int port, int pid, int rounds, int requests)
{
    load(port, system_date_and_time(), 1, 200); // warm up
    one_client_row("fresh", port, pid, rounds, requests);
    // Sixteen clients of a bus request for three seconds: past the bus slots they wait, and
    // the pool starts threads for the requests behind them.
    const std::string settings = request_of(operations()[0].body);
    const auto until = Clock::now() + std::chrono::seconds(3);
    int peak = 0;
    std::atomic<bool> bursting{true};
    // Samples the thread count every 20 ms while the burst runs. peak is a plain int written by
    // this thread alone, and it is read only after the join, which makes the last write visible.
    std::thread watch([&] {
        while (bursting) {
            peak = std::max(peak, (int)tasks_of(pid).size());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    while (Clock::now() < until)
        load(port, settings, 16, 2000);
    bursting = false;
    watch.join();
    std::printf("burstpeak\t%d\n", peak);
    one_client_row("right after a 16-client burst", port, pid, rounds, requests);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    one_client_row("2 s after it", port, pid, rounds, requests);
    return 0;
}

// ---- The daemon's own share -------------------------------------------------------------

// One round of one client's GetImagingSettings, for bench/onvifd to set beside a round of the
// library alone: p50 and p99 (ms), the daemon's CPU (µs) and context switches a request over
// all its threads.
int share(int port, int pid, int requests)
{
    const std::string request = request_of(operations()[0].body);
    // The warm-up comes before the first snapshot, so neither its CPU time nor its context
    // switches enter the figures.
    load(port, request, 1, 100); // warm up
    const auto before = tasks_of(pid);
    Run run = load(port, request, 1, requests);
    double cpu_ns = 0;
    long switches = 0;
    for (const auto &[tid, now] : tasks_of(pid)) {
        auto was = before.find(tid);
        cpu_ns += now.cpu_ns - (was == before.end() ? 0 : was->second.cpu_ns);
        switches += now.switches - (was == before.end() ? 0 : was->second.switches);
    }
    std::printf("share\t%.3f\t%.3f\t%.1f\t%.2f\t%d\n", percentile(run.latencies_ms, 0.5),
                percentile(run.latencies_ms, 0.99), cpu_ns / 1000 / requests,
                (double)switches / requests, run.failed);
    return 0;
}

// ---- Credentials under load ------------------------------------------------------------

std::string base64(const std::string &bytes)
{
    gchar *b = g_base64_encode(reinterpret_cast<const guchar *>(bytes.data()), bytes.size());
    std::string out(b);
    g_free(b);
    return out;
}

// Hashes text as bytes, NULs included, since the length is passed along. With raw it returns the
// binary digest, otherwise lowercase hex. WS-Security needs the raw form for Base64, while HTTP
// Digest joins hex strings.
std::string digest_of(GChecksumType type, const std::string &text, bool raw = false)
{
    GChecksum *c = g_checksum_new(type);
    g_checksum_update(c, reinterpret_cast<const guchar *>(text.data()), (gssize)text.size());
    std::string out;
    if (raw) {
        // 64 bytes hold the longest digest GLib offers, SHA-512. len goes in as the buffer's size
        // and comes back as the digest's length, such as 20 for SHA-1.
        guint8 buf[64];
        gsize len = sizeof buf;
        g_checksum_get_digest(c, buf, &len);
        out.assign(reinterpret_cast<const char *>(buf), len);
    } else {
        out = g_checksum_get_string(c);
    }
    g_checksum_free(c);
    return out;
}

std::string random_bytes(std::mt19937_64 &rng, size_t n)
{
    std::string out(n, '\0');
    for (auto &ch : out)
        ch = (char)(rng() & 0xff);
    return out;
}

// A WS-Security header with a fresh PasswordDigest UsernameToken, as ONVIF clients send it.
std::string username_token(const std::string &user, const std::string &password,
                           std::mt19937_64 &rng)
{
    const std::string nonce = random_bytes(rng, 16);
    char created[32];
    const time_t now = time(nullptr);
    struct tm tm;
    gmtime_r(&now, &tm);
    strftime(created, sizeof created, "%Y-%m-%dT%H:%M:%SZ", &tm);
    // The digest is Base64(SHA-1(nonce + created + password)) over the nonce's raw bytes, not the
    // Base64 text sent in the header. created must be the very string sent in wsu:Created, or the
    // server computes another digest.
    const std::string digest = base64(digest_of(G_CHECKSUM_SHA1, nonce + created + password, true));
    const char *profile =
        "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0";
    return "<wsse:Security xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\" "
           "xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\" "
           "s:mustUnderstand=\"1\"><wsse:UsernameToken><wsse:Username>" +
           user +
           "</wsse:Username>"
           "<wsse:Password Type=\"" +
           profile + "#PasswordDigest\">" + digest +
           "</wsse:Password>"
           "<wsse:Nonce EncodingType=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0#Base64Binary\">" +
           base64(nonce) + "</wsse:Nonce><wsu:Created>" + created +
           "</wsu:Created></wsse:UsernameToken></wsse:Security>";
}

// The value of @name="..." (or unquoted) in a challenge.
std::string param(const std::string &challenge, const std::string &name)
{
    size_t at = 0;
    while ((at = challenge.find(name + "=", at)) != std::string::npos) {
        // A match counts only at the start or after a blank or comma, so a search for "nonce"
        // skips the one inside "cnonce=". at++ then moves the search past the false match.
        if (at == 0 || challenge[at - 1] == ' ' || challenge[at - 1] == ',')
            break;
        at++;
    }
    if (at == std::string::npos)
        return "";
    at += name.size() + 1;
    if (challenge[at] == '"')
        return challenge.substr(at + 1, challenge.find('"', at + 1) - at - 1);
    return challenge.substr(at, challenge.find_first_of(",\r", at) - at);
}

// HTTP Digest (SHA-256, qop=auth) on one connection: the challenge once, then a count per request.
class DigestClient {
public:
    // Call challenged with the head of a 401 before authorization, which needs the realm and nonce
    // it stores. Each auth thread has its own client, because the count belongs to one nonce and
    // is not guarded by a lock.
    DigestClient(const std::string &user, const std::string &password)
        : user_(user), password_(password)
    {
    }
    // Takes the SHA-256 challenge from a 401's head; false when there is none.
    bool challenged(const std::string &head)
    {
        size_t at = 0;
        while ((at = head.find("WWW-Authenticate: Digest ", at)) != std::string::npos) {
            // 25 is the length of "WWW-Authenticate: Digest ". If this is the head's last line, no
            // CRLF follows and find gives npos, in which case substr simply takes the rest.
            const std::string line = head.substr(at + 25, head.find("\r\n", at) - at - 25);
            at++;
            if (param(line, "algorithm") != "SHA-256")
                continue;
            realm_ = param(line, "realm");
            nonce_ = param(line, "nonce");
            opaque_ = param(line, "opaque");
            // A new nonce starts a new count. authorization increments before use, so the first
            // request sends nc=00000001, the second 00000002.
            count_ = 0;
            return true;
        }
        return false;
    }
    std::string authorization(std::mt19937_64 &rng)
    {
        char nc[16];
        g_snprintf(nc, sizeof nc, "%08x", ++count_);
        // MD5 serves only to turn random bytes into hex text that can stand in a quoted header
        // value. It plays no part in the proof of the password.
        const std::string cnonce = digest_of(G_CHECKSUM_MD5, random_bytes(rng, 8)).substr(0, 16);
        const std::string ha1 =
            digest_of(G_CHECKSUM_SHA256, user_ + ":" + realm_ + ":" + password_);
        // The method and path are hashed, so the result fits only a POST to IMAGING_PATH, the
        // default path of request_of. With qop=auth the body is not part of the hash.
        const std::string ha2 = digest_of(G_CHECKSUM_SHA256, std::string("POST:") + IMAGING_PATH);
        const std::string response = digest_of(
            G_CHECKSUM_SHA256, ha1 + ":" + nonce_ + ":" + nc + ":" + cnonce + ":auth:" + ha2);
        return "Authorization: Digest username=\"" + user_ + "\", realm=\"" + realm_ +
               "\", nonce=\"" + nonce_ + "\", uri=\"" + IMAGING_PATH +
               "\", algorithm=SHA-256, qop=auth, nc=" + nc + ", cnonce=\"" + cnonce +
               "\", response=\"" + response + "\"" +
               (opaque_.empty() ? "" : ", opaque=\"" + opaque_ + "\"") + "\r\n";
    }

private:
    std::string user_, password_, realm_, nonce_, opaque_;
    unsigned count_ = 0;
};

// Each thread keeps its own connection, random generator and digest state, and shares only the two
// counters. Building the credentials happens inside the timed span, so the latencies include the
// client's hashing.
int auth(int port, const std::string &kind, double seconds, const std::string &user,
         const std::string &password)
{
    const std::string body = operations()[0].body;
    const int clients = 16;
    std::atomic<long> done{0}, refused{0};
    std::vector<std::vector<double>> lat((size_t)clients);
    const auto start = Clock::now();
    const auto until = start + std::chrono::duration<double>(seconds);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; c++) {
        threads.emplace_back([&, c] {
            // The client number goes into the upper half of the seed, above the 32 bits
            // random_device usually yields, so the threads' generators start from different seeds
            // even if it repeats a value.
            std::mt19937_64 rng(std::random_device{}() ^ ((uint64_t)c << 32));
            Connection conn(port);
            DigestClient digest(user, password);
            // Digest needs a first request without credentials to obtain the challenge. If the
            // answer is not a 401 with a SHA-256 challenge, this client counts as one refusal and
            // sends nothing more.
            if (kind == "digest" &&
                (conn.ask(request_of(body)) != 401 || !digest.challenged(conn.head()))) {
                refused++;
                return;
            }
            while (Clock::now() < until) {
                const auto t = Clock::now();
                int status;
                if (kind == "token") {
                    status = conn.ask(request_of(body, username_token(user, password, rng)));
                } else if (kind == "digest") {
                    status = conn.ask(request_of(body, "", digest.authorization(rng)));
                    // The renewal goes into neither the latencies nor done nor refused. A 401
                    // without a stale parameter falls through and is counted as refused.
                    if (status == 401 && conn.head().find("stale=") != std::string::npos &&
                        digest.challenged(conn.head()))
                        continue; // a nonce past its time: the next request answers the new one
                } else {
                    status = conn.ask(request_of(body));
                }
                lat[(size_t)c].push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - t).count());
                done++;
                if (status != 200)
                    refused++;
            }
        });
    }
    for (auto &t : threads)
        t.join();
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (auto &v : lat)
        all.insert(all.end(), v.begin(), v.end());
    std::printf("auth\t| %s | %d × %.0f s | %.0f | %.3f | %.3f | %ld | %ld |\n",
                kind == "token"    ? "WS UsernameToken (PasswordDigest)"
                : kind == "digest" ? "HTTP Digest (SHA-256)"
                                   : "none",
                clients, seconds, (double)done / took, percentile(all, 0.5), percentile(all, 0.99),
                done.load(), refused.load());
    if (kind == "token") {
        // One token twice: from its client, then from another address three seconds later.
        std::mt19937_64 rng(std::random_device{}());
        const std::string request = request_of(body, username_token(user, password, rng));
        // The second connection is opened before the wait and bound to another loopback address,
        // so the same bytes reach the daemon from a different source. Both statuses are printed as
        // they come, without a verdict.
        Connection first(port), other(port, "127.0.0.2");
        const int once = first.ask(request);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const int again = other.ask(request);
        std::printf(
            "replay\t| the same UsernameToken again, 3 s later from another address | %d then %d |\n",
            once, again);
    }
    return 0;
}

int usage()
{
    std::fprintf(
        stderr, "usage: ws-imaging-bench-onvifd compare PORT PID FLOOR_PORT FLOOR_PID [--rounds N] "
                "[--requests N]\n       ws-imaging-bench-onvifd throughput PORT [--seconds S]\n"
                "       ws-imaging-bench-onvifd burst PORT PID [--rounds N] [--requests N]\n"
                "       ws-imaging-bench-onvifd auth PORT none|token|digest [--seconds S] "
                "[--user U] (the password in $WS_BENCH_PASSWORD)\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return usage();
    int rounds = 5, requests = 2000;
    double seconds = 3;
    // The password from the environment, not the command line that every user can read.
    std::string user = "admin",
                password = g_getenv("WS_BENCH_PASSWORD") ? g_getenv("WS_BENCH_PASSWORD") : "";
    // Looks for options at every position and reads the argument after each, so they may stand
    // anywhere behind the mode's own arguments. Unknown words are passed over in silence.
    for (int i = 1; i + 1 < argc; i++) {
        if (!std::strcmp(argv[i], "--user"))
            user = argv[i + 1];
        if (!std::strcmp(argv[i], "--rounds"))
            rounds = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--requests"))
            requests = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::atof(argv[i + 1]);
    }
    // argc counts the program name and the mode too, so four numbers after the mode need at least
    // 6. A mode with too few arguments matches no branch and ends in usage, with exit status 2.
    if (!std::strcmp(argv[1], "compare") && argc >= 6)
        return compare(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                       std::atoi(argv[5]), rounds, requests);
    if (!std::strcmp(argv[1], "throughput"))
        return throughput(std::atoi(argv[2]), seconds);
    if (!std::strcmp(argv[1], "burst") && argc >= 4)
        return burst(std::atoi(argv[2]), std::atoi(argv[3]), rounds, requests);
    if (!std::strcmp(argv[1], "share") && argc >= 4)
        return share(std::atoi(argv[2]), std::atoi(argv[3]), requests);
    if (!std::strcmp(argv[1], "auth") && argc >= 4)
        return auth(std::atoi(argv[2]), argv[3], seconds, user, password);
    return usage();
}
