// SPDX-License-Identifier: LGPL-2.1-or-later
// A simulated camera: the image-control, video-control and optics services on a bus.
#pragma once

#include <gio/gio.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "holders.h"
#include "image_state.h"

namespace ws::sim {

using MessagePtr = std::unique_ptr<GDBusMessage, Deleter<g_object_unref>>;

constexpr const char *ERROR_FAILED = "org.freedesktop.DBus.Error.Failed";
constexpr const char *ERROR_UNKNOWN_OBJECT = "org.freedesktop.DBus.Error.UnknownObject";
constexpr const char *ERROR_UNKNOWN_INTERFACE = "org.freedesktop.DBus.Error.UnknownInterface";
constexpr const char *ERROR_UNKNOWN_PROPERTY = "org.freedesktop.DBus.Error.UnknownProperty";
constexpr const char *ERROR_UNKNOWN_METHOD = "org.freedesktop.DBus.Error.UnknownMethod";
constexpr const char *ERROR_INVALID_ARGS = "org.freedesktop.DBus.Error.InvalidArgs";
constexpr const char *ERROR_READ_ONLY = "org.freedesktop.DBus.Error.PropertyReadOnly";

// The streamer service: ws-imaging's own interface to the camera's encoder, one object
// per video source (counted from 1).
constexpr const char *STREAMER_NAME = "org.wsimaging.Streamer1";
constexpr const char *STREAMER_PATH_FMT = "/org/wsimaging/Streamer1/VideoSource/%" G_GINT64_FORMAT;
constexpr const char *STREAMER_IFACE = "org.wsimaging.Streamer1.VideoSource";
// The same objects' image states, judged from the picture they show.
constexpr const char *IMAGE_STATE_IFACE = "org.wsimaging.Streamer1.ImageState";

// The encoder settings of one video source as the streamer service holds them.
struct EncoderSettings {
    int width = 640;
    int height = 480;
    int frame_rate = 15;   // frames per second
    int bitrate = 1024;    // kbit/s
    int gov_length = 30;   // frames between key frames
    std::string h264_profile = "Main";
    double quality = 50;
};

// What the picture of one video source shows, each level on a 0 to 1 scale of its
// range (0.5 when the camera does not report it).
struct PictureSettings {
    double brightness = 0.5;
    double contrast = 0.5;
    double saturation = 0.5;
    double sharpness = 0.5;
    bool night = false; // the IR cut filter is off: a monochrome picture
    // A manual exposure time against the automatic exposure's 8 ms, in stops (-2 to 2);
    // 0 while the exposure is automatic.
    double exposure_stops = 0;
};

// One video source of the control services, counted from 0 here (the services'
// object paths count it their own way). Dictionaries are served exactly as held,
// a key that occurs twice included.
struct VideoSource {
    VariantPtr legacy_props;  // a{sv} on "com.quvo.Configuration.Legacy"
    VariantPtr stream_props;  // a{sv} on "com.quvo.ImageControlStream" (image control only)
    VariantPtr legacy_ranges; // a{sv}: name -> range dictionary {"min", "max", "valid_values"}
    VariantPtr stream_ranges; // a{sv}
    // Served as the stream property "IrCutParamInOpticsd" unless stream_props holds it.
    bool ir_cut_param_in_opticsd = false;
    // The streamer's side: its encoder settings, and the picture shown instead of the
    // test scene (a PNG file; "" for the scene).
    EncoderSettings encoder;
    std::string picture;
    // When the picture's image states change.
    ImageThresholds image_thresholds;

    VideoSource() = default;
    VideoSource(const VideoSource &other);
    VideoSource &operator=(const VideoSource &other);
    VideoSource(VideoSource &&) = default;
    VideoSource &operator=(VideoSource &&) = default;
};

// The day/night unit of the optics service for one video source.
struct OpticsUnit {
    bool controllable = false; // "ControllableDayNight"
    std::string mode = "auto"; // "off", "on" or "auto"
};

struct CameraModel {
    bool image_control = true;  // serve "com.quvo.ImageControl"
    bool video_control = false; // serve "com.quvo.VideoControl"
    bool optics = true;         // serve "com.quvo.Optics2"
    bool streamer = false;      // serve "org.wsimaging.Streamer1", one object per source
    std::vector<VideoSource> sources;
    std::vector<OpticsUnit> optics_units; // index = video source - 1
};

// One method call as a service received it.
struct CallRecord {
    std::string service; // the bus name of the service that received it
    std::string path;
    std::string interface;
    std::string member;
    VariantPtr args; // the whole body, "()" when the call had none
    gint64 monotonic_us = 0;

