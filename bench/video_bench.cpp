// SPDX-License-Identifier: LGPL-2.1-or-later
// ws-imaging-sim's picture: the time from a SetProperties answer to the first decoded frame
// that shows the new value, and the simulator's CPU per streamed source; then, with nobody
// watching, the time from a SetProperties answer to the PropertiesChanged of the image state
// it causes, and the simulator's CPU for judging the image states alone.
//
//   ws-imaging-bench-video [--rounds N] [--seconds S] MODEL-FILE
//
// Serves MODEL-FILE with ws-imaging-sim (its RTSP server on a free port) on a private bus,
// decodes video source 1 over RTSP here, and prints a Markdown table.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "holders.h"
#include "private_bus.h"

namespace {

using ws::CharPtr;

// main raises rounds and seconds to at least 1, so there is a round to take a percentile of and an
// interval to divide by.
struct Args {
    int rounds = 21;
    int seconds = 10;
    std::string model;
};

// Seconds on the monotonic clock. Frame arrivals, signal arrivals and answer times all come from
// here, so they can be subtracted from one another even if the wall clock is set meanwhile.
double now_s()
{
    return double(g_get_monotonic_time()) / 1e6;
}

// The CPU seconds process @pid has used, all threads.
double cpu_seconds(GPid pid)
{
    gchar *text = nullptr;
    CharPtr path(g_strdup_printf("/proc/%d/stat", int(pid)));
    if (!g_file_get_contents(path.get(), &text, nullptr, nullptr))
        return 0;
    ws::CharPtr held(text);
    // The command name stands in parentheses and may itself hold spaces or a ')', so parsing
    // starts after the last one: in "12 (a b) S 1 ...", p + 2 points at the S.
    const char *p = std::strrchr(text, ')');
    unsigned long utime = 0, stime = 0;
    // Fields after the command: state and 11 more before utime (field 14) and stime.
    if (!p || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime,
                          &stime) != 2)
        return 0;
    // The kernel counts in clock ticks: at 100 ticks a second, 250 ticks give 2.5 s. Differences
    // between two calls are therefore no finer than one tick.
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// rtsp_port stays 0 until the simulator's output names a port, and start_sim takes 0 as failure.
// main has to end and reap pid.
struct Sim {
    GPid pid = 0;
    int rtsp_port = 0;
    std::string bus;
};

// Starts the simulator and blocks on its standard output until the "serving" line or the end of
// the output. A simulator that exits early ends the loop with the port still 0, hence false.
bool start_sim(const std::string &model, const std::string &bus, Sim &out)
{
    // Port 0 leaves the choice to the simulator, which is why the real port has to be read back
    // from its output.
    const char *argv[] = {WS_BENCH_SIM, "--address", bus.c_str(), "--rtsp-port", "0",
                          model.c_str(), nullptr};
    gint out_fd = -1;
    GError *error = nullptr;
    // G_SPAWN_DO_NOT_REAP_CHILD keeps the process as a child of this one; without it GLib would
    // reap it and the waitpid at the end of main would find nothing to wait for.
    if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar **>(argv), nullptr,
                                  GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
                                  &out.pid, nullptr, &out_fd, nullptr, &error)) {
        std::fprintf(stderr, "cannot start %s: %s\n", WS_BENCH_SIM, error->message);
        g_error_free(error);
        return false;
    }
    FILE *f = fdopen(out_fd, "r");
    char line[1024];
    while (f && std::fgets(line, sizeof line, f)) {
        const char *rtsp = std::strstr(line, "rtsp://127.0.0.1:");
        if (rtsp)
            out.rtsp_port = std::atoi(rtsp + std::strlen("rtsp://127.0.0.1:"));
        if (std::strstr(line, "ws-imaging-sim: serving"))
            break;
    }
    // The rest of its output is not read; it writes little.
    out.bus = bus;
    return out.rtsp_port > 0;
}

// Decoded frames of source 1, with their arrival time and mean luma.
struct Client {
    GstElement *pipeline = nullptr;
    // Guards frames: on_sample appends on a GStreamer streaming thread while the main thread
    // searches and counts.
    std::mutex mutex;
    // Kept in order of arrival and not trimmed while the client lives; first_after relies on that
    // order to return the earliest match.
    std::vector<std::pair<double, double>> frames; // arrival, luma

