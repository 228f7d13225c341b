// SPDX-License-Identifier: LGPL-2.1-or-later
// The simulated services' answers: properties, ranges, writes and day/night.
#include "simulator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "bus/names.h"
#include "introspection.h"

namespace ws::sim {

namespace {

// GDBus returns null for a header field that a message does not carry, and a std::string cannot be
// built from null.
std::string text_or_empty(const char *s)
{
    return s ? s : "";
}

// The returned std::string is a copy made before CharPtr releases the formatted text.
std::string path_for(const char *fmt, int n)
{
    CharPtr path(bus::format_path(fmt, n));
    return path.get();
}

// The first entry called @name of an a{sv}, unwrapped, or null.
VariantPtr lookup(GVariant *dict, const char *name)
{
    // A dictionary that was never set counts as one without entries.
    if (!dict)
        return nullptr;
    // With a null expected type, GLib accepts a value of whatever type and returns a full
    // reference, which the VariantPtr takes over.
    return VariantPtr(g_variant_lookup_value(dict, name, nullptr));
}

// @dict with the first entry called @name replaced, or with one appended.
VariantPtr with_value(GVariant *dict, const char *name, GVariant *value)
{
    // A GVariant cannot be edited, so the dictionary is rebuilt entry by entry, keeping its order.
    // Setting b to 3 in {a: 1, b: 2} gives {a: 1, b: 3}; setting c to 4 instead gives {a: 1, b: 2,
    // c: 4}.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    bool replaced = false;
    if (dict) {
        GVariantIter iter;
        g_variant_iter_init(&iter, dict);
        const gchar *key = nullptr;
        GVariant *old = nullptr;
        while (g_variant_iter_next(&iter, "{&sv}", &key, &old)) {
            // "{&sv}" lends the key from the dictionary but hands out a new reference to the value
            // on each pass, which has to be released.
            VariantPtr hold(old);
            // With duplicate keys only the first entry is replaced, the same one that lookup
            // finds; later duplicates are copied unchanged.
            if (!replaced && std::strcmp(key, name) == 0) {
                g_variant_builder_add(&builder, "{sv}", key, value);
                replaced = true;
            } else {
                g_variant_builder_add(&builder, "{sv}", key, old);
            }
        }
    }
    if (!replaced)
        g_variant_builder_add(&builder, "{sv}", name, value);
    return sink(g_variant_builder_end(&builder));
}

VariantPtr empty_dict()
{
    // The element type is given outright because an empty array has no child to infer it from.
    return sink(g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
}

// The literal call takes the text as it stands, so a '%' in a path or member name is not read as a
// format directive.
MessagePtr error_reply(GDBusMessage *call, const std::string &name, const std::string &text)
{
    return MessagePtr(g_dbus_message_new_method_error_literal(call, name.c_str(), text.c_str()));
}

// The body has to be a tuple. The message takes a floating body over and adds its own reference to
// an owned one, so a script can send its stored reply several times.
MessagePtr reply_with(GDBusMessage *call, GVariant *body)
{
    MessagePtr reply(g_dbus_message_new_method_reply(call));
    g_dbus_message_set_body(reply.get(), body);
    return reply;
}

// Run this before unpacking arguments: GLib treats a format string that does not fit the variant's
// type as a programming error, not as a failure it reports to the caller.
bool args_are(GVariant *args, const char *type)
{
    return g_variant_is_of_type(args, G_VARIANT_TYPE(type)) != FALSE;
}

// The host's D-Bus machine id, as the bus daemon itself reads it; "" when there is none.
std::string machine_id()
{
    // The second file counts only when the first cannot be read or does not hold a well-formed id.
    for (const char *file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        gchar *contents = nullptr;
        if (!g_file_get_contents(file, &contents, nullptr, nullptr))
            continue;
        CharPtr held(contents);
        // Strips in place, so that 32 digits and a newline, 33 bytes, pass the length test below.
        g_strstrip(contents);
        // Both tests are needed: strspn alone would accept 32 digits followed by other text, and
        // strlen alone any 32 characters. Uppercase digits are refused.
        if (std::strlen(contents) == 32 && std::strspn(contents, "0123456789abcdef") == 32)
            return contents;
    }
    return "";
}

} // namespace

VideoSource::VideoSource(const VideoSource &other)
    : legacy_props(borrow(other.legacy_props.get())),
      stream_props(borrow(other.stream_props.get())),
      legacy_ranges(borrow(other.legacy_ranges.get())),
      stream_ranges(borrow(other.stream_ranges.get())),
      ir_cut_param_in_opticsd(other.ir_cut_param_in_opticsd), encoder(other.encoder),
      picture(other.picture), image_thresholds(other.image_thresholds)
{
}

VideoSource &VideoSource::operator=(const VideoSource &other)
{
    // The temporary selects the move assignment. If the class lost that operator, this line would
    // call itself without end.
    if (this != &other)
        *this = VideoSource(other);
    return *this;
}

// The arguments are shared by reference, so copying the call log does not duplicate message
// bodies.
CallRecord::CallRecord(const CallRecord &other)
    : service(other.service), path(other.path), interface(other.interface), member(other.member),
      args(borrow(other.args.get())), monotonic_us(other.monotonic_us)
{
}

CallRecord &CallRecord::operator=(const CallRecord &other)
{
    if (this != &other)
        *this = CallRecord(other);
    return *this;
}

// Gives the first child of the argument tuple if it is a string: ("x", 5) gives "x", while (5,
// "x") and () give "". An empty result therefore does not tell a missing string from an empty one.
std::string CallRecord::first_string() const
{
    if (!args || !g_variant_is_container(args.get()) || g_variant_n_children(args.get()) < 1)
        return "";
    VariantPtr first(g_variant_get_child_value(args.get(), 0));
    if (!g_variant_is_of_type(first.get(), G_VARIANT_TYPE_STRING))
        return "";
    return g_variant_get_string(first.get(), nullptr);
}

// An empty field matches anything, so a CallMatch with no field set matches every call.
// interface_arg is compared with the call's first string argument, not with the interface in its
// header.
bool CallMatch::matches(const CallRecord &call) const
{
    return (member.empty() || member == call.member) &&
           (service.empty() || service == call.service) && (path.empty() || path == call.path) &&
           (interface_arg.empty() || interface_arg == call.first_string());
}

// ---- Scripts -------------------------------------------------------------------

enum ScriptKind { SCRIPT_FAIL, SCRIPT_DELAY, SCRIPT_OVERRIDE };

// One scripted reaction to matching calls. Which payload counts depends on kind: error for
// SCRIPT_FAIL, delay_ms for SCRIPT_DELAY, reply for SCRIPT_OVERRIDE. The functions below fill it
// by position, so a change in field order must be made there too.
struct Simulator::Script {
    int kind;
    CallMatch match;
    int remaining; // < 0: every matching call
    std::string error;
    int delay_ms = 0;
    VariantPtr reply;
};

// Finds the oldest script of this kind that matches and has uses left, and spends one use. After a
// script for two calls and then another for one, calls 1 and 2 get the first, call 3 the second
// and call 4 null. The caller must hold mutex_ and use the pointer only under that lock, as
// clear_scripts destroys the scripts.
Simulator::Script *Simulator::take_script(int kind, const CallRecord &call)
{
    for (auto it = scripts_.begin(); it != scripts_.end(); ++it) {
        Script *script = it->get();
        if (script->kind != kind || script->remaining == 0 || !script->match.matches(call))
            continue;
        // A negative count is left alone, so such a script stays in force until clear_scripts and
        // hides later ones of its kind for the same calls. A script that reaches 0 stays in the
        // list and is skipped.
        if (script->remaining > 0)
            script->remaining--;
        return script;
    }
    return nullptr;
}

// Only the member is set, so the script applies to that method on whatever service, path and
// interface argument.
void Simulator::fail_next(const std::string &member, int n, const std::string &error)
{
    fail_next(CallMatch{member}, n, error);
}

void Simulator::fail_next(const CallMatch &match, int n, const std::string &error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    scripts_.push_back(std::make_unique<Script>(Script{SCRIPT_FAIL, match, n, error, 0, nullptr}));
}

void Simulator::delay_next(const std::string &member, int n, int delay_ms)
{
    delay_next(CallMatch{member}, n, delay_ms);
}

void Simulator::delay_next(const CallMatch &match, int n, int delay_ms)
{
    std::lock_guard<std::mutex> lock(mutex_);
    scripts_.push_back(
        std::make_unique<Script>(Script{SCRIPT_DELAY, match, n, {}, delay_ms, nullptr}));
}

void Simulator::override_reply(const std::string &member, GVariant *reply, int n)
{
    override_reply(CallMatch{member}, reply, n);
}

void Simulator::override_reply(const CallMatch &match, GVariant *reply, int n)
{
    // Takes hold of the reply before anything else, so that a floating variant has an owner from
    // here on. It will be sent as a message body and must be a tuple.
    VariantPtr held = sink(reply);
    std::lock_guard<std::mutex> lock(mutex_);
    scripts_.push_back(
        std::make_unique<Script>(Script{SCRIPT_OVERRIDE, match, n, {}, 0, std::move(held)}));
}

void Simulator::clear_scripts()
{
    std::lock_guard<std::mutex> lock(mutex_);
    scripts_.clear();
}

// ---- State -----------------------------------------------------------------------

Simulator::Simulator(CameraModel model)
    : model_(std::move(model)), image_states_(model_.sources.size())
{
}

// Defined here because Script is complete only in this file, and destroying the unique_ptrs in
// scripts_ needs the complete type.
Simulator::~Simulator() = default;

bool Simulator::serves(const std::string &bus_name) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return (bus_name == bus::IMAGECONTROL_NAME && model_.image_control) ||
           (bus_name == bus::VIDEOCONTROL_NAME && model_.video_control) ||
           (bus_name == bus::OPTICS_NAME && model_.optics) ||
           (bus_name == STREAMER_NAME && model_.streamer);
}

int Simulator::video_sources() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(model_.sources.size());
}

