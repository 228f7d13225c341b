// SPDX-License-Identifier: LGPL-2.1-or-later
// ws-imaging: answers the Imaging service's requests for a camera the way the web-service daemon does.
#include <gio/gio.h>

#include <algorithm>
#include <cstdarg>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "document.h"
#include "onvif_documents.h"
#include "onvif_records.h"
#include "property_names.h"
#include "ws_imaging.h"
#include "ws_imaging_host.h"

namespace ws::tool {

namespace {

constexpr int EXIT_USAGE = 2;

// Thrown to end a command: the message goes to stderr, the status is the exit status.
struct Failure {
    int status;
    std::string message;
};

[[noreturn]] void fail(std::string message)
{
    throw Failure{EXIT_FAILURE, std::move(message)};
}

// The command being run, for the pointer to its help.
const char *current_command = nullptr;

[[noreturn]] void usage_error(std::string message)
{
    const std::string help = current_command ? std::string("ws-imaging ") + current_command + " --help"
                                             : std::string("ws-imaging --help");
    throw Failure{EXIT_USAGE, std::move(message) + " (see " + help + ")"};
}

std::string quoted(const char *text)
{
    char *escaped = g_strescape(text, nullptr);
    std::string out = std::string("\"") + escaped + "\"";
    g_free(escaped);
    return out;
}

std::string format(const char *fmt, ...) G_GNUC_PRINTF(1, 2);

std::string format(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    char *text = g_strdup_vprintf(fmt, args);
    va_end(args);
    std::string out = text;
    g_free(text);
    return out;
}

// ---- Options -----------------------------------------------------------------

// What every command takes: the stand-ins for the components of the web-service
// daemon that the library calls, and the video source.
struct Options {
    gint video_sources = 2;
    gint multi_view_channels = 0;
    gchar *autofocus = nullptr;
    gchar *source = nullptr;
    gboolean json = FALSE;

    ~Options()
    {
        g_free(autofocus);
        g_free(source);
    }

    const char *token() const { return source ? source : "0"; }
    bool autofocus_on() const { return autofocus && std::strcmp(autofocus, "none") != 0; }
};

constexpr const char *STAND_IN_HELP =
    "The web-service daemon learns some things from its sibling libraries rather than\n"
    "from the camera; the tool stands in for them:\n"
    "  media library: the camera has --video-sources video sources (default 2), tokens\n"
    "    \"0\" to \"N-1\", and --multi-view-channels multi-view channels after them (default 0);\n"
    "  focus library: --autofocus=none (default) reports no automatic focus, so the\n"
    "    answers hold no Focus element; auto or manual report automatic focus that is\n"
    "    currently on or off.\n"
    "\n"
    "The camera is found on the D-Bus system bus ($DBUS_SYSTEM_BUS_ADDRESS when set):\n"
    "the image-control service com.quvo.ImageControl, else the video-control service\n"
    "com.quvo.VideoControl. Exit status: 0 on success, 1 when the camera cannot answer\n"
    "or refuses, 2 on a usage error.";

struct Command {
    const char *name;
    const char *parameters;
    const char *summary;
    const char *description;
    bool takes_source;
    bool takes_json;
    int (*run)(Options &options, int argc, char **argv);
};

// ---- The camera ----------------------------------------------------------------

struct Service {
    const char *busname;
    bool image_control;

