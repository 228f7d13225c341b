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
#include "json.h"
#include "onvif_documents.h"
#include "onvif_records.h"
#include "property_names.h"
#include "tool_platform.h"
#include "ws_imaging.h"

#ifndef WS_IMAGING_VERSION
#error "the build passes the project version as WS_IMAGING_VERSION"
#endif

namespace ws::tool {

namespace {

constexpr int EXIT_USAGE = 2;
// The most video sources or multi-view channels the options take.
constexpr int MAX_COUNT = 4096;

// Thrown to end a command: the message goes to stderr, the status is the exit status.
struct Failure {
    int status;
    std::string message;
};

// Throws instead of calling exit(), so that the destructors of Request, Variant and Options run
// before main() prints the message.
[[noreturn]] void fail(std::string message)
{
    throw Failure{EXIT_FAILURE, std::move(message)};
}

// The command being run, for the pointer to its help.
const char *current_command = nullptr;

// Before run() has recognised a command the hint names the general help; afterwards it names that
// command's help, such as "ws-imaging set --help".
[[noreturn]] void usage_error(std::string message)
{
    const std::string help = current_command ? std::string("ws-imaging ") + current_command + " --help"
                                             : std::string("ws-imaging --help");
    throw Failure{EXIT_USAGE, std::move(message) + " (see " + help + ")"};
}

// Escapes quotes, backslashes, control characters and bytes outside ASCII, so that user input
// cannot break a message into several lines. A UTF-8 "é" comes out as \303\251.
std::string quoted(const char *text)
{
    char *escaped = g_strescape(text, nullptr);
    std::string out = std::string("\"") + escaped + "\"";
    g_free(escaped);
    return out;
}

std::string quoted(const std::string &text)
{
    return quoted(text.c_str());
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

// Notes go to stderr, which leaves stdout to the answer alone for a program that parses it.
void note(const std::string &text)
{
    std::fprintf(stderr, "ws-imaging: note: %s\n", text.c_str());
}

struct VariantUnref {
    void operator()(GVariant *v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// ---- Options -----------------------------------------------------------------

struct Options {
    // The counts arrive as text so that parse_count() can apply its own check and wording. GOption
    // writes through the addresses of these fields, so the object must stay in place while the
    // options are parsed.
    gchar *video_sources = nullptr;
    gchar *multi_view_channels = nullptr;
    gchar *source = nullptr;
    gchar *address = nullptr;
    gboolean json = FALSE;
    gboolean verbose = FALSE;
    gboolean force = FALSE;

    // Parsed from the texts above; -1 video sources: ask the camera.
    int n_video_sources = -1;
    int n_multi_view_channels = 0;

    // Frees the strings that GOption allocated. A copy of this object would free them a second
    // time, which is why it is passed by reference.
    ~Options()
    {
        g_free(video_sources);
        g_free(multi_view_channels);
        g_free(source);
        g_free(address);
    }

    const char *token() const { return source ? source : "0"; }
};

constexpr const char *COMMON_HELP =
    "The camera is found on the D-Bus system bus (--address, else $DBUS_SYSTEM_BUS_ADDRESS,\n"
    "else the system bus socket): the image-control service com.quvo.ImageControl, else\n"
    "the video-control service com.quvo.VideoControl.\n"
    "\n"
    "Video sources are named by their ONVIF token, \"0\" for the first. The tool counts\n"
    "them by asking the control service for each source's object in turn (at most 64);\n"
    "--video-sources gives their number instead, and --multi-view-channels the multi-view\n"
    "channels numbered after them (default 0), as the daemon's media library reports them.\n"
    "The tool has no focus library: its answers report no automatic focus.\n"
    "\n"
    "Exit status: 0 on success, 1 when the camera cannot answer or a value is refused,\n"
    "2 on a usage error.";

enum CommandFlags : unsigned {
    // run() offers --source or --force only to commands that carry the matching flag; elsewhere
    // GOption rejects the switch as unknown.
    TAKES_SOURCE = 1u << 0,
    TAKES_FORCE = 1u << 1,
};

struct Command {
    const char *name;
    const char *parameters;
    const char *summary;
    const char *description;
    unsigned flags;
    // argv[0] is the command's own name, so a command without arguments sees argc 1 and "get NAME"
    // sees 2.
    int (*run)(Options &options, int argc, char **argv);
};

// ---- The camera ----------------------------------------------------------------

std::string system_bus_address()
{
    const char *address = g_getenv("DBUS_SYSTEM_BUS_ADDRESS");
    return address && *address ? address : "unix:path=/var/run/dbus/system_bus_socket";
}

struct Service {
    const char *busname;
    bool image_control;

    const char *properties_interface() const
    {
        return image_control ? "com.quvo.ImageControl.Properties" : "com.quvo.VideoControl.Properties";
    }
};

// The control service, the counts, and the video source a command is about.
struct Camera {
    Service service = {};
    // Borrowed: the Options object lives in run() and outlasts the command.
    const Options *options = nullptr;
    int video_sources = 0;
    int multi_view_channels = 0;
    // The chosen source: its token as given and the library's 1-based number.
    std::string token;
    // Stays 0 until open_source() has accepted a token. path() subtracts one from it, so a camera
    // that comes straight from open_camera(), as in run_probe(), has to use path_of() with an
    // index.
    int video_source = 0;

    // Takes an index counted from 0, whereas video_source counts from 1: video source 1 has the
    // path of index 0. The helper's string is copied and then freed here.
    std::string path_of(int index) const
    {
        gchar *path = ws_tool_source_path(service.image_control, index);
        std::string out = path;
        g_free(path);
        return out;
    }
    std::string path() const { return path_of(video_source - 1); }

    // "video source "0"", with its object path under --verbose.
    std::string source_words() const
    {
        std::string out = "video source " + quoted(token);
        if (options->verbose)
            out += " (" + path() + ")";
        return out;
    }
};

// The control service of the camera; the library detects it once per process.
Service find_service()
{
    GError *error = nullptr;
    // Connecting here first yields GLib's reason when the bus cannot be reached; the two library
    // checks below only answer yes or no.
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!bus) {
        std::string message = format("cannot connect to the system bus at %s: %s",
                                     system_bus_address().c_str(), error->message);
        g_error_free(error);
        fail(message);
    }
    g_object_unref(bus);
    // Image control is asked first, so it wins on a camera where both services answer.
    if (dbus_is_imagecontrol_supported())
        return {"com.quvo.ImageControl", true};
    if (dbus_is_videocontrol_supported())
        return {"com.quvo.VideoControl", false};
    fail(format("no control service on the system bus at %s: neither com.quvo.ImageControl "
                "nor com.quvo.VideoControl is there (is the camera's image-control daemon, or "
                "ws-imaging-sim, running?)",
                system_bus_address().c_str()));
}

// Tokens count from 0, so a camera with 4 video sources is described as having "0" to "3".
std::string tokens_words(int n)
{
    return n == 0   ? std::string("the camera has no video sources")
           : n == 1 ? std::string("the camera's only video source has the token \"0\"")
                    : format("the camera's %d video sources have the tokens \"0\" to \"%d\"", n, n - 1);
}

// Finds the service and the media counts, and hands the counts to the library.
Camera open_camera(const Options &options)
{
    Camera camera;
    camera.service = find_service();
    camera.options = &options;
    camera.multi_view_channels = options.n_multi_view_channels;
    // Zero is a valid count given by the user; only the initial -1 leads to asking the camera.
    if (options.n_video_sources >= 0) {
        camera.video_sources = options.n_video_sources;
    } else {
        GError *error = nullptr;
        if (!ws_tool_count_video_sources(camera.service.image_control, &camera.video_sources, &error)) {
            std::string message = format("could not count the video sources of %s: %s (--video-sources "
                                         "gives their number)",
                                         camera.service.busname, error->message);
            g_error_free(error);
            fail(message);
        }
        // Reaching the limit does not show whether there are more sources, so the note also
        // appears for a camera that has exactly that many.
        if (camera.video_sources == WS_TOOL_MAX_WALK)
            note(format("stopped counting video sources at %d (--video-sources gives more)", WS_TOOL_MAX_WALK));
        if (options.verbose && camera.video_sources > 0)
            note(format("%s answers for %d video sources, %s to %s", camera.service.busname,
                        camera.video_sources, camera.path_of(0).c_str(),
                        camera.path_of(camera.video_sources - 1).c_str()));
    }
    // Has to come before ws_imaging_exists_video_source(), which open_source() and run_probe()
    // call next to check tokens against these counts.
    ws_tool_media_set_counts(camera.video_sources, camera.multi_view_channels);
    return camera;
}

// open_camera() and the check of the token, as the daemon checks it.
Camera open_source(const Options &options)
{
    Camera camera = open_camera(options);
    camera.token = options.token();
    int video_source = 0;
    int multi_view = 0;
    if (ws_imaging_exists_video_source(options.token(), &video_source, &multi_view)) {
        camera.video_source = video_source;
        return camera;
    }
    if (multi_view)
        fail(format("video source token %s names a multi-view channel, not a video source",
                    quoted(options.token()).c_str()));
    fail(format("unknown video source token %s: %s", quoted(options.token()).c_str(),
                tokens_words(camera.video_sources).c_str()));
}

// One request's SOAP context and property snapshot, released together.
class Request {
public:
    // The snapshot starts zero-filled apart from the context and the video source number; fetch()
    // or run_set() has the library fill in the rest.
    explicit Request(int video_source) : s_(ws_tool_soap_new())
    {
        props_.s = s_;
        props_.video_source = video_source;
    }
    // The snapshot goes before the SOAP context because it holds a pointer to that context. After
    // release_with() only the context is left to free.
    ~Request()
    {
        if (!released_)
            ws_imaging_free_properties(&props_);
        ws_tool_soap_free(s_);
    }
    // A copy would release the same snapshot and context twice.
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

std::string fetch_failure(const Camera &camera, bool ranges)
{
    return format("could not read the %s of %s from %s", ranges ? "ranges" : "properties",
                  camera.source_words().c_str(), camera.service.busname);
}

// Turns the library's plain yes or no into a Failure, so the callers can go on without a check of
// their own.
void fetch(Request &request, const Camera &camera, bool ranges)
{
    TimgProps *props = request.props();
    if (!(ranges ? ws_imaging_get_ranges(props) : ws_imaging_get_properties(props)))
        fail(fetch_failure(camera, ranges));
}

// Prints each distinct note once, in the order of first appearance. The linear search is enough
// for the short lists that an answer produces.
void print_notes(const std::vector<std::string> &notes)
{
    std::vector<std::string> told;
    for (const std::string &n : notes) {
        if (std::find(told.begin(), told.end(), n) != told.end())
            continue;
        told.push_back(n);
        note(n);
    }
}

void print_document(const Node &response, bool json, const std::vector<std::string> &notes)
{
    print_notes(notes);
    std::string text = json ? to_json(response) : to_xml(response);
    std::fputs(text.c_str(), stdout);
}

void print_json(const Json &value)
{
    std::fputs(value.dump().c_str(), stdout);
}

// The text of a word-like value: a string, or a byte string without its NUL.
bool variant_word(GVariant *value, std::string *out)
{
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
        *out = g_variant_get_string(value, nullptr);
        return true;
    }
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BYTESTRING)) {
        // A byte string that is not NUL-terminated reads as "" from GLib; read its bytes.
        gsize n = 0;
        // An empty array may come back as a null pointer, hence the "" with length 0.
        const auto *bytes = static_cast<const char *>(g_variant_get_fixed_array(value, &n, 1));
        *out = std::string(bytes ? bytes : "", n);
        // Cuts at the first NUL, not just at a final one: the bytes 'o', 'n', 0 become "on", and
        // whatever follows a NUL is dropped with it.
        out->erase(std::find(out->begin(), out->end(), '\0'), out->end());
        return true;
    }
    return false;
}

// A property value as the user reads it: words and numbers bare, anything else as GVariant text.
std::string value_text(GVariant *value)
{
    std::string word;
    if (variant_word(value, &word))
        return word;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
        return g_variant_get_boolean(value) ? "true" : "false";
    // Printed without type annotations: an unsigned 5 reads "5", not "uint32 5".
    char *text = g_variant_print(value, FALSE);
    std::string out = text;
    g_free(text);
    return out;
}

// Words become JSON strings, and booleans and integers of up to 32 bits become bare values. Other
// types, such as doubles, 64-bit integers and containers, go out as a string holding their
// GVariant text.
Json value_json(GVariant *value)
{
    std::string word;
    if (variant_word(value, &word))
        return Json::text(word);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
        return Json::boolean(g_variant_get_boolean(value));
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32))
        return Json::integer(g_variant_get_int32(value));
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32))
        return Json::integer(g_variant_get_uint32(value));
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT16))
        return Json::integer(g_variant_get_int16(value));
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT16))
        return Json::integer(g_variant_get_uint16(value));
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BYTE))
        return Json::integer(g_variant_get_byte(value));
    return Json::text(value_text(value));
}