// Returns a copy, so the caller can go through it without the lock while handle keeps logging.
std::vector<CallRecord> Simulator::calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

std::vector<CallRecord> Simulator::calls(const CallMatch &match) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<CallRecord> out;
    for (const CallRecord &call : calls_) {
        if (match.matches(call))
            out.push_back(call);
    }
    return out;
}

void Simulator::clear_calls()
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

size_t Simulator::count(const std::string &member, const std::string &path,
                        const std::string &interface_arg) const
{
    // The fields go by position: member, service, path, interface_arg. The empty second one leaves
    // the service open.
    return count(CallMatch{member, {}, path, interface_arg});
}

size_t Simulator::count(const CallMatch &match) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return count_locked(match);
}

// The caller must hold mutex_. wait_for counts with the lock already taken, where calling count
// would lock the same mutex twice.
size_t Simulator::count_locked(const CallMatch &match) const
{
    size_t n = 0;
    for (const CallRecord &call : calls_)
        n += match.matches(call) ? 1 : 0;
    return n;
}

// Counts the calls logged since the last clear_calls, so it returns true at once when n are
// already there. While waiting it gives up the mutex, which lets handle log more; false means the
// time ran out first.
bool Simulator::wait_for(const CallMatch &match, size_t n, int timeout_ms) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return logged_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                            [&] { return count_locked(match) >= n; });
}

// Sources are numbered from 1: 1 gives sources[0], and with two sources both 0 and 3 throw. The
// caller must hold mutex_ for as long as it uses the reference.
VideoSource &Simulator::source_at(int video_source)
{
    // The test for less than 1 comes first, as a negative number cast to size_t would turn into a
    // huge one.
    if (video_source < 1 || static_cast<size_t>(video_source) > model_.sources.size())
        throw std::out_of_range("no such video source");
    return model_.sources[video_source - 1];
}

