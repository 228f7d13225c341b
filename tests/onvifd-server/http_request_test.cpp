// SPDX-License-Identifier: LGPL-2.1-or-later
// The daemon's HTTP request framing (onvifd/http_request.c) over bytes: where a request ends, or its refusal.
#include <gtest/gtest.h>

#include <string>

#include "http_request.h"

namespace {

// Checks http_request_parse() against a table of byte strings, each with the answer it must give:
// more input needed, a finished request, or the HTTP status that refuses it. Every row runs
// through parse_whole(), with all bytes in one call, and through parse_trickled(), with a prefix
// that grows by one byte, and both must give the row's result. Two smaller tests cover blanking an
// Expect header and skipping blank lines between requests. This body limit goes into every parse,
// and the rows about body size are written around it.
constexpr guint64 MAX_BODY = 4096;

// Keeps the parser's answer together with the request state it filled, because finished rows also
// check fields of that state.
struct Parsed {
    int result;
    HttpRequest request;
};

// All of @bytes at once.
Parsed parse_whole(const std::string &bytes)
{
    Parsed p;
    http_request_init(&p.request);
    p.result = http_request_parse(&p.request, bytes.data(), bytes.size(), MAX_BODY);
    return p;
}

// One byte more on every call, as a slow client sends them; the first answer that is not
// MORE, as the server takes it.
Parsed parse_trickled(const std::string &bytes)
{
    Parsed p;
    http_request_init(&p.request);
    p.result = HTTP_REQUEST_MORE;
    // Each call passes the whole prefix from the first byte, not just the new byte, and the same
    // request state is carried from call to call. The loop stops at the first answer other than
    // MORE, so a status given too early for a prefix shows up as a wrong result. Empty input makes
    // no call and stays MORE.
    for (size_t n = 1; n <= bytes.size() && p.result == HTTP_REQUEST_MORE; n++)
        p.result = http_request_parse(&p.request, bytes.data(), n, MAX_BODY);
    return p;
}

// These are plain ints so that one result column can hold either of them or an HTTP status such as
// 400.
constexpr int MORE = HTTP_REQUEST_MORE;
constexpr int DONE = HTTP_REQUEST_DONE;

// The last two fields are compared only when result is DONE; rows that expect MORE or a refusal
// fill them with 0 and false, which nothing reads.
struct Row {
    const char *what;
    std::string bytes;
    int result;         // MORE, DONE or the status
    size_t request_len; // with DONE
    bool keep_alive;    // with DONE
};

// A request_len of the whole input.
constexpr size_t WHOLE = 0;

const std::string BODY = "<Envelope/>";
// The blank line that ends a head is left out, so a row can append further headers before it.
const std::string POST_HEAD = "POST /onvif/device_service HTTP/1.1\r\nHost: camera\r\n";

std::string with_length(const std::string &head, const std::string &body)
{
    // The length is counted from the body, so the two agree: BODY has 11 bytes and gives
    // "Content-Length: 11". The blank line added here ends the head, so head must finish with a
    // complete line.
    return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The input of the fuzz smoke that failed CI: gSOAP reads the number after the request
// line's first blank as an answer's status and a length past the \xd6 it takes for a blank.
const std::string D6_INPUT = "POST 404 /onvif/device_service HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"
                             "Content-Type: application/soap+xml\r\nContent-Length: \xd6"
                             "4444444444444444\r\n"
                             "Transfer-Encodi\x04ng: chunked\r\n";

TEST(TheRequestFraming, EndsOrRefusesEachRequestAsTheTableSays)
{
    // One row uses this value as it is and must finish; another appends a single 'a', one byte
    // over the limit, and must get 431.
    const std::string long_value(HTTP_HEADER_LINE_LIMIT - 3, 'a'); // "X: " + value: at the limit
    // The target alone is as long as a whole request line may be, so the method before it and the
    // version after it take the line over the limit.
    const std::string long_target(HTTP_REQUEST_LINE_LIMIT, 'a');
    const std::string get = "GET /x HTTP/1.1\r\n\r\n";
    // Five lines of 8006 bytes each, counting name, blank and line end, make 40030 bytes. No blank
    // line follows them, so the 431 has to come before the head is complete.
    std::string many_headers;
    for (int i = 0; i < 5; i++)
        many_headers += "X" + std::to_string(i) + ": " + std::string(8000, 'a') + "\r\n";
    // Sizes sit just past the body limit of 4096: a Content-Length of 4097, and a chunk size of
    // 1001, which is hexadecimal for 4097. Both must be refused from the announced size, as no
    // body bytes follow. The length of twenty digits has the value 1 and still expects 413. Inputs
    // that hold a NUL give their length explicitly, because a std::string made from a bare literal
    // would end at the NUL.
    const Row table[] = {
        // Requests that end here.
        {"a GET without a body", get, DONE, WHOLE, true},
        {"a POST with its length", with_length(POST_HEAD, BODY), DONE, WHOLE, true},
        {"a POST and the next request behind it", with_length(POST_HEAD, BODY) + get, DONE,
         with_length(POST_HEAD, BODY).size(), true},
        {"bare line feeds", "GET /x HTTP/1.1\nHost: camera\n\n", DONE, WHOLE, true},
        {"a blank line of LF CR LF, as gSOAP ends a head", "GET /x HTTP/1.1\r\nHost: camera\n\r\n",
         DONE, WHOLE, true},
        {"chunks and a trailer",
         "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2;x=y\r\nde\r\n"
         "0\r\nX-Trailer: 1\r\n\r\n",
         DONE, WHOLE, true},
        {"Connection: close", "GET /x HTTP/1.1\r\nConnection: keep-alive, close\r\n\r\n", DONE,
         WHOLE, false},
        {"HTTP/1.0 alone", "GET /x HTTP/1.0\r\n\r\n", DONE, WHOLE, false},
        {"HTTP/1.0 asking for keep-alive", "GET /x HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n",
         DONE, WHOLE, true},
        {"a URL for its request line, from one client",
         "http://127.0.0.1/onvif/device_serviceUser-Agent: Generic\r\nContent-Length: 0\r\n\r\n",
         DONE, WHOLE, false},
        {"a header line at its limit", "GET /x HTTP/1.1\r\nX: " + long_value + "\r\n\r\n", DONE,
         WHOLE, true},
        // Requests that are not all in.
        {"the head is not all in", "GET /x HTTP/1.1\r\nHost: cam", MORE, 0, false},
        {"the body is not all in", "POST /x HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", MORE, 0,
         false},
        {"a request line that may still become HTTP", "POST /onvif/device_service HTTP/1", MORE, 0,
         false},
        // Refusals.
        {"markup", "<?xml version=\"1.0\"?><Envelope/>", 400, 0, false},
        {"binary bytes", std::string("\x16\x03\x01\x02\x00", 5), 400, 0, false},
        {"no version", "GET /x\r\n\r\n", 400, 0, false},
        {"a request line that is not HTTP, before its line end", "POST /onvif/device_service HTTQ",
         400, 0, false},
        {"a request line that is not HTTP, before the head is in",
         "POST 404 /x HTTP/1.1\r\nHost: cam", 400, 0, false},
        {"an answer's status line", "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nabc", 400,
         0, false},
        {"a word that is no URL where the request line belongs",
         "POten<![CDATA[t-Length: 302\r\n\r\n", 400, 0, false},
        {"a length the fuzzer found beside a mangled Transfer-Encoding", D6_INPUT, 400, 0, false},
        {"the same length alone",
         POST_HEAD + "Content-Length: \xd6"
                     "4\r\n\r\n",
         400, 0, false},
        {"HTTP/2 in text", "GET /x HTTP/2.0\r\n\r\n", 505, 0, false},
        {"a header without a colon", "GET /x HTTP/1.1\r\nHost camera\r\n\r\n", 400, 0, false},
        {"a folded header", "GET /x HTTP/1.1\r\nHost: a\r\n b\r\n\r\n", 400, 0, false},
        {"a bare CR in a header", "GET /x HTTP/1.1\r\nHost: a\rContent-Length: 5\r\n\r\n", 400, 0,
         false},
        {"a NUL in a header", std::string("GET /x HTTP/1.1\r\nHost: a\0b\r\n\r\n", 29), 400, 0,
         false},
        {"a length that is no number", "POST /x HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", 400, 0,
         false},
        {"an empty length", "POST /x HTTP/1.1\r\nContent-Length:\r\n\r\n", 400, 0, false},
        {"two lengths that differ",
         "POST /x HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400, 0, false},
        {"length and chunked together",
         "POST /x HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         400, 0, false},
        {"chunked twice",
         "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
         400, 0, false},
        {"chunked in HTTP/1.0", "POST /x HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 400, 0,
         false},
        {"an unknown transfer coding", "POST /x HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 501,
         0, false},
        {"a chunk size that is no number",
         "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400, 0, false},
        {"a chunk without its line end",
         "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\naX", 400, 0, false},
        {"a body over the limit, announced", "POST /x HTTP/1.1\r\nContent-Length: 4097\r\n\r\n",
         413, 0, false},
        {"a length of twenty digits",
         "POST /x HTTP/1.1\r\nContent-Length: 00000000000000000001\r\n\r\n", 413, 0, false},
        {"chunks over the limit", "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1001\r\n",
         413, 0, false},
        {"a request line over gSOAP's", "GET /" + long_target + " HTTP/1.1\r\n\r\n", 414, 0, false},
        // gSOAP reads no header line longer than this and answers a fault of its own.
        {"a header line over gSOAP's", "GET /x HTTP/1.1\r\nX: " + long_value + "a\r\n\r\n", 431, 0,
         false},
        {"headers over the limit", "GET /x HTTP/1.1\r\n" + many_headers, 431, 0, false},
    };
    for (const Row &row : table) {
        // All rows share the same assertions, so this trace and the one for the mode are what tell
        // in a failure which input and which way of feeding it went wrong.
        SCOPED_TRACE(row.what);
        for (bool trickled : {false, true}) {
            SCOPED_TRACE(trickled ? "a byte at a time" : "all at once");
            const Parsed p = trickled ? parse_trickled(row.bytes) : parse_whole(row.bytes);
            EXPECT_EQ(p.result, row.result);
            if (row.result == DONE) {
                // WHOLE is 0, a length that no finished request can have, so it is free to stand
                // for the input's full size. The row with a second request behind the first gives
                // its length instead: the parser must stop at the end of the first.
                EXPECT_EQ(p.request.request_len,
                          row.request_len == WHOLE ? row.bytes.size() : row.request_len);
                // The double negation makes any nonzero flag true, so that it compares equal to
                // the row's bool.
                EXPECT_EQ(!!p.request.keep_alive, row.keep_alive);
            }
        }
    }
}

TEST(TheRequestFraming, BlanksExpectContinueForTheTransportToAnswer)
{
    // Not const, because the blanking writes into these bytes. X-Expect is there to show that a
    // name merely ending in "Expect" is left alone.
    std::string head = "POST /x HTTP/1.1\r\nExpect: 100-continue\r\nX-Expect: 100-continue\r\n"
                       "Content-Length: 4\r\n\r\n";
    HttpRequest r;
    http_request_init(&r);
    // The four body bytes are missing, so the answer is MORE, yet the Expect header must be known
    // already: a client may hold its body back until it is answered.
    ASSERT_EQ(http_request_parse(&r, head.data(), head.size(), MAX_BODY), MORE);
    EXPECT_TRUE(r.expect_continue);
    http_request_blank_expect(&r, head.data());
    // The value gives way to as many blanks, so the text keeps its length and the offsets of
    // everything behind it stay valid.
    EXPECT_EQ(head, "POST /x HTTP/1.1\r\nExpect:             \r\nX-Expect: 100-continue\r\n"
                    "Content-Length: 4\r\n\r\n");
}

TEST(TheRequestFraming, SkipsTheBlankLinesBetweenRequests)
{
    // CR LF and a bare LF make three bytes to skip, up to the G; input that starts with a request
    // skips none.
    EXPECT_EQ(http_request_skip_blank_lines("\r\n\nGET", 6), 3u);
    EXPECT_EQ(http_request_skip_blank_lines("GET", 3), 0u);
}

} // namespace
