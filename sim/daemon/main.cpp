// SPDX-License-Identifier: LGPL-2.1-or-later
// ws-imaging-sim: serves a simulated camera from a model file on the system bus.
#include <glib-unix.h>
#include <signal.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "model_file.h"
#include "simulator.h"
#ifdef WS_SIM_VIDEO
#include "video.h"
#endif

namespace ws::simd {

namespace {

// Kept apart from EXIT_FAILURE (1), so that a script can tell a wrong command line from a faulty
// model or an unusable bus.
constexpr int EXIT_USAGE = 2;
// A port option not given; any negative number given is refused, not taken for this.
constexpr gint NO_PORT = G_MININT;
// How often the call log is read, to print it or to keep it from growing.
constexpr guint LOG_POLL_MS = 20;
// Also the bound on the unread log: it holds about one second's worth of calls at most.
constexpr guint LOG_TRIM_MS = 1000;

// GLib's option parser writes straight into these fields, hence the C types. The strings belong to
// this object, so each return of run() frees them; a copy of the object would free them twice.
struct Options {
    gboolean verbose = FALSE;
    gboolean check = FALSE;
    gboolean version = FALSE;
    gchar *bus_address = nullptr;
    gchar **fail = nullptr;
    gint rtsp_port = NO_PORT;
    gint snapshot_port = NO_PORT;
    gchar *video_address = nullptr;
    // Without WS_SIM_VIDEO no option writes this or the ports, so the defaults have to pass
    // run()'s range checks.
    gint max_clients = 8;