const VideoSource &Simulator::source_at(int video_source) const
{
    // The cast picks the non-const overload, which only reads; without it this function would call
    // itself.
    return const_cast<Simulator *>(this)->source_at(video_source);
}

// Counts from 1 like source_at, although the optics object paths count from 0: unit 1 here is the
// object whose path is formatted with 0.
OpticsUnit &Simulator::optics_at(int video_source)
{
    if (video_source < 1 || static_cast<size_t>(video_source) > model_.optics_units.size())
        throw std::out_of_range("no such optics unit");
    return model_.optics_units[video_source - 1];
}

const OpticsUnit &Simulator::optics_at(int video_source) const
{
    return const_cast<Simulator *>(this)->optics_at(video_source);
}

namespace {

// An unknown interface throws here, to the code that drives the simulator. A D-Bus caller naming
// one goes through props_of in dispatch and gets an error reply instead.
bool is_stream(const std::string &interface)
{
    if (interface == bus::STREAM_IFACE)
        return true;
    if (interface == bus::LEGACY_IFACE)
        return false;
    throw std::invalid_argument("not a property interface: " + interface);
}

} // namespace

// Gives the dictionary as stored, without the IrCutParamInOpticsd entry that dispatch may add to
// its answers. Later writes do not alter the returned variant.
VariantPtr Simulator::properties(int video_source, const std::string &interface) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const VideoSource &source = source_at(video_source);
    return borrow(is_stream(interface) ? source.stream_props.get() : source.legacy_props.get());
}

VariantPtr Simulator::ranges(int video_source, const std::string &interface) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const VideoSource &source = source_at(video_source);
    return borrow(is_stream(interface) ? source.stream_ranges.get() : source.legacy_ranges.get());
}

// Looks in the stored dictionary only and returns null when the name is not there.
VariantPtr Simulator::value(int video_source, const std::string &interface,
                            const std::string &name) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const VideoSource &source = source_at(video_source);
    return lookup(is_stream(interface) ? source.stream_props.get() : source.legacy_props.get(),
                  name.c_str());
}

void Simulator::set_value(int video_source, const std::string &interface, const std::string &name,
                          GVariant *value)
{
    VariantPtr held = sink(value);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        VideoSource &source = source_at(video_source);
        VariantPtr &dict = is_stream(interface) ? source.stream_props : source.legacy_props;
        dict = with_value(dict.get(), name.c_str(), held.get());
    }
    tell({{video_source, Change::PICTURE}});
}

void Simulator::set_properties(int video_source, const std::string &interface, GVariant *dict)
{
    VariantPtr held = sink(dict);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        VideoSource &source = source_at(video_source);
        (is_stream(interface) ? source.stream_props : source.legacy_props) = std::move(held);
    }
    tell({{video_source, Change::PICTURE}});
}

void Simulator::set_ranges(int video_source, const std::string &interface, GVariant *dict)
{
    VariantPtr held = sink(dict);
    std::lock_guard<std::mutex> lock(mutex_);
    VideoSource &source = source_at(video_source);
    (is_stream(interface) ? source.stream_ranges : source.legacy_ranges) = std::move(held);
}

void Simulator::set_ir_cut_param_in_opticsd(int video_source, bool in_opticsd)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        source_at(video_source).ir_cut_param_in_opticsd = in_opticsd;
    }
    tell({{video_source, Change::PICTURE}});
}

std::string Simulator::daynight_mode(int video_source) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return optics_at(video_source).mode;
}

void Simulator::set_optics(int video_source, bool controllable, const std::string &mode)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        OpticsUnit &unit = optics_at(video_source);
        unit.controllable = controllable;
        unit.mode = mode;
    }
    tell({{video_source, Change::PICTURE}});
}

// ---- Answering calls -------------------------------------------------------------

Simulator::Answer Simulator::handle(const std::string &service, GDBusMessage *call)
{
    std::vector<Pending> changes;
    Answer answer = handle_locked(service, call, changes);
    tell(changes);
    return answer;
}

Simulator::Answer Simulator::handle_locked(const std::string &service, GDBusMessage *call,
                                           std::vector<Pending> &changes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    CallRecord record;
    record.service = service;
    record.path = text_or_empty(g_dbus_message_get_path(call));
    record.interface = text_or_empty(g_dbus_message_get_interface(call));
    record.member = text_or_empty(g_dbus_message_get_member(call));
    GVariant *body = g_dbus_message_get_body(call);
    record.args = body ? borrow(body) : sink(g_variant_new("()"));
    record.monotonic_us = g_get_monotonic_time();
    calls_.push_back(record);
    logged_.notify_all();

    Answer answer;
    if (Script *fail = take_script(SCRIPT_FAIL, record))
        answer.reply = error_reply(call, fail->error, "Simulated failure of " + record.member);
    else if (Script *over = take_script(SCRIPT_OVERRIDE, record))
        answer.reply = reply_with(call, over->reply.get());
    else
        answer.reply = dispatch(service, call, record, answer, changes);
    if (Script *delay = take_script(SCRIPT_DELAY, record))
        answer.delay_ms = delay->delay_ms;
    if (g_dbus_message_get_flags(call) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED)
        answer.reply.reset();
    return answer;
}

