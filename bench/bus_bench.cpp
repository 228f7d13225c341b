// SPDX-License-Identifier: LGPL-2.1-or-later
// One camera world's requests through the library beside bare GDBus calls making the
// same round trips, with the system bus held by the process and without.
//
// Service detection and the mapping are answered once per process, so each world
// runs in a process of its own:
//
//   ws-imaging-bench WORLD [--rounds N] [--batch N] [--held|--not-held] [--calls N]
//
// WORLD is imagecontrol, imagecontrol-optics (day/night in the optics service) or
// videocontrol. --calls N only makes each request N times each way with the bus
// held, for bench/callgrind. Every line of output starts with a tag (requests,
// convert, hold, target) by which bench/run sorts it into its tables.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "baseline.h"
#include "bus/names.h"
#include "bus_monitor.h"
#include "private_bus.h"
#include "requests.h"
#include "simulator.h"
#include "stats.h"
#include "ws_imaging.h"
#include "ws_imaging_host.h"

namespace ws::bench {

namespace {

struct CameraWorld {
    std::string label;
    sim::CameraModel model;
    BaselineWorld baseline;
    // The fewest round trips the library's contract allows for GetImagingSettings and
    // for the GetOptions fetch (ws_imaging_get_ranges), bus daemon answers included.
    int min_settings_trips = 0;
    int min_fetch_trips = 0;
};

std::optional<CameraWorld> world_named(const std::string &name)
{
    CameraWorld w;
    if (name == "imagecontrol") {
        w.label = "image-control";
        w.model = sim::imagecontrol_model(1, false);
        w.min_settings_trips = 3;
        w.min_fetch_trips = 5;
    } else if (name == "imagecontrol-optics") {
        w.label = "image-control, day/night in optics";
        w.model = sim::imagecontrol_model(1, true);
        w.baseline.daynight_in_optics = true;
        w.min_settings_trips = 5;
        w.min_fetch_trips = 7;
    } else if (name == "videocontrol") {
        // The day/night question goes to the absent image-control service, and the
        // bus daemon answers it.
        w.label = "video-control";
        w.model = sim::videocontrol_model(1);
        w.baseline.image_control = false;
        w.min_settings_trips = 2;
        w.min_fetch_trips = 3;
    } else {
        return std::nullopt;
    }
    return w;
}

// ---- output --------------------------------------------------------------------

unsigned complaints;

// Any warning or critical means some request took an error path, and its figures
// would measure that path.
GLogWriterOutput count_complaints(GLogLevelFlags level, const GLogField *fields, gsize n_fields,
                                  gpointer)
{
    if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING))
        complaints++;
    return g_log_writer_default(level, fields, n_fields, nullptr);
}

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "ws-imaging-bench: %s\n", what.c_str());
    std::exit(1);
}

