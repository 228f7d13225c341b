// SPDX-License-Identifier: LGPL-2.1-or-later
// The daemon's HTTP transport against a small serve function: limits, keep-alive, the pool, the bus cap, stopping.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "serve_stub.h"

namespace {

using Clock = std::chrono::steady_clock;

// Drives the transport over real loopback connections and judges it by status, body, timing and
// whether it closes. Served runs the stub server on a free port, while Client sends raw bytes, so
// that malformed and partial requests are possible, and splits what comes back into answers. Tests
// declare Served before their clients, so the connections close before the server is freed. The
// tests that use /hang share one gate for the whole process: they close it before sending and open
// it before they end.
class Served {
public:
    explicit Served(const OnvifdServerConfig &cfg)
    {
        GError *error = nullptr;
        s_ = stub_server_start(&cfg, &error);
        if (!s_) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
        }
    }
    ~Served()
    {
        if (s_)
            stub_server_free(s_);
    }
    // The destructor stops the server too; the stub joins its thread only once, so a second stop
    // just returns the stored result.
    bool stop() { return stub_server_stop(s_); }
    int port() const { return stub_server_port(s_); }

private:
    StubServer *s_ = nullptr;
};

// The limits are short so that the tests of deadlines end quickly. The refusal table counts on
// max_request: its announced length of 4097 and its chunk size of hexadecimal 1001, also 4097, are
// each one byte over.
OnvifdServerConfig test_config()
{
    OnvifdServerConfig cfg;
    onvifd_server_config_init(&cfg);
    cfg.request_timeout_ms = 1500;
    cfg.idle_timeout_ms = 3000;
    cfg.shutdown_grace_ms = 1000;
    cfg.max_request = 4096;
    return cfg;
}

class Client {
public:
    // @from: the loopback address to connect from (any of 127/8), to stand for another peer.
    explicit Client(int port, const char *from = nullptr)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        if (from) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            inet_pton(AF_INET, from, &local.sin_addr);
            if (bind(fd_, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0)
                ADD_FAILURE() << "bind " << from << ": " << strerror(errno);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
            ADD_FAILURE() << "connect: " << strerror(errno);
        const int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~Client() { close(fd_); }
    void send_text(const std::string &text)
    {
        ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL), (ssize_t)text.size());
    }
    void half_close() { shutdown(fd_, SHUT_WR); }
    // One answer: its status, its body; 0 when the connection closed or nothing came in time.
    int read_answer(std::string *body = nullptr, int timeout_ms = 5000)
    {
        const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            size_t head_end = in_.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                int status = std::atoi(in_.c_str() + 9);
                if (status == 100) {
                    in_.erase(0, head_end + 4);
                    continue;
                }
                size_t length = 0;
                size_t cl = in_.find("Content-Length: ");
                if (cl != std::string::npos && cl < head_end)
                    length = std::strtoul(in_.c_str() + cl + 16, nullptr, 10);
                if (in_.size() >= head_end + 4 + length) {
                    head_ = in_.substr(0, head_end);
                    if (body)
                        *body = in_.substr(head_end + 4, length);
                    in_.erase(0, head_end + 4 + length);
                    return status;
                }
            }
            const int left = std::max(
                0, (int)std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now())
                       .count());
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, left) <= 0)
                return 0;
            char buf[4096];
            ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n <= 0)
                return 0;
            in_.append(buf, (size_t)n);
        }
    }
    // Whether the server closed the connection (within the time).
    bool closed(int timeout_ms = 5000)
    {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0)
            return false;
        char c;
        return recv(fd_, &c, 1, 0) <= 0;
    }
    const std::string &head() const { return head_; }

private:
    int fd_ = -1;
    std::string in_;
    std::string head_;
};

// @extra is made of complete header lines, each with its own CRLF, since the blank line follows it
// directly.
std::string get(const std::string &path, const std::string &extra = "")
{
    return "GET " + path + " HTTP/1.1\r\nHost: camera\r\n" + extra + "\r\n";
}