MessagePtr Simulator::dispatch(const std::string &service, GDBusMessage *call,
                               const CallRecord &record, Answer &answer,
                               std::vector<Pending> &changes)
{
    const bool image_control = service == bus::IMAGECONTROL_NAME;
    const bool video_control = service == bus::VIDEOCONTROL_NAME;
    const bool optics = service == bus::OPTICS_NAME;
    const std::string &path = record.path;
    const std::string &iface = record.interface;
    const std::string &member = record.member;
    GVariant *args = record.args.get();

    // Peer answers on every path, as the bus daemon and GDBus answer it.
    if (iface == PEER_IFACE && member == "Ping" && args_are(args, "()"))
        return reply_with(call, g_variant_new("()"));
    if (iface == PEER_IFACE && member == "GetMachineId" && args_are(args, "()")) {
        const std::string id = machine_id();
        if (id.empty())
            return error_reply(call, ERROR_FAILED, "This host has no machine id");
        return reply_with(call, g_variant_new("(s)", id.c_str()));
    }

    if (service == STREAMER_NAME)
        return dispatch_streamer(call, record, answer, changes);

    // Find the object: image control counts its objects from 0, video control from 1.
    std::vector<std::string> objects;
    VideoSource *source = nullptr;
    OpticsUnit *unit = nullptr;
    for (size_t i = 0; (image_control || video_control) && i < model_.sources.size(); i++) {
        objects.push_back(image_control ? path_for(bus::IMAGECONTROL_PATH_FMT, int(i))
                                        : path_for(bus::VIDEOCONTROL_PATH_FMT, int(i) + 1));
        if (!source && path == objects.back())
            source = &model_.sources[i];
    }
    for (size_t i = 0; optics && i < model_.optics_units.size(); i++) {
        objects.push_back(path_for(bus::OPTICS_PATH_FMT, int(i)));
        if (!unit && path == objects.back())
            unit = &model_.optics_units[i];
    }
    const bool introspect =
        member == "Introspect" && (iface == INTROSPECTABLE_IFACE || iface.empty());
    if (introspect && !args_are(args, "()"))
        return error_reply(call, ERROR_INVALID_ARGS,
                           std::string("Expected (), got ") + g_variant_get_type_string(args));
    NodeDescription node;
    node.children = child_nodes(objects, path);
    if (!source && !unit) {
        if (!introspect || node.children.empty())
            return error_reply(call, ERROR_UNKNOWN_OBJECT, "No such object path '" + path + "'");
        // A node on the way to the objects: it only has children.
        node.method_interfaces = {INTROSPECTABLE_IFACE, PEER_IFACE};
        return reply_with(call, g_variant_new("(s)", node_xml(node).c_str()));
    }

    auto invalid_args = [&](const char *expected) {
        return error_reply(call, ERROR_INVALID_ARGS,
                           std::string("Expected ") + expected + ", got " +
                               g_variant_get_type_string(args));
    };
    auto unknown_interface = [&](const std::string &name) {
        return error_reply(call, ERROR_UNKNOWN_INTERFACE, "No such interface '" + name + "'");
    };
    auto unknown_method = [&]() {
        return error_reply(call, ERROR_UNKNOWN_METHOD,
                           "No such method '" + member + "' in interface '" + iface + "'");
    };

    if (unit) {
        if (introspect) {
            VariantPtr served =
                vardict({{bus::CONTROLLABLE_DAYNIGHT, g_variant_new_boolean(unit->controllable)}});
            node.method_interfaces = {INTROSPECTABLE_IFACE, PEER_IFACE, bus::PROPERTIES_IFACE,
                                      bus::DAYNIGHT_IFACE};
            node.property_interfaces = {{bus::DAYNIGHT_IFACE, served.get()}};
            return reply_with(call, g_variant_new("(s)", node_xml(node).c_str()));
        }
        if (iface == bus::PROPERTIES_IFACE && (member == "Get" || member == "GetAll")) {
            const bool get = member == "Get";
            if (!args_are(args, get ? "(ss)" : "(s)"))
                return invalid_args(get ? "(ss)" : "(s)");
            if (record.first_string() != bus::DAYNIGHT_IFACE)
                return unknown_interface(record.first_string());
            if (!get) {
                GVariantBuilder all;
                g_variant_builder_init(&all, G_VARIANT_TYPE_VARDICT);
                g_variant_builder_add(&all, "{sv}", bus::CONTROLLABLE_DAYNIGHT,
                                      g_variant_new_boolean(unit->controllable));
                return reply_with(call, g_variant_new("(a{sv})", &all));
            }
            const gchar *name = nullptr;
            g_variant_get_child(args, 1, "&s", &name);
            if (std::strcmp(name, bus::CONTROLLABLE_DAYNIGHT) != 0)
                return error_reply(call, ERROR_UNKNOWN_PROPERTY,
                                   std::string("No such property '") + name + "'");
            return reply_with(call,
                              g_variant_new("(v)", g_variant_new_boolean(unit->controllable)));
        }
        if (iface == bus::DAYNIGHT_IFACE && member == "GetDayNightMode") {
            if (!args_are(args, "()"))
                return invalid_args("()");
            return reply_with(call, g_variant_new("(s)", unit->mode.c_str()));
        }
        if (iface == bus::DAYNIGHT_IFACE && member == "SetDayNightMode") {
            if (!args_are(args, "(s)"))
                return invalid_args("(s)");
            const std::string mode = record.first_string();
            if (mode != "off" && mode != "on" && mode != "auto")
                return error_reply(call, ERROR_INVALID_ARGS,
                                   "No such day/night mode '" + mode + "'");
            unit->mode = mode;
            changes.push_back({int(unit - model_.optics_units.data()) + 1, Change::PICTURE});
            return reply_with(call, g_variant_new("()"));
        }
        return unknown_method();
    }

    // The property dictionaries of the control object; the stream interface is the
    // image-control service's only.
    auto props_of = [&](const std::string &interface, bool ranges) -> VariantPtr * {
        if (interface == bus::LEGACY_IFACE)
            return ranges ? &source->legacy_ranges : &source->legacy_props;
        if (interface == bus::STREAM_IFACE && image_control)
            return ranges ? &source->stream_ranges : &source->stream_props;
        return nullptr;
    };
    // The stream interface carries "IrCutParamInOpticsd" unless the dictionary has its own.
    auto served_props = [&](const std::string &interface) -> VariantPtr {
        VariantPtr *dict = props_of(interface, false);
        VariantPtr served = *dict ? borrow(dict->get()) : empty_dict();
        if (interface == bus::STREAM_IFACE && !lookup(served.get(), bus::IR_CUT_PARAM_IN_OPTICSD)) {
            VariantPtr flag = sink(g_variant_new_boolean(source->ir_cut_param_in_opticsd));
            served = with_value(served.get(), bus::IR_CUT_PARAM_IN_OPTICSD, flag.get());
        }
        return served;
    };

    const char *own_iface =
        image_control ? bus::IMAGECONTROL_PROPERTIES_IFACE : bus::VIDEOCONTROL_PROPERTIES_IFACE;
    if (introspect) {
        VariantPtr legacy = served_props(bus::LEGACY_IFACE);
        VariantPtr stream = image_control ? served_props(bus::STREAM_IFACE) : nullptr;
        node.method_interfaces = {INTROSPECTABLE_IFACE, PEER_IFACE, bus::PROPERTIES_IFACE,
                                  own_iface};
        node.property_interfaces = {{bus::LEGACY_IFACE, legacy.get()}};
        if (stream)
            node.property_interfaces.push_back({bus::STREAM_IFACE, stream.get()});
        return reply_with(call, g_variant_new("(s)", node_xml(node).c_str()));
    }
    if (iface == bus::PROPERTIES_IFACE && member == "GetAll") {
        if (!args_are(args, "(s)"))
            return invalid_args("(s)");
        if (!props_of(record.first_string(), false))
            return unknown_interface(record.first_string());
        VariantPtr dict = served_props(record.first_string());
        return reply_with(call, g_variant_new("(@a{sv})", dict.get()));
    }
    if (iface == bus::PROPERTIES_IFACE && member == "Get") {
        if (!args_are(args, "(ss)"))
            return invalid_args("(ss)");
        if (!props_of(record.first_string(), false))
            return unknown_interface(record.first_string());
        const gchar *name = nullptr;
        g_variant_get_child(args, 1, "&s", &name);
        VariantPtr value = lookup(served_props(record.first_string()).get(), name);
        if (!value)
            return error_reply(call, ERROR_UNKNOWN_PROPERTY,
                               std::string("No such property '") + name + "'");
        return reply_with(call, g_variant_new("(v)", value.get()));
    }
    if (iface == bus::PROPERTIES_IFACE && member == "Set")
        return error_reply(call, ERROR_READ_ONLY, "Properties are written with SetProperties");

    if (iface == own_iface && member == "GetRanges") {
        if (!args_are(args, "(sas)"))
            return invalid_args("(sas)");
        VariantPtr *ranges = props_of(record.first_string(), true);
        if (!ranges)
            return unknown_interface(record.first_string());
        GVariantBuilder out;
        g_variant_builder_init(&out, G_VARIANT_TYPE_VARDICT);
        VariantPtr names(g_variant_get_child_value(args, 1));
        GVariantIter iter;
        g_variant_iter_init(&iter, names.get());
        const gchar *name = nullptr;
        while (g_variant_iter_next(&iter, "&s", &name)) {
            // Names without a range are left out of the answer.
            if (VariantPtr range = lookup(ranges->get(), name))
                g_variant_builder_add(&out, "{sv}", name, range.get());
        }
        return reply_with(call, g_variant_new("(a{sv})", &out));
    }
    if (iface == own_iface && member == "SetProperties") {
        if (!args_are(args, "(sa(sv))"))
            return invalid_args("(sa(sv))");
        VariantPtr *dict = props_of(record.first_string(), false);
        if (!dict)
            return unknown_interface(record.first_string());
        VariantPtr pairs(g_variant_get_child_value(args, 1));
        GVariantIter iter;
        g_variant_iter_init(&iter, pairs.get());
        const gchar *name = nullptr;
        GVariant *value = nullptr;
        while (g_variant_iter_next(&iter, "(&sv)", &name, &value)) {
            VariantPtr hold(value);
            *dict = with_value(dict->get(), name, value);
        }
        changes.push_back({int(source - model_.sources.data()) + 1, Change::PICTURE});
        return reply_with(call, g_variant_new("()"));
    }
    return unknown_method();
}