std::string fmt(const char *format, double v)
{
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

std::string pair(const char *format, double a, double b)
{
    return fmt(format, a) + " / " + fmt(format, b);
}

// ---- one request -----------------------------------------------------------------

struct Request {
    const char *name;
    std::function<bool(struct soap *)> library;
    std::function<void()> baseline;
    bool ratio_target; // library/baseline at most 1.05 with the bus held
};

// The calls of TRAFFIC_RUNS requests as the simulator and the bus daemon saw them.
// Whether a dropped connection is gone before the next call takes one depends on
// GDBus's worker thread, so without a held bus the number of fresh connections per
// request varies, and every count is a mean.
constexpr int TRAFFIC_RUNS = 20;

struct Traffic {
    std::vector<std::string> first_calls; // the first request's service calls, with arguments
    double service_calls = 0;             // per request, as the simulator logged them
    double routed = 0; // per request, method calls the bus daemon routed or answered
    double hello = 0;  // per request, of them the Hello of a fresh connection
};

std::string describe(const sim::CallRecord &call)
{
    CharPtr args(g_variant_print(call.args.get(), TRUE));
    return call.service + " " + call.path + " " + call.interface + "." + call.member + " " +
           args.get();
}

Traffic traffic_of(sim::Simulator &sim, test::BusMonitor &monitor, const std::function<void()> &run)
{
    Traffic t;
    sim.clear_calls();
    monitor.clear();
    run();
    for (const sim::CallRecord &call : sim.calls())
        t.first_calls.push_back(describe(call));
    for (int i = 1; i < TRAFFIC_RUNS; i++)
        run();
    t.service_calls = double(sim.calls().size()) / TRAFFIC_RUNS;
    t.routed = double(monitor.calls().size()) / TRAFFIC_RUNS;
    t.hello = double(monitor.count("Hello", bus::DBUS_NAME)) / TRAFFIC_RUNS;
    return t;
}

// Service calls as the simulator logged them, plus what only the bus daemon saw.
std::string trips_text(const Traffic &t)
{
    return fmt("%.3g", t.routed) + " (" + fmt("%.3g", t.service_calls) + " + " +
           fmt("%.3g", t.routed - t.service_calls) + ")";
}

struct Measured {
    Traffic library;
    Traffic baseline;
    double library_allocs = 0; // heap allocations on the calling thread, per request
    double baseline_allocs = 0;
    double soap_allocs = 0; // of the library's, those on the SOAP context
    double library_us = 0;  // median wall-clock time per request
    double baseline_us = 0;
    double library_cpu_us = 0; // median CPU time of the calling thread per request
    double baseline_cpu_us = 0;
};

constexpr int ALLOC_RUNS = 20;

unsigned soap_allocations(const struct soap *s)
{
    SoapCtxStats st = soap_ctx_stats(s);
    return st.malloc_calls + st.malloc0_calls + st.strdup_calls;
}

void count_allocations(const Request &r, Measured &m)
{
    struct soap *s = soap_ctx_new();
    unsigned long before = thread_allocations();
    for (int i = 0; i < ALLOC_RUNS; i++)
        r.library(s);
    m.library_allocs = double(thread_allocations() - before) / ALLOC_RUNS;
    m.soap_allocs = double(soap_allocations(s)) / ALLOC_RUNS;
    soap_ctx_free(s);
    before = thread_allocations();
    for (int i = 0; i < ALLOC_RUNS; i++)
        r.baseline();
    m.baseline_allocs = double(thread_allocations() - before) / ALLOC_RUNS;
}

// Each library batch answers on a SOAP context of its own, made and released untimed.
void time_request(const Request &r, sim::Simulator &sim, int rounds, int batch, Measured &m)
{
    struct soap *s = nullptr;
    Batch lib{[&] {
                  if (!r.library(s))
                      fail(std::string(r.name) + " failed through the library");
              },
              batch, [&] { s = soap_ctx_new(); },
              [&] {
                  soap_ctx_free(s);
                  sim.clear_calls();
              }};
    Batch base{r.baseline, batch, [] {}, [&] { sim.clear_calls(); }};
    PairedTimes t = time_paired(lib, base, rounds);
    m.library_us = median(t.a);
    m.baseline_us = median(t.b);
    m.library_cpu_us = median(t.a_cpu);
    m.baseline_cpu_us = median(t.b_cpu);
}

// ---- the world -----------------------------------------------------------------

class Bench {
public:
    // @only: measure only with the bus held (true) or only without it (false).
    // @calls: only make each request that many times each way, for counting instructions.
    Bench(CameraWorld world, int rounds, int batch, std::optional<bool> only, int calls)
        : world_(std::move(world)), rounds_(rounds), batch_(batch), only_(only), calls_(calls)
    {
        test::PrivateBus::Options options;
        options.config = WS_BENCH_BUS_CONFIG;
        if (const char *config = g_getenv("WS_TEST_BUS_CONFIG"))
            options.config = config;
        bus_ = std::make_unique<test::PrivateBus>(options);
        bus_->export_as_system_bus();
        sim_ = std::make_unique<sim::SimThread>(world_.model, bus_->address());
    }

    ~Bench()
    {
        sim_.reset();
        bus_.reset();
    }

    void run()
    {
        warm_up();
        const std::vector<Request> requests = {
            {"GetImagingSettings", library_get_settings,
             [&] { baseline_get_settings(world_.baseline); }, true},
            {"GetOptions", library_get_options, [&] { baseline_get_options(world_.baseline); },
             true},
            {"SetImagingSettings", [](struct soap *) { return library_set_settings(); },
             [&] { baseline_set_settings(world_.baseline); }, false},
        };
        if (calls_) {
            count_instructions(requests);
            return;
        }
        // Not held first: nothing in the process has taken the shared connection yet.
        std::vector<Measured> by_mode[2];
        for (bool held : {false, true}) {
            if (only_ && *only_ != held)
                continue;
            GDBusConnection *held_bus =
                held ? g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr) : nullptr;
            if (held && !held_bus)
                fail("cannot hold the system bus");
            std::vector<Measured> &measured = by_mode[held];
            measured.resize(requests.size());
            count_traffic(requests, measured, held);
            for (size_t i = 0; i < requests.size(); i++) {
                count_allocations(requests[i], measured[i]);
                time_request(requests[i], sim_->sim(), rounds_, batch_, measured[i]);
                report(requests[i], measured[i], held);
            }
            if (held) {
                conversion_costs();
                g_object_unref(held_bus);
            }
        }
        if (!by_mode[0].empty() && !by_mode[1].empty()) {
            for (size_t i = 0; i < requests.size(); i++)
                report_hold(requests[i], by_mode[0][i], by_mode[1][i]);
        }
        if (complaints)
            fail(std::to_string(complaints) +
                 " warnings or criticals were logged: the figures would measure an error path");
    }

private:
    // Service detection, the mapping and the capability probes happen once per
    // process; none of it belongs to a request. The GetRanges argument lists that the
    // baseline sends are the library's own.
    void warm_up()
    {
        host_media_set_counts(1, 0);
        host_focus_set(1, 0, 1, 1);
        // When instructions are counted, these requests are counted too, in both runs
        // that bench/callgrind subtracts; with the bus held they connect once, not as
        // many times as GDBus's worker happens to finish a dropped connection first.
        GDBusConnection *held_bus =
            calls_ ? g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr) : nullptr;
        struct soap *s = soap_ctx_new();
        if (!library_get_settings(s) || !library_set_settings())
            fail("the library cannot serve the simulated camera");
        sim::Simulator &sim = sim_->sim();
        sim.clear_calls();
        if (!library_get_options(s))
            fail("GetOptions failed through the library");
        soap_ctx_free(s);
        if (held_bus)
            g_object_unref(held_bus);
        for (const sim::CallRecord &call : sim.calls(sim::CallMatch{"GetRanges"})) {
            VariantPtr names(g_variant_get_child_value(call.args.get(), 1));
            if (call.first_string() == bus::LEGACY_IFACE)
                world_.baseline.legacy_range_names = std::move(names);
            else
                world_.baseline.stream_range_names = std::move(names);
        }
        if (!world_.baseline.legacy_range_names)
            fail("the library sent no GetRanges for the legacy interface");
        if (!world_.baseline.stream_range_names)
            world_.baseline.stream_range_names = sink(g_variant_new_strv(nullptr, 0));
        sim.clear_calls();

        // Service detection's proxy leaves callbacks in the default main context that
        // hold the shared connection until the context runs, as a daemon's main loop
        // would run them; some arrive from GDBus's worker a moment later. Left alone,
        // they would hold the connection for the rest of the run.
        guint others = 0;
        for (int attempt = 0; attempt < 200; attempt++) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            GDBusConnection *shared = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
            others = shared ? G_OBJECT(shared)->ref_count - 1 : 0;
            if (shared)
                g_object_unref(shared);
            if (!others)
                break;
            g_usleep(10000);
        }
        if (others)
            fail("something in the process still holds the shared system-bus connection");
    }

    // Keeps every message sent or received on the connection until the count is over.
    // Whichever thread lets a message go last frees it and its body, the caller's or
    // GDBus's worker, depending on timing, and GLib drops a variant type's description
    // with the last value of that type, to make it afresh for the next one. With the
    // messages kept, no message is freed while the instructions are counted, on
    // either side, and the count no longer depends on that race.
    static GDBusMessage *keep_message(GDBusConnection *, GDBusMessage *message, gboolean,
                                      gpointer kept)
    {
        g_async_queue_push(static_cast<GAsyncQueue *>(kept), g_object_ref(message));
        return message;
    }

    // For bench/callgrind: each request @calls_ times through the library and as many
    // times through the baseline, with the bus held, and nothing else.
    void count_instructions(const std::vector<Request> &requests)
    {
        GDBusConnection *held_bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
        if (!held_bus)
            fail("cannot hold the system bus");
        GAsyncQueue *kept = g_async_queue_new_full(g_object_unref);
        // The filter holds a reference of its own: it may still run on GDBus's worker
        // just after it is removed.
        const guint filter = g_dbus_connection_add_filter(
            held_bus, keep_message, g_async_queue_ref(kept),
            [](gpointer queue) { g_async_queue_unref(static_cast<GAsyncQueue *>(queue)); });
        for (const Request &r : requests) {
            struct soap *s = soap_ctx_new();
            for (int i = 0; i < calls_; i++) {
                if (!r.library(s))
                    fail(std::string(r.name) + " failed through the library");
            }
            soap_ctx_free(s);
            for (int i = 0; i < calls_; i++)
                r.baseline();
            sim_->sim().clear_calls();
            // A count made while the shared connection was replaced would count
            // connecting afresh; such a run gives no figures, and bench/callgrind stops.
            GDBusConnection *now = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
            const bool held = now == held_bus && !g_dbus_connection_is_closed(held_bus);
            if (now)
                g_object_unref(now);
            if (!held) {
                std::fprintf(stderr,
                             "ws-imaging-bench: the system bus was not held through the count\n");
                std::exit(3);
            }
        }
        g_dbus_connection_remove_filter(held_bus, filter);
        while (gpointer message = g_async_queue_try_pop(kept))
            g_object_unref(message);
        g_async_queue_unref(kept);
        g_object_unref(held_bus);
    }

    // The monitor sees every message the daemon routes; it is gone before timing starts.
    void count_traffic(const std::vector<Request> &requests, std::vector<Measured> &measured,
                       bool held)
    {
        test::BusMonitor monitor(bus_->address());
        sim::Simulator &sim = sim_->sim();
        struct soap *s = soap_ctx_new();
        for (size_t i = 0; i < requests.size(); i++) {
            const Request &r = requests[i];
            measured[i].library = traffic_of(sim, monitor, [&] { r.library(s); });
            measured[i].baseline = traffic_of(sim, monitor, r.baseline);
            const Traffic &lib = measured[i].library;
            const Traffic &base = measured[i].baseline;
            // With the bus held the two make the very same calls; without it only
            // the number of fresh connections may differ.
            if (lib.first_calls != base.first_calls || lib.service_calls != base.service_calls ||
                (held && lib.routed != base.routed)) {
                std::string text =
                    std::string(r.name) + ": the baseline's calls differ from the library's\n";
                for (const std::string &c : lib.first_calls)
                    text += "  library:  " + c + "\n";
                for (const std::string &c : base.first_calls)
                    text += "  baseline: " + c + "\n";
                text += "  routed per request: library " + fmt("%.2f", lib.routed) + ", baseline " +
                        fmt("%.2f", base.routed);
                fail(text);
            }
        }
        // The GetOptions fetch on its own, which the contract bounds.
        Traffic fetch = traffic_of(sim, monitor, [&] {
            TimgProps props = {};
            props.s = s;
            props.video_source = 1;
            ws_imaging_get_ranges(&props);
            ws_imaging_free_properties(&props);
        });
        soap_ctx_free(s);
        if (held) {
            target_trips("GetImagingSettings", measured[0].library.routed,
                         world_.min_settings_trips);
            target_trips("GetOptions fetch (ws_imaging_get_ranges)", fetch.routed,
                         world_.min_fetch_trips);
        }
    }

    void target_trips(const char *what, double trips, int minimum)
    {
        std::printf("target\t%s, %s: %.3g round trips per request, contract minimum %d: %s\n",
                    world_.label.c_str(), what, trips, minimum,
                    trips == minimum ? "met" : "MISSED");
    }

    void report(const Request &r, const Measured &m, bool held)
    {
        const double ratio = m.library_us / m.baseline_us;
        std::printf(
            "requests\t| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n",
            world_.label.c_str(), held ? "held" : "not held", r.name,
            fmt("%.3f", m.library_us / 1000).c_str(), fmt("%.3f", m.baseline_us / 1000).c_str(),
            fmt("%.3f", ratio).c_str(), pair("%.0f", m.library_cpu_us, m.baseline_cpu_us).c_str(),
            trips_text(m.library).c_str(), pair("%.3g", m.library.hello, m.baseline.hello).c_str(),
            pair("%.0f", m.library_allocs, m.baseline_allocs).c_str(),
            fmt("%.0f", m.soap_allocs).c_str());
        if (held && r.ratio_target)
            std::printf(
                "target\t%s, %s: library/baseline %.3f with the bus held, at most 1.05: %s\n",
                world_.label.c_str(), r.name, ratio, ratio <= 1.05 ? "met" : "MISSED");
        std::fflush(stdout);
    }

    // What not holding the bus costs the library's requests.
    void report_hold(const Request &r, const Measured &not_held, const Measured &held)
    {
        std::printf("hold\t| %s | %s | %s | %s | %s | %s |\n", world_.label.c_str(), r.name,
                    fmt("%.3f", not_held.library_us / 1000).c_str(),
                    fmt("%.3f", held.library_us / 1000).c_str(),
                    fmt("%.2f", not_held.library_us / held.library_us).c_str(),
                    fmt("%.3g", not_held.library.hello).c_str());
        std::fflush(stdout);
    }

    // The conversion work alone, on snapshots fetched once, beside one bare round trip.
    void conversion_costs()
    {
        struct soap *s = nullptr;
        TimgProps settings_props = {};
        settings_props.video_source = 1;
        TimgProps options_props = {};
        options_props.video_source = 1;
        if (!ws_imaging_get_properties(&settings_props) || !ws_imaging_get_ranges(&options_props))
            fail("cannot fetch the snapshots");
        const guint n_props =
            g_variant_n_children(settings_props.legacy_props) +
            (settings_props.stream_props ? g_variant_n_children(settings_props.stream_props) : 0);
        const guint n_rows = g_hash_table_size(settings_props.timg_mapping);

        // Each batch answers on a SOAP context of its own, as each request does.
        // Each call builds the lookup indexes afresh, as each request does.
        Batch settings{[&] {
                           build_settings(&settings_props);
                           drop_indexes(&settings_props);
                       },
                       batch_ * 100, [&] { settings_props.s = s = soap_ctx_new(); },
                       [&] { soap_ctx_free(s); }};
        // The IR-cut filter's builder asks the bus where the day/night mode lives.
        Batch options{[&] {
                          build_options(&options_props, false);
                          drop_indexes(&options_props);
                      },
                      batch_ * 50, [&] { options_props.s = s = soap_ctx_new(); },
                      [&] { soap_ctx_free(s); }};
        Batch trip{[&] { baseline_round_trip(world_.baseline); }, batch_, [] {},
                   [&] { sim_->sim().clear_calls(); }};

        PairedTimes st = time_paired(settings, trip, rounds_);
        PairedTimes ot = time_paired(options, trip, rounds_);
        const double settings_us = median(st.a);
        const double options_us = median(ot.a);
        std::vector<double> trips = st.b;
        trips.insert(trips.end(), ot.b.begin(), ot.b.end());
        const double trip_us = median(trips);

        s = soap_ctx_new();
        settings_props.s = s;
        const unsigned long before = thread_allocations();
        build_settings(&settings_props);
        const unsigned long settings_allocs = thread_allocations() - before;
        const unsigned settings_soap = soap_allocations(s);
        soap_ctx_free(s);

        std::printf(
            "convert\t| %s | %u rows, %u properties | %s | %s | %s | %lu (%u on the SOAP context) | %s |\n",
            world_.label.c_str(), n_rows, n_props, fmt("%.2f", settings_us).c_str(),
            fmt("%.1f", trip_us).c_str(), fmt("%.3f", settings_us / trip_us).c_str(),
            settings_allocs, settings_soap, fmt("%.2f", options_us).c_str());
        std::printf(
            "target\t%s: ws_imaging_get_settings on %u properties (%u mapping rows) %.2f us, "
            "%.3f of one round trip (%.1f us), below 0.1: %s\n",
            world_.label.c_str(), n_props, n_rows, settings_us, settings_us / trip_us, trip_us,
            settings_us / trip_us < 0.1 ? "met" : "MISSED");
        std::fflush(stdout);
        ws_imaging_free_properties(&settings_props);
        ws_imaging_free_properties(&options_props);
    }

    CameraWorld world_;
    int rounds_;
    int batch_;
    std::optional<bool> only_;
    int calls_;
    std::unique_ptr<test::PrivateBus> bus_;
    std::unique_ptr<sim::SimThread> sim_;
};