std::string post(const std::string &path, const std::string &body)
{
    return "POST " + path +
           " HTTP/1.1\r\nHost: camera\r\nContent-Type: text/plain\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

double seconds_since(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

TEST(TheServer, KeepsAConnectionAliveAndAnswersPipelinedRequestsInOrder)
{
    Served s(test_config());
    Client c(s.port());
    std::string body;
    c.send_text(post("/echo", "one"));
    ASSERT_EQ(c.read_answer(&body), 200);
    EXPECT_EQ(body, "one");
    EXPECT_NE(c.head().find("keep-alive"), std::string::npos) << c.head();
    // Both requests go out in one write, with a stray empty line between them that the server has
    // to skip.
    c.send_text(post("/echo", "two") + "\r\n" + get("/three"));
    ASSERT_EQ(c.read_answer(&body), 200);
    EXPECT_EQ(body, "two");
    ASSERT_EQ(c.read_answer(&body), 200);
    EXPECT_EQ(body, "/three");
    c.send_text(get("/last", "Connection: close\r\n"));
    ASSERT_EQ(c.read_answer(&body), 200);
    EXPECT_TRUE(c.closed());
}

// A worker collects an answer before it writes, up to a limit (64 KiB): answers below, at and
// past it, and many times it, come whole and in order on one connection.
TEST(TheServer, AnswersWholeAndInOrderWhateverTheAnswersSize)
{
    OnvifdServerConfig cfg = test_config();
    cfg.max_request = 1024 * 1024;
    Served s(cfg);
    Client c(s.port());
    const size_t sizes[] = {1, 65536 - 200, 65536, 65536 + 1, 3 * 65536 + 17, 900 * 1024, 5};
    for (size_t size : sizes) {
        std::string sent(size, '\0');
        for (size_t i = 0; i < size; i++)
            sent[i] = (char)('a' + (i * 7 + i / 251) % 26);
        c.send_text(post("/echo", sent));
        std::string body;
        ASSERT_EQ(c.read_answer(&body), 200) << size;
        EXPECT_TRUE(body == sent) << size << " bytes sent, " << body.size() << " came back";
    }
}

TEST(TheServer, ReadsAChunkedBodyAndAnswersExpectContinueOnce)
{
    Served s(test_config());
    Client c(s.port());
    std::string body;
    c.send_text(
        "POST /echo HTTP/1.1\r\nHost: camera\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"
        "2;x=y\r\nde\r\n0\r\n\r\n");
    ASSERT_EQ(c.read_answer(&body), 200);
    EXPECT_EQ(body, "abcde");
    c.send_text(
        "POST /echo HTTP/1.1\r\nHost: camera\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
    c.send_text("wxyz");
    ASSERT_EQ(c.read_answer(&body), 200);
    EXPECT_EQ(body, "wxyz");
    c.send_text(get("/after"));
    ASSERT_EQ(c.read_answer(&body), 200);
    EXPECT_EQ(body, "/after");
}

// Requests that the transport refuses itself, each on a fresh connection.
TEST(TheServer, RefusesMalformedTooLargeAndCutShortRequestsWithTheirStatus)
{
    const std::string big_header(33 * 1024, 'a');
    const struct {
        const char *what;
        std::string bytes;
        bool half_close;
        int status;
    } table[] = {
        {"not HTTP at all", "<?xml version=\"1.0\"?><Envelope/>", false, 400},
        {"binary bytes", std::string("\x16\x03\x01\x02\x00", 5), false, 400},
        {"no version", "GET /x\r\n\r\n", false, 400},
        {"HTTP/2 in text", "GET /x HTTP/2.0\r\n\r\n", false, 505},
        {"a header without a colon", "GET /x HTTP/1.1\r\nHost camera\r\n\r\n", false, 400},
        {"a folded header", "GET /x HTTP/1.1\r\nHost: a\r\n b\r\n\r\n", false, 400},
        {"a length that is no number", "POST /x HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", false,
         400},
        {"two lengths that differ",
         "POST /x HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", false, 400},
        {"length and chunked together",
         "POST /x HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         false, 400},
        {"an unknown transfer coding", "POST /x HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", false,
         501},
        {"a chunk size that is no number",
         "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, 400},
        {"a body over the limit, announced", "POST /x HTTP/1.1\r\nContent-Length: 4097\r\n\r\n",
         false, 413},
        {"chunks over the limit", "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1001\r\n",
         false, 413},
        {"headers over the limit", "GET /x HTTP/1.1\r\nX: " + big_header, false, 431},
        // gSOAP reads no longer header line; it answered 400 with a fault of its own.
        {"a header line of 9 KiB",
         "GET /x HTTP/1.1\r\nX: " + std::string(9 * 1024, 'a') + "\r\n\r\n", false, 431},
        // Both waited for the head's end until the deadline (408).
        {"a request line that is not HTTP, the head not all in",
         "POST 404 /x HTTP/1.1\r\nHost: cam", false, 400},
        {"what the fuzzer found: a length beside a mangled Transfer-Encoding",
         "POST 404 /onvif/device_service HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Type: application/soap+xml\r\n"
         "Content-Length: \xd6"
         "4444444444444444\r\nTransfer-Encodi\x04ng: chunked\r\n",
         false, 400},
        {"cut short in the headers", "GET /x HTTP/1.1\r\nHost: cam", true, 400},
        {"cut short in the body", "POST /x HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", true, 400},
    };
    Served s(test_config());
    for (const auto &row : table) {
        SCOPED_TRACE(row.what);
        Client c(s.port());
        const auto start = Clock::now();
        c.send_text(row.bytes);
        if (row.half_close)
            c.half_close();
        EXPECT_EQ(c.read_answer(), row.status);
        EXPECT_LT(seconds_since(start), 1.0); // at once, not at the deadline
        EXPECT_TRUE(c.closed());
    }
}

// HTTP/1.0 closes after each answer unless the client asks to keep the connection.
TEST(TheServer, KeepsAnHttp10ConnectionAliveOnlyWhenAsked)
{
    const struct {
        const char *what;
        const char *connection;
        bool kept;
    } table[] = {
        {"asked", "Connection: keep-alive\r\n", true},
        {"not asked", "", false},
    };
    Served s(test_config());
    for (const auto &row : table) {
        SCOPED_TRACE(row.what);
        Client c(s.port());
        std::string body;
        c.send_text(std::string("GET /one HTTP/1.0\r\n") + row.connection + "\r\n");
        ASSERT_EQ(c.read_answer(&body), 200);
        EXPECT_EQ(body, "/one");
        EXPECT_EQ(c.head().find("Connection: keep-alive") != std::string::npos, row.kept)
            << c.head();
        if (!row.kept) {
            EXPECT_TRUE(c.closed());
            continue;
        }
        c.send_text(std::string("GET /two HTTP/1.0\r\n") + row.connection + "\r\n");
        ASSERT_EQ(c.read_answer(&body), 200);
        EXPECT_EQ(body, "/two");
    }
}

// Debian's libonvif sends its URL where the request line belongs; gSOAP has always served it.
TEST(TheServer, PassesARequestWithAUrlForItsRequestLineOnAndThenCloses)
{
    Served s(test_config());
    Client c(s.port());
    const std::string body = "<Envelope/>";
    c.send_text("http://127.0.0.1/onvif/device_serviceUser-Agent: Generic\r\nConnection: Close\r\n"
                "Content-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(c.read_answer(), 200);
    EXPECT_TRUE(c.closed());
}

TEST(TheServer, AnswersARequestThatMissesItsDeadline408WhateverItsPace)
{
    Served s(test_config()); // 1.5 s for the whole request
    Client c(s.port());
    const auto start = Clock::now();
    // The request is 93 bytes long, so at 200 ms a byte it would take over 18 seconds. The steady
    // trickle never pauses for long, so only a deadline on the whole request can end it, after
    // about eight bytes.
    const std::string text = post("/echo", "0123456789");
    int status = 0;
    for (char ch : text) {
        c.send_text(std::string(1, ch));
        // With no descriptors to watch, poll serves as a 200 ms sleep.
        pollfd p{-1, 0, 0};
        poll(&p, 0, 200);
        status = c.read_answer(nullptr, 1);
        if (status)
            break;
    }
    EXPECT_EQ(status, 408);
    EXPECT_GE(seconds_since(start), 1.4);
    EXPECT_LT(seconds_since(start), 4.0);
}

TEST(TheServer, ClosesAKeepAliveConnectionAfterItsIdleLimit)
{
    OnvifdServerConfig cfg = test_config();
    cfg.idle_timeout_ms = 500;
    Served s(cfg);
    Client c(s.port());
    c.send_text(get("/x"));
    ASSERT_EQ(c.read_answer(), 200);
    const auto start = Clock::now();
    EXPECT_TRUE(c.closed(5000));
    // The bound lies a little below the 500 ms limit because the clock starts only after the
    // answer has been read, when the server may already be counting.
    EXPECT_GE(seconds_since(start), 0.4);
}

TEST(TheServer, CapsTheConnectionsOfOnePeer)
{
    OnvifdServerConfig cfg = test_config();
    cfg.max_per_peer = 3;
    Served s(cfg);
    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < 3; i++) {
        held.push_back(std::make_unique<Client>(s.port()));
        held.back()->send_text(get("/held"));
        // Waiting for the answer makes sure that the server has taken in this connection before
        // the next one is opened.
        ASSERT_EQ(held.back()->read_answer(), 200);
    }
    // This client sends nothing: the refusal has to come from the connection alone.
    Client over(s.port());
    EXPECT_EQ(over.read_answer(), 503);
    held.pop_back();
    // The closed connection frees its place once the server has seen it close.
    int status = 0;
    // A connection that is still over the cap is refused like the one above, so the test tries
    // anew until the place is free, at most 50 times.
    for (int attempt = 0; attempt < 50 && status != 200; attempt++) {
        Client again(s.port());
        again.send_text(get("/again"));
        status = again.read_answer();
    }
    EXPECT_EQ(status, 200);
}

// Sixteen keep-alive clients on a pool of four, beside one that sends a byte a second.
TEST(TheServer, AnswersSixteenKeepAliveClientsWhileOneClientTrickles)
{
    Served s(test_config());
    Client slow(s.port());
    // These bytes never complete a request, and the last follows after about 0.8 s, within the 1.5
    // s deadline, so the connection stays pending meanwhile.
    slow.send_text("P");
    std::atomic<int> answered{0};
    std::atomic<double> worst{0};
    const auto start = Clock::now();
    std::vector<std::thread> clients;
    for (int i = 0; i < 16; i++) {
        clients.emplace_back([&] {
            Client c(s.port());
            for (int r = 0; r < 25; r++) {
                const auto t = Clock::now();
                c.send_text(post("/echo", "x"));
                if (c.read_answer() != 200)
                    return;
                double took = seconds_since(t);
                double seen = worst.load();
                // Keeps the maximum without a lock: a failed exchange reloads seen, so the loop
                // ends once this time is stored or another thread has stored one at least as long.
                while (took > seen && !worst.compare_exchange_weak(seen, took))
                    ;
                answered++;
            }
        });
    }
    for (int i = 0; i < 2; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        slow.send_text("O");
    }
    for (auto &t : clients)
        t.join();
    EXPECT_EQ(answered.load(), 16 * 25);
    EXPECT_LT(worst.load(), 2.0); // loosely: a slow client holds nobody up
    EXPECT_LT(seconds_since(start), 10.0);
}

TEST(TheServer, AnswersWhileTheCameraHangsAndRefusesBusWaitersBeyondTheCap)
{
    stub_gate_close();
    OnvifdServerConfig cfg = test_config();
    cfg.workers = 2; // so one bus slot
    cfg.bus_waiters = 2;
    Served s(cfg);
    std::vector<std::unique_ptr<Client>> hung;
    for (int i = 0; i < 3; i++) {
        hung.push_back(std::make_unique<Client>(s.port()));
        hung.back()->send_text(get("/hang"));
    }
    for (int i = 0; i < 100 && stub_gate_inside() < 1; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(stub_gate_inside(), 1);
    // One inside, two waiting (each handed its pool place on): the pool still answers.
    for (int i = 0; i < 8; i++) {
        Client c(s.port());
        c.send_text(get("/time"));
        EXPECT_EQ(c.read_answer(nullptr, 2000), 200);
    }
    Client over(s.port());
    over.send_text(get("/hang"));
    EXPECT_EQ(over.read_answer(nullptr, 2000), 503);
    stub_gate_open();
    for (auto &c : hung)
        EXPECT_EQ(c->read_answer(), 200);
}

TEST(TheServer, FinishesTheRequestsInFlightWhenStopped)
{
    OnvifdServerConfig cfg = test_config();
    Served s(cfg);
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 4; i++) {
        clients.push_back(std::make_unique<Client>(s.port()));
        clients.back()->send_text(get("/sleep"));
    }
    // /sleep holds its slot for 300 ms, so after 100 ms the requests have arrived but are not
    // finished when stop() is called.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = Clock::now();
    EXPECT_TRUE(s.stop());
    EXPECT_LT(seconds_since(start), 1.5);
    int answered = 0;
    // The answers are read after the server has stopped; they wait in the clients' receive
    // buffers.
    for (auto &c : clients) {
        std::string body;
        if (c->read_answer(&body, 500) == 200) {
            answered++;
            EXPECT_TRUE(c->closed(500));
        }
    }
    EXPECT_EQ(answered, 4);
}

TEST(TheServer, GivesUpOnAHungRequestAfterTheGraceTime)
{
    stub_gate_close();
    {
        Served s(test_config()); // 1 s of grace
        Client c(s.port());
        c.send_text(get("/hang"));
        for (int i = 0; i < 100 && stub_gate_inside() < 1; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto start = Clock::now();
        // The request cannot finish while the gate is closed, so the server gives up after its 1 s
        // of grace and reports that it did not drain.
        EXPECT_FALSE(s.stop());
        EXPECT_GE(seconds_since(start), 0.9);
        EXPECT_LT(seconds_since(start), 3.0);
        stub_gate_open(); // lets the worker end before the template goes
        while (stub_gate_inside() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The stub lowers its count before it gives back the bus slot and sends the answer; the
        // pause leaves the worker time for both before Served is destroyed.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Bodies that the request gate refuses never reach the serve function (which would echo
// them): 413, and the connection closes. A chunked body is judged decoded, chunk by chunk.
TEST(TheServer, AnswersABodyBeyondTheRequestGate413WithoutServingIt)
{
    std::string bomb = "<Envelope";
    for (int i = 0; i < 300; i++)
        bomb += " a" + std::to_string(i) + "=\"v\"";
    bomb += "/>";
    // Chunks of 100 bytes split names and values; an extension with a quote in it must not
    // read as the start of a value that hides the attributes after it.
    std::string chunks;
    for (size_t at = 0; at < bomb.size(); at += 100) {
        const std::string piece = bomb.substr(at, 100);
        char size[32];
        snprintf(size, sizeof size, "%zx;x='\r\n", piece.size());
        chunks += size + piece + "\r\n";
    }
    const struct {
        const char *what;
        std::string request;
    } table[] = {
        {"with a length", post("/echo", bomb)},
        {"chunked", "POST /echo HTTP/1.1\r\nHost: camera\r\nTransfer-Encoding: chunked\r\n\r\n" +
                        chunks + "0\r\n\r\n"},
    };
    Served s(test_config());
    for (const auto &row : table) {
        SCOPED_TRACE(row.what);
        Client c(s.port());
        c.send_text(row.request);
        EXPECT_EQ(c.read_answer(), 413);
        EXPECT_TRUE(c.closed());
    }
}

// Whoever holds or floods the connections, a client from another address gets in, except
// past requests that are still coming in, which are never cut off.
TEST(TheServer, AdmitsANewClientWhileOtherAddressesHoldOrFloodTheConnections)
{
    struct Row {
        const char *what;
        int max_connections;
        int max_per_peer;
        // Opens the connections before the newcomer's; returns the index of the one that
        // must be closed for it, or -1.
        int (*before)(int port, std::vector<std::unique_ptr<Client>> &held);
        int newcomer;
    };
    static const Row table[] = {
        {"one address floods past its own cap; its refusals linger", 8, 2,
         [](int port, std::vector<std::unique_ptr<Client>> &held) {
             for (int i = 0; i < 30; i++) {
                 held.push_back(std::make_unique<Client>(port, "127.0.0.2"));
                 if (i >= 2) {
                     EXPECT_EQ(held.back()->read_answer(), 503);
                 }
             }
             return -1;
         },
         200},
        {"keep-alive connections of six addresses hold every place", 6, 32,
         [](int port, std::vector<std::unique_ptr<Client>> &held) {
             for (int i = 0; i < 6; i++) {
                 const std::string from = "127.0.0." + std::to_string(10 + i);
                 held.push_back(std::make_unique<Client>(port, from.c_str()));
                 held.back()->send_text(get("/held"));
                 EXPECT_EQ(held.back()->read_answer(), 200);
             }
             return 0; // the longest idle
         },
         200},
        {"every place is in the middle of a request", 3, 32,
         [](int port, std::vector<std::unique_ptr<Client>> &held) {
             for (int i = 0; i < 3; i++) {
                 const std::string from = "127.0.0." + std::to_string(10 + i);
                 held.push_back(std::make_unique<Client>(port, from.c_str()));
                 held.back()->send_text("POST /echo HTTP/1.1\r\nContent-Length: 4\r\n\r\nab");
             }
             return -1;
         },
         503},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(row.what);
        OnvifdServerConfig cfg = test_config();
        cfg.max_connections = row.max_connections;
        cfg.max_per_peer = row.max_per_peer;
        Served s(cfg);
        std::vector<std::unique_ptr<Client>> held;
        const int evicted = row.before(s.port(), held);
        Client newcomer(s.port(), "127.0.0.3");
        newcomer.send_text(get("/new"));
        EXPECT_EQ(newcomer.read_answer(), row.newcomer);
        if (evicted >= 0) {
            EXPECT_TRUE(held[(size_t)evicted]->closed(1000));
            Client &last = *held.back();
            last.send_text(get("/still"));
            EXPECT_EQ(last.read_answer(), 200);
        }
        if (row.newcomer == 503) {
            for (auto &c : held) {
                c->send_text("cd");
                EXPECT_EQ(c->read_answer(), 200);
            }
        }
    }
}

int open_descriptors()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d))
            n++;
        closedir(d);
    }
    return n;
}

// A refusal past max_lingering gives its descriptor back at once: a flood of refusals
// holds no more than the bound while the clients keep their sockets open.
TEST(TheServer, LingersOverNoMoreRefusalsThanItsBound)
{
    OnvifdServerConfig cfg = test_config();
    cfg.max_per_peer = 1;
    cfg.max_lingering = 3;
    Served s(cfg);
    Client first(s.port());
    first.send_text(get("/first"));
    ASSERT_EQ(first.read_answer(), 200);
    const int before = open_descriptors();
    std::vector<std::unique_ptr<Client>> refused;
    for (int i = 0; i < 12; i++) {
        refused.push_back(std::make_unique<Client>(s.port()));
        EXPECT_EQ(refused.back()->read_answer(), 503);
    }
    // The test's own twelve sockets, and the server's three that linger.
    int grew = open_descriptors() - before;
    for (int i = 0; i < 50 && grew > 12 + 3; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        grew = open_descriptors() - before;
    }
    EXPECT_LE(grew, 12 + 3);
}

// The pool's threads in this process, and the times they went to sleep.
struct Workers {
    int threads = 0;
    long sleeps = 0;
};

Workers workers_now()
{
    Workers w;
    DIR *d = opendir("/proc/self/task");
    if (!d)
        return w;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string task = std::string("/proc/self/task/") + e->d_name;
        gchar *comm = nullptr;
        if (!g_file_get_contents((task + "/comm").c_str(), &comm, nullptr, nullptr))
            continue;
        const bool worker = g_str_equal(comm, "onvifd-worker\n");
        g_free(comm);
        gchar *status = nullptr;
        if (!worker || !g_file_get_contents((task + "/status").c_str(), &status, nullptr, nullptr))
            continue;
        w.threads++;
        if (const char *v = strstr(status, "voluntary_ctxt_switches:"))
            w.sleeps += std::strtol(v + strlen("voluntary_ctxt_switches:"), nullptr, 10);
        g_free(status);
    }
    closedir(d);
    return w;
}

// The workers left of earlier servers once they are all gone: a thread that was joined can
// still be listed in /proc for a moment after (the kernel wakes the joiner before it removes
// the task), more so under an emulator. The count that stays the same over 100 ms.
int settled_worker_threads()
{
    int last = workers_now().threads;
    for (int same = 0, i = 0; same < 10 && i < 500; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const int now = workers_now().threads;
        same = now == last ? same + 1 : 0;
        last = now;
    }
    return last;
}

// Threads started while requests waited for the bus end once idle, down to the configured
// workers; then it stays there.
TEST(TheServer, EndsTheThreadsABurstStartedBeyondItsWorkers)
{
    const int before = settled_worker_threads();
    stub_gate_close();
    OnvifdServerConfig cfg = test_config();
    cfg.workers = 2; // one bus slot
    cfg.bus_waiters = 4;
    Served s(cfg);
    std::vector<std::unique_ptr<Client>> hung;
    for (int i = 0; i < 5; i++) {
        hung.push_back(std::make_unique<Client>(s.port()));
        hung.back()->send_text(get("/hang"));
    }
    // One inside, four waiting for the bus, each having handed its place on (and maybe one
    // idle on the place the last gave up).
    int peak = 0;
    for (int i = 0; i < 200 && peak < 5; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        peak = workers_now().threads - before;
    }
    EXPECT_GE(peak, 5);
    stub_gate_open();
    for (auto &c : hung)
        EXPECT_EQ(c->read_answer(), 200);
    int now = peak;
    for (int i = 0; i < 500 && now > cfg.workers; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        now = workers_now().threads - before;
    }
    EXPECT_EQ(now, cfg.workers);
    // ... and are started again when needed: the next burst is served as the first.
    Client c(s.port());
    c.send_text(get("/time"));
    EXPECT_EQ(c.read_answer(), 200);
}

// A request wakes one idle worker, not all of them: with eight parked, a hundred requests
// one after the other put the pool to sleep about once each.
TEST(TheServer, WakesOneIdleWorkerPerRequest)
{
    const int before = settled_worker_threads();
    stub_gate_close();
    OnvifdServerConfig cfg = test_config();
    cfg.workers = 8;
    cfg.bus_slots = 8;
    Served s(cfg);
    {
        std::vector<std::unique_ptr<Client>> hung;
        for (int i = 0; i < 8; i++) {
            hung.push_back(std::make_unique<Client>(s.port()));
            hung.back()->send_text(get("/hang"));
        }
        for (int i = 0; i < 500 && stub_gate_inside() < 8; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(stub_gate_inside(), 8);
        stub_gate_open();
        for (auto &c : hung)
            ASSERT_EQ(c->read_answer(), 200);
    }
    ASSERT_EQ(workers_now().threads - before, 8);
    Client c(s.port());
    c.send_text(get("/time"));
    ASSERT_EQ(c.read_answer(), 200);
    const long slept = workers_now().sleeps;
    const int requests = 100;
    for (int i = 0; i < requests; i++) {
        c.send_text(get("/time"));
        ASSERT_EQ(c.read_answer(), 200);
    }
    // Waking all eight would be eight a request.
    EXPECT_LT(double(workers_now().sleeps - slept) / requests, 2.5);
}

TEST(TheServer, FitsItsCapsIntoTheDescriptorLimit)
{
    const struct {
        long nofile;
        int in_use;
        bool fits;
        int max_connections; // 0: lowered, whatever it comes to
        int max_lingering;
    } table[] = {
        {-1, 10, true, 512, 64}, // no limit
        {20000, 10, true, 512, 64},
        {1024, 16, true, 512, 64}, // the common limit keeps the defaults
        {256, 16, true, 0, 0},
        {100, 16, true, 0, 0},
        {97, 16, false, 0, 0}, // one left beside the reserve
    };
    for (const auto &row : table) {
        SCOPED_TRACE("RLIMIT_NOFILE " + std::to_string(row.nofile));
        OnvifdServerConfig cfg;
        onvifd_server_config_init(&cfg);
        GError *error = nullptr;
        ASSERT_EQ(onvifd_server_fit_descriptors(&cfg, row.nofile, row.in_use, &error), row.fits);
        if (!row.fits) {
            ASSERT_NE(error, nullptr);
            g_error_free(error);
            continue;
        }
        if (row.max_connections) {
            EXPECT_EQ(cfg.max_connections, row.max_connections);
            EXPECT_EQ(cfg.max_lingering, row.max_lingering);
            continue;
        }
        const long threads = cfg.workers + 4 * cfg.workers;
        EXPECT_GE(cfg.max_connections, 1);
        EXPECT_GE(cfg.max_lingering, 1);
        EXPECT_LE(row.in_use + ONVIFD_SERVER_RESERVE_PER_THREAD * threads + ONVIFD_SERVER_RESERVE +
                      cfg.max_connections + cfg.max_lingering,
                  row.nofile);
    }
}

} // namespace