// ---- The streamer service -------------------------------------------------------

namespace {

struct Resolution {
    int width, height;
};
constexpr Resolution RESOLUTIONS[] = {{320, 240}, {640, 480}, {1280, 720}};
constexpr int FRAME_RATE_MIN = 1, FRAME_RATE_MAX = 30;
constexpr int BITRATE_MIN = 64, BITRATE_MAX = 8192;
constexpr int GOV_LENGTH_MIN = 1, GOV_LENGTH_MAX = 300;
constexpr double QUALITY_MIN = 0, QUALITY_MAX = 100;
constexpr const char *H264_PROFILES[] = {"Baseline", "Main", "High"};
// The longest document SendMetadata takes: a metadata stream's document is a few events.
constexpr size_t METADATA_DOCUMENT_MAX = 64 * 1024;

VariantPtr encoder_dict(const EncoderSettings &e, int number)
{
    CharPtr rtsp(g_strdup_printf("/video%d", number));
    CharPtr snapshot(g_strdup_printf("/snapshot/video%d.jpg", number));
    return vardict({{"Encoding", g_variant_new_string("H264")},
                    {"Width", g_variant_new_int32(e.width)},
                    {"Height", g_variant_new_int32(e.height)},
                    {"FrameRate", g_variant_new_int32(e.frame_rate)},
                    {"Bitrate", g_variant_new_int32(e.bitrate)},
                    {"GovLength", g_variant_new_int32(e.gov_length)},
                    {"H264Profile", g_variant_new_string(e.h264_profile.c_str())},
                    {"Quality", g_variant_new_double(e.quality)},
                    {"RtspPath", g_variant_new_string(rtsp.get())},
                    {"SnapshotPath", g_variant_new_string(snapshot.get())}});
}

VariantPtr encoder_options()
{
    GVariantBuilder resolutions;
    g_variant_builder_init(&resolutions, G_VARIANT_TYPE("a(ii)"));
    for (const Resolution &r : RESOLUTIONS)
        g_variant_builder_add(&resolutions, "(ii)", r.width, r.height);
    GVariantBuilder profiles;
    g_variant_builder_init(&profiles, G_VARIANT_TYPE_STRING_ARRAY);
    for (const char *p : H264_PROFILES)
        g_variant_builder_add(&profiles, "s", p);
    return vardict({{"Resolutions", g_variant_builder_end(&resolutions)},
                    {"FrameRateRange", g_variant_new("(ii)", FRAME_RATE_MIN, FRAME_RATE_MAX)},
                    {"BitrateRange", g_variant_new("(ii)", BITRATE_MIN, BITRATE_MAX)},
                    {"GovLengthRange", g_variant_new("(ii)", GOV_LENGTH_MIN, GOV_LENGTH_MAX)},
                    {"H264Profiles", g_variant_builder_end(&profiles)},
                    {"QualityRange", g_variant_new("(dd)", QUALITY_MIN, QUALITY_MAX)}});
}

// The level of @value on its range's 0 to 1 scale; @fallback when either is missing.
double level(GVariant *value, GVariant *range, double fallback)
{
    if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE_INT32))
        return fallback;
    VariantPtr min = lookup(range, "min"), max = lookup(range, "max");
    double lo = 0, hi = 100;
    if (min && max && g_variant_is_of_type(min.get(), G_VARIANT_TYPE_INT32) &&
        g_variant_is_of_type(max.get(), G_VARIANT_TYPE_INT32)) {
        lo = g_variant_get_int32(min.get());
        hi = g_variant_get_int32(max.get());
    }
    if (hi <= lo)
        return fallback;
    double t = (g_variant_get_int32(value) - lo) / (hi - lo);
    return t < 0 ? 0 : t > 1 ? 1 : t;
}