int int_arg(const char *text, const char *name)
{
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < 1 || v > 100000)
        fail(std::string("bad value for ") + name + ": " + text);
    return int(v);
}

[[noreturn]] void usage(const char *argv0)
{
    std::fprintf(stderr,
                 "usage: %s imagecontrol|imagecontrol-optics|videocontrol "
                 "[--rounds N] [--batch N] [--held|--not-held] [--calls N]\n",
                 argv0);
    std::exit(2);
}

} // namespace

} // namespace ws::bench

int main(int argc, char **argv)
{
    using namespace ws::bench;
    // One request per batch and many rounds: neighbouring library and baseline
    // requests see the same load, and the median shrugs off the machine's spikes.
    int rounds = 201;
    int batch = 1;
    std::optional<bool> only;
    int calls = 0;
    const char *world_name = nullptr;
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc)
            rounds = int_arg(argv[++i], "--rounds");
        else if (!std::strcmp(argv[i], "--batch") && i + 1 < argc)
            batch = int_arg(argv[++i], "--batch");
        else if (!std::strcmp(argv[i], "--calls") && i + 1 < argc)
            calls = int_arg(argv[++i], "--calls");
        else if (!std::strcmp(argv[i], "--held"))
            only = true;
        else if (!std::strcmp(argv[i], "--not-held"))
            only = false;
        else if (!world_name && argv[i][0] != '-')
            world_name = argv[i];
        else
            usage(argv[0]);
    }
    std::optional<CameraWorld> world = world_name ? world_named(world_name) : std::nullopt;
    if (!world)
        usage(argv[0]);
    g_log_set_writer_func(count_complaints, nullptr, nullptr);
    Bench bench(std::move(*world), rounds, batch, only, calls);
    bench.run();
    return 0;
}