    // Runs on the streaming thread for each decoded frame. The pulled sample belongs to this
    // function, which releases it once the luma has been computed.
    static GstFlowReturn on_sample(GstAppSink *sink, gpointer data)
    {
        auto *c = static_cast<Client *>(data);
        GstSample *sample = gst_app_sink_pull_sample(sink);
        if (!sample)
            return GST_FLOW_OK;
        // Taken before the luma is computed, so that the cost of measuring a frame does not count
        // as delay.
        const double at = now_s();
        GstVideoInfo info;
        GstVideoFrame frame;
        double luma = 0;
        if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
            gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
            // In I420, plane 0 is the luma, one byte a pixel. Rows lie stride bytes apart, which
            // can be more than the width.
            const auto *y = static_cast<const guint8 *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
            const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
            const int w = GST_VIDEO_INFO_WIDTH(&info), h = GST_VIDEO_INFO_HEIGHT(&info);
            double sum = 0;
            // Every fourth pixel of every fourth row is enough for a mean: 640x480 takes 160 * 120
            // = 19200 samples.
            for (int r = 0; r < h; r += 4)
                for (int col = 0; col < w; col += 4)
                    sum += y[r * stride + col];
            // The divisor rounds up as the loops do: a height of 10 visits rows 0, 4 and 8, and
            // (10 + 3) / 4 is 3.
            luma = sum / (double((h + 3) / 4) * ((w + 3) / 4));
            gst_video_frame_unmap(&frame);
        }
        gst_sample_unref(sample);
        // Locked for the append alone, so the summing above does not hold up the main thread.
        std::lock_guard<std::mutex> lock(c->mutex);
        c->frames.emplace_back(at, luma);
        return GST_FLOW_OK;
    }

    explicit Client(int port)
    {
        // latency=0 and sync=false keep the receiver from holding frames back, which would be
        // counted as the simulator's delay. Without emit-signals=true the sink would not emit
        // new-sample.
        std::string description = "rtspsrc location=rtsp://127.0.0.1:" + std::to_string(port) +
                                  "/video1 latency=0 protocols=tcp ! rtph264depay ! avdec_h264 "
                                  "! videoconvert ! video/x-raw,format=I420 ! appsink name=out "
                                  "sync=false emit-signals=true";
        pipeline = gst_parse_launch(description.c_str(), nullptr);
        GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
        // Connected before the pipeline plays, so the first frame is not missed. The handler keeps
        // a pointer to this object, which therefore must not move while the pipeline runs.
        g_signal_connect(sink, "new-sample", G_CALLBACK(on_sample), this);
        gst_object_unref(sink);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
    }
    ~Client()
    {
        // Going to NULL stops the streaming threads, so no callback can touch frames or the mutex
        // once they are destroyed.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }

    // The arrival of the first frame after @since whose luma passes @pass; < 0 on time-out.
    template <typename Pass>
    double first_after(double since, Pass pass, double timeout_s = 5)
    {
        // The time-out counts from since, not from the moment of the call.
        while (now_s() < since + timeout_s) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                for (const auto &f : frames) {
                    if (f.first >= since && pass(f.second))
                        return f.first;
                }
            }
            // Sleeps with the mutex released. The arrival was stamped in on_sample, so this
            // polling step does not add to the returned time.
            g_usleep(1000);
        }
        return -1;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return frames.size();
    }
};