    std::string path(int video_source) const
    {
        return image_control ? format("/com/quvo/ImageControl/%d/0", video_source - 1)
                             : format("/com/quvo/VideoControl/%d", video_source);
    }
    const char *properties_interface() const
    {
        return image_control ? "com.quvo.ImageControl.Properties" : "com.quvo.VideoControl.Properties";
    }
};

std::string system_bus_address()
{
    const char *address = g_getenv("DBUS_SYSTEM_BUS_ADDRESS");
    return address ? address : "unix:path=/var/run/dbus/system_bus_socket";
}

// The control service of the camera; the library detects it once per process.
Service find_service()
{
    GError *error = nullptr;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!bus) {
        std::string message = format("cannot connect to the system bus at %s: %s",
                                     system_bus_address().c_str(), error->message);
        g_error_free(error);
        fail(message);
    }
    g_object_unref(bus);
    if (dbus_is_imagecontrol_supported())
        return {"com.quvo.ImageControl", true};
    if (dbus_is_videocontrol_supported())
        return {"com.quvo.VideoControl", false};
    fail(format("no control service on the system bus at %s: neither com.quvo.ImageControl "
                "nor com.quvo.VideoControl is there (is the camera's image-control daemon, or "
                "ws-imaging-sim, running?)",
                system_bus_address().c_str()));
}

// The 1-based video source that @token names, as the daemon checks it.
int video_source_of(const Options &options)
{
    int video_source = 0;
    int multi_view = 0;
    if (ws_imaging_exists_video_source(options.token(), &video_source, &multi_view))
        return video_source;
    if (multi_view)
        fail(format("video source token %s names a multi-view channel, not a video source",
                    quoted(options.token()).c_str()));
    const int n = options.video_sources;
    std::string known = n == 0   ? std::string("the camera has no video sources")
                        : n == 1 ? std::string("the camera's only video source has the token \"0\"")
                                 : format("the camera's %d video sources have the tokens \"0\" to \"%d\"", n, n - 1);
    fail(format("unknown video source token %s: %s (see --video-sources)", quoted(options.token()).c_str(),
                known.c_str()));
}

// One request's SOAP context and property snapshot, released together.
class Request {
public:
    explicit Request(int video_source) : s_(soap_ctx_new())
    {
        props_.s = s_;
        props_.video_source = video_source;
    }
    ~Request()
    {
        if (!released_)
            ws_imaging_free_properties(&props_);
        soap_ctx_free(s_);
    }
    Request(const Request &) = delete;
    Request &operator=(const Request &) = delete;

    TimgProps *props() { return &props_; }