    // The first argument when it is a string (the property interface of Get,
    // GetAll, GetRanges and SetProperties), else "".
    std::string first_string() const;

    CallRecord() = default;
    CallRecord(const CallRecord &other);
    CallRecord &operator=(const CallRecord &other);
    CallRecord(CallRecord &&) = default;
    CallRecord &operator=(CallRecord &&) = default;
};

// Which calls a query or a script applies to; an empty field matches anything.
struct CallMatch {
    std::string member;
    std::string service = {};
    std::string path = {};
    std::string interface_arg = {}; // CallRecord::first_string()

    bool matches(const CallRecord &call) const;
};

// The services' state and behaviour, independent of any bus or thread. Every
// accessor takes the internal lock, so tests may use it while calls arrive.
// Video sources are counted from 1 in the accessors, as the library counts them.
class Simulator {
public:
    explicit Simulator(CameraModel model);
    ~Simulator();
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    bool serves(const std::string &bus_name) const;
    int video_sources() const;

    // The call log, oldest first.
    std::vector<CallRecord> calls() const;
    std::vector<CallRecord> calls(const CallMatch &match) const;
    void clear_calls();
    size_t count(const std::string &member, const std::string &path = {},
                 const std::string &interface_arg = {}) const;
    size_t count(const CallMatch &match) const;
    // Waits until @n matching calls have been logged; false after @timeout_ms.
    bool wait_for(const CallMatch &match, size_t n, int timeout_ms = 10000) const;

    // Scripts, each consumed by the calls it applies to. A call is always logged
    // first. fail_next answers the next @n matching calls with the D-Bus error
    // @error; delay_next answers them @delay_ms later (never when negative: the
    // call stays unanswered); override_reply answers them with @reply, a tuple of
    // any shape (every matching call when @n is negative). A failure wins over an
    // override; a delay applies to whatever the answer is.
    void fail_next(const std::string &member, int n, const std::string &error = ERROR_FAILED);
    void fail_next(const CallMatch &match, int n, const std::string &error = ERROR_FAILED);
    void delay_next(const std::string &member, int n, int delay_ms);
    void delay_next(const CallMatch &match, int n, int delay_ms);
    void override_reply(const std::string &member, GVariant *reply, int n = -1);
    void override_reply(const CallMatch &match, GVariant *reply, int n = -1);
    void clear_scripts();

    // State of the control services; @interface is "com.quvo.Configuration.Legacy"
    // or "com.quvo.ImageControlStream". Out-of-range sources throw std::out_of_range.
    // A GVariant handed in follows the builder rules: a floating one is taken
    // over, otherwise the simulator takes a reference of its own.
    VariantPtr properties(int video_source, const std::string &interface) const;
    VariantPtr ranges(int video_source, const std::string &interface) const;
    // The first entry called @name, or null.
    VariantPtr value(int video_source, const std::string &interface, const std::string &name) const;
    // Replaces the first entry called @name, or appends one, as SetProperties does.
    void set_value(int video_source, const std::string &interface, const std::string &name,
                   GVariant *value);
    void set_properties(int video_source, const std::string &interface, GVariant *dict);
    void set_ranges(int video_source, const std::string &interface, GVariant *dict);
    void set_ir_cut_param_in_opticsd(int video_source, bool in_opticsd);

    // State of the optics service.
    std::string daynight_mode(int video_source) const;
    void set_optics(int video_source, bool controllable, const std::string &mode);

    // State of the streamer service.
    EncoderSettings encoder(int video_source) const;
    // Applies the keys of @dict (a{sv}, Configure's argument) together or not at all;
    // returns "" or why they were refused. Tells the listener.
    std::string configure(int video_source, GVariant *dict);
    // The picture settings that the control and optics services hold now.
    PictureSettings picture(int video_source) const;
    std::string picture_file(int video_source) const;

    // The image states that the picture's analysis judged last (all false before any),
    // and the thresholds it judges by.
    ImageState image_state(int video_source) const;
    ImageThresholds image_thresholds(int video_source) const;
    // Takes the analysis' states; a change is told by the emitter as a PropertiesChanged
    // of IMAGE_STATE_IFACE holding the changed properties. Callable from any thread.
    void set_image_state(int video_source, const ImageState &state);
    // Sends a signal of the streamer service (SimThread's, from its own thread); called
    // in the order of the changes, under a lock of its own: it only hands the signal on.
    using Emitter = std::function<void(MessagePtr signal)>;
    void set_emitter(Emitter emitter);