// Returns once the service has answered or the call has failed, with a limit of 10 s, so a clock
// read right after it marks the answer. False means no reply, whatever the cause.
bool set_brightness(GDBusConnection *bus, int value)
{
    GVariantBuilder pairs;
    g_variant_builder_init(&pairs, G_VARIANT_TYPE("a(sv)"));
    g_variant_builder_add(&pairs, "(sv)", "Brightness", g_variant_new_int32(value));
    GVariant *reply = g_dbus_connection_call_sync(
        bus, "com.quvo.ImageControl", "/com/quvo/ImageControl/0/0",
        "com.quvo.ImageControl.Properties", "SetProperties",
        g_variant_new("(sa(sv))", "com.quvo.Configuration.Legacy", &pairs), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    if (reply)
        g_variant_unref(reply);
    return reply != nullptr;
}

// Sets size and frame rate of video source 1, the source that both Client and DarkWatch observe.
bool configure(GDBusConnection *bus, int width, int height, int fps)
{
    GVariantBuilder dict;
    g_variant_builder_init(&dict, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&dict, "{sv}", "Width", g_variant_new_int32(width));
    g_variant_builder_add(&dict, "{sv}", "Height", g_variant_new_int32(height));
    g_variant_builder_add(&dict, "{sv}", "FrameRate", g_variant_new_int32(fps));
    GVariant *reply = g_dbus_connection_call_sync(
        bus, "org.wsimaging.Streamer1", "/org/wsimaging/Streamer1/VideoSource/1",
        "org.wsimaging.Streamer1.VideoSource", "Configure", g_variant_new("(a{sv})", &dict),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    if (reply)
        g_variant_unref(reply);
    return reply != nullptr;
}

// The arrivals of video source 1's ImageTooDark changes, told by PropertiesChanged.
struct DarkWatch {
    GDBusConnection *bus;
    // A context of its own, run only by first_after and the destructor. The callback thus runs on
    // the thread that calls them, and changes needs no lock, unlike the frames of Client.
    GMainContext *context = g_main_context_new();
    guint id = 0;
    std::vector<std::pair<double, bool>> changes; // arrival, new value

    explicit DarkWatch(GDBusConnection *connection) : bus(connection)
    {
        // GDBus delivers a subscription's signals to the context that is the thread's default when
        // subscribing, so the push has to come first; the pop then restores the previous default.
        g_main_context_push_thread_default(context);
        id = g_dbus_connection_signal_subscribe(
            bus, "org.wsimaging.Streamer1", "org.freedesktop.DBus.Properties",
            "PropertiesChanged", "/org/wsimaging/Streamer1/VideoSource/1",
            "org.wsimaging.Streamer1.ImageState", G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *,
               GVariant *parameters, gpointer data) {
                auto *w = static_cast<DarkWatch *>(data);
                // PropertiesChanged carries the interface name, the changed properties and the
                // invalidated names; child 1 is the dictionary of new values. Signals without
                // ImageTooDark in it are ignored.
                GVariant *changed = g_variant_get_child_value(parameters, 1);
                gboolean dark = FALSE;
                if (g_variant_lookup(changed, "ImageTooDark", "b", &dark))
                    w->changes.emplace_back(now_s(), dark != FALSE);
                g_variant_unref(changed);
            },
            this, nullptr);
        g_main_context_pop_thread_default(context);
    }
    ~DarkWatch()
    {
        // Unsubscribing comes first so that nothing new is queued; what is already queued is then
        // dispatched while this object still exists.
        g_dbus_connection_signal_unsubscribe(bus, id);
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_unref(context);
    }

    // The arrival of the first change to @value after @since; < 0 on time-out.
    double first_after(double since, bool value, double timeout_s = 5)
    {
        while (now_s() < since + timeout_s) {
            // Signals get their arrival time here, when dispatched, not when they reach the
            // process, so a delay is accurate to about the 1 ms sleep below.
            while (g_main_context_iteration(context, FALSE)) {
            }
            for (const auto &c : changes) {
                if (c.first >= since && c.second == value)
                    return c.first;
            }
            g_usleep(1000);
        }
        return -1;
    }
};

// Nearest rank on a sorted copy: with 21 samples, p 0.9 gives 0.9 * 20 + 0.5 = 18.5, so index 18,
// and p 1.0 gives index 20, the maximum. No samples give -1, which then shows in the table.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char **argv)
{
    // Removes GStreamer's own options from argv, so the loop below does not take them for the
    // model file.
    gst_init(&argc, &argv);
    Args args;
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc)
            args.rounds = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            args.seconds = std::max(1, std::atoi(argv[++i]));
        else
            args.model = argv[i];
    }
    if (args.model.empty()) {
        std::fprintf(stderr, "usage: %s [--rounds N] [--seconds S] MODEL-FILE\n", argv[0]);
        return 2;
    }
    ws::test::PrivateBus bus_daemon;
    Sim sim;
    if (!start_sim(args.model, bus_daemon.address(), sim)) {
        std::fprintf(stderr, "ws-imaging-sim did not start its RTSP server\n");
        return 1;
    }
    // The message-bus flag makes GDBus register with the bus daemon, which is needed before calls
    // can be addressed to service names.
    GDBusConnection *bus = g_dbus_connection_new_for_address_sync(
        bus_daemon.address().c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);

    std::printf("| Stream | Frames/s | Change to frame p50 (ms) | p90 (ms) | max (ms) | Simulator CPU "
                "(%% of one core) |\n|---|---:|---:|---:|---:|---:|\n");
    // At 15 frames a second frames are about 67 ms apart, so delays to a frame are spread over
    // steps of that size.
    const struct {
        int w, h, fps;
    } streams[] = {{320, 240, 15}, {640, 480, 15}, {1280, 720, 15}};
    // Set to 1 when a stream shows no frame. That also skips the second table's rows, but the
    // simulator is still stopped below.
    int status = 0;
    for (const auto &s : streams) {
        // Size and brightness are set before the client connects, so that its stream starts with
        // them.
        configure(bus, s.w, s.h, s.fps);
        set_brightness(bus, 50);
        Client client(sim.rtsp_port);
        // The stream runs before anything is timed.
        if (client.first_after(now_s(), [](double) { return true; }, 10) < 0) {
            std::fprintf(stderr, "no frame from the stream\n");
            status = 1;
            break;
        }
        g_usleep(G_USEC_PER_SEC);

        std::vector<double> delays;
        for (int round = 0; round < args.rounds; round++) {
            // Alternating between 90 and 10 makes every round a real change. The luma limits of
            // 150 and 60 leave a gap, so a middling picture of 100 counts for neither direction.
            const bool up = round % 2 == 0;
            set_brightness(bus, up ? 90 : 10);
            // The clock starts after the reply, so the duration of the call itself is not part of
            // the delay.
            const double answered = now_s();
            const double shown = client.first_after(
                answered, [&](double luma) { return up ? luma > 150 : luma < 60; });
            // Rounds that time out stay out of the percentiles and are reported on stderr after
            // the row.
            if (shown >= 0)
                delays.push_back((shown - answered) * 1000);
            g_usleep(100 * 1000);
        }
        set_brightness(bus, 50);

        const double cpu0 = cpu_seconds(sim.pid), t0 = now_s();
        const size_t f0 = client.count();
        g_usleep(gulong(args.seconds) * G_USEC_PER_SEC);
        // Divides by the time really elapsed, since g_usleep may sleep longer than asked: 0.8 s of
        // CPU in 10 s prints as 8.0 %.
        const double cpu = cpu_seconds(sim.pid) - cpu0, t = now_s() - t0;
        const double fps = double(client.count() - f0) / t;
        std::printf("| %dx%d at %d/s | %.1f | %.0f | %.0f | %.0f | %.1f |\n", s.w, s.h, s.fps, fps,
                    percentile(delays, 0.5), percentile(delays, 0.9),
                    percentile(delays, 1.0), 100 * cpu / t);
        if (delays.size() < size_t(args.rounds))
            std::fprintf(stderr, "%zu of %d changes were never seen\n",
                         size_t(args.rounds) - delays.size(), args.rounds);
    }

    // The image states with no client: the streams above have ended with their clients.
    std::printf("\nThe image states with no client: a SetProperties answer (Brightness 0, then 50) "
                "to the PropertiesChanged of ImageTooDark, and ws-imaging-sim's CPU judging every "
                "source (the model's others at their own size):\n");
    std::printf("\n| Stream, no client | Change to ImageTooDark signal p50 (ms) | p90 (ms) | "
                "max (ms) | Simulator CPU (%% of one core) |\n|---|---:|---:|---:|---:|\n");
    for (const auto &s : streams) {
        if (status)
            break;
        configure(bus, s.w, s.h, s.fps);
        set_brightness(bus, 50);
        // Created anew for each size, so changes seen at the previous size are gone.
        DarkWatch watch(bus);
        // A round trip, so that the match rule is in place; then the state is settled.
        set_brightness(bus, 50);
        g_usleep(G_USEC_PER_SEC);
        std::vector<double> delays;
        for (int round = 0; round < args.rounds; round++) {
            // Brightness 0 should turn ImageTooDark on and 50 turn it off again; repeating a value
            // would cause no change to wait for.
            const bool dark = round % 2 == 0;
            set_brightness(bus, dark ? 0 : 50);
            const double answered = now_s();
            // A signal left over from the previous round would be stamped only now, after
            // answered; it is the check for the opposite value that keeps it from matching.
            const double told = watch.first_after(answered, dark);
            if (told >= 0)
                delays.push_back((told - answered) * 1000);
            g_usleep(100 * 1000);
        }
        set_brightness(bus, 50);
        g_usleep(G_USEC_PER_SEC);
        // Measured at a steady brightness with no stream open, so that the CPU time excludes the
        // streaming.
        const double cpu0 = cpu_seconds(sim.pid), t0 = now_s();
        g_usleep(gulong(args.seconds) * G_USEC_PER_SEC);
        const double cpu = cpu_seconds(sim.pid) - cpu0, t = now_s() - t0;
        std::printf("| %dx%d | %.0f | %.0f | %.0f | %.1f |\n", s.w, s.h, percentile(delays, 0.5),
                    percentile(delays, 0.9), percentile(delays, 1.0), 100 * cpu / t);
        if (delays.size() < size_t(args.rounds))
            std::fprintf(stderr, "%zu of %d state changes were never told\n",
                         size_t(args.rounds) - delays.size(), args.rounds);
    }
    g_object_unref(bus);
    kill(sim.pid, SIGTERM);
    int wstatus = 0;
    // Blocks until the simulator has exited, and reaps it.
    waitpid(sim.pid, &wstatus, 0);
    g_spawn_close_pid(sim.pid);
    return status;
}