    // A write releases the snapshot together with its save set.
    void release_with(TimgSaveSet *set)
    {
        ws_imaging_save_properties_free(set, &props_);
        released_ = true;
    }

private:
    struct soap *s_;
    TimgProps props_ = {};
    bool released_ = false;
};

void fetch(Request &request, const Service &service, bool ranges)
{
    TimgProps *props = request.props();
    if (ranges ? ws_imaging_get_ranges(props) : ws_imaging_get_properties(props))
        return;
    fail(format("could not read the %s of video source %d from %s at %s", ranges ? "ranges" : "properties",
                props->video_source, service.busname, service.path(props->video_source).c_str()));
}

void print_document(const Node &response, bool json, const std::vector<std::string> &notes)
{
    std::vector<std::string> told;
    for (const std::string &note : notes) {
        if (std::find(told.begin(), told.end(), note) != told.end())
            continue;
        told.push_back(note);
        std::fprintf(stderr, "ws-imaging: note: %s\n", note.c_str());
    }
    std::string text = json ? to_json(response) : to_xml(response);
    std::fputs(text.c_str(), stdout);
}

// ---- Commands ----------------------------------------------------------------

int run_settings(Options &options, int argc, char **)
{
    if (argc > 1)
        usage_error("settings takes no arguments");
    int video_source = video_source_of(options);
    Service service = find_service();
    Request request(video_source);
    fetch(request, service, false);
    // The daemon hands in a zero-filled record; the library only ever sets members.
    ImagingSettings20 settings = {};
    ws_imaging_get_settings(request.props(), &settings);
    std::vector<std::string> notes;
    print_document(imaging_settings_response(settings, notes), options.json, notes);
    return EXIT_SUCCESS;
}

int run_options(Options &options, int argc, char **)
{
    if (argc > 1)
        usage_error("options takes no arguments");
    int video_source = video_source_of(options);
    Service service = find_service();
    Request request(video_source);
    fetch(request, service, true);
    std::vector<std::string> notes;
    print_document(imaging_options_response(request.props(), options.autofocus_on(), notes), options.json,
                   notes);
    return EXIT_SUCCESS;
}

struct Staged {
    const PropertyName *row;
    const char *dbus_name;
    int kind;
    GVariant *value;
};

std::string valid_names(TimgProps *props)
{
    size_t n = 0;
    const PropertyName *rows = property_names(&n);
    std::string out;
    for (size_t i = 0; i < n; i++) {
        if (!ws_imaging_get_property_name(props, rows[i].id))
            continue;
        out += out.empty() ? "" : ", ";
        out += rows[i].name;
    }
    return out;
}

void print_batch(const char *where, const std::vector<const Staged *> &entries)
{
    std::printf("sent to %s:\n", where);
    if (entries.empty())
        std::printf("  nothing (the batch held only the day/night mode)\n");
    for (const Staged *e : entries) {
        char *text = g_variant_print(e->value, FALSE);
        std::printf("  %s = %s\n", e->dbus_name, text);
        g_free(text);
    }
}

int run_set(Options &options, int argc, char **argv)
{
    if (argc < 2)
        usage_error("set needs at least one NAME=VALUE");
    std::vector<std::pair<std::string, const char *>> pairs;
    for (int i = 1; i < argc; i++) {
        const char *eq = std::strchr(argv[i], '=');
        if (!eq || eq == argv[i])
            usage_error(format("%s is not NAME=VALUE", quoted(argv[i]).c_str()));
        pairs.emplace_back(std::string(argv[i], static_cast<size_t>(eq - argv[i])), eq + 1);
    }

    int video_source = video_source_of(options);
    Service service = find_service();
    Request request(video_source);
    TimgProps *props = request.props();
    quvo_onvif_get_map(&props->timg_mapping);
    if (!props->timg_mapping)
        fail("the camera's control service left the bus");

    std::vector<Staged> staged;
    struct Unref {
        std::vector<Staged> &list;
        ~Unref()
        {
            for (Staged &s : list)
                g_variant_unref(s.value);
        }
    } unref{staged};
    for (const auto &[name, text] : pairs) {
        const PropertyName *row = find_property(name);
        if (!row)
            fail(format("unknown property name %s; the names of this camera's properties are: %s",
                        quoted(name.c_str()).c_str(), valid_names(props).c_str()));
        const char *dbus_name = ws_imaging_get_property_name(props, row->id);
        if (!dbus_name)
            fail(format("%s is not a property of %s; the names of this camera's properties are: %s", row->name,
                        service.busname, valid_names(props).c_str()));
        std::string why;
        GVariant *value = parse_value(*row, text, &why);
        if (!value)
            fail(format("%s: %s is %s", row->name, quoted(text).c_str(), why.c_str()));
        auto *entry = static_cast<const TimgMappingEntry *>(
            g_hash_table_lookup(props->timg_mapping, GUINT_TO_POINTER(static_cast<guint>(row->id))));
        staged.push_back({row, dbus_name, entry ? entry->kind : TIMG_KIND_LEGACY, g_variant_ref_sink(value)});
    }

    TimgSaveSet set = {};
    for (const Staged &s : staged) {
        if (!ws_imaging_save_properties_add(&set, s.row->id, s.value)) {
            request.release_with(&set);
            fail(format("could not stage %s", s.row->name));
        }
    }
    // Asked before the commit, which asks the same question to divert the day/night mode.
    const bool daynight_in_optics = daynight_in_opticsd(video_source - 1);
    const gboolean committed = ws_imaging_save_properties(&set, video_source);
    request.release_with(&set);

    std::vector<const Staged *> optics, legacy, stream;
    for (const Staged &s : staged) {
        if (s.kind == TIMG_KIND_STREAM)
            stream.push_back(&s);
        else if (daynight_in_optics && std::strcmp(s.dbus_name, "DayNightEnabled") == 0)
            optics.push_back(&s);
        else
            legacy.push_back(&s);
    }
    const std::string path = service.path(video_source);
    const std::string optics_where =
        format("com.quvo.Optics2 at /com/quvo/Optics%d (com.quvo.DayNight1.SetDayNightMode)", video_source - 1);
    auto control_where = [&](const char *interface) {
        return format("%s at %s (%s.SetProperties, %s)", service.busname, path.c_str(),
                      service.properties_interface(), interface);
    };

    // The optics service does not report whether it took the mode; say so when the
    // word is none of its own.
    for (const Staged *s : optics) {
        const char *mode = g_variant_get_string(s->value, nullptr);
        if (std::strcmp(mode, "off") != 0 && std::strcmp(mode, "on") != 0 && std::strcmp(mode, "auto") != 0)
            std::fprintf(stderr,
                         "ws-imaging: note: the optics service takes the day/night modes off, on and auto, "
                         "and does not say whether it took %s\n",
                         quoted(mode).c_str());
    }

    if (!committed) {
        std::string message =
            format("the camera refused the new settings: %s did not accept SetProperties at %s", service.busname,
                   path.c_str());
        if (!optics.empty())
            message += "; the day/night mode had already gone to com.quvo.Optics2, which does not report failure";
        fail(message);
    }
    if (!optics.empty())
        print_batch(optics_where.c_str(), optics);
    if (!legacy.empty() || !optics.empty())
        print_batch(control_where("com.quvo.Configuration.Legacy").c_str(), legacy);
    if (!stream.empty())
        print_batch(control_where("com.quvo.ImageControlStream").c_str(), stream);
    return EXIT_SUCCESS;
}

int run_probe(Options &options, int argc, char **)
{
    if (argc > 1)
        usage_error("probe takes no arguments");
    Service service = find_service();
    std::printf("control service: %s\n", service.busname);
    std::printf("image stabilization: %s\n",
                ws_imaging_image_stabilization_supported() ? "supported" : "not supported");
    std::printf("image presets: %s\n", ws_imaging_image_presets_supported() ? "supported" : "not supported");
    std::string sources, channels;
    const int total = options.video_sources + options.multi_view_channels;
    for (int i = 0; i < total; i++) {
        const std::string token = std::to_string(i);
        int video_source = 0;
        int multi_view = 0;
        if (ws_imaging_exists_video_source(token.c_str(), &video_source, &multi_view))
            sources += (sources.empty() ? "" : " ") + token;
        else if (multi_view)
            channels += (channels.empty() ? "" : " ") + token;
    }
    std::printf("video source tokens: %s\n", sources.empty() ? "none" : sources.c_str());
    std::printf("multi-view channel tokens: %s\n", channels.empty() ? "none" : channels.c_str());
    if (service.image_control) {
        for (int i = 1; i <= options.video_sources; i++)
            std::printf("day/night of video source token \"%d\": %s\n", i - 1,
                        daynight_in_opticsd(i - 1) ? "optics service" : "control service");
    }
    return EXIT_SUCCESS;
}

void dump_dictionary(const char *title, GVariant *dict)
{
    if (!dict)
        return;
    std::printf("%s:\n", title);
    GVariantIter iter;
    g_variant_iter_init(&iter, dict);
    const gchar *key = nullptr;
    GVariant *value = nullptr;
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
        char *text = g_variant_print(value, TRUE);
        std::printf("  %s -> %s\n", key, text);
        g_free(text);
        g_variant_unref(value);
    }
}

