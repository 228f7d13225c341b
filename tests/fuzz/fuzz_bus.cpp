// SPDX-License-Identifier: LGPL-2.1-or-later
// libFuzzer target: the camera services' bus replies, fed through fetch, options, staged
// writes with day/night, the probes and service detection, against the simulated camera.
//
// The process starts a dbus-daemon of its own and serves one camera world on it, named by
// $WS_FUZZ_BUS_WORLD: "imagecontrol" (the default), "videocontrol", "both" or "none". Service
// detection, the mapping and the two probes are answered once per process, by whichever
// input first needs them; everything else an input does depends on its bytes only, since
// every input starts from the camera's own state with no script left.
//
// Input, read front to back; whatever the input does not reach reads as zero bytes:
//   u8 camera    bits 0-1: the video source (1, 2, -2147483648, 2147483647); bit 2: every source
//                keeps day/night in the optics service; bit 3: the optics units report
//                day/night as controllable; bits 4-5: their mode (auto, on, off, dusk);
//                bit 6: the commit stages through a mapping of this program's, which
//                adds a stream row and a row of neither kind
//   u8 skip      a set bit leaves a step out: bit 0 the settings request, bit 1 the
//                options request, bit 2 the commit, bit 3 the single calls
//   u8 n         up to 8 scripts, each:
//                  u8 member, u8 service, u8 path, u8 interface (indexes into the tables
//                  below; 0 matches any), u8 action (bit 7: answer with the error of
//                  bits 4-6, else with the reply body that follows; bits 0-3: for how
//                  many matching calls, 0 for every one), [value: the reply body]
//   u8 n         up to 16 staged values, each: u8 id (the property id + 2), value
//   text         a bus name, a token and a property name for the single calls
//   value:       u8 length, a GVariant type string, u16 length (little-endian), the
//                serialised bytes: deserialised as untrusted data and brought to normal
//                form, as GDBus hands a reply to the library
//   text:        u8 length, the bytes
//
// A value that a bus daemon would refuse to carry (and would answer by dropping the
// connection of the service that sent it) is left out, so that the world stays whole.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "fuzz_checks.h"

#include "bus/names.h"
#include "mapping_rows.h"
#include "onvif_records.h"
#include "private_bus.h"
#include "simulator.h"
#include "ws_imaging.h"
#include "ws_imaging_host.h"

// The retry pauses of fetch and commit would cap the fuzzer at a few runs a second.
extern "C" int usleep(useconds_t)
{
    return 0;
}

// LeakSanitizer's check, where the program is built with it.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace {

using ws::CharPtr;
using ws::VariantPtr;
namespace bus = ws::bus;

constexpr int VIDEO_SOURCES = 2;
constexpr size_t MAX_SCRIPTS = 8;
constexpr size_t MAX_STAGED = 16;
// Well inside the bus's limits of 32 nested arrays and 32 nested structures.
constexpr int MAX_DEPTH = 24;
constexpr size_t MAX_SIGNATURE = 255;
// The bus's worker threads free what a run allocated after the run has ended, so
// libFuzzer's own leak check, which compares counts per run, would rerun nearly every
// input; the whole heap is checked every LEAK_CHECK_RUNS runs instead.
constexpr unsigned LEAK_CHECK_RUNS = 256;

// The ends of the range as well: G_MININT32 is what the token "2147483647" yields, and
// like 0 it names no source.
const gint32 video_sources[] = {1, 2, G_MININT32, G_MAXINT32};
const char *const optics_modes[] = {"auto", "on", "off", "dusk"};
const char *const members[] = {
    "", "GetAll", "Get", "GetRanges", "SetProperties", "GetDayNightMode", "SetDayNightMode"};
const char *const services[] = {"", bus::IMAGECONTROL_NAME, bus::VIDEOCONTROL_NAME,
                                bus::OPTICS_NAME};