// The words of a mode as the services spell them, strings or byte strings.
std::string word_of(GVariant *value)
{
    if (!value)
        return "";
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
        return g_variant_get_string(value, nullptr);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BYTESTRING))
        return g_variant_get_bytestring(value);
    return "";
}

// The IR cut filter is off (the camera sees infrared: night) for these words.
bool ir_cut_off(const std::string &word)
{
    return g_ascii_strcasecmp(word.c_str(), "off") == 0 ||
           g_ascii_strcasecmp(word.c_str(), "no") == 0 ||
           g_ascii_strcasecmp(word.c_str(), "false") == 0;
}

} // namespace

EncoderSettings Simulator::encoder(int video_source) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return source_at(video_source).encoder;
}

std::string Simulator::picture_file(int video_source) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return source_at(video_source).picture;
}

PictureSettings Simulator::picture(int video_source) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const VideoSource &source = source_at(video_source);
    GVariant *props = source.legacy_props.get();
    GVariant *ranges = source.legacy_ranges.get();
    auto level_of = [&](const char *name) {
        VariantPtr value = lookup(props, name);
        VariantPtr range = lookup(ranges, name);
        return level(value.get(), range.get(), 0.5);
    };
    PictureSettings out;
    out.brightness = level_of("Brightness");
    out.contrast = level_of("Contrast");
    out.saturation = level_of("ColorLevel");
    out.sharpness = level_of("Sharpness");
    // A manual exposure: the image-control camera's ManualShutter, the video-control
    // camera's ExposureValue (microseconds).
    VariantPtr exposure = lookup(props, "Exposure");
    if (exposure && g_ascii_strcasecmp(word_of(exposure.get()).c_str(), "auto") != 0) {
        VariantPtr time = lookup(props, "ManualShutter");
        if (!time)
            time = lookup(props, "ExposureValue");
        if (time && g_variant_is_of_type(time.get(), G_VARIANT_TYPE_INT32) &&
            g_variant_get_int32(time.get()) > 0) {
            const double stops = std::log2(g_variant_get_int32(time.get()) / 8000.0);
            out.exposure_stops = stops < -2 ? -2 : stops > 2 ? 2 : stops;
        }
    }
    // Day/night lives in the optics service when the stream interface says so.
    VariantPtr in_optics = lookup(source.stream_props.get(), bus::IR_CUT_PARAM_IN_OPTICSD);
    const bool optics =
        in_optics && g_variant_is_of_type(in_optics.get(), G_VARIANT_TYPE_BOOLEAN)
            ? g_variant_get_boolean(in_optics.get()) != FALSE
            : source.ir_cut_param_in_opticsd;
    const size_t index = static_cast<size_t>(video_source - 1);
    if (optics && model_.optics && index < model_.optics_units.size()) {
        out.night = ir_cut_off(model_.optics_units[index].mode);
    } else {
        VariantPtr mode = lookup(props, bus::DAYNIGHT_PROPERTY);
        out.night = ir_cut_off(word_of(mode.get()));
    }
    return out;
}

std::string Simulator::configure(int video_source, GVariant *dict)
{
    VariantPtr held = sink(dict);
    std::string why;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> changed;
        why = configure_locked(video_source, held.get(), changed);
    }
    if (why.empty())
        tell({{video_source, Change::ENCODER}});
    return why;
}

