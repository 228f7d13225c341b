// SPDX-License-Identifier: LGPL-2.1-or-later
// ws-imaging-onvifd end to end: keep-alive HTTP clients against the daemon and its canned-answer floor, in alternating rounds.
//
//   ws-imaging-bench-onvifd compare PORT PID FLOOR_PORT FLOOR_PID [--rounds N] [--requests N]
//   ws-imaging-bench-onvifd throughput PORT [--seconds S]
//
// compare prints tab-tagged table rows (see bench/onvifd); throughput prints the requests/s of
// 16 clients doing GetImagingSettings.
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

namespace {

using Clock = std::chrono::steady_clock;

// Measures a running daemon over loopback TCP by posting prebuilt SOAP requests and timing
// complete answers. load() is the core of every measurement: its threads each own a Connection,
// draw requests from one shared counter and return a Run with rate, latencies and failures.
// compare() drives load() against both servers, then repeats it beside a trickle() client, while
// throughput() repeats it against one server until a time limit. Whatever the mode, results go to
// stdout and a failed connect ends the whole process.
const char *const ENVELOPE_HEAD = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                  "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
                                  "xmlns:timg=\"http://www.onvif.org/ver20/imaging/wsdl\" "
                                  "xmlns:tt=\"http://www.onvif.org/ver10/schema\"><s:Body>";
const char *const ENVELOPE_TAIL = "</s:Body></s:Envelope>";

struct Operation {
    const char *name;
    std::string body;
};

// GetImagingSettings has to stay first: the trickle run and throughput() take element 0, and the
// trickle row prints that name as a literal.
std::vector<Operation> operations()
{
    return {
        {"GetImagingSettings", "<timg:GetImagingSettings><timg:VideoSourceToken>0</timg:VideoSourceToken>"
                               "</timg:GetImagingSettings>"},
        {"GetOptions", "<timg:GetOptions><timg:VideoSourceToken>0</timg:VideoSourceToken></timg:GetOptions>"},
        {"SetImagingSettings", "<timg:SetImagingSettings><timg:VideoSourceToken>0</timg:VideoSourceToken>"
                               "<timg:ImagingSettings><tt:Brightness>50</tt:Brightness></timg:ImagingSettings>"
                               "</timg:SetImagingSettings>"},
    };
}

// Content-Length is the byte count of the envelope alone, without the headers. No Connection
// header is sent, so HTTP/1.1 keeps the connection open for the next request.
std::string request_of(const std::string &body)
{
    const std::string envelope = ENVELOPE_HEAD + body + ENVELOPE_TAIL;
    return "POST /onvif/imaging_service HTTP/1.1\r\nHost: 127.0.0.1\r\n"
           "Content-Type: application/soap+xml; charset=utf-8\r\nContent-Length: " +
           std::to_string(envelope.size()) + "\r\n\r\n" + envelope;
}

int connect_to(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Failure exits here, even from a worker thread or a reconnect, so callers can use the
    // returned descriptor without checking it.
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        perror("ws-imaging-bench-onvifd: connect");
        exit(1);
    }
    const int one = 1;
    // Without this, Nagle's algorithm could hold back small writes, which would distort latencies
    // and merge the single bytes that trickle() sends.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// One keep-alive connection; ask() sends a request and reads its whole answer.
class Connection {
public:
    explicit Connection(int port) : port_(port), fd_(connect_to(port)) {}
    ~Connection() { close(fd_); }
    // The answer's status, or 0 when the connection broke.
    int ask(const std::string &request)
    {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return, where SIGPIPE would
        // kill the benchmark. A short send counts as a broken connection too.
        if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != (ssize_t)request.size())
            return reconnect();
        for (;;) {
            size_t head = in_.find("\r\n\r\n");
            if (head != std::string::npos) {
                // The status code starts at offset 9, right after "HTTP/1.1 ", so "HTTP/1.1 200
                // OK" gives 200.
                const int status = std::atoi(in_.c_str() + 9);
                // Header names are case-insensitive, so the search runs on a lowered copy. The
                // copy starts at the same byte as in_, which lets an offset found in it index in_
                // as well.
                std::string lower = in_.substr(0, head);
                std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
                size_t cl = lower.find("content-length:");
                if (cl == std::string::npos) {
                    // gSOAP answers with a length; anything else is read to the close.
                    if (!fill())
                        return status;
                    continue;
                }
                // 15 is the length of "content-length:"; strtoul skips the blank after it and
                // stops at the line end.
                const size_t length = std::strtoul(in_.c_str() + cl + 15, nullptr, 10);
                // The answer is complete once headers, the 4-byte blank-line marker and body are
                // all buffered. With head at 120 and a length of 300 that takes 424 bytes; until
                // then the loop reads more and parses again.
                if (in_.size() >= head + 4 + length) {
                    // Just this answer is removed, so the next ask() starts parsing at its own
                    // status line.
                    in_.erase(0, head + 4 + length);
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
    // Appends whatever one recv() delivers, which may be part of an answer. An orderly close and
    // an error both give false.
    bool fill()
    {
        char buf[16384];
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        in_.append(buf, (size_t)n);
        return true;
    }
    // Replaces the socket and returns 0, so that ask() can pass it on as the failed status. The
    // buffer must be emptied as well, or leftover bytes of the old answer would be parsed as the
    // start of the next one.
    int reconnect()
    {
        close(fd_);
        in_.clear();
        fd_ = connect_to(port_);
        return 0;
    }
    int port_;
    int fd_;
    std::string in_;
};

// The result of one load() call. Latencies are grouped by client and unsorted, and include those
// of failed requests; failed counts every status other than 200, with 0 for a broken connection
// among them.
struct Run {
    double per_second = 0;
    std::vector<double> latencies_ms;
    int failed = 0;
};

// @clients threads on keep-alive connections share @total requests.
Run load(int port, const std::string &request, int clients, int total)
{
    // One vector per client lets the threads record latencies without a lock; they are merged
    // after the join.
    std::vector<std::vector<double>> lat((size_t)clients);
    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int c = 0; c < clients; c++) {
        threads.emplace_back([&, c] {
            Connection conn(port);
            // Each increment claims one request, so exactly @total are sent however unevenly the
            // clients progress. Every thread overshoots once on its way out: 2000 requests and 16
            // clients leave the counter at 2016.
            while (next++ < total) {
                const auto t = Clock::now();
                const int status = conn.ask(request);
                lat[(size_t)c].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
                if (status != 200)
                    failed++;
            }
        });
    }
    for (auto &t : threads)
        t.join();
    Run r;
    // The time spans thread start, connecting and the last join, and failed requests count towards
    // the rate.
    r.per_second = total / std::chrono::duration<double>(Clock::now() - start).count();
    for (auto &v : lat)
        r.latencies_ms.insert(r.latencies_ms.end(), v.begin(), v.end());
    r.failed = failed;
    return r;
}

// Takes a copy, so sorting leaves the caller's samples in place for a second percentile.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // Picks the nearest rank without interpolating: for 5 samples and p 0.5, 0.5 * 4 + 0.5 = 2.5
    // truncates to index 2, the middle one. With 4 samples it gives index 2, the upper of the
    // middle two.
    return v[std::min(v.size() - 1, (size_t)(p * (double)(v.size() - 1) + 0.5))];
}

double median(std::vector<double> v)
{
    return percentile(std::move(v), 0.5);
}

long rss_kib(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // rfind with position 0 tests only the start of the line. The number follows the 6
        // characters of "VmRSS:"; when no such line can be read the result is -1.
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
        // The second is slept in ten slices, so a cleared @running is noticed within about 100 ms.
        for (int t = 0; running && t < 10; t++)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    close(fd);
}

int compare(int port, int pid, int floor_port, int floor_pid, int rounds, int requests)
{
    const auto ops = operations();
    // Resident memory after 10000 requests of every kind.
    {
        // Read before any load, so that the row shows growth. With three operations each gets
        // 10000 / 3 + 1 = 3334 requests.
        const long before = rss_kib(pid);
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
                    // Round 0 runs the daemon and then the floor, round 1 the floor and then the
                    // daemon.
                    const bool floor_side = (side + r) % 2 == 1;
                    Run run = load(floor_side ? floor_port : port, request, clients, requests);
                    auto &rates = floor_side ? floor_rate : rate;
                    auto &lats = floor_side ? floor_lat : lat;
                    rates.push_back(run.per_second);
                    // Latencies of all rounds are pooled for the percentiles, whereas the rate
                    // keeps one value per round for its median.
                    lats.insert(lats.end(), run.latencies_ms.begin(), run.latencies_ms.end());
                    failed += run.failed;
                }
            }
            const double rps = median(rate), floor_rps = median(floor_rate);
            // The last two columns are how many times faster the floor is, such as 2.0 for 20000
            // against 10000 requests/s, and the failures of both sides together.
            std::printf("requests\t| %s | %d | %.0f | %.3f | %.3f | %.0f | %.3f | %.3f | %.1f | %d |\n", op.name,
                        clients, rps, percentile(lat, 0.5), percentile(lat, 0.99), floor_rps,
                        percentile(floor_lat, 0.5), percentile(floor_lat, 0.99), floor_rps / rps, failed);
        }
    }
    // Sixteen clients beside one that sends a byte a second.
    {
        const std::string request = request_of(ops[0].body);
        std::atomic<bool> running{true};
        std::thread slow([&] { trickle(port, request, running); });
        // Gives the slow client time to connect and send its first byte before the load starts.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        Run run = load(port, request, 16, requests * rounds);
        // Must come before the join, which would otherwise wait until the whole request had
        // trickled out. The join in turn must precede the end of this block, since the thread
        // holds references to its locals.
        running = false;
        slow.join();
        std::printf("trickle\t| GetImagingSettings | 16 + 1 sending a byte a second | %.0f | %.3f | %.3f | %d |\n",
                    run.per_second, percentile(run.latencies_ms, 0.5), percentile(run.latencies_ms, 0.99),
                    run.failed);
    }
    return 0;
}