const char *const paths[] = {"",
                             "/com/quvo/ImageControl/0/0",
                             "/com/quvo/ImageControl/1/0",
                             "/com/quvo/VideoControl/1",
                             "/com/quvo/VideoControl/2",
                             "/com/quvo/Optics0",
                             "/com/quvo/Optics1"};
const char *const interfaces[] = {"", bus::LEGACY_IFACE, bus::STREAM_IFACE, bus::DAYNIGHT_IFACE};
const char *const errors[] = {
    "org.freedesktop.DBus.Error.Failed",           "org.freedesktop.DBus.Error.UnknownObject",
    "org.freedesktop.DBus.Error.UnknownInterface", "org.freedesktop.DBus.Error.UnknownProperty",
    "org.freedesktop.DBus.Error.InvalidArgs",      "org.freedesktop.DBus.Error.ServiceUnknown",
    "org.freedesktop.DBus.Error.NoReply",          "org.freedesktop.DBus.Error.TimedOut",
};

template <typename T, size_t N>
const T &pick(const T (&table)[N], unsigned index)
{
    return table[index % N];
}

enum Skip : unsigned {
    SKIP_SETTINGS = 1u << 0,
    SKIP_OPTIONS = 1u << 1,
    SKIP_COMMIT = 1u << 2,
    SKIP_SINGLE_CALLS = 1u << 3,
};

struct World {
    std::string name;
    bool image_control = false;
    bool video_control = false;
};

// What every input starts from: the bus, the camera, and the camera's first state.
struct Fixture {
    World world;
    std::unique_ptr<ws::test::PrivateBus> daemon;
    std::unique_ptr<ws::sim::SimThread> camera;
    GDBusConnection *shared = nullptr; // held, as a daemon that uses the library does
    struct Source {
        VariantPtr legacy_props, stream_props, legacy_ranges, stream_ranges;
    };
    std::vector<Source> sources;
    // The world's mapping rows and two more, for a save set that brings its own mapping.
    GHashTable *own_mapping = nullptr;
};

const TimgMappingEntry extra_rows[] = {
    {"NoiseReductionTuning", TIMG_NOISE_REDUCTION_LEVEL, TIMG_KIND_STREAM},
    {"NoiseReduction", TIMG_NOISE_REDUCTION_MODE, 2},
};

Fixture *fixture = nullptr;
// $WS_FUZZ_BUS_VERBOSE: print what each input decodes into and the calls it led to.
bool verbose = false;

std::string text_of(GVariant *v)
{
    CharPtr printed(g_variant_print(v, TRUE));
    return printed.get();
}

using ws::fuzz::finding;
using ws::fuzz::log_writer;

struct Reader {
    const uint8_t *data;
    size_t size;

    unsigned u8()
    {
        if (size == 0)
            return 0;
        size--;
        return *data++;
    }

    unsigned u16()
    {
        unsigned low = u8();
        return low | u8() << 8;
    }

    std::string bytes(size_t n)
    {
        n = n < size ? n : size;
        std::string out(reinterpret_cast<const char *>(data), n);
        data += n;
        size -= n;
        return out;
    }

    std::string text() { return bytes(u8()); }
};

// ---- What a bus daemon carries ----------------------------------------------------

bool wire_type(const GVariantType *type, int depth, bool body);

bool wire_signature(const char *signature, int depth)
{
    if (std::strlen(signature) > MAX_SIGNATURE)
        return false;
    const char *p = signature;
    while (*p) {
        const char *end = nullptr;
        if (!g_variant_type_string_scan(p, nullptr, &end))
            return false;
        GVariantType *one = g_variant_type_new(std::string(p, end).c_str());
        bool ok = wire_type(one, depth, false);
        g_variant_type_free(one);
        if (!ok)
            return false;
        p = end;
    }
    return true;
}