int run_dump(Options &options, int argc, char **)
{
    if (argc > 1)
        usage_error("dump takes no arguments");
    int video_source = video_source_of(options);
    Service service = find_service();
    Request request(video_source);
    fetch(request, service, true);
    TimgProps *props = request.props();
    std::printf("# video source %d (token %s) of %s at %s\n", video_source, quoted(options.token()).c_str(),
                service.busname, service.path(video_source).c_str());
    dump_dictionary("properties (com.quvo.Configuration.Legacy)", props->legacy_props);
    dump_dictionary("properties (com.quvo.ImageControlStream)", props->stream_props);
    dump_dictionary("ranges (com.quvo.Configuration.Legacy)", props->legacy_ranges);
    dump_dictionary("ranges (com.quvo.ImageControlStream)", props->stream_ranges);
    return EXIT_SUCCESS;
}

const Command commands[] = {
    {"settings", "", "Prints the GetImagingSettings answer of a video source as ONVIF XML.",
     "The answer is a timg:GetImagingSettingsResponse holding timg:ImagingSettings\n"
     "(tt:ImagingSettings20), read from the camera's control service as the daemon reads it:\n"
     "token check, property fetch, settings record.",
     true, true, run_settings},
    {"options", "", "Prints the GetOptions answer of a video source as ONVIF XML.",
     "The answer is a timg:GetOptionsResponse holding timg:ImagingOptions (tt:ImagingOptions20),\n"
     "built with the library's option builders from the ranges that the control service\n"
     "reports: float ranges for the numbers, lists of modes for the rest. A setting that\n"
     "accepts no mode the ONVIF schema knows is left out.",
     true, true, run_options},
    {"set", "NAME=VALUE...", "Stages new values, commits them once and says what was sent where.",
     "NAME is the ONVIF setting, in any letter case, dashes and underscores optional:\n"
     "brightness, color-saturation, contrast, exposure-mode, exposure-priority,\n"
     "min-exposure-time, max-exposure-time, min-gain, max-gain, exposure-time,\n"
     "manual-shutter-control, ir-cut-filter, sharpness, white-balance-mode,\n"
     "wide-dynamic-range, image-stabilization, image-stabilization-level, defogging,\n"
     "defogging-level, tone-compensation, local-contrast-on, exposure-window,\n"
     "exposure-window-left, -right, -top, -bottom, exposure-window-type, scene-profile,\n"
     "noise-reduction, noise-reduction-level. Which of them a camera has depends on its\n"
     "control service.\n"
     "VALUE is in the control service's own vocabulary: a 32-bit integer for the numbers\n"
     "(levels, times, gains, edges), a word for the modes, sent as a string unchanged\n"
     "(for example exposure-mode=hold, ir-cut-filter=auto, wide-dynamic-range=on).\n"
     "Example: ws-imaging set brightness=60 ir-cut-filter=auto exposure-mode=hold",
     true, false, run_set},
    {"probe", "", "Prints the camera's capabilities: stabilization, presets, video source tokens.",
     "Image stabilization and image presets are asked of the control service; the tokens\n"
     "are checked against the media library's counts.",
     false, false, run_probe},
    {"dump", "", "Prints the property and range dictionaries of a video source.",
     "Every entry of the snapshot that the library fetched, with its value in GVariant\n"
     "text form: the property dictionaries first, then the range dictionaries.",
     true, false, run_dump},
};