// Lists only the settings that have a D-Bus name on this camera, since the table also holds names
// that belong to the other control service.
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

// The row for @name and its D-Bus name on this camera; fails for a name it lacks.
const PropertyName &camera_property(const Camera &camera, TimgProps *props, const std::string &name,
                                    const char **dbus_name)
{
    // Two different failures follow: a name that the table does not know at all, and a known
    // setting that this camera's service does not have. Both messages list the names that would
    // work.
    const PropertyName *row = find_property(name);
    if (!row)
        fail(format("unknown property name %s; the names of this camera's properties are: %s",
                    quoted(name).c_str(), valid_names(props).c_str()));
    *dbus_name = ws_imaging_get_property_name(props, row->id);
    if (!*dbus_name)
        fail(format("%s is not a property of %s; the names of this camera's properties are: %s", row->name,
                    camera.service.busname, valid_names(props).c_str()));
    return *row;
}

// ---- Commands ----------------------------------------------------------------

int run_settings(Options &options, int argc, char **)
{
    if (argc > 1)
        usage_error("settings takes no arguments");
    Camera camera = open_source(options);
    Request request(camera.video_source);
    fetch(request, camera, false);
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
    Camera camera = open_source(options);
    Request request(camera.video_source);
    fetch(request, camera, true);
    std::vector<std::string> notes;
    print_document(imaging_options_response(request.props(), false, notes), options.json, notes);
    return EXIT_SUCCESS;
}