// No maybe type, no file descriptor, no empty structure inside a message, no dict entry
// outside an array, and no deeper nesting than MAX_DEPTH.
bool wire_type(const GVariantType *type, int depth, bool body)
{
    if (depth > MAX_DEPTH)
        return false;
    if (g_variant_type_equal(type, G_VARIANT_TYPE_HANDLE))
        return false;
    if (g_variant_type_is_basic(type) || g_variant_type_is_variant(type))
        return true;
    if (g_variant_type_is_array(type)) {
        const GVariantType *element = g_variant_type_element(type);
        if (g_variant_type_is_dict_entry(element))
            return g_variant_type_is_basic(g_variant_type_key(element)) &&
                   wire_type(g_variant_type_key(element), depth + 2, false) &&
                   wire_type(g_variant_type_value(element), depth + 2, false);
        return wire_type(element, depth + 1, false);
    }
    if (g_variant_type_is_tuple(type) && g_variant_type_is_definite(type)) {
        if (g_variant_type_n_items(type) == 0 && !body)
            return false;
        for (const GVariantType *item = g_variant_type_first(type); item;
             item = g_variant_type_next(item)) {
            if (!wire_type(item, depth + 1, false))
                return false;
        }
        return true;
    }
    return false;
}

// The value's own parts: what a variant box holds and what a signature names.
bool wire_value(GVariant *value, int depth)
{
    if (depth > MAX_DEPTH)
        return false;
    const GVariantType *type = g_variant_get_type(value);
    if (g_variant_type_equal(type, G_VARIANT_TYPE_SIGNATURE))
        return wire_signature(g_variant_get_string(value, nullptr), depth);
    if (!g_variant_is_container(value))
        return true;
    if (g_variant_type_is_variant(type)) {
        VariantPtr inner(g_variant_get_variant(value));
        const GVariantType *inner_type = g_variant_get_type(inner.get());
        return g_variant_type_get_string_length(inner_type) <= MAX_SIGNATURE &&
               wire_type(inner_type, depth + 1, false) && wire_value(inner.get(), depth + 1);
    }
    if (g_variant_type_is_array(type)) {
        const GVariantType *element = g_variant_type_element(type);
        if (g_variant_type_is_basic(element) &&
            !g_variant_type_equal(element, G_VARIANT_TYPE_SIGNATURE))
            return true;
    }
    const gsize n = g_variant_n_children(value);
    for (gsize i = 0; i < n; i++) {
        VariantPtr child(g_variant_get_child_value(value, i));
        if (!wire_value(child.get(), depth + 1))
            return false;
    }
    return true;
}

// Whether @value would make it through a bus daemon, as a message body when @body.
bool carried(GVariant *value, bool body)
{
    const GVariantType *type = g_variant_get_type(value);
    if (g_variant_type_get_string_length(type) > MAX_SIGNATURE + 2 || !wire_type(type, 0, body) ||
        !wire_value(value, 0))
        return false;
    // GDBus's own serialiser is the last word on what can be sent at all.
    GDBusMessage *message =
        g_dbus_message_new_method_call("com.quvo.Fuzz", "/", "com.quvo.Fuzz", "Reply");
    VariantPtr wrapped;
    if (!body)
        wrapped = ws::sink(g_variant_new("(v)", value));
    g_dbus_message_set_body(message, body ? value : wrapped.get());
    gsize size = 0;
    GError *error = nullptr;
    guchar *blob = g_dbus_message_to_blob(message, &size, G_DBUS_CAPABILITY_FLAGS_NONE, &error);
    g_object_unref(message);
    if (!blob) {
        g_error_free(error);
        return false;
    }
    GDBusMessage *parsed =
        g_dbus_message_new_from_blob(blob, size, G_DBUS_CAPABILITY_FLAGS_NONE, &error);
    g_free(blob);
    if (!parsed) {
        g_error_free(error);
        return false;
    }
    g_object_unref(parsed);
    return true;
}