    // Told of every change that shows in the picture or the stream, after the change
    // and outside the lock (so it may call the accessors), on the thread that made it.
    // Setting another listener (or none) waits for a running call to end.
    // METADATA: a document to send on the source's metadata streams (SendMetadata), given
    // as @document (empty for the other changes).
    enum class Change { PICTURE, ENCODER, KEY_FRAME, METADATA };
    using Listener =
        std::function<void(int video_source, Change what, const std::string &document)>;
    void set_listener(Listener listener);

    // The answer to one call that @service received: the reply to send (null when
    // none is to be sent), when to send it (0: now; < 0: never), and signals to
    // emit after it.
    struct Answer {
        MessagePtr reply;
        int delay_ms = 0;
        std::vector<MessagePtr> signals;
    };
    Answer handle(const std::string &service, GDBusMessage *call);

private:
    struct Script;

    Script *take_script(int kind, const CallRecord &call);
    struct Pending {
        int video_source;
        Change what;
        std::string document = {};
    };
    Answer handle_locked(const std::string &service, GDBusMessage *call,
                         std::vector<Pending> &changes);
    MessagePtr dispatch(const std::string &service, GDBusMessage *call, const CallRecord &record,
                        Answer &answer, std::vector<Pending> &changes);
    MessagePtr dispatch_streamer(GDBusMessage *call, const CallRecord &record, Answer &answer,
                                 std::vector<Pending> &changes);
    std::string configure_locked(int video_source, GVariant *dict, std::vector<std::string> &changed);
    void tell(const std::vector<Pending> &changes);
    size_t count_locked(const CallMatch &match) const;
    VideoSource &source_at(int video_source);
    const VideoSource &source_at(int video_source) const;
    OpticsUnit &optics_at(int video_source);
    const OpticsUnit &optics_at(int video_source) const;

    mutable std::mutex mutex_;
    mutable std::condition_variable logged_;
    CameraModel model_;
    std::vector<CallRecord> calls_;
    std::vector<std::unique_ptr<Script>> scripts_;
    std::mutex listener_mutex_; // taken before mutex_, never after it
    Listener listener_;
    std::vector<ImageState> image_states_; // index = video source - 1
    std::mutex emitter_mutex_; // taken before mutex_, never after it
    Emitter emitter_;
};

// Runs a Simulator on a thread of its own, with its own GMainContext (pushed as
// that thread's default) and one bus connection per served service, so that one
// service can leave the bus while the others stay.
class SimThread {
public:
    // Returns once every served name is owned; throws std::runtime_error when the
    // bus cannot be reached or a name is taken. @bus_address defaults to
    // $DBUS_SYSTEM_BUS_ADDRESS.
    explicit SimThread(CameraModel model, const std::string &bus_address = {});
    // Releases every name, closes the connections and drops unanswered calls.
    ~SimThread();
    SimThread(const SimThread &) = delete;
    SimThread &operator=(const SimThread &) = delete;

    Simulator &sim();
    // Closes @bus_name's connection and returns once the bus has released the name.
    void drop_service(const std::string &bus_name);
    bool serving(const std::string &bus_name) const;

    struct Impl; // opaque; public so that the GLib callbacks can name it

private:
    std::unique_ptr<Impl> impl_;
};

// ---- Building dictionaries ---------------------------------------------------

struct Entry {
    const char *name;
    GVariant *value; // a floating value is taken over
};

// An a{sv} in the order given; a name may occur twice.
VariantPtr vardict(std::initializer_list<Entry> entries);
// A range dictionary {"min": i, "max": i}.
GVariant *range_min_max(gint32 min, gint32 max);
// A range dictionary {"valid_values": as}.
GVariant *range_values(std::initializer_list<const char *> values);
// A range dictionary {"valid_values": aay}, the words as byte strings.
GVariant *range_bytestrings(std::initializer_list<const char *> values);

// ---- Canned cameras ------------------------------------------------------------

// An image-control camera with @sources video sources and an optics unit per
// source. With @daynight_in_optics every source keeps its day/night mode in the
// optics service ("IrCutParamInOpticsd" and "ControllableDayNight" true).
// Every image-control name of the mapping is reported, with a range.
CameraModel imagecontrol_model(int sources = 1, bool daynight_in_optics = false);
// A video-control camera with @sources video sources and no optics service.
CameraModel videocontrol_model(int sources = 1);

} // namespace ws::sim