int run_get(Options &options, int argc, char **argv)
{
    if (argc != 2)
        usage_error(argc < 2 ? "get needs a NAME" : "get takes one NAME");
    Camera camera = open_source(options);
    Request request(camera.video_source);
    fetch(request, camera, false);
    TimgProps *props = request.props();
    const char *dbus_name = nullptr;
    const PropertyName &row = camera_property(camera, props, argv[1], &dbus_name);
    GVariant *found = nullptr;
    if (!ws_imaging_lookup_value(props, row.id, &found))
        fail(format("%s reports no %s (%s)", camera.source_words().c_str(), row.name, dbus_name));
    // The lookup hands over a reference, which is released when the command returns or throws.
    Variant value(found);
    if (options.verbose)
        note(format("%s of %s is %s of %s", row.name, camera.source_words().c_str(), dbus_name,
                    camera.service.busname));
    if (options.json) {
        Json out = Json::object();
        out.set("source", Json::text(camera.token));
        out.set("name", Json::text(row.name));
        out.set("property", Json::text(dbus_name));
        out.set("value", value_json(value.get()));
        print_json(out);
    } else {
        std::printf("%s\n", value_text(value.get()).c_str());
    }
    return EXIT_SUCCESS;
}

// ---- set: checks against the camera's ranges ----

struct Staged {
    // Row and text are borrowed, the text from the command line. They have to last until the
    // batches are printed, after the commit.
    const PropertyName *row;
    const char *text;
    const char *dbus_name;
    // Tells the stream interface from the legacy one when run_set() sorts the values into batches.
    int kind;
    // Nothing in this struct releases it, so entries can be moved within a vector freely;
    // run_set() unrefs the values at its end. check_value() may swap in another value, and must
    // then drop the old reference.
    GVariant *value; // sunk: the tool's own reference
};

// The words of a "valid_values" list, whether strings, byte strings or variants of them.
std::vector<std::string> valid_words(GVariant *list)
{
    std::vector<std::string> words;
    // A GVariant iterator may only be set up on a container, so a list of an unexpected type
    // counts as having no words.
    if (!g_variant_is_container(list))
        return words;
    GVariantIter iter;
    g_variant_iter_init(&iter, list);
    while (GVariant *child = g_variant_iter_next_value(&iter)) {
        Variant held(child);
        // The inner value is fetched before reset() lets go of the child, so the child is still
        // alive when it is read. Afterwards only held may be used.
        if (g_variant_is_of_type(child, G_VARIANT_TYPE_VARIANT))
            held.reset(g_variant_get_variant(child));
        std::string word;
        if (variant_word(held.get(), &word))
            words.push_back(word);
    }
    return words;
}

std::string joined(const std::vector<std::string> &words)
{
    std::string out;
    for (const std::string &w : words)
        out += (out.empty() ? "" : ", ") + w;
    return out;
}