// The next value of the input, in normal form and a full reference, or null when it does
// not decode into something the bus carries.
VariantPtr next_value(Reader &reader, bool body)
{
    const std::string type = reader.bytes(reader.u8());
    const std::string data = reader.bytes(reader.u16());
    if (!g_variant_type_string_is_valid(type.c_str()))
        return nullptr;
    const GVariantType *vtype = G_VARIANT_TYPE(type.c_str());
    if (!g_variant_type_is_definite(vtype) || (body && !g_variant_type_is_tuple(vtype)))
        return nullptr;
    // A copy of the input's own size, so that a read past the end is one AddressSanitizer sees.
    gpointer copy = g_memdup2(data.data(), data.size());
    VariantPtr raw =
        ws::sink(g_variant_new_from_data(vtype, copy, data.size(), FALSE, g_free, copy));
    VariantPtr normal(g_variant_get_normal_form(raw.get()));
    if (!carried(normal.get(), body))
        return nullptr;
    return normal;
}

// ---- The camera world ---------------------------------------------------------------

World world_from_environment()
{
    const char *name = g_getenv("WS_FUZZ_BUS_WORLD");
    const std::string world = name && *name ? name : "imagecontrol";
    if (world == "imagecontrol")
        return {world, true, false};
    if (world == "videocontrol")
        return {world, false, true};
    if (world == "both")
        return {world, true, true};
    if (world == "none")
        return {world, false, false};
    std::fprintf(stderr,
                 "fuzz_bus: WS_FUZZ_BUS_WORLD is imagecontrol, videocontrol, both or none\n");
    std::exit(2);
}

ws::sim::CameraModel camera_model(const World &world)
{
    ws::sim::CameraModel model = world.image_control ? ws::sim::imagecontrol_model(VIDEO_SOURCES)
                                                     : ws::sim::videocontrol_model(VIDEO_SOURCES);
    model.video_control = world.video_control;
    model.optics = world.image_control;
    return model;
}

// Puts the camera back into its first state, with the day/night setup of @camera_byte.
void reset_camera(unsigned camera_byte)
{
    ws::sim::Simulator &sim = fixture->camera->sim();
    sim.clear_scripts();
    const bool in_optics = camera_byte & 4;
    for (int n = 1; n <= VIDEO_SOURCES; n++) {
        const Fixture::Source &first = fixture->sources[size_t(n - 1)];
        sim.set_properties(n, bus::LEGACY_IFACE, first.legacy_props.get());
        sim.set_ranges(n, bus::LEGACY_IFACE, first.legacy_ranges.get());
        sim.set_properties(n, bus::STREAM_IFACE, first.stream_props.get());
        sim.set_ranges(n, bus::STREAM_IFACE, first.stream_ranges.get());
        sim.set_ir_cut_param_in_opticsd(n, in_optics);
        if (fixture->world.image_control)
            sim.set_optics(n, camera_byte & 8, pick(optics_modes, (camera_byte >> 4) & 3));
    }
    sim.clear_calls();
}

// Whether every service of the camera still owns its name: a bus daemon drops the
// connection of a peer that sends what it refuses.
void check_world_whole()
{
    GError *error = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(
        fixture->shared, bus::DBUS_NAME, bus::DBUS_PATH, bus::DBUS_IFACE, "ListNames", nullptr,
        G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error));
    if (!reply)
        finding("the bus daemon does not answer");
    VariantPtr names(g_variant_get_child_value(reply.get(), 0));
    ws::sim::Simulator &sim = fixture->camera->sim();
    for (const char *name : {bus::IMAGECONTROL_NAME, bus::VIDEOCONTROL_NAME, bus::OPTICS_NAME}) {
        bool owned = false;
        GVariantIter iter;
        g_variant_iter_init(&iter, names.get());
        const gchar *listed = nullptr;
        while (g_variant_iter_next(&iter, "&s", &listed))
            owned = owned || std::strcmp(listed, name) == 0;
        if (sim.serves(name) && !owned)
            finding("a simulated service lost its bus name");
    }
}