    // g_free() and g_strfreev() take NULL, so options that were not given need no test.
    ~Options()
    {
        g_free(video_address);
        g_free(bus_address);
        g_strfreev(fail);
    }
};

// One --fail option. It is parsed before the simulator exists, so run() keeps it until there is
// one to hand it to.
struct FailScript {
    std::string member;
    int count = -1; // every call
};

// The methods the simulated services answer, the ones a script can make fail.
constexpr const char *FAILABLE_MEMBERS[] = {"Get",           "GetAll",          "GetRanges",
                                            "SetProperties", "GetDayNightMode", "SetDayNightMode"};

// "SetProperties=3" gives that member and 3, "Get" alone keeps -1. On false, @out may already hold
// the member, and the caller has to drop it.
bool parse_fail(const char *text, FailScript &out)
{
    const char *eq = std::strchr(text, '=');
    out.member = eq ? std::string(text, static_cast<size_t>(eq - text)) : std::string(text);
    // The whole name has to match, case included; "=3" leaves an empty member, which matches none.
    if (std::none_of(std::begin(FAILABLE_MEMBERS), std::end(FAILABLE_MEMBERS),
                     [&](const char *member) { return out.member == member; }))
        return false;
    if (!eq)
        return true;
    guint64 n = 0;
    // The parser refuses signs, blanks and trailing text, so "Get=", "Get=+2" and "Get=2x" all
    // fail, and the minimum of 1 refuses "Get=0". The upper bound keeps the cast to int below
    // exact.
    if (!g_ascii_string_to_unsigned(eq + 1, 10, 1, G_MAXINT, &n, nullptr))
        return false;
    out.count = static_cast<int>(n);
    return true;
}

// An empty $DBUS_SYSTEM_BUS_ADDRESS counts as unset.
std::string default_bus_address()
{
    // Asked only when neither --address nor --bus-address was given.
    const char *address = g_getenv("DBUS_SYSTEM_BUS_ADDRESS");
    return address && *address ? address : "unix:path=/var/run/dbus/system_bus_socket";
}

// What the main loop's callbacks share. The order of the members matters: they are destroyed from
// the last to the first, so the video server goes before the thread whose simulator it was built
// on.
struct Daemon {
    std::unique_ptr<sim::SimThread> thread;
#ifdef WS_SIM_VIDEO
    std::unique_ptr<sim::VideoServer> video;
#endif
    // A plain reference that no destructor drops: each return path of run() has to unref it.
    GMainLoop *loop = nullptr;
    bool verbose = false;
    // How many log entries have been printed, which is also the index of the next one to print.
    size_t printed = 0;
};

// GLib dispatches this from the main loop and not inside the signal handler, so ordinary calls are
// allowed here.
gboolean on_signal(gpointer data)
{
    g_main_loop_quit(static_cast<Daemon *>(data)->loop);
    // The source has to stay alive: run() removes it by its id, and GLib complains about an id
    // that is already gone.
    return G_SOURCE_CONTINUE;
}

void print_call(const sim::CallRecord &call)
{
    // TRUE adds type annotations, so that a uint32 and an int32 of the same value print
    // differently.
    CharPtr args(g_variant_print(call.args.get(), TRUE));
    std::printf("%s %s %s.%s %s\n", call.service.c_str(), call.path.c_str(), call.interface.c_str(),
                call.member.c_str(), args.get());
}

// The simulator keeps a log of every call; print what is new since the last look.
gboolean on_log_poll(gpointer data)
{
    auto *daemon = static_cast<Daemon *>(data);
    // The loop works on this local copy. With 3 printed and 5 in the copy, entries 3 and 4 are
    // printed and the count becomes 5; a call logged meanwhile waits for the next look.
    std::vector<sim::CallRecord> calls = daemon->thread->sim().calls();
    for (size_t i = daemon->printed; i < calls.size(); i++)
        print_call(calls[i]);
    daemon->printed = calls.size();
    return G_SOURCE_CONTINUE;
}

// Without --verbose nobody reads the log; empty it now and then.
gboolean on_log_trim(gpointer data)
{
    // Must not be combined with on_log_poll(): after a clear, the printed count would still
    // include the removed entries, and as many new calls would go unprinted.
    static_cast<Daemon *>(data)->thread->sim().clear_calls();
    return G_SOURCE_CONTINUE;
}

// The list for the --check and "serving" lines. It reads the model's flags, so the streamer flag
// has to be set before the call.
std::string served_names(const sim::CameraModel &model)
{
    std::string out;
    auto add = [&](bool served, const char *name) {
        if (served)
            out += (out.empty() ? "" : ", ") + std::string(name);
    };
    add(model.image_control, "com.quvo.ImageControl");
    add(model.video_control, "com.quvo.VideoControl");
    add(model.optics, "com.quvo.Optics2");
    add(model.streamer, "org.wsimaging.Streamer1");
    return out.empty() ? "nothing" : out;
}

// Goes from the cheapest check to the costliest: options, then the model file, then the bus, then
// video. Nothing is opened before the command line has passed, and each later failure undoes by
// hand what was set up before it.
int run(int argc, char **argv)
{
    Options options;
    // The entries point into options, which therefore has to outlive the parse. Both spellings of
    // the address write the same field, so the last one given wins.
    const GOptionEntry entries[] = {
        {"verbose", 'v', 0, G_OPTION_ARG_NONE, &options.verbose,
         "Print every call served: service, object path, interface.member, arguments", nullptr},
        {"address", 0, 0, G_OPTION_ARG_STRING, &options.bus_address,
         "The D-Bus address of the bus to serve on (default $DBUS_SYSTEM_BUS_ADDRESS, else the "
         "system bus)",
         "ADDRESS"},
        // The name before --address, which means the same in ws-imaging; kept for scripts.
        {"bus-address", 0, G_OPTION_FLAG_HIDDEN, G_OPTION_ARG_STRING, &options.bus_address, nullptr,
         "ADDRESS"},
        {"fail", 0, 0, G_OPTION_ARG_STRING_ARRAY, &options.fail,
         "Answer calls of MEMBER (SetProperties, GetAll, ...) with an error: the next N, or every one",
         "MEMBER[=N]"},
#ifdef WS_SIM_VIDEO
        {"rtsp-port", 0, 0, G_OPTION_ARG_INT, &options.rtsp_port,
         "Serve each video source over RTSP, rtsp://ADDRESS:PORT/videoN (0: a free port)",
         "PORT"},
        {"snapshot-port", 0, 0, G_OPTION_ARG_INT, &options.snapshot_port,
         "Serve JPEG snapshots, http://ADDRESS:PORT/snapshot/videoN.jpg (0: a free port)",
         "PORT"},
        {"video-address", 0, 0, G_OPTION_ARG_STRING, &options.video_address,
         "The numeric address the RTSP and snapshot servers listen on (default 127.0.0.1)",
         "ADDRESS"},
        {"max-clients", 0, 0, G_OPTION_ARG_INT, &options.max_clients,
         "RTSP connections served at once (default 8)", "N"},
#endif
        {"check", 0, 0, G_OPTION_ARG_NONE, &options.check,
         "Only read the model file and report what is wrong", nullptr},
        {"version", 0, 0, G_OPTION_ARG_NONE, &options.version,
         "Print the program's version and exit", nullptr},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    GOptionContext *context = g_option_context_new("MODEL-FILE");
    g_option_context_set_summary(
        context, "Serves the camera of MODEL-FILE on the D-Bus system bus: its image-control\n"
                 "or video-control service and its optics service, until SIGTERM or SIGINT.\n"
                 "SetProperties and SetDayNightMode change the served values.");
    g_option_context_set_description(
        context,
        "MODEL-FILE is a GLib key file whose values are in GVariant text form:\n"
        "  [Camera]            ImageControl=true VideoControl=false Optics=true\n"
        "  [VideoSource N]     IrCutParamInOpticsd=false, Picture='scene.png' (a PNG shown\n"
        "                      instead of the test scene, relative to the model file),\n"
        "                      the whole dictionaries\n"
        "                      LegacyProperties, LegacyRanges, StreamProperties, StreamRanges\n"
        "                      ({'NAME': <VALUE>, ...}) and single entries Legacy.NAME,\n"
        "                      LegacyRange.NAME, Stream.NAME, StreamRange.NAME, the image\n"
        "                      states' DarkLuma=40 BrightLuma=210 LumaHysteresis=8\n"
        "                      BlurrySharpness=6 SharpnessHysteresis=2 SceneChange=20\n"
        "                      SceneChangeHoldMs=2000\n"
        "  [Optics N]          ControllableDayNight=true DayNightMode='auto'\n"
        "N counts the video sources from 1. A faulty file is refused with its line.\n"
        "Built with video, with --rtsp-port or --snapshot-port it also serves the streamer service\n"
        "org.wsimaging.Streamer1 and each video source's picture, through the imaging\n"
        "settings it holds, with the image states judged from it (ImageState); a line\n"
        "\"ws-imaging-sim: video ...\" names the URLs.\n"
        "Once every name is owned, one line \"ws-imaging-sim: serving ...\" goes to stdout.\n"
        "Exit status: 0 after a signal, 1 on a faulty model or an unusable bus, 2 on a usage error.");
    g_option_context_add_main_entries(context, entries, nullptr);
    GError *error = nullptr;
    // Parsing takes the recognised options out of argv and lowers argc, which the argument count
    // further down relies on. --help prints and exits inside this call.
    const gboolean parsed = g_option_context_parse(context, &argc, &argv, &error);
    g_option_context_free(context);
    if (!parsed) {
        std::fprintf(stderr, "ws-imaging-sim: %s (see --help)\n", error->message);
        g_error_free(error);
        return EXIT_USAGE;
    }
    // Tested before the argument count, so that --version works without a model file.
    if (options.version) {
        std::printf("ws-imaging-sim %s\n", WS_IMAGING_VERSION);
        return EXIT_SUCCESS;
    }
    // What is left is the program's name and one file.
    if (argc != 2) {
        std::fprintf(stderr, "ws-imaging-sim: give one MODEL-FILE (see --help)\n");
        return EXIT_USAGE;
    }
    std::vector<FailScript> scripts;
    // The array is NULL when --fail was not given, else it ends with a NULL entry.
    for (gchar **f = options.fail; f && *f; f++) {
        FailScript script;
        if (!parse_fail(*f, script)) {
            std::fprintf(
                stderr,
                "ws-imaging-sim: --fail takes MEMBER or MEMBER=N with N from 1, MEMBER one "
                "of Get, GetAll, GetRanges, SetProperties, GetDayNightMode, "
                "SetDayNightMode; not \"%s\"\n",
                *f);
            return EXIT_USAGE;
        }
        scripts.push_back(script);
    }

    // NO_PORT passes as "not given" and 0 as "any free port"; -5 and 70000 are refused.
    auto bad_port = [](gint port) { return port != NO_PORT && (port < 0 || port > 65535); };
    if (bad_port(options.rtsp_port) || bad_port(options.snapshot_port) || options.max_clients < 1) {
        std::fprintf(stderr, "ws-imaging-sim: a port is 0 to 65535, --max-clients at least 1\n");
        return EXIT_USAGE;
    }
    // Not given is -1 from here on, as the video server takes it.
    if (options.rtsp_port == NO_PORT)
        options.rtsp_port = -1;
    if (options.snapshot_port == NO_PORT)
        options.snapshot_port = -1;
    // Port 0 was asked for as well, so it counts; only -1 means no server.
    const bool video = options.rtsp_port >= 0 || options.snapshot_port >= 0;

    std::string why;
    std::optional<sim::CameraModel> model = load_model_file(argv[1], why);
    if (!model) {
        std::fprintf(stderr, "ws-imaging-sim: %s\n", why.c_str());
        return EXIT_FAILURE;
    }
    // The model file has no key for this; the ports alone decide it. It has to happen before the
    // names are collected and before the model is moved away.
    if (video)
        model->streamer = true;
    // Taken now because the model is moved into the thread below and must not be read after that.
    const std::string names = served_names(*model);
    const size_t n_sources = model->sources.size();
    // The file has been read in full by here, but no bus has been touched, so --check works on a
    // machine without one.
    if (options.check) {
        std::printf("ws-imaging-sim: %s: %s for %zu video source%s\n", argv[1], names.c_str(),
                    n_sources, n_sources == 1 ? "" : "s");
        return EXIT_SUCCESS;
    }

    const std::string address = options.bus_address ? options.bus_address : default_bus_address();
    Daemon daemon;
    daemon.verbose = options.verbose;
    daemon.loop = g_main_loop_new(nullptr, FALSE);
    // Handled before the names are owned, so that a signal during start-up waits for them.
    guint term = g_unix_signal_add(SIGTERM, on_signal, &daemon);
    guint intr = g_unix_signal_add(SIGINT, on_signal, &daemon);
    try {
        // A constructor that throws leaves daemon.thread empty, so only the signal sources and the
        // loop are left to undo.
        daemon.thread = std::make_unique<sim::SimThread>(std::move(*model), address);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "ws-imaging-sim: cannot serve on %s: %s\n", address.c_str(), e.what());
        g_source_remove(term);
        g_source_remove(intr);
        g_main_loop_unref(daemon.loop);
        return EXIT_FAILURE;
    }
    // Handed over in command-line order; the count of -1 goes through as it is.
    for (const FailScript &script : scripts)
        daemon.thread->sim().fail_next(script.member, script.count);
#ifdef WS_SIM_VIDEO
    if (video) {
        sim::VideoServer::Options vo;
        // By default the video can be reached from this machine only.
        vo.address = options.video_address ? options.video_address : "127.0.0.1";
        vo.rtsp_port = options.rtsp_port;
        vo.snapshot_port = options.snapshot_port;
        vo.max_clients = options.max_clients;
        try {
            daemon.video = std::make_unique<sim::VideoServer>(daemon.thread->sim(), vo);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "ws-imaging-sim: cannot serve video: %s\n", e.what());
            // The video server was never assigned, since its constructor threw; the thread is
            // stopped before the loop goes.
            daemon.thread.reset();
            g_source_remove(term);
            g_source_remove(intr);
            g_main_loop_unref(daemon.loop);
            return EXIT_FAILURE;
        }
        // IPv6 addresses bracketed, as in a URL.
        const std::string host =
            vo.address.find(':') != std::string::npos ? "[" + vo.address + "]" : vo.address;
        std::string urls;
        if (vo.rtsp_port >= 0)
            urls += " rtsp://" + host + ":" + std::to_string(daemon.video->rtsp_port()) +
                    "/videoN";
        if (vo.snapshot_port >= 0)
            urls += " http://" + host + ":" + std::to_string(daemon.video->snapshot_port()) +
                    "/snapshot/videoN.jpg";
        std::printf("ws-imaging-sim: video (%s, N = 1 to %zu):%s\n",
                    daemon.video->encoder().c_str(), n_sources, urls.c_str());
    }
#endif
    // The timer and the signal callbacks all run in this thread's loop, so the fields of Daemon
    // that they share need no lock.
    guint log = options.verbose ? g_timeout_add(LOG_POLL_MS, on_log_poll, &daemon)
                                : g_timeout_add(LOG_TRIM_MS, on_log_trim, &daemon);