// Why the camera would not take @s, or "" when it would; a word in another letter case
// is replaced by the camera's spelling. *unchecked says when there was nothing to check with.
std::string check_value(TimgProps *props, Staged &s, bool *unchecked)
{
    *unchecked = false;
    // Without a range there is no ground for a refusal: the function returns "" and sets
    // *unchecked, and run_set() tells the user that the value goes out unchecked.
    GVariant *found = nullptr;
    if (!ws_imaging_get_range(props, s.row->id, &found)) {
        *unchecked = true;
        return "";
    }
    Variant range(found);
    if (!g_variant_is_of_type(range.get(), G_VARIANT_TYPE_VARDICT)) {
        *unchecked = true;
        return "";
    }
    gint32 min = 0;
    gint32 max = 0;
    // The "i" format matches signed 32-bit integers only. A range that lacks min or max, or holds
    // them in another type, is not treated as a span.
    const bool span = g_variant_lookup(range.get(), "min", "i", &min) && g_variant_lookup(range.get(), "max", "i", &max);
    Variant list(g_variant_lookup_value(range.get(), "valid_values", nullptr));

    // For a number with a span, min and max alone decide, both ends included, and a valid_values
    // list is not looked at. With a range of 0 to 100, 100 passes and 101 is refused. The value
    // must be an int32 here, which is what g_variant_get_int32() requires.
    if (s.row->kind == ValueKind::Number && span) {
        const gint32 v = g_variant_get_int32(s.value);
        if (v >= min && v <= max)
            return "";
        return format("%s is outside the camera's range, %d to %d", s.text, min, max);
    }
    if (!list) {
        *unchecked = true;
        return "";
    }
    const std::vector<std::string> words = valid_words(list.get());
    const std::string given = value_text(s.value);
    // The exact match comes first, so a word that the camera lists as typed keeps its spelling
    // even if the list also has it in another letter case.
    if (std::find(words.begin(), words.end(), given) != words.end())
        return "";
    if (s.row->kind == ValueKind::Word) {
        for (const std::string &w : words) {
            if (g_ascii_strcasecmp(w.c_str(), given.c_str()) == 0) {
                // The entry owns one reference, so the old value is dropped before the new one is
                // sunk. If the camera lists "auto" and the user typed "AUTO", "auto" replaces it
                // in the staged entry, and both the commit and the printed batch use that
                // spelling.
                g_variant_unref(s.value);
                s.value = g_variant_ref_sink(g_variant_new_string(w.c_str()));
                return "";
            }
        }
    }
    return format("%s is not one of the camera's %s: %s", quoted(s.text).c_str(),
                  s.row->kind == ValueKind::Word ? "words" : "values", joined(words).c_str());
}

// One call as it is reported to the user. The batches are put together after the commit from the
// staged values and are not themselves sent.
struct Batch {
    std::string service;
    std::string path;
    std::string method;
    const char *interface; // the property interface, or null for the optics call
    // Points into run_set()'s staged vector, which must not grow or go away while batches exist.
    std::vector<const Staged *> entries;
};

void print_batches(const Camera &camera, const std::vector<Batch> &batches, bool json)
{
    if (json) {
        Json out = Json::object();
        out.set("source", Json::text(camera.token));
        // References returned by set() and push() last until their container grows. Here "sent" is
        // the last member set on the object, and each call is finished before the next one is
        // pushed.
        Json &sent = out.set("sent", Json::array());
        for (const Batch &b : batches) {
            Json &call = sent.push(Json::object());
            call.set("service", Json::text(b.service));
            call.set("path", Json::text(b.path));
            call.set("method", Json::text(b.method));
            call.set("interface", b.interface ? Json::text(b.interface) : Json::null());
            Json &values = call.set("values", Json::array());
            for (const Staged *e : b.entries) {
                Json &entry = values.push(Json::object());
                entry.set("property", Json::text(e->dbus_name));
                entry.set("value", value_json(e->value));
            }
        }
        print_json(out);
        return;
    }
    for (const Batch &b : batches) {
        std::string where = b.service;
        if (camera.options->verbose)
            where += " at " + b.path;
        std::printf("sent to %s for video source %s (%s%s%s):\n", where.c_str(), quoted(camera.token).c_str(),
                    b.method.c_str(), b.interface ? ", " : "", b.interface ? b.interface : "");
        // Happens for the legacy batch when the day/night mode was its only value and went to the
        // optics service instead.
        if (b.entries.empty())
            std::printf("  nothing (the batch held only the day/night mode)\n");
        for (const Staged *e : b.entries) {
            char *text = g_variant_print(e->value, FALSE);
            std::printf("  %s = %s\n", e->dbus_name, text);
            g_free(text);
        }
    }
}

