// SPDX-License-Identifier: LGPL-2.1-or-later
// libFuzzer target: one connection's bytes (an HTTP request, or anything else) through
// ws-imaging-onvifd's request handling: the server's request framing, gSOAP's HTTP and XML
// parsers, the daemon's dispatch and its services, the library against the simulated camera
// on a bus of the process's own.
//
// The input is what a client sent on one connection. The server's framing judges it first;
// the request that it would hand to a worker is read by gSOAP through its receive callback,
// and the answer goes to a sink that checks it. Every input starts from the camera's
// first state. The daemon serves two video sources and a multi-view channel, with automatic
// focus, so that every imaging and media operation has something to answer with.
//
// $WS_FUZZ_ONVIFD_USERS set: the daemon reads a users file holding the corpus's user, so
// that every request needs credentials; each input starts from that file again, with
// empty replay caches.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "bus/names.h"
#include "daemon_glue.h"
#include "private_bus.h"
#include "simulator.h"

// The retry pauses of fetch and commit would cap the fuzzer at a few runs a second, and a
// camera that does not answer would cost minutes per input.
extern "C" int usleep(useconds_t)
{
    return 0;
}

// The clock of the daemon's credential checks and answers, stopped a few seconds after the
// Created time of the corpus's UsernameTokens, so that their digests stay valid and every
// run of an input sees the same time.
extern "C" gint64 g_get_real_time(void)
{
    return gint64(1798160405) * G_USEC_PER_SEC; // 2026-12-25T01:00:05Z
}

// LeakSanitizer's check, where the program is built with it.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace {

using ws::VariantPtr;
namespace bus = ws::bus;

constexpr int VIDEO_SOURCES = 2;
// The bus's worker threads free what a run allocated after the run has ended, so
// libFuzzer's own leak check, which compares counts per run, would rerun nearly every
// input; the whole heap is checked every LEAK_CHECK_RUNS runs instead.
constexpr unsigned LEAK_CHECK_RUNS = 256;
// Far above the largest answer of any operation: an answer that grows past it quotes
// the input back or loops.
constexpr size_t MAX_ANSWER = 256 * 1024;
// An answer may quote a short prefix of what the client sent, and gSOAP's own messages an
// element name (at most SOAP_TAGLEN, 1024 bytes); a run of the input longer than that in
// the answer is an echo that grows with the input. Windows of this size, at half of it
// apart, find every echoed run of one and a half times it.
constexpr size_t ECHO_WINDOW = 1100;

struct Fixture {
    std::unique_ptr<ws::test::PrivateBus> daemon;
    std::unique_ptr<ws::sim::SimThread> camera;
    GDBusConnection *shared = nullptr; // held, as the daemon holds it
    struct Source {
        VariantPtr legacy_props, stream_props, legacy_ranges, stream_ranges;
    };
    std::vector<Source> sources;
};

Fixture *fixture = nullptr;
// $WS_FUZZ_ONVIFD_VERBOSE: print every answer.
bool verbose = false;

[[noreturn]] void finding(const char *what)
{
    std::fprintf(stderr, "fuzz_onvifd: %s\n", what);
    std::abort();
}

// GLib complaining about how it was called is a fault the sanitizers do not see.
GLogWriterOutput log_writer(GLogLevelFlags level, const GLogField *fields, gsize n_fields, gpointer)
{
    const char *domain = nullptr;
    const char *message = "";
    for (gsize i = 0; i < n_fields; i++) {
        if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0)
            domain = static_cast<const char *>(fields[i].value);
        else if (std::strcmp(fields[i].key, "MESSAGE") == 0)
            message = static_cast<const char *>(fields[i].value);
    }
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
        std::fprintf(stderr, "fuzz_onvifd: %s: %s\n", domain ? domain : "", message);
        std::abort();
    }
    return G_LOG_WRITER_HANDLED;
}