    // Printed after the video server is up too, so a script that waits for this line can connect
    // at once.
    std::printf("ws-imaging-sim: serving %s for %zu video source%s on %s\n", names.c_str(),
                n_sources, n_sources == 1 ? "" : "s", address.c_str());
    // A signal that came during start-up is dispatched on the loop's first turn, so its quit is
    // not lost.
    g_main_loop_run(daemon.loop);

    // Prints the calls logged since the last tick. It has to come before the thread is reset,
    // because it reads the log through it.
    if (options.verbose)
        on_log_poll(&daemon);
    // The sources hold a pointer to the local daemon, so they have to go before it does.
    g_source_remove(log);
    g_source_remove(term);
    g_source_remove(intr);
#ifdef WS_SIM_VIDEO
    // Before the thread, whose simulator the server was given.
    daemon.video.reset();
#endif
    daemon.thread.reset();
    g_main_loop_unref(daemon.loop);
    std::printf("ws-imaging-sim: stopped\n");
    return EXIT_SUCCESS;
}

} // namespace

} // namespace ws::simd

// Buffering and locale are set before run() prints anything: setvbuf() has to come before the
// first output on the stream.
int main(int argc, char **argv)
{
    // Line by line, so that a reader of a pipe or a log file sees each line at once.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // The user's character set for the help texts; numbers stay in the C form.
    setlocale(LC_ALL, "");
    // Has to follow the LC_ALL call, which sets this category too. With a decimal comma, a fault
    // about 40.5 in a model would print 40,5.
    setlocale(LC_NUMERIC, "C");
    return ws::simd::run(argc, argv);
}