const Command *find_command(const char *name)
{
    for (const Command &c : commands) {
        if (std::strcmp(c.name, name) == 0)
            return &c;
    }
    return nullptr;
}

void print_usage(FILE *to)
{
    std::fprintf(to, "Usage: ws-imaging COMMAND [OPTION...]\n\n"
                     "Answers the ONVIF Imaging service's requests for a camera the way the\n"
                     "web-service daemon does.\n\nCommands:\n");
    for (const Command &c : commands)
        std::fprintf(to, "  %-9s %s\n", c.name, c.summary);
    std::fprintf(to, "\nws-imaging COMMAND --help describes a command and its options.\n\n%s\n", STAND_IN_HELP);
}

void check_options(const Options &options)
{
    if (options.video_sources < 0)
        usage_error("--video-sources must not be negative");
    if (options.multi_view_channels < 0)
        usage_error("--multi-view-channels must not be negative");
    if (options.autofocus && std::strcmp(options.autofocus, "none") != 0 &&
        std::strcmp(options.autofocus, "auto") != 0 && std::strcmp(options.autofocus, "manual") != 0)
        usage_error(format("--autofocus takes none, auto or manual, not %s", quoted(options.autofocus).c_str()));
}

void apply_stand_ins(const Options &options)
{
    host_media_set_counts(options.video_sources, options.multi_view_channels);
    if (!options.autofocus_on())
        host_focus_set(0, 0, 0, 0);
    else
        host_focus_set(1, 0, 1, std::strcmp(options.autofocus, "auto") == 0 ? 1 : 0);
}