// Works in stages so that a refused value stops everything: split the arguments, reject
// duplicates, open the camera and fetch the ranges, parse and check each value, and only then
// stage them all and commit once. The batches for the report are sorted out last. The argument
// checks come before the camera is opened, so such a usage error needs no bus.
int run_set(Options &options, int argc, char **argv)
{
    if (argc < 2)
        usage_error("set needs at least one NAME=VALUE");
    std::vector<std::pair<std::string, const char *>> pairs;
    for (int i = 1; i < argc; i++) {
        // The first "=" splits, so a value may contain more of them: "a=b=c" is the name "a" with
        // the value "b=c". An empty name is refused here, while an empty value is left to
        // parse_value().
        const char *eq = std::strchr(argv[i], '=');
        if (!eq || eq == argv[i])
            usage_error(format("%s is not NAME=VALUE", quoted(argv[i]).c_str()));
        pairs.emplace_back(std::string(argv[i], static_cast<size_t>(eq - argv[i])), eq + 1);
    }
    // One value per setting: the camera would take the last, which is rarely what was meant.
    for (size_t i = 0; i < pairs.size(); i++) {
        const PropertyName *row = find_property(pairs[i].first);
        // Rows are compared, not spellings, so "ir-cut-filter" and "IrCutFilter" count as the same
        // setting. An unknown name has no row and skips the loop; camera_property() reports it
        // later with the list of valid names.
        for (size_t j = 0; row && j < i; j++) {
            if (find_property(pairs[j].first) == row)
                usage_error(format("%s is given twice (%s=%s and %s=%s); give each setting once", row->name,
                                   pairs[j].first.c_str(), pairs[j].second, pairs[i].first.c_str(),
                                   pairs[i].second));
        }
    }

    Camera camera = open_source(options);
    const int video_source = camera.video_source;
    Request request(video_source);
    TimgProps *props = request.props();
    // The ranges to check the values with; --force sends without them if need be.
    const bool have_ranges = ws_imaging_get_ranges(props);
    if (!have_ranges) {
        if (!options.force)
            fail(fetch_failure(camera, true) + " to check the new values with (--force sends them unchecked)");
        note(fetch_failure(camera, true) + "; the values are sent unchecked (--force)");
    }
    // After a failed range fetch under --force the mapping may still be unset, and the loop below
    // looks up each setting's kind in it.
    if (!props->timg_mapping)
        quvo_onvif_get_map(&props->timg_mapping);
    if (!props->timg_mapping)
        fail("the camera's control service left the bus");

    std::vector<Staged> staged;
    // Drops the tool's reference to each value on every way out, a thrown Failure included. It
    // refers to the list itself and so covers entries added later, and being declared after the
    // list it is destroyed first, while the list still exists.
    struct Unref {
        std::vector<Staged> &list;
        ~Unref()
        {
            for (Staged &s : list)
                g_variant_unref(s.value);
        }
    } unref{staged};
    staged.reserve(pairs.size());
    std::vector<std::string> refusals;
    for (const auto &[name, text] : pairs) {
        const char *dbus_name = nullptr;
        const PropertyName &row = camera_property(camera, props, name, &dbus_name);
        std::string why;
        GVariant *value = parse_value(row, text, &why);
        // A value that cannot be parsed ends the command even with --force, because there is
        // nothing to send. Only refusals by the camera's ranges can be overridden.
        if (!value)
            fail(format("%s: %s is %s", row.name, quoted(text).c_str(), why.c_str()));
        // The mapping is keyed by the setting's id stored directly in the pointer. A setting
        // without an entry is treated as a legacy one.
        auto *entry = static_cast<const TimgMappingEntry *>(
            g_hash_table_lookup(props->timg_mapping, GUINT_TO_POINTER(static_cast<guint>(row.id))));
        // Sunk at once: the tool holds its own reference whatever staging does with it.
        staged.push_back({&row, text, dbus_name, entry ? entry->kind : TIMG_KIND_LEGACY, g_variant_ref_sink(value)});
        // The missing ranges were already reported once above, so no note follows for each value.
        if (!have_ranges)
            continue;
        bool unchecked = false;
        // Works on the entry inside the vector, so a respelled word is the one that gets staged
        // and printed.
        std::string refusal = check_value(props, staged.back(), &unchecked);
        if (unchecked)
            note(format("the camera reports no range for %s (%s); %s is sent unchecked", row.name, dbus_name,
                        quoted(text).c_str()));
        if (refusal.empty())
            continue;
        if (options.force)
            note(format("%s: %s; sent anyway (--force)", row.name, refusal.c_str()));
        else
            refusals.push_back(format("%s: %s", row.name, refusal.c_str()));
    }
    // Refusals are gathered over all the values, so the user sees them together instead of one at
    // a time.
    if (!refusals.empty()) {
        std::string message;
        // main() puts "ws-imaging: " before the message, which covers its first line; the prefix
        // added after each refusal covers the next. Two refusals A and B print as "ws-imaging: A",
        // "ws-imaging: B" and "ws-imaging: nothing was sent ...", on three lines.
        for (const std::string &r : refusals)
            message += r + "\nws-imaging: ";
        fail(message + "nothing was sent (--force sends the values anyway)");
    }

    // Zero-filled means an empty set. The values are added to it first and then committed by a
    // single call.
    TimgSaveSet set = {};
    for (const Staged &s : staged) {
        // On 0 the value is still the caller's; the tool releases its reference below either way.
        if (!ws_imaging_save_properties_add(&set, s.row->id, s.value)) {
            // The set is released before the throw; the Request destructor knows nothing of it and
            // would free only the snapshot.
            request.release_with(&set);
            fail(format("could not stage %s", s.row->name));
        }
    }
    // Asked before the commit, which asks the same question to divert the day/night mode.
    const bool daynight_in_optics = daynight_in_opticsd(video_source - 1);
    const gboolean committed = ws_imaging_save_properties(&set, video_source);
    // Done whether or not the commit succeeded, so the failure branch below has nothing left to
    // free. The staged values stay readable through the tool's own references.
    request.release_with(&set);

    // Sorts the values by where they went. Stream settings are picked out by kind; of the rest,
    // DayNightEnabled counts as an optics value only when this video source keeps its mode in the
    // optics service. The pointers are taken after the last push to staged, so they stay valid.
    std::vector<const Staged *> optics, legacy, stream;
    for (const Staged &s : staged) {
        if (s.kind == TIMG_KIND_STREAM)
            stream.push_back(&s);
        else if (daynight_in_optics && std::strcmp(s.dbus_name, "DayNightEnabled") == 0)
            optics.push_back(&s);
        else
            legacy.push_back(&s);
    }
    const std::string set_method = std::string(camera.service.properties_interface()) + ".SetProperties";

    // The optics service does not report whether it took the mode; say so when the
    // word is none of its own.
    for (const Staged *s : optics) {
        const std::string mode = value_text(s->value);
        if (mode != "off" && mode != "on" && mode != "auto")
            note(format("the optics service takes the day/night modes off, on and auto, and does not say "
                        "whether it took %s",
                        quoted(mode).c_str()));
    }

    if (!committed) {
        std::string message = format("the camera refused the new settings: %s did not accept SetProperties "
                                     "for %s",
                                     camera.service.busname, camera.source_words().c_str());
        // A failed commit is therefore not always without effect: the mode sent to the optics
        // service is not taken back.
        if (!optics.empty())
            message += "; the day/night mode had already gone to com.quvo.Optics2, which does not report failure";
        fail(message);
    }
    std::vector<Batch> batches;
    if (!optics.empty())
        batches.push_back({"com.quvo.Optics2", format("/com/quvo/Optics%d", video_source - 1),
                           "com.quvo.DayNight1.SetDayNightMode", nullptr, optics});
    // The legacy batch is listed even when the optics service took its only value; print_batches()
    // then says that it held nothing else.
    if (!legacy.empty() || !optics.empty())
        batches.push_back({camera.service.busname, camera.path(), set_method, "com.quvo.Configuration.Legacy",
                           legacy});
    if (!stream.empty())
        batches.push_back({camera.service.busname, camera.path(), set_method, "com.quvo.ImageControlStream",
                           stream});
    print_batches(camera, batches, options.json);
    return EXIT_SUCCESS;
}