// ---- Checks on what the library gives back --------------------------------------------

size_t calls(const char *member, const char *interface_arg = "")
{
    return fixture->camera->sim().count(ws::sim::CallMatch{member, {}, {}, interface_arg});
}

// The calls of one fetch, for the retry bound: at most ten attempts for any one dictionary.
struct FetchCalls {
    size_t legacy_props = calls("GetAll", bus::LEGACY_IFACE);
    size_t stream_props = calls("GetAll", bus::STREAM_IFACE);
    size_t legacy_ranges = calls("GetRanges", bus::LEGACY_IFACE);
    size_t stream_ranges = calls("GetRanges", bus::STREAM_IFACE);

    void check_bound() const
    {
        const FetchCalls now;
        CHECK(now.legacy_props - legacy_props <= 10);
        CHECK(now.stream_props - stream_props <= 10);
        CHECK(now.legacy_ranges - legacy_ranges <= 10);
        CHECK(now.stream_ranges - stream_ranges <= 10);
    }
};

bool is_vardict(GVariant *v)
{
    return v && g_variant_is_of_type(v, G_VARIANT_TYPE_VARDICT);
}

void check_snapshot(const TimgProps &props, bool ok, bool ranges)
{
    for (GVariant *dict :
         {props.legacy_props, props.stream_props, props.legacy_ranges, props.stream_ranges})
        CHECK(!dict || is_vardict(dict));
    if (!props.legacy_props)
        CHECK(!props.stream_props && !props.legacy_ranges && !props.stream_ranges);
    if (!ok)
        return;
    CHECK(props.timg_mapping && props.legacy_props);
    CHECK(!ranges || props.legacy_ranges);
    CHECK(fixture->world.image_control || fixture->world.video_control);
    if (fixture->world.image_control) {
        CHECK(props.stream_props);
        CHECK(!ranges || props.stream_ranges);
    } else {
        CHECK(!props.stream_props && !props.stream_ranges);
    }
}

void check_settings(struct soap *s, const ImagingSettings20 &settings)
{
    for (const void *p : {static_cast<const void *>(settings.BacklightCompensation),
                          static_cast<const void *>(settings.Brightness),
                          static_cast<const void *>(settings.ColorSaturation),
                          static_cast<const void *>(settings.Contrast),
                          static_cast<const void *>(settings.Exposure),
                          static_cast<const void *>(settings.IrCutFilter),
                          static_cast<const void *>(settings.Sharpness),
                          static_cast<const void *>(settings.WideDynamicRange),
                          static_cast<const void *>(settings.WhiteBalance),
                          static_cast<const void *>(settings.Extension)})
        CHECK(!p || soap_ctx_owns(s, p));
    if (settings.IrCutFilter)
        CHECK(*settings.IrCutFilter >= 0 && *settings.IrCutFilter <= 2);
}

// Every option builder on every range the snapshot holds, as an options answer asks them;
// the IR-cut filter's table asks the bus where day/night lives.
void build_options(TimgProps *props)
{
    struct soap *s = props->s;
    for (gint32 id = 0; id <= 42; id++) {
        GVariant *range = nullptr;
        if (!ws_imaging_get_range(props, TimgProperty(id), &range))
            continue;
        if (FloatRange *fr = ws_imaging_get_float_range(props, range))
            CHECK(soap_ctx_owns(s, fr));
        TimgEnumRange er = {};
        ws_imaging_get_enum_range(props, TimgProperty(id), range, &er);
        CHECK(er.count <= 3);
        TimgEnumStringRange sr = {};
        ws_imaging_get_string_enum_range(props, TimgProperty(id), range, &sr);
        CHECK(sr.count <= 3);
        g_variant_unref(range);
    }
}

// ---- The request sequence -----------------------------------------------------------

struct Staged {
    gint32 id;
    VariantPtr value;
};