int throughput(int port, double seconds)
{
    const std::string request = request_of(operations()[0].body);
    load(port, request, 16, 500); // warm up
    std::vector<double> rates;
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    // The limit is checked between batches, so the last batch of 2000 runs to its end past it. A
    // limit of zero or less runs none and prints 0.
    while (Clock::now() < until)
        rates.push_back(load(port, request, 16, 2000).per_second);
    std::printf("%.0f\n", median(rates));
    return 0;
}

int usage()
{
    std::fprintf(stderr, "usage: ws-imaging-bench-onvifd compare PORT PID FLOOR_PORT FLOOR_PID [--rounds N] "
                         "[--requests N]\n       ws-imaging-bench-onvifd throughput PORT [--seconds S]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return usage();
    int rounds = 5, requests = 2000;
    double seconds = 3;
    // Stops one short of the end so that argv[i + 1] exists; an option given last without a value
    // is ignored, and so are unknown words.
    for (int i = 1; i + 1 < argc; i++) {
        if (!std::strcmp(argv[i], "--rounds"))
            rounds = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--requests"))
            requests = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::atof(argv[i + 1]);
    }
    if (!std::strcmp(argv[1], "compare") && argc >= 6)
        return compare(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), rounds,
                       requests);
    if (!std::strcmp(argv[1], "throughput"))
        return throughput(std::atoi(argv[2]), seconds);
    return usage();
}