// Uses open_camera() and not open_source(), because it is about the whole camera and takes no
// token.
int run_probe(Options &options, int argc, char **)
{
    if (argc > 1)
        usage_error("probe takes no arguments");
    Camera camera = open_camera(options);
    const bool stabilization = ws_imaging_image_stabilization_supported();
    const bool presets = ws_imaging_image_presets_supported();
    std::vector<std::string> sources, channels;
    const int total = camera.video_sources + camera.multi_view_channels;
    // Tries each number that can be a token. With 2 video sources and 1 multi-view channel the
    // loop asks about "0", "1" and "2", and the library's answer sorts them: the channels are
    // numbered after the video sources.
    for (int i = 0; i < total; i++) {
        const std::string token = std::to_string(i);
        int video_source = 0;
        // Declared inside the loop so that an earlier channel's answer does not carry over to the
        // next token.
        int multi_view = 0;
        if (ws_imaging_exists_video_source(token.c_str(), &video_source, &multi_view))
            sources.push_back(token);
        else if (multi_view)
            channels.push_back(token);
    }
    // Where each video source keeps its day/night mode; only image-control cameras ask.
    std::vector<bool> in_optics;
    // On a video-control camera the list stays empty: the text output then has no day/night lines,
    // and the JSON leaves out "day_night".
    if (camera.service.image_control) {
        for (int i = 0; i < camera.video_sources; i++)
            in_optics.push_back(daynight_in_opticsd(i));
    }

    if (options.json) {
        Json out = Json::object();
        out.set("control_service", Json::text(camera.service.busname));
        out.set("image_stabilization", Json::boolean(stabilization));
        out.set("image_presets", Json::boolean(presets));
        Json &s = out.set("video_sources", Json::array());
        // The sources are filled in before the next set() on the outer object, which may move its
        // members and leave this reference dangling.
        for (const std::string &t : sources)
            s.push(Json::text(t));
        Json &c = out.set("multi_view_channels", Json::array());
        for (const std::string &t : channels)
            c.push(Json::text(t));
        if (camera.service.image_control) {
            Json &d = out.set("day_night", Json::object());
            for (size_t i = 0; i < in_optics.size(); i++)
                d.set(std::to_string(i), Json::text(in_optics[i] ? "optics" : "control"));
        }
        print_json(out);
        return EXIT_SUCCESS;
    }
    std::printf("control service: %s\n", camera.service.busname);
    std::printf("image stabilization: %s\n", stabilization ? "supported" : "not supported");
    std::printf("image presets: %s\n", presets ? "supported" : "not supported");
    auto words = [](const std::vector<std::string> &tokens) {
        std::string out;
        for (const std::string &t : tokens)
            out += (out.empty() ? "" : " ") + t;
        return out.empty() ? std::string("none") : out;
    };
    std::printf("video source tokens: %s\n", words(sources).c_str());
    std::printf("multi-view channel tokens: %s\n", words(channels).c_str());
    for (size_t i = 0; i < in_optics.size(); i++) {
        std::string where = in_optics[i] ? "optics service" : "control service";
        if (options.verbose)
            where += in_optics[i] ? format(" (/com/quvo/Optics%zu)", i) : " (" + camera.path_of(static_cast<int>(i)) + ")";
        std::printf("day/night of video source \"%zu\": %s\n", i, where.c_str());
    }
    return EXIT_SUCCESS;
}

// A dictionary that was not fetched prints nothing, while one that is empty still prints its
// title.
void dump_dictionary(const char *title, GVariant *dict)
{
    if (!dict)
        return;
    std::printf("%s:\n", title);
    GVariantIter iter;
    g_variant_iter_init(&iter, dict);
    const gchar *key = nullptr;
    GVariant *value = nullptr;
    // With "&s" the key is borrowed from the dictionary and must not be freed; the value is a new
    // reference on each pass and is released at the end of it.
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
        // Type annotations are on here, unlike in value_text(), so that an unsigned 5 shows as
        // "uint32 5" and the camera's own types can be seen.
        char *text = g_variant_print(value, TRUE);
        std::printf("  %s -> %s\n", key, text);
        g_free(text);
        g_variant_unref(value);
    }
}

// The entries in order, duplicates kept: [{"name": ..., "value": GVariant text}].
Json dictionary_json(GVariant *dict)
{
    Json out = Json::array();
    GVariantIter iter;
    g_variant_iter_init(&iter, dict);
    const gchar *key = nullptr;
    GVariant *value = nullptr;
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
        char *text = g_variant_print(value, TRUE);
        Json &entry = out.push(Json::object());
        entry.set("name", Json::text(key));
        entry.set("value", Json::text(text));
        g_free(text);
        g_variant_unref(value);
    }
    return out;
}