int run(int argc, char **argv)
{
    if (argc < 2)
        usage_error("no command given");
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "help") == 0) {
        if (argc > 2 && std::strcmp(argv[1], "help") == 0) {
            if (!find_command(argv[2]))
                usage_error(format("unknown command %s", quoted(argv[2]).c_str()));
            char help[] = "--help";
            char *help_argv[] = {argv[0], argv[2], help, nullptr};
            return run(3, help_argv);
        }
        print_usage(stdout);
        return EXIT_SUCCESS;
    }
    const Command *command = find_command(argv[1]);
    if (!command)
        usage_error(format("unknown command %s", quoted(argv[1]).c_str()));
    current_command = command->name;

    Options options;
    std::vector<GOptionEntry> entries;
    if (command->takes_source)
        entries.push_back({"source", 's', 0, G_OPTION_ARG_STRING, &options.source,
                           "The video source's token (default \"0\")", "TOKEN"});
    if (command->takes_json)
        entries.push_back({"json", 'j', 0, G_OPTION_ARG_NONE, &options.json,
                           "Print the same content as JSON instead of XML", nullptr});
    entries.push_back({"video-sources", 0, 0, G_OPTION_ARG_INT, &options.video_sources,
                       "Video sources the media library reports (default 2)", "N"});
    entries.push_back({"multi-view-channels", 0, 0, G_OPTION_ARG_INT, &options.multi_view_channels,
                       "Multi-view channels the media library reports (default 0)", "N"});
    entries.push_back({"autofocus", 0, 0, G_OPTION_ARG_STRING, &options.autofocus,
                       "What the focus library reports: none, auto or manual (default none)", "MODE"});
    entries.push_back({nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr});

    GOptionContext *context = g_option_context_new(command->parameters);
    g_option_context_set_summary(context, command->summary);
    std::string description = std::string(command->description) + "\n\n" + STAND_IN_HELP;
    g_option_context_set_description(context, description.c_str());
    g_option_context_add_main_entries(context, entries.data(), nullptr);

    // The parse sees the command as its program, so that help reads "ws-imaging settings".
    std::vector<char *> args(argv + 1, argv + argc);
    int n_args = static_cast<int>(args.size());
    char **args_data = args.data();
    const std::string prgname = std::string("ws-imaging ") + command->name;
    g_set_prgname(prgname.c_str());
    GError *error = nullptr;
    const gboolean parsed = g_option_context_parse(context, &n_args, &args_data, &error);
    g_option_context_free(context);
    g_set_prgname("ws-imaging");
    if (!parsed) {
        std::string message = format("%s: %s", command->name, error->message);
        g_error_free(error);
        usage_error(message);
    }
    check_options(options);
    apply_stand_ins(options);
    return command->run(options, n_args, args_data);
}

} // namespace

} // namespace ws::tool

int main(int argc, char **argv)
{
    // The user's character set for the help texts; numbers stay in the C form.
    setlocale(LC_ALL, "");
    setlocale(LC_NUMERIC, "C");
    try {
        return ws::tool::run(argc, argv);
    } catch (const ws::tool::Failure &f) {
        std::fprintf(stderr, "ws-imaging: %s\n", f.message.c_str());
        return f.status;
    }
}