void reset_camera()
{
    ws::sim::Simulator &sim = fixture->camera->sim();
    sim.clear_scripts();
    for (int n = 1; n <= VIDEO_SOURCES; n++) {
        const Fixture::Source &first = fixture->sources[size_t(n - 1)];
        sim.set_properties(n, bus::LEGACY_IFACE, first.legacy_props.get());
        sim.set_ranges(n, bus::LEGACY_IFACE, first.legacy_ranges.get());
        sim.set_properties(n, bus::STREAM_IFACE, first.stream_props.get());
        sim.set_ranges(n, bus::STREAM_IFACE, first.stream_ranges.get());
        sim.set_optics(n, false, "auto");
    }
    sim.clear_calls();
}

void collect(void *data, const char *bytes, size_t size)
{
    std::string &answer = *static_cast<std::string *>(data);
    if (answer.size() + size > MAX_ANSWER)
        finding("the answer outgrew every operation's: it echoes the input or loops");
    answer.append(bytes, size);
}

void check_no_echo(const uint8_t *data, size_t size, const std::string &answer)
{
    for (size_t at = 0; at + ECHO_WINDOW <= size; at += ECHO_WINDOW / 2) {
        if (memmem(answer.data(), answer.size(), data + at, ECHO_WINDOW))
            finding("the answer carries back a long run of the request");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_log_set_writer_func(log_writer, nullptr, nullptr);
    verbose = g_getenv("WS_FUZZ_ONVIFD_VERBOSE") != nullptr;
    fixture = new Fixture;
    try {
        fixture->daemon = std::make_unique<ws::test::PrivateBus>();
        fixture->daemon->export_as_system_bus();
        fixture->camera =
            std::make_unique<ws::sim::SimThread>(ws::sim::imagecontrol_model(VIDEO_SOURCES));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "fuzz_onvifd: %s\n", e.what());
        std::exit(2);
    }
    ws::sim::Simulator &sim = fixture->camera->sim();
    for (int n = 1; n <= VIDEO_SOURCES; n++) {
        fixture->sources.push_back(
            {sim.properties(n, bus::LEGACY_IFACE), sim.properties(n, bus::STREAM_IFACE),
             sim.ranges(n, bus::LEGACY_IFACE), sim.ranges(n, bus::STREAM_IFACE)});
    }
    fixture->shared = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    if (!fixture->shared) {
        std::fprintf(stderr, "fuzz_onvifd: cannot connect to the private bus\n");
        std::exit(2);
    }
    g_dbus_connection_set_exit_on_close(fixture->shared, FALSE);

    // The option parser moves pointers about in argv, never writes into the strings.
    static const char *args[] = {"ws-imaging-onvifd",
                                 "--video-sources=2",
                                 "--multi-view-channels=1",
                                 "--autofocus=auto",
                                 "--stream-uri=rtsp://{host}:8554/video{number}",
                                 "--snapshot-uri=http://{host}:8081/snapshot/{source}.jpg",
                                 verbose ? "--verbose" : nullptr,
                                 nullptr};
    // The user and password of make_corpus.py's requests.
    const bool users = g_getenv("WS_FUZZ_ONVIFD_USERS") != nullptr;
    const int status =
        onvifd_fuzz_init(int(g_strv_length(const_cast<char **>(args))), const_cast<char **>(args),
                         users ? "admin" : nullptr, "Fuzz-Pa55");
    if (status != 0) {
        std::fprintf(stderr, "fuzz_onvifd: the daemon refused its command line\n");
        std::exit(2);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    reset_camera();
    std::string answer;
    onvifd_fuzz_request(data, size, collect, &answer);
    if (verbose)
        std::fprintf(stderr, "fuzz_onvifd: %zu bytes answered:\n%s\n", answer.size(),
                     answer.c_str());
    // Whatever the daemon answers, it answers in HTTP.
    if (!answer.empty() && answer.compare(0, 5, "HTTP/") != 0)
        finding("the answer does not start with an HTTP status line");
    check_no_echo(data, size, answer);
    static unsigned runs = 0;
    if (++runs % LEAK_CHECK_RUNS == 0 && __lsan_do_recoverable_leak_check &&
        __lsan_do_recoverable_leak_check())
        finding("memory leaked within the last runs; find the input by replaying the corpus "
                "with -detect_leaks=1 -runs=0");
    return 0;
}