std::string Simulator::configure_locked(int video_source, GVariant *dict,
                                        std::vector<std::string> &changed)
{
    EncoderSettings next = source_at(video_source).encoder;
    const EncoderSettings before = next;
    bool width = false, height = false;
    GVariantIter iter;
    g_variant_iter_init(&iter, dict);
    const gchar *key = nullptr;
    GVariant *raw = nullptr;
    while (g_variant_iter_next(&iter, "{&sv}", &key, &raw)) {
        VariantPtr value(raw);
        const std::string name = key;
        auto int_in = [&](int lo, int hi, int &out) -> std::string {
            if (!g_variant_is_of_type(raw, G_VARIANT_TYPE_INT32))
                return name + " is an int32 (i)";
            const gint32 n = g_variant_get_int32(raw);
            if (n < lo || n > hi)
                return name + " " + std::to_string(n) + " is outside " + std::to_string(lo) +
                       " to " + std::to_string(hi);
            out = n;
            return {};
        };
        std::string why;
        if (name == "Width") {
            why = int_in(1, G_MAXINT32, next.width);
            width = true;
        } else if (name == "Height") {
            why = int_in(1, G_MAXINT32, next.height);
            height = true;
        } else if (name == "FrameRate") {
            why = int_in(FRAME_RATE_MIN, FRAME_RATE_MAX, next.frame_rate);
        } else if (name == "Bitrate") {
            why = int_in(BITRATE_MIN, BITRATE_MAX, next.bitrate);
        } else if (name == "GovLength") {
            why = int_in(GOV_LENGTH_MIN, GOV_LENGTH_MAX, next.gov_length);
        } else if (name == "H264Profile") {
            const char *word = g_variant_is_of_type(raw, G_VARIANT_TYPE_STRING)
                                   ? g_variant_get_string(raw, nullptr)
                                   : nullptr;
            const bool known = word && std::any_of(std::begin(H264_PROFILES),
                                                   std::end(H264_PROFILES), [&](const char *p) {
                                                       return std::strcmp(p, word) == 0;
                                                   });
            if (!known)
                why = "H264Profile is one of Baseline, Main and High";
            else
                next.h264_profile = word;
        } else if (name == "Quality") {
            if (!g_variant_is_of_type(raw, G_VARIANT_TYPE_DOUBLE))
                why = "Quality is a double (d)";
            else if (!(g_variant_get_double(raw) >= QUALITY_MIN &&
                       g_variant_get_double(raw) <= QUALITY_MAX))
                why = "Quality is outside 0 to 100";
            else
                next.quality = g_variant_get_double(raw);
        } else {
            why = "No such key '" + name + "'";
        }
        if (!why.empty())
            return why;
    }
    if (width != height)
        return std::string(width ? "Width" : "Height") + " is given only with " +
               (width ? "Height" : "Width");
    if (width && std::none_of(std::begin(RESOLUTIONS), std::end(RESOLUTIONS),
                              [&](const Resolution &r) {
                                  return r.width == next.width && r.height == next.height;
                              }))
        return "Width and Height " + std::to_string(next.width) + "x" +
               std::to_string(next.height) + " are not one of the Resolutions";

    auto note = [&](bool differs, const char *name) {
        if (differs)
            changed.emplace_back(name);
    };
    note(next.width != before.width, "Width");
    note(next.height != before.height, "Height");
    note(next.frame_rate != before.frame_rate, "FrameRate");
    note(next.bitrate != before.bitrate, "Bitrate");
    note(next.gov_length != before.gov_length, "GovLength");
    note(next.h264_profile != before.h264_profile, "H264Profile");
    note(next.quality != before.quality, "Quality");
    source_at(video_source).encoder = next;
    return {};
}

namespace {

constexpr const char *IMAGE_STATE_NAMES[] = {"ImageTooDark", "ImageTooBright", "ImageTooBlurry",
                                             "GlobalSceneChange"};

bool state_value(const ImageState &s, int i)
{
    const bool values[] = {s.too_dark, s.too_bright, s.too_blurry, s.scene_change};
    return values[i];
}

// The image states as served, every one, or those of @s that differ from @before.
VariantPtr image_state_dict(const ImageState &s, const ImageState *before = nullptr)
{
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    for (int i = 0; i < 4; i++) {
        if (!before || state_value(s, i) != state_value(*before, i))
            g_variant_builder_add(&b, "{sv}", IMAGE_STATE_NAMES[i],
                                  g_variant_new_boolean(state_value(s, i)));
    }
    return sink(g_variant_builder_end(&b));
}

} // namespace

ImageState Simulator::image_state(int video_source) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    source_at(video_source);
    return image_states_[size_t(video_source - 1)];
}

ImageThresholds Simulator::image_thresholds(int video_source) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return source_at(video_source).image_thresholds;
}

void Simulator::set_emitter(Emitter emitter)
{
    std::lock_guard<std::mutex> lock(emitter_mutex_);
    emitter_ = std::move(emitter);
}

void Simulator::set_image_state(int video_source, const ImageState &state)
{
    // One change after another, each signal handed on before the next change is made.
    std::lock_guard<std::mutex> order(emitter_mutex_);
    MessagePtr signal;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        source_at(video_source);
        ImageState &held = image_states_[size_t(video_source - 1)];
        if (held == state)
            return;
        VariantPtr changed = image_state_dict(state, &held);
        held = state;
        if (!model_.streamer)
            return;
        const std::string path = path_for(STREAMER_PATH_FMT, video_source);
        signal.reset(g_dbus_message_new_signal(path.c_str(), bus::PROPERTIES_IFACE,
                                               "PropertiesChanged"));
        g_dbus_message_set_body(signal.get(), g_variant_new("(s@a{sv}as)", IMAGE_STATE_IFACE,
                                                            changed.get(), nullptr));
    }
    if (emitter_)
        emitter_(std::move(signal));
}