void settings_request(gint32 video_source)
{
    TimgProps props = {};
    props.s = soap_ctx_new();
    props.video_source = video_source;
    const FetchCalls before;
    const gboolean ok = ws_imaging_get_properties(&props);
    before.check_bound();
    check_snapshot(props, ok, false);
    if (ok) {
        ImagingSettings20 settings = {};
        CHECK(ws_imaging_get_settings(&props, &settings) == 1);
        check_settings(props.s, settings);
        // The merges on their own, whatever the day/night question would answer.
        daynight_get_properties(&props);
        daynight_get_ranges(&props);
        check_snapshot(props, ok, false);
    }
    ws_imaging_free_properties(&props);
    soap_ctx_free(props.s);
}

void options_request(gint32 video_source)
{
    TimgProps props = {};
    props.s = soap_ctx_new();
    props.video_source = video_source;
    const FetchCalls before;
    const gboolean ok = ws_imaging_get_ranges(&props);
    before.check_bound();
    check_snapshot(props, ok, true);
    if (ok) {
        build_options(&props);
        // The ranges call on its own, which asks the day/night question itself.
        const bool image_control = fixture->world.image_control;
        CharPtr path(bus::format_path(
            image_control ? bus::IMAGECONTROL_PATH_FMT : bus::VIDEOCONTROL_PATH_FMT,
            image_control ? bus::source_index(video_source) : video_source));
        if (GVariant *ranges = dbus_get_properties_ranges(
                &props, image_control ? bus::IMAGECONTROL_NAME : bus::VIDEOCONTROL_NAME, path.get(),
                image_control ? bus::IMAGECONTROL_PROPERTIES_IFACE
                              : bus::VIDEOCONTROL_PROPERTIES_IFACE,
                bus::LEGACY_IFACE, TIMG_KIND_LEGACY)) {
            CHECK(is_vardict(ranges));
            g_variant_unref(ranges);
        }
    }
    ws_imaging_free_properties(&props);
    soap_ctx_free(props.s);
}

void commit(gint32 video_source, const std::vector<Staged> &staged, bool own_mapping)
{
    const size_t legacy_before = calls("SetProperties", bus::LEGACY_IFACE);
    const size_t stream_before = calls("SetProperties", bus::STREAM_IFACE);
    const size_t daynight_before = calls("SetDayNightMode");
    TimgSaveSet set = {};
    if (own_mapping)
        set.timg_mapping = fixture->own_mapping;
    size_t daynight = 0;
    for (const Staged &entry : staged) {
        // Sunk before staging, so that a value the set refuses stays ours to release.
        if (ws_imaging_save_properties_add(&set, TimgProperty(entry.id), entry.value.get()) &&
            entry.id == TIMG_IR_CUT_FILTER)
            daynight++;
    }
    ws_imaging_save_properties(&set, video_source);
    CHECK(!set.legacy_builder && !set.stream_builder);
    // One legacy batch, at most ten stream attempts, one optics write per day/night entry.
    CHECK(calls("SetProperties", bus::LEGACY_IFACE) - legacy_before <= 1);
    CHECK(calls("SetProperties", bus::STREAM_IFACE) - stream_before <= 10);
    CHECK(calls("SetDayNightMode") - daynight_before <= daynight);
    TimgProps none = {};
    ws_imaging_save_properties_free(&set, &none);
}