int run_dump(Options &options, int argc, char **)
{
    if (argc > 1)
        usage_error("dump takes no arguments");
    Camera camera = open_source(options);
    Request request(camera.video_source);
    fetch(request, camera, true);
    TimgProps *props = request.props();
    // The dictionaries are borrowed from the request's snapshot, so they are valid while request
    // lives. The table fixes the order for both output forms: properties first, then ranges.
    const struct {
        const char *key;
        const char *title;
        GVariant *dict;
    } parts[] = {
        {"legacy_properties", "properties (com.quvo.Configuration.Legacy)", props->legacy_props},
        {"stream_properties", "properties (com.quvo.ImageControlStream)", props->stream_props},
        {"legacy_ranges", "ranges (com.quvo.Configuration.Legacy)", props->legacy_ranges},
        {"stream_ranges", "ranges (com.quvo.ImageControlStream)", props->stream_ranges},
    };
    if (options.json) {
        Json out = Json::object();
        out.set("source", Json::text(camera.token));
        out.set("service", Json::text(camera.service.busname));
        out.set("path", Json::text(camera.path()));
        for (const auto &p : parts) {
            if (p.dict)
                out.set(p.key, dictionary_json(p.dict));
        }
        print_json(out);
        return EXIT_SUCCESS;
    }
    std::printf("# %s of %s\n", camera.source_words().c_str(), camera.service.busname);
    for (const auto &p : parts)
        dump_dictionary(p.title, p.dict);
    return EXIT_SUCCESS;
}

// The order of the rows is the order in the general help. run() replaces @NAMES@ with the list
// from names_text(), so a new setting in the property table shows up in the help by itself.
const Command commands[] = {
    {"settings", "", "Prints the GetImagingSettings answer of a video source as ONVIF XML.",
     "The answer is a timg:GetImagingSettingsResponse holding timg:ImagingSettings\n"
     "(tt:ImagingSettings20), read from the camera's control service as the daemon reads it:\n"
     "token check, property fetch, settings record.",
     TAKES_SOURCE, run_settings},
    {"options", "", "Prints the GetOptions answer of a video source as ONVIF XML.",
     "The answer is a timg:GetOptionsResponse holding timg:ImagingOptions (tt:ImagingOptions20),\n"
     "built with the library's option builders from the ranges that the control service\n"
     "reports: float ranges for the numbers, lists of modes for the rest. A setting that\n"
     "accepts no mode the ONVIF schema knows is left out.",
     TAKES_SOURCE, run_options},
    {"get", "NAME", "Prints the camera's value of one setting.",
     "NAME is a setting as set takes it. The value is the control service's own, from\n"
     "the same fetch as settings makes: a number, or a word such as auto or on (a day/night\n"
     "mode kept in the optics service is the optics service's word).\n"
     "Example: ws-imaging get ir-cut-filter",
     TAKES_SOURCE, run_get},
    {"set", "NAME=VALUE...", "Checks new values, commits them once and says what was sent where.",
     "NAME is the ONVIF setting, in any letter case, dashes and underscores optional:\n"
     "@NAMES@.\n"
     "Which of them a camera has depends on its control service. Each setting may be\n"
     "given once.\n"
     "VALUE is in the control service's own vocabulary: a 32-bit integer for the numbers\n"
     "(levels, times, gains, edges), a word for the modes, sent as a string (for example\n"
     "exposure-mode=hold, ir-cut-filter=auto, wide-dynamic-range=on).\n"
     "Every value is checked against the ranges the camera reports first: a number must\n"
     "lie within min and max, a word must be one of the valid values (in any letter case;\n"
     "it is sent in the camera's spelling). When a value is refused nothing is sent and\n"
     "the exit status is 1; --force sends the values anyway.\n"
     "Example: ws-imaging set brightness=60 ir-cut-filter=auto exposure-mode=hold",
     TAKES_SOURCE | TAKES_FORCE, run_set},
    {"probe", "", "Prints the camera's capabilities: stabilization, presets, video source tokens.",
     "Image stabilization and image presets are asked of the control service; the tokens\n"
     "are checked against the counts of video sources and multi-view channels; an\n"
     "image-control camera tells for each video source where its day/night mode lives.",
     0, run_probe},
    {"dump", "", "Prints the property and range dictionaries of a video source.",
     "Every entry of the snapshot that the library fetched, with its value in GVariant\n"
     "text form: the property dictionaries first, then the range dictionaries.",
     TAKES_SOURCE, run_dump},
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
    std::fprintf(to, "Usage: ws-imaging COMMAND [OPTION...]\n"
                     "       ws-imaging --version\n\n"
                     "Answers the ONVIF Imaging service's requests for a camera the way the\n"
                     "web-service daemon does.\n\nCommands:\n");
    for (const Command &c : commands)
        std::fprintf(to, "  %-9s %s\n", c.name, c.summary);
    std::fprintf(to, "\nws-imaging COMMAND --help describes a command and its options.\n\n%s\n", COMMON_HELP);
}

// Every name that set and get take, wrapped to the width of the help texts.
std::string names_text()
{
    size_t n = 0;
    const PropertyName *rows = property_names(&n);
    std::string out;
    size_t line = 0;
    for (size_t i = 0; i < n; i++) {
        const std::string name = std::string(rows[i].name) + (i + 1 < n ? "," : "");
        // The 1 stands for the blank before the name. At 80 characters a name of 5 with its comma
        // would reach 86, so it starts a new line. At the start of a line the test is skipped, and
        // an overlong name gets a line of its own instead of an empty line before it.
        if (line && line + 1 + name.size() > 84) {
            out += "\n";
            line = 0;
        } else if (line) {
            out += " ";
            line++;
        }
        out += name;
        line += name.size();
    }
    return out;
}

// A count option: digits only, 0 to MAX_COUNT.
int parse_count(const char *option, const char *text)
{
    gint error = 0;
    const gint n = string_to_gint(text, &error);
    if (error || n < 0 || n > MAX_COUNT)
        usage_error(format("%s takes a whole number from 0 to %d, not %s", option, MAX_COUNT, quoted(text).c_str()));
    return n;
}