MessagePtr Simulator::dispatch_streamer(GDBusMessage *call, const CallRecord &record,
                                        Answer &answer, std::vector<Pending> &changes)
{
    const std::string &path = record.path;
    const std::string &iface = record.interface;
    const std::string &member = record.member;
    GVariant *args = record.args.get();

    std::vector<std::string> objects;
    int number = 0;
    for (size_t i = 0; i < model_.sources.size(); i++) {
        objects.push_back(path_for(STREAMER_PATH_FMT, int(i) + 1));
        if (!number && path == objects.back())
            number = int(i) + 1;
    }
    const bool introspect =
        member == "Introspect" && (iface == INTROSPECTABLE_IFACE || iface.empty());
    if (introspect && !args_are(args, "()"))
        return error_reply(call, ERROR_INVALID_ARGS,
                           std::string("Expected (), got ") + g_variant_get_type_string(args));
    NodeDescription node;
    node.children = child_nodes(objects, path);
    if (!number) {
        if (!introspect || node.children.empty())
            return error_reply(call, ERROR_UNKNOWN_OBJECT, "No such object path '" + path + "'");
        node.method_interfaces = {INTROSPECTABLE_IFACE, PEER_IFACE};
        return reply_with(call, g_variant_new("(s)", node_xml(node).c_str()));
    }
    auto invalid_args = [&](const char *expected) {
        return error_reply(call, ERROR_INVALID_ARGS,
                           std::string("Expected ") + expected + ", got " +
                               g_variant_get_type_string(args));
    };
    EncoderSettings &encoder = model_.sources[size_t(number - 1)].encoder;
    VariantPtr props = encoder_dict(encoder, number);
    VariantPtr states = image_state_dict(image_states_[size_t(number - 1)]);

    if (introspect) {
        node.method_interfaces = {INTROSPECTABLE_IFACE, PEER_IFACE, bus::PROPERTIES_IFACE,
                                  STREAMER_IFACE};
        node.property_interfaces = {{STREAMER_IFACE, props.get(), true},
                                    {IMAGE_STATE_IFACE, states.get(), true}};
        return reply_with(call, g_variant_new("(s)", node_xml(node).c_str()));
    }
    if (iface == bus::PROPERTIES_IFACE && (member == "Get" || member == "GetAll")) {
        const bool get = member == "Get";
        if (!args_are(args, get ? "(ss)" : "(s)"))
            return invalid_args(get ? "(ss)" : "(s)");
        GVariant *served = record.first_string() == STREAMER_IFACE      ? props.get()
                           : record.first_string() == IMAGE_STATE_IFACE ? states.get()
                                                                        : nullptr;
        if (!served)
            return error_reply(call, ERROR_UNKNOWN_INTERFACE,
                               "No such interface '" + record.first_string() + "'");
        if (!get)
            return reply_with(call, g_variant_new("(@a{sv})", served));
        const gchar *name = nullptr;
        g_variant_get_child(args, 1, "&s", &name);
        VariantPtr value = lookup(served, name);
        if (!value)
            return error_reply(call, ERROR_UNKNOWN_PROPERTY,
                               std::string("No such property '") + name + "'");
        return reply_with(call, g_variant_new("(v)", value.get()));
    }
    if (iface == bus::PROPERTIES_IFACE && member == "Set")
        return error_reply(call, ERROR_READ_ONLY,
                           record.first_string() == IMAGE_STATE_IFACE
                               ? "The image states are judged from the picture"
                               : "The encoder is set with Configure");
    if (iface == STREAMER_IFACE && member == "GetOptions") {
        if (!args_are(args, "()"))
            return invalid_args("()");
        VariantPtr options = encoder_options();
        return reply_with(call, g_variant_new("(@a{sv})", options.get()));
    }
    if (iface == STREAMER_IFACE && member == "ForceKeyFrame") {
        if (!args_are(args, "()"))
            return invalid_args("()");
        changes.push_back({number, Change::KEY_FRAME});
        return reply_with(call, g_variant_new("()"));
    }
    if (iface == STREAMER_IFACE && member == "SendMetadata") {
        if (!args_are(args, "(s)"))
            return invalid_args("(s)");
        const gchar *document = nullptr;
        g_variant_get_child(args, 0, "&s", &document);
        if (std::strlen(document) > METADATA_DOCUMENT_MAX)
            return error_reply(call, ERROR_INVALID_ARGS,
                               "A metadata document is at most " +
                                   std::to_string(METADATA_DOCUMENT_MAX) + " bytes");
        changes.push_back({number, Change::METADATA, document});
        return reply_with(call, g_variant_new("()"));
    }
    if (iface == STREAMER_IFACE && member == "Configure") {
        if (!args_are(args, "(a{sv})"))
            return invalid_args("(a{sv})");
        VariantPtr dict(g_variant_get_child_value(args, 0));
        std::vector<std::string> changed;
        std::string why = configure_locked(number, dict.get(), changed);
        if (!why.empty())
            return error_reply(call, ERROR_INVALID_ARGS, why);
        if (!changed.empty()) {
            VariantPtr now = encoder_dict(encoder, number);
            GVariantBuilder values;
            g_variant_builder_init(&values, G_VARIANT_TYPE_VARDICT);
            for (const std::string &name : changed) {
                VariantPtr value = lookup(now.get(), name.c_str());
                g_variant_builder_add(&values, "{sv}", name.c_str(), value.get());
            }
            MessagePtr signal(g_dbus_message_new_signal(path.c_str(), bus::PROPERTIES_IFACE,
                                                        "PropertiesChanged"));
            g_dbus_message_set_body(signal.get(),
                                    g_variant_new("(sa{sv}as)", STREAMER_IFACE, &values, nullptr));
            answer.signals.push_back(std::move(signal));
            changes.push_back({number, Change::ENCODER});
        }
        return reply_with(call, g_variant_new("()"));
    }
    return error_reply(call, ERROR_UNKNOWN_METHOD,
                       "No such method '" + member + "' in interface '" + iface + "'");
}

void Simulator::set_listener(Listener listener)
{
    std::lock_guard<std::mutex> lock(listener_mutex_);
    listener_ = std::move(listener);
}

void Simulator::tell(const std::vector<Pending> &changes)
{
    if (changes.empty())
        return;
    std::lock_guard<std::mutex> lock(listener_mutex_);
    if (!listener_)
        return;
    for (const Pending &change : changes)
        listener_(change.video_source, change.what, change.document);
}

} // namespace ws::sim