// The exported calls one at a time, with names from the input.
void single_calls(gint32 video_source, const std::string &name, const std::string &token,
                  const std::string &property, const std::vector<Staged> &staged)
{
    const bool image_control = fixture->world.image_control;
    const char *control = image_control ? bus::IMAGECONTROL_NAME : bus::VIDEOCONTROL_NAME;
    const char *probe_path =
        image_control ? bus::IMAGECONTROL_PROBE_PATH : bus::VIDEOCONTROL_PROBE_PATH;

    CHECK(dbus_is_imagecontrol_supported() == fixture->world.image_control);
    CHECK(dbus_is_videocontrol_supported() == fixture->world.video_control);
    daynight_in_opticsd(video_source == G_MININT32 ? G_MININT32 : video_source - 1);
    dbus_has_service(name.c_str());
    TimgProps empty = {};
    daynight_get_properties(&empty);
    daynight_get_ranges(&empty);
    CHECK(!empty.legacy_props && !empty.legacy_ranges);
    int number = -1;
    int multi_view = -1;
    ws_imaging_exists_video_source(token.c_str(), &number, &multi_view);
    CHECK(multi_view == 0 || multi_view == 1);

    if (GVariant *reply =
            dbus_get_property(control, probe_path, bus::LEGACY_IFACE, property.c_str()))
        g_variant_unref(reply);
    if (GVariant *dict = dbus_get_properties(control, probe_path, property.c_str())) {
        CHECK(is_vardict(dict));
        g_variant_unref(dict);
    }
    // The staged values once more, in one batch under the input's property name.
    const char *key = g_utf8_validate(property.c_str(), -1, nullptr) ? property.c_str() : "";
    GVariantBuilder *batch = g_variant_builder_new(G_VARIANT_TYPE("a(sv)"));
    for (const Staged &entry : staged) {
        set_daynight(entry.value.get(), video_source == G_MININT32 ? G_MININT32 : video_source - 1);
        g_variant_builder_add(batch, "(sv)", key, entry.value.get());
    }
    dbus_set_properties(batch, control, probe_path,
                        image_control ? bus::IMAGECONTROL_PROPERTIES_IFACE
                                      : bus::VIDEOCONTROL_PROPERTIES_IFACE,
                        bus::LEGACY_IFACE);
    g_variant_builder_unref(batch);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    ws::fuzz::target_name = "fuzz_bus";
    g_log_set_writer_func(log_writer, nullptr, nullptr);
    host_media_set_counts(VIDEO_SOURCES, 1);
    fixture = new Fixture;
    fixture->world = world_from_environment();
    verbose = g_getenv("WS_FUZZ_BUS_VERBOSE") != nullptr;
    try {
        fixture->daemon = std::make_unique<ws::test::PrivateBus>();
        fixture->daemon->export_as_system_bus();
        fixture->camera = std::make_unique<ws::sim::SimThread>(camera_model(fixture->world));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "fuzz_bus: %s\n", e.what());
        std::exit(2);
    }
    ws::sim::Simulator &sim = fixture->camera->sim();
    for (int n = 1; n <= VIDEO_SOURCES; n++) {
        fixture->sources.push_back(
            {sim.properties(n, bus::LEGACY_IFACE), sim.properties(n, bus::STREAM_IFACE),
             sim.ranges(n, bus::LEGACY_IFACE), sim.ranges(n, bus::STREAM_IFACE)});
    }
    fixture->own_mapping = g_hash_table_new(g_direct_hash, g_direct_equal);
    auto insert_rows = [](const auto &table) {
        for (const TimgMappingEntry &row : table)
            g_hash_table_insert(fixture->own_mapping, GSIZE_TO_POINTER(gsize(guint32(row.timg_id))),
                                const_cast<TimgMappingEntry *>(&row));
    };
    if (fixture->world.image_control)
        insert_rows(ws::test::IMAGECONTROL_MAPPING);
    else
        insert_rows(ws::test::VIDEOCONTROL_MAPPING);
    insert_rows(extra_rows);
    // Held for the life of the process, with exit-on-close off, as a daemon that uses the
    // library holds it; the library takes and drops it per operation.
    fixture->shared = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    if (!fixture->shared) {
        std::fprintf(stderr, "fuzz_bus: cannot connect to the private bus\n");
        std::exit(2);
    }
    g_dbus_connection_set_exit_on_close(fixture->shared, FALSE);
    std::fprintf(stderr, "fuzz_bus: camera world %s\n", fixture->world.name.c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Reader reader{data, size};
    const unsigned camera = reader.u8();
    const unsigned skip = reader.u8();
    const gint32 video_source = pick(video_sources, camera);
    reset_camera(camera);
    if (verbose)
        std::fprintf(stderr, "fuzz_bus: video source %d, camera 0x%02x, skip 0x%02x\n",
                     video_source, camera, skip);

    ws::sim::Simulator &sim = fixture->camera->sim();
    const size_t n_scripts = reader.u8() % (MAX_SCRIPTS + 1);
    for (size_t i = 0; i < n_scripts; i++) {
        ws::sim::CallMatch match{pick(members, reader.u8())};
        match.service = pick(services, reader.u8());
        match.path = pick(paths, reader.u8());
        match.interface_arg = pick(interfaces, reader.u8());
        const unsigned action = reader.u8();
        const int count = (action & 15) ? int(action & 15) : -1;
        if (action & 128) {
            sim.fail_next(match, count, pick(errors, action >> 4));
            if (verbose)
                std::fprintf(stderr, "fuzz_bus: script %s %s %s %s x%d: %s\n", match.member.c_str(),
                             match.service.c_str(), match.path.c_str(), match.interface_arg.c_str(),
                             count, pick(errors, action >> 4));
        } else if (VariantPtr body = next_value(reader, true)) {
            if (verbose)
                std::fprintf(stderr, "fuzz_bus: script %s %s %s %s x%d: %s\n", match.member.c_str(),
                             match.service.c_str(), match.path.c_str(), match.interface_arg.c_str(),
                             count, text_of(body.get()).c_str());
            sim.override_reply(match, body.get(), count);
        } else if (verbose) {
            std::fprintf(stderr, "fuzz_bus: script %zu: a reply the bus would not carry\n", i);
        }
    }

    std::vector<Staged> staged;
    const size_t n_staged = reader.u8() % (MAX_STAGED + 1);
    for (size_t i = 0; i < n_staged; i++) {
        const gint32 id = gint32(reader.u8()) - 2;
        VariantPtr value = next_value(reader, false);
        if (verbose)
            std::fprintf(stderr, "fuzz_bus: stage %d %s\n", id,
                         value ? text_of(value.get()).c_str() : "(not carried)");
        if (value)
            staged.push_back({id, std::move(value)});
    }
    const std::string name = reader.text();
    const std::string token = reader.text();
    const std::string property = reader.text();

    if (!(skip & SKIP_SETTINGS))
        settings_request(video_source);
    if (!(skip & SKIP_OPTIONS))
        options_request(video_source);
    if (!(skip & SKIP_COMMIT))
        commit(video_source, staged, camera & 64);
    if (!(skip & SKIP_SINGLE_CALLS))
        single_calls(video_source, name, token, property, staged);
    // Once per process; whichever input comes first answers them.
    ws_imaging_image_stabilization_supported();
    ws_imaging_image_presets_supported();

    // With both control services on the bus, everything goes to the image-control one.
    if (fixture->world.image_control && fixture->world.video_control)
        CHECK(sim.count(ws::sim::CallMatch{"", bus::VIDEOCONTROL_NAME}) == 0);
    check_world_whole();
    static unsigned runs = 0;
    if (++runs % LEAK_CHECK_RUNS == 0 && __lsan_do_recoverable_leak_check &&
        __lsan_do_recoverable_leak_check())
        finding("memory leaked within the last runs; find the input by replaying the corpus "
                "with -detect_leaks=1 -runs=0");
    if (verbose) {
        for (const ws::sim::CallRecord &call : sim.calls())
            std::fprintf(stderr, "fuzz_bus: call %s %s %s.%s %s\n", call.service.c_str(),
                         call.path.c_str(), call.interface.c_str(), call.member.c_str(),
                         text_of(call.args.get()).c_str());
    }
    return 0;
}