void check_options(Options &options)
{
    if (options.video_sources)
        options.n_video_sources = parse_count("--video-sources", options.video_sources);
    if (options.multi_view_channels)
        options.n_multi_view_channels = parse_count("--multi-view-channels", options.multi_view_channels);
    // The address is handed on through the environment, where GLib looks for the system bus. It
    // replaces a value that is already set, and system_bus_address() then shows it in messages
    // too.
    if (options.address) {
        GError *error = nullptr;
        if (!*options.address)
            usage_error("--address takes a D-Bus address, not \"\"");
        if (!g_dbus_is_supported_address(options.address, &error)) {
            std::string message =
                format("--address takes a D-Bus address, not %s: %s", quoted(options.address).c_str(), error->message);
            g_error_free(error);
            usage_error(message);
        }
        // Before the first library call: the library always takes the system bus.
        g_setenv("DBUS_SYSTEM_BUS_ADDRESS", options.address, TRUE);
    }
}

// --version and the help forms are dealt with before the command lookup. For a command, the
// options are parsed by GOption, checked by check_options() and passed to the command's function,
// whose result becomes the exit status.
int run(int argc, char **argv)
{
    if (argc < 2)
        usage_error("no command given");
    if (std::strcmp(argv[1], "--version") == 0) {
        if (argc > 2)
            usage_error("--version takes no arguments");
        std::printf("ws-imaging %s\n", WS_IMAGING_VERSION);
        return EXIT_SUCCESS;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "help") == 0) {
        if (argc > 2 && std::strcmp(argv[1], "help") == 0) {
            if (!find_command(argv[2]))
                usage_error(format("unknown command %s", quoted(argv[2]).c_str()));
            // "help get" is rewritten as "get --help" and run again, so both forms print the same
            // text. The array is writable because argv entries are plain char pointers.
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
    // From here on usage errors point to this command's help.
    current_command = command->name;

    Options options;
    // Built for each command from its flags. The rows hold the addresses of fields in options,
    // which therefore has to be declared first and outlive the parse.
    std::vector<GOptionEntry> entries;
    if (command->flags & TAKES_SOURCE)
        entries.push_back({"source", 's', 0, G_OPTION_ARG_STRING, &options.source,
                           "The video source's ONVIF token (default \"0\")", "TOKEN"});
    if (command->flags & TAKES_FORCE)
        entries.push_back({"force", 'f', 0, G_OPTION_ARG_NONE, &options.force,
                           "Send values that the camera's ranges refuse", nullptr});
    entries.push_back({"json", 'j', 0, G_OPTION_ARG_NONE, &options.json, "Print the answer as JSON", nullptr});
    entries.push_back({"verbose", 'v', 0, G_OPTION_ARG_NONE, &options.verbose,
                       "Show the D-Bus object paths behind the video sources", nullptr});
    entries.push_back({"address", 0, 0, G_OPTION_ARG_STRING, &options.address,
                       "The D-Bus address of the camera's system bus", "ADDRESS"});
    entries.push_back({"video-sources", 0, 0, G_OPTION_ARG_STRING, &options.video_sources,
                       "The number of video sources (default: asked of the camera)", "N"});
    entries.push_back({"multi-view-channels", 0, 0, G_OPTION_ARG_STRING, &options.multi_view_channels,
                       "The number of multi-view channels after them (default 0)", "M"});
    // GOption reads the array up to a row without a long name.
    entries.push_back({nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr});

    // GOption takes "--json=no" as --json; a switch given a value is refused instead.
    for (int i = 2; i < argc && std::strcmp(argv[i], "--") != 0; i++) {
        const char *eq = std::strchr(argv[i], '=');
        if (std::strncmp(argv[i], "--", 2) != 0 || !eq)
            continue;
        const std::string name(argv[i] + 2, static_cast<size_t>(eq - argv[i] - 2));
        for (const GOptionEntry &e : entries) {
            if (e.long_name && e.arg == G_OPTION_ARG_NONE && name == e.long_name)
                usage_error(format("--%s takes no value, not %s", e.long_name, quoted(eq + 1).c_str()));
        }
    }

    GOptionContext *context = g_option_context_new(command->parameters);
    g_option_context_set_summary(context, command->summary);
    std::string description = std::string(command->description) + "\n\n" + COMMON_HELP;
    // The 7 is the length of the placeholder "@NAMES@". Descriptions without it are left as they
    // are.
    if (const size_t at = description.find("@NAMES@"); at != std::string::npos)
        description.replace(at, 7, names_text());
    g_option_context_set_description(context, description.c_str());
    g_option_context_add_main_entries(context, entries.data(), nullptr);

    // The parse sees the command as its program, so that help reads "ws-imaging settings".
    std::vector<char *> args(argv + 1, argv + argc);
    int n_args = static_cast<int>(args.size());
    char **args_data = args.data();
    const std::string prgname = std::string("ws-imaging ") + command->name;
    // GOption takes the name in its usage line from here. The plain name is put back after the
    // parse.
    g_set_prgname(prgname.c_str());
    GError *error = nullptr;
    const gboolean parsed = g_option_context_parse(context, &n_args, &args_data, &error);
    // Freed before the result is looked at, so both outcomes are covered; the error is a separate
    // object and stays valid.
    g_option_context_free(context);
    g_set_prgname("ws-imaging");
    if (!parsed) {
        std::string message = format("%s: %s", command->name, error->message);
        g_error_free(error);
        usage_error(message);
    }
    // Must stay ahead of the command itself, which makes the first bus connection and needs the
    // address and the counts in place.
    check_options(options);
    return command->run(options, n_args, args_data);
}

} // namespace

} // namespace ws::tool

int main(int argc, char **argv)
{
    // The user's character set for the help texts; numbers stay in the C form.
    setlocale(LC_ALL, "");
    // Comes after the call for all categories, which would otherwise leave the user's decimal sign
    // in force for printf and the like.
    setlocale(LC_NUMERIC, "C");
    try {
        return ws::tool::run(argc, argv);
    } catch (const ws::tool::Failure &f) {
        std::fprintf(stderr, "ws-imaging: %s\n", f.message.c_str());
        return f.status;
    }
}
