// SPDX-License-Identifier: LGPL-2.1-or-later
// The media model: profiles and their configurations, the URIs, and the streamer client
// against a stand-in streamer that this test serves on a private bus.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>

#include "private_bus.h"
#include "restartable_bus.h"

extern "C" {
#include "media_model.h"
}

namespace {

// Both sides use this name: the streamer claims it on the bus and Model passes it to the model as
// the one to call. The object paths and the interface name are spelled out separately and must
// agree with it.
constexpr const char *kStreamer = "org.wsimaging.Streamer1";

// GDBus checks incoming calls against this description before the handlers run, so on_call and
// on_get see only the methods and properties listed here, with arguments of the declared types.
// Width to GovLength must stay type i, since on_get answers them with an int32.
const char kIntrospection[] = R"(<node>
  <interface name="org.wsimaging.Streamer1.VideoSource">
    <method name="Configure"><arg type="a{sv}" direction="in"/></method>
    <method name="GetOptions"><arg type="a{sv}" direction="out"/></method>
    <method name="ForceKeyFrame"/>
    <method name="SendMetadata"><arg type="s" direction="in"/></method>
    <property name="Encoding" type="s" access="read"/>
    <property name="Width" type="i" access="read"/>
    <property name="Height" type="i" access="read"/>
    <property name="FrameRate" type="i" access="read"/>
    <property name="Bitrate" type="i" access="read"/>
    <property name="GovLength" type="i" access="read"/>
    <property name="H264Profile" type="s" access="read"/>
    <property name="Quality" type="d" access="read"/>
  </interface>
</node>)";

// A streamer of two video sources on its own connection and thread: Configure applies the
// keys it gets (those within its options) or refuses them all with InvalidArgs, as the
// real one does; the test reads what it was asked.
class StandInStreamer {
public:
    // @options: GetOptions' reply, as GVariant text; the default is a sane one.
    explicit StandInStreamer(const std::string &address, std::string options = kOptions)
        : options_(std::move(options))
    {
        // These differ on purpose from the 1920x1080 at 30 fps that Model configures, so an
        // expected 1280 or 25 shows that a value came from the streamer and not from the model's
        // own settings.
        for (auto &s : sources_)
            s = {{"Width", 1280},
                 {"Height", 720},
                 {"FrameRate", 25},
                 {"Bitrate", 3000},
                 {"GovLength", 50}};
        // The thread is started in the body, once the members that it uses are built. The
        // constructor then waits until the name is owned, so a model made after it finds the
        // streamer at its first call.
        thread_ = std::thread([this, address] { run(address); });
        std::unique_lock<std::mutex> lock(mutex_);
        // The loop covers both a spurious wakeup and a thread that was ready before the wait
        // began.
        while (!ready_)
            ready_cv_.wait(lock);
    }
    // Joining waits for run() to unregister the objects and close its connection, which gives up
    // the bus name. Only then do the members go that the handlers reach through their data
    // pointer.
    ~StandInStreamer()
    {
        g_main_loop_quit(loop_);
        thread_.join();
    }

    // The limits that the tests lean on: 1920 wide is not offered, 26 fps is one above the range,
    // a bitrate of 100000 is over 8000, and High is not among the profiles.
    static constexpr const char *kOptions =
        "{'Resolutions': <[(1280, 720), (640, 360)]>, 'FrameRateRange': <(1, 25)>, "
        "'BitrateRange': <(100, 8000)>, 'GovLengthRange': <(1, 250)>, "
        "'H264Profiles': <['Baseline', 'Main']>, 'QualityRange': <(0.0, 10.0)>}";

    // Reads the integer settings only; the profile and the quality are kept apart. A key that is
    // not in the map reads as 0 and is added to it. The source counts from 0, so source 1 is the
    // object whose path ends in 2.
    int value(int source, const std::string &key)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return sources_[source][key];
    }
    // Every Configure's keys, in order of the calls.
    std::vector<std::vector<std::string>> configured()
    {
        // The list is copied under the lock, because the bus thread may be appending to it while
        // the test looks.
        std::lock_guard<std::mutex> lock(mutex_);
        return configured_;
    }
    int key_frames(int source)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return key_frames_[source];
    }
    // Every SendMetadata's document, in order.
    std::vector<std::string> documents(int source)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return documents_[source];
    }
    // Configure refuses everything from now on, as a streamer whose options changed.
    void refuse_all() { refuse_ = true; }

private:
    // The body of the streamer's thread, from connecting to cleaning up. Setup errors abort the
    // whole program, because without the name the constructor would wait forever.
    void run(const std::string &address)
    {
        GMainContext *context = g_main_context_new();
        // This must precede the connection and the registrations: GDBus delivers calls to the
        // context that was the thread's default when the object was registered, and loop_ iterates
        // this one.
        g_main_context_push_thread_default(context);
        loop_ = g_main_loop_new(context, FALSE);
        GError *error = nullptr;
        // A connection of its own and not GLib's shared one, so that closing it releases the name
        // without touching the connection that the model uses. The second flag makes GLib greet
        // the bus daemon, which a client must do before it asks for anything.
        GDBusConnection *bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_assert_no_error(error);
        GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
        g_assert_no_error(error);
        // The null entry is the property setter, which is not needed because the interface
        // declares its properties as read only.
        static const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
        std::vector<guint> ids;
        // Indices start at 0 and paths at 1: index 0 is served at VideoSource/1 and index 1 at
        // VideoSource/2.
        for (int i = 0; i < 2; i++) {
            const std::string path =
                "/org/wsimaging/Streamer1/VideoSource/" + std::to_string(i + 1);
            // Each object carries the streamer and its own index, so one pair of handlers serves
            // both sources. The pair is on the heap because it must outlive this pass of the loop;
            // GDBus frees it through the function given after it.
            ids.push_back(g_dbus_connection_register_object(
                bus, path.c_str(), node->interfaces[0], &vtable,
                new std::pair<StandInStreamer *, int>(this, i),
                [](gpointer p) { delete static_cast<std::pair<StandInStreamer *, int> *>(p); },
                &error));
            g_assert_no_error(error);
        }
        // The name may still be the previous stand-in's for a moment, until the bus has
        // seen its connection close.
        guint32 reply = 0;
        // With DO_NOT_QUEUE the bus answers at once when somebody else owns the name, instead of
        // putting this connection in line, so asking again is up to the loop. 500 tries with 10 ms
        // between them allow about five seconds.
        for (int tries = 0; reply != 1 /* PRIMARY_OWNER */ && tries < 500; tries++) {
            if (tries)
                g_usleep(10000);
            GVariant *owned = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", kStreamer, 4u /* DO_NOT_QUEUE */),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
            g_assert_no_error(error);
            g_variant_get(owned, "(u)", &reply);
            g_variant_unref(owned);
        }
        // Reached with another reply only when the tries ran out; aborting then is clearer than
        // tests that talk to nobody.
        g_assert_cmpuint(reply, ==, 1);
        {
            // The flag changes under the mutex that the constructor waits with, so the wakeup
            // cannot slip in between its check and its wait. The inner scope drops the lock before
            // notifying.
            std::lock_guard<std::mutex> lock(mutex_);
            ready_ = true;
        }
        ready_cv_.notify_all();
        // Serves calls until the destructor quits the loop. The steps below then undo the setup,
        // the objects first and the connection after them.
        g_main_loop_run(loop_);
        for (guint id : ids)
            g_dbus_connection_unregister_object(bus, id);
        // Closing is what frees the name on the bus. Dropping the reference alone would leave the
        // moment to whoever else still holds the connection.
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
        g_dbus_node_info_unref(node);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context);
        // Runs what is still pending on the context, such as the notifications that closing
        // queued, so that nothing is left undispatched when its last reference goes.
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_unref(context);
    }

    // Answers a single read, and also a GetAll, for which GDBus calls this once for each property.
    // The value returned is floating, and GDBus takes it over.
    static GVariant *on_get(GDBusConnection *, const char *, const char *, const char *,
                            const char *property, GError **, gpointer data)
    {
        auto *self = static_cast<std::pair<StandInStreamer *, int> *>(data);
        StandInStreamer *s = self->first;
        std::lock_guard<std::mutex> lock(s->mutex_);
        const std::string name = property;
        if (name == "Encoding")
            return g_variant_new_string("H264");
        if (name == "H264Profile")
            return g_variant_new_string(s->profile_[self->second].c_str());
        if (name == "Quality")
            return g_variant_new_double(s->quality_[self->second]);
        // What remains are the integer properties, whose names are the keys of the map. That is
        // why Configure can store its integers under the names it receives.
        return g_variant_new_int32(s->sources_[self->second][name]);
    }

    // Runs on the streamer's thread, one call at a time. Each branch must answer the invocation
    // exactly once, because the caller waits for the reply and the answer uses the invocation up.
    static void on_call(GDBusConnection *, const char *, const char *, const char *,
                        const char *method, GVariant *args, GDBusMethodInvocation *invocation,
                        gpointer data)
    {
        auto *self = static_cast<std::pair<StandInStreamer *, int> *>(data);
        StandInStreamer *s = self->first;
        const int source = self->second;
        const std::string name = method;
        // Handled before the lock is taken: options_ is not written after construction, so there
        // is nothing to guard.
        if (name == "GetOptions") {
            // The text must be valid GVariant of type a{sv}, or the assertion below aborts.
            // Options that are meant to make no sense therefore have to be wrong in their values
            // and not in their syntax.
            GVariant *options = g_variant_parse(G_VARIANT_TYPE("a{sv}"), s->options_.c_str(),
                                                nullptr, nullptr, nullptr);
            g_assert(options);
            g_dbus_method_invocation_return_value(invocation, g_variant_new_tuple(&options, 1));
            g_variant_unref(options); // g_variant_parse's reference is not floating
            return;
        }
        std::lock_guard<std::mutex> lock(s->mutex_);
        if (name == "ForceKeyFrame") {
            // Counted by source, so a test can tell that the request reached the right one and no
            // other.
            s->key_frames_[source]++;
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        if (name == "SendMetadata") {
            const char *document = nullptr;
            // The & borrows the text from the arguments, which go away with the call; emplace_back
            // makes the copy that the test reads later.
            g_variant_get(args, "(&s)", &document);
            s->documents_[source].emplace_back(document);
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        // Configure.
        std::vector<std::string> keys;
        // The keys are noted twice for a reason: the vector keeps the order in which they were
        // sent, which a test compares, while the map sorts them by name.
        GVariantIter *iter;
        const char *key;
        GVariant *value;
        g_variant_get(args, "(a{sv})", &iter);
        std::map<std::string, GVariant *> given;
        // The key is borrowed, but each value is a reference of our own. It is parked in the map,
        // and both ways out of this function have to release it.
        while (g_variant_iter_next(iter, "{&sv}", &key, &value)) {
            keys.emplace_back(key);
            given[key] = value;
        }
        g_variant_iter_free(iter);
        // Noted before the refusal below, so configured() also counts calls that were turned down.
        // An empty list thus proves that the model never asked.
        s->configured_.push_back(keys);
        // A refusal applies none of the keys, only drops their references. Its text names Width
        // because a test looks for that word in the error that the model passes on.
        if (s->refuse_) {
            for (auto &[_, v] : given)
                g_variant_unref(v);
            g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.DBus.Error.InvalidArgs", "Width: out of range");
            return;
        }
        // The values are stored as they come, without a look at options_. A setting out of range
        // that leaves the values untouched has therefore been stopped by the model.
        for (auto &[k, v] : given) {
            // The type decides first: any int32 goes to the integer map under its own key, and the
            // two settings of other types are picked by name. Another key of another type is
            // dropped.
            if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32))
                s->sources_[source][k] = g_variant_get_int32(v);
            else if (k == "H264Profile")
                s->profile_[source] = g_variant_get_string(v, nullptr);
            else if (k == "Quality")
                s->quality_[source] = g_variant_get_double(v);
            g_variant_unref(v);
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    std::string options_;
    // Guards what the test's thread and the bus thread both touch: ready_, the settings and the
    // records of calls. options_ is left out because it stays constant, and refuse_ because it is
    // atomic.
    std::mutex mutex_;
    std::condition_variable ready_cv_;
    bool ready_ = false;
    // Atomic because refuse_all() sets it from the test's thread without taking the mutex.
    std::atomic<bool> refuse_{false};
    // One map for each source, the index being the object path's number less one, as for the other
    // arrays here.
    std::map<std::string, int> sources_[2];
    std::string profile_[2] = {"Main", "Main"};
    double quality_[2] = {4.0, 4.0};
    std::vector<std::vector<std::string>> configured_;
    int key_frames_[2] = {0, 0};
    std::vector<std::string> documents_[2];
    // Created by the thread, yet read by the destructor on another one. That works because the
    // constructor does not return before ready_ is set, and loop_ is written ahead of that.
    GMainLoop *loop_ = nullptr;
    std::thread thread_;
};

// A private connection for the model's side, separate from the streamer's, so calls really cross
// the bus. The caller closes and releases it; an error aborts.
GDBusConnection *Connect(const std::string &address)
{
    GError *error = nullptr;
    GDBusConnection *bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_assert_no_error(error);
    return bus;
}

// A model of two video sources at 1920x1080, 30 fps, on @bus (nullptr: none reachable) with
// the streamer named @streamer.
struct Model {
    // With no bus the streamer's name is left out as well, and the model then runs on the settings
    // given here. The fields not set below stay zero from the initialiser.
    explicit Model(GDBusConnection *bus = nullptr, const char *streamer = kStreamer,
                   const char *stream_uri = "rtsp://{host}:8554/video{number}",
                   const char *snapshot_uri = "http://{host}/snapshot/{source}.jpg")
    {
        OnvifdMediaModelConfig c = {};
        c.video_sources = 2;
        c.width = 1920;
        c.height = 1080;
        c.frame_rate = 30;
        c.stream_uri = stream_uri;
        c.snapshot_uri = snapshot_uri;
        c.streamer = bus ? streamer : nullptr;
        c.bus = bus;
        // Five seconds: long enough for a loaded machine, yet a streamer that never answers cannot
        // hang the test.
        c.call_timeout_ms = 5000;
        m = onvifd_media_model_new(&c);
    }
    ~Model() { onvifd_media_model_free(m); }
    OnvifdMediaModel *m;
};

// Clears the error as well as reading it, through the reference, so the same variable can go
// straight into the next call; GLib wants it null there. No error gives -1, which is what the
// tables below write for a step that succeeds.
int Code(GError *&error)
{
    const int code = error ? error->code : -1;
    g_clear_error(&error);
    return code;
}

// A failed lookup is reported but does not stop the test, and the zeroed struct keeps the
// comparisons that follow defined.
OnvifdVideoEncoderConfig Encoder(OnvifdMediaModel *m, const char *token)
{
    OnvifdVideoEncoderConfig e{};
    EXPECT_TRUE(onvifd_media_video_encoder_configuration(m, token, &e, nullptr));
    return e;
}

// gtest makes a new fixture for each test, so each has its own bus daemon and a name claimed in
// one test is unknown in the next. The connection is closed in TearDown, before private_bus_ is
// destroyed.
class MediaModelOnBus : public ::testing::Test {
protected:
    void SetUp() override { bus_ = Connect(private_bus_.address()); }
    void TearDown() override
    {
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }
    ws::test::PrivateBus private_bus_;
    GDBusConnection *bus_ = nullptr;
};

// ---- Profiles ------------------------------------------------------------------------

TEST(MediaModelProfiles, StartWithOneFixedProfilePerSourceHoldingItsConfigurations)
{
    Model model;
    int n = 0;
    OnvifdMediaProfile *all = onvifd_media_profiles(model.m, &n);
    ASSERT_EQ(n, 2);
    // The tokens carry the source's index from 0, so the second source has Profile_1,
    // VideoSourceConfig_1 and VideoEncoderConfig_1, although its stream is number 2 in the URIs.
    EXPECT_STREQ(all[1].token, "Profile_1");
    EXPECT_TRUE(all[1].fixed);
    EXPECT_STREQ(all[1].video_source, "VideoSourceConfig_1");
    EXPECT_STREQ(all[1].video_encoder, "VideoEncoderConfig_1");
    EXPECT_STREQ(all[1].metadata, "");
    // One free is enough: the profiles are an array of plain structs with their strings inside.
    g_free(all);
    const OnvifdVideoEncoderConfig e = Encoder(model.m, "VideoEncoderConfig_0");
    // The one use is the source's own fixed profile. Created profiles add to this number, as the
    // next test shows.
    EXPECT_EQ(e.use_count, 1);
    EXPECT_EQ(e.settings.width, 1920);
    EXPECT_EQ(e.settings.frame_rate, 30);
    EXPECT_EQ(onvifd_media_max_profiles(model.m), 2 + ONVIFD_MEDIA_CREATED_MAX);
}

// A profile built as Profile S clients build one, step by step, with each step's outcome.
TEST(MediaModelProfiles, BuildAndTakeApartAsClientsDo)
{
    Model model;
    OnvifdMediaProfile p;
    ASSERT_TRUE(onvifd_media_create_profile(model.m, "mine", "mine.1", &p, nullptr));
    EXPECT_FALSE(p.fixed);
    EXPECT_STREQ(p.video_source, "");

    // The steps share one model and build on each other, so their order matters: an encoder needs
    // its own source in the profile first, and a source cannot leave or change while the encoder
    // is there. Moving a row changes what the later ones should give.
    const struct {
        const char *what;
        bool add; // else remove
        OnvifdMediaKind kind;
        const char *profile, *config;
        int error; // -1: succeeds
    } steps[] = {
        {"an encoder before any source", true, ONVIFD_MEDIA_VIDEO_ENCODER, "mine.1",
         "VideoEncoderConfig_0", ONVIFD_MEDIA_ERROR_CONFLICT},
        {"a source that names nothing", true, ONVIFD_MEDIA_VIDEO_SOURCE, "mine.1",
         "VideoSourceConfig_2", ONVIFD_MEDIA_ERROR_NO_CONFIG},
        {"to a profile that is not there", true, ONVIFD_MEDIA_VIDEO_SOURCE, "theirs",
         "VideoSourceConfig_0", ONVIFD_MEDIA_ERROR_NO_PROFILE},
        {"source 1", true, ONVIFD_MEDIA_VIDEO_SOURCE, "mine.1", "VideoSourceConfig_1", -1},
        {"the encoder of another source", true, ONVIFD_MEDIA_VIDEO_ENCODER, "mine.1",
         "VideoEncoderConfig_0", ONVIFD_MEDIA_ERROR_CONFLICT},
        {"its own encoder", true, ONVIFD_MEDIA_VIDEO_ENCODER, "mine.1", "VideoEncoderConfig_1", -1},
        {"another source under that encoder", true, ONVIFD_MEDIA_VIDEO_SOURCE, "mine.1",
         "VideoSourceConfig_0", ONVIFD_MEDIA_ERROR_CONFLICT},
        {"the same source again", true, ONVIFD_MEDIA_VIDEO_SOURCE, "mine.1", "VideoSourceConfig_1",
         -1},
        {"the metadata", true, ONVIFD_MEDIA_METADATA, "mine.1", ONVIFD_MEDIA_METADATA_TOKEN, -1},
        {"metadata that is not there", true, ONVIFD_MEDIA_METADATA, "mine.1", "MetadataConfig_1",
         ONVIFD_MEDIA_ERROR_NO_CONFIG},
        {"the source while the encoder stays", false, ONVIFD_MEDIA_VIDEO_SOURCE, "mine.1", nullptr,
         ONVIFD_MEDIA_ERROR_CONFLICT},
        {"the encoder", false, ONVIFD_MEDIA_VIDEO_ENCODER, "mine.1", nullptr, -1},
        {"the encoder once more: nothing", false, ONVIFD_MEDIA_VIDEO_ENCODER, "mine.1", nullptr,
         -1},
        {"the source then", false, ONVIFD_MEDIA_VIDEO_SOURCE, "mine.1", nullptr, -1},
        {"from a profile that is not there", false, ONVIFD_MEDIA_METADATA, "theirs", nullptr,
         ONVIFD_MEDIA_ERROR_NO_PROFILE},
    };
    for (const auto &s : steps) {
        GError *error = nullptr;
        const gboolean ok =
            s.add ? onvifd_media_add_configuration(model.m, s.profile, s.kind, s.config, &error)
                  : onvifd_media_remove_configuration(model.m, s.profile, s.kind, &error);
        // The result and the error are checked together, so a step that fails without an error, or
        // succeeds and still sets one, is caught as well.
        EXPECT_EQ(ok, s.error < 0) << s.what;
        EXPECT_EQ(Code(error), s.error) << s.what;
        // Looked at in the middle of the sequence, because this is when the profile holds both
        // configurations: the fixed Profile_1 and mine.1 make a use count of 2. By the end it is
        // back to 1.
        if (!strcmp(s.what, "its own encoder")) {
            EXPECT_EQ(Encoder(model.m, "VideoEncoderConfig_1").use_count, 2);
            OnvifdVideoSourceConfig c;
            ASSERT_TRUE(onvifd_media_video_source_configuration(model.m, "VideoSourceConfig_1", &c,
                                                                nullptr));
            EXPECT_EQ(c.use_count, 2);
        }
    }
    // What the steps leave behind: the source and the encoder were taken out again, while the
    // metadata configuration was added and never removed.
    ASSERT_TRUE(onvifd_media_profile(model.m, "mine.1", &p, nullptr));
    EXPECT_STREQ(p.video_source, "");
    EXPECT_STREQ(p.metadata, ONVIFD_MEDIA_METADATA_TOKEN);
    EXPECT_EQ(Encoder(model.m, "VideoEncoderConfig_1").use_count, 1);
}

TEST(MediaModelProfiles, TellWhatIsCompatible)
{
    Model model;
    OnvifdMediaProfile p;
    ASSERT_TRUE(onvifd_media_create_profile(model.m, "x", nullptr, &p, nullptr));
    // Turns an error into one more string at the end of the list, so a single comparison covers
    // both the tokens and the failure. The loop tolerates a null list, which is what a failing
    // call may give.
    auto tokens = [&](const char *profile, OnvifdMediaKind kind) {
        GError *error = nullptr;
        char **t = onvifd_media_compatible(model.m, profile, kind, &error);
        std::vector<std::string> out;
        for (char **i = t; i && *i; i++)
            out.emplace_back(*i);
        g_strfreev(t);
        if (error)
            out.push_back("error " + std::to_string(Code(error)));
        return out;
    };
    using V = std::vector<std::string>;
    // An empty profile can take either source but no encoder yet. Profile_1 already holds encoder
    // 1, which ties it to source 1, so only that source is still compatible.
    EXPECT_EQ(tokens(p.token, ONVIFD_MEDIA_VIDEO_SOURCE),
              (V{"VideoSourceConfig_0", "VideoSourceConfig_1"}));
    EXPECT_EQ(tokens(p.token, ONVIFD_MEDIA_VIDEO_ENCODER), V{}); // no source yet
    EXPECT_EQ(tokens("Profile_1", ONVIFD_MEDIA_VIDEO_SOURCE), V{"VideoSourceConfig_1"});
    EXPECT_EQ(tokens("Profile_1", ONVIFD_MEDIA_VIDEO_ENCODER), V{"VideoEncoderConfig_1"});
    EXPECT_EQ(tokens("Profile_1", ONVIFD_MEDIA_METADATA), V{ONVIFD_MEDIA_METADATA_TOKEN});
    EXPECT_EQ(tokens("nothing", ONVIFD_MEDIA_METADATA),
              V{"error " + std::to_string(ONVIFD_MEDIA_ERROR_NO_PROFILE)});
}

TEST(MediaModelProfiles, RefuseWhatCreateAndDeleteCannotTake)
{
    Model model;
    OnvifdMediaProfile p;
    // One character over the longest name and token taken, which is 64.
    const std::string long_name(65, 'n');
    // 64 characters of two bytes each make 128 bytes. That the name is accepted shows that the
    // limit counts characters and not bytes.
    std::string wide_name;
    for (int i = 0; i < 64; i++)
        wide_name += "\xc3\xa9";
    // The rows run in order on one model: the second is refused only because the first has taken
    // the token. Exactly two rows succeed, which the filling loop further down counts on.
    const struct {
        const char *what;
        const char *name, *token;
        int error;
    } creations[] = {
        {"a token of our own", "a", "A-z_0.9", -1},
        {"the same token", "b", "A-z_0.9", ONVIFD_MEDIA_ERROR_PROFILE_EXISTS},
        {"a fixed profile's token", "b", "Profile_0", ONVIFD_MEDIA_ERROR_PROFILE_EXISTS},
        {"a token with a slash", "b", "a/b", ONVIFD_MEDIA_ERROR_INVALID_TOKEN},
        {"a token with a quote", "b", "a\"b", ONVIFD_MEDIA_ERROR_INVALID_TOKEN},
        {"an empty token", "b", "", ONVIFD_MEDIA_ERROR_INVALID_TOKEN},
        {"a token of 65 characters", "b", long_name.c_str(), ONVIFD_MEDIA_ERROR_INVALID_TOKEN},
        {"a name of 65 characters", long_name.c_str(), nullptr, ONVIFD_MEDIA_ERROR_INVALID_TOKEN},
        {"a name of 64 characters of two bytes", wide_name.c_str(), nullptr, -1},
        {"a name that is not UTF-8", "\xff", nullptr, ONVIFD_MEDIA_ERROR_INVALID_TOKEN},
    };
    for (const auto &c : creations) {
        GError *error = nullptr;
        EXPECT_EQ(onvifd_media_create_profile(model.m, c.name, c.token, &p, &error), c.error < 0)
            << c.what;
        EXPECT_EQ(Code(error), c.error) << c.what;
    }
    // Up to the bound, then MaxNVTProfiles; a deletion makes room again.
    for (int i = 2; i < ONVIFD_MEDIA_CREATED_MAX; i++)
        ASSERT_TRUE(onvifd_media_create_profile(model.m, "n", nullptr, &p, nullptr)) << i;
    GError *error = nullptr;
    EXPECT_FALSE(onvifd_media_create_profile(model.m, "n", nullptr, &p, &error));
    EXPECT_EQ(Code(error), ONVIFD_MEDIA_ERROR_MAX_PROFILES);
    int n = 0;
    // Only the count is wanted, so the array is freed at once. It must equal the maximum, the two
    // fixed profiles plus those created.
    g_free(onvifd_media_profiles(model.m, &n));
    EXPECT_EQ(n, onvifd_media_max_profiles(model.m));

    // Each call leaves its error behind and Code() clears it again, which is what lets one
    // variable serve this whole sequence.
    EXPECT_FALSE(onvifd_media_delete_profile(model.m, "Profile_0", &error));
    EXPECT_EQ(Code(error), ONVIFD_MEDIA_ERROR_FIXED_PROFILE);
    EXPECT_FALSE(onvifd_media_delete_profile(model.m, "nothing", &error));
    EXPECT_EQ(Code(error), ONVIFD_MEDIA_ERROR_NO_PROFILE);
    // A rename, of a created or a fixed profile, keeps the token.
    ASSERT_TRUE(onvifd_media_rename_profile(model.m, "A-z_0.9", "renamed", nullptr));
    // Found under its old token after the renaming, which shows that clients holding the token are
    // not cut off.
    ASSERT_TRUE(onvifd_media_profile(model.m, "A-z_0.9", &p, nullptr));
    EXPECT_STREQ(p.name, "renamed");
    EXPECT_TRUE(onvifd_media_rename_profile(model.m, "Profile_1", "main", nullptr));
    EXPECT_FALSE(onvifd_media_rename_profile(model.m, "Profile_1", long_name.c_str(), &error));
    EXPECT_EQ(Code(error), ONVIFD_MEDIA_ERROR_INVALID_TOKEN);
    EXPECT_FALSE(onvifd_media_rename_profile(model.m, "nothing", "x", &error));
    EXPECT_EQ(Code(error), ONVIFD_MEDIA_ERROR_NO_PROFILE);
    // The model is full at this point, so the creation after this deletion can succeed only if the
    // place was really given back.
    ASSERT_TRUE(onvifd_media_delete_profile(model.m, "A-z_0.9", nullptr));
    EXPECT_FALSE(onvifd_media_profile(model.m, "A-z_0.9", &p, nullptr));
    EXPECT_TRUE(onvifd_media_create_profile(model.m, "again", nullptr, &p, nullptr));
}

// A token that names nothing is quoted in the fault's reason, which the answer's XML holds:
// short, and valid UTF-8 whatever the token.
TEST(MediaModelProfiles, QuoteTokensThatNameNothingShortAndWhole)
{
    Model model;
    const std::string long_token(4096, 'x');
    // "é" (two bytes) across the byte where a cut falls.
    const std::string across = std::string(31, 'a') + "\xc3\xa9" + std::string(40, 'b');
    const char *tokens[] = {long_token.c_str(), across.c_str(), "\xe2\x80\xae\x1b[31m", ""};
    for (const char *token : tokens) {
        // One error for each of three lookups that quote the token: a profile, an encoder
        // configuration, and the configuration to be added to a profile that does exist.
        GError *errors[3] = {};
        OnvifdMediaProfile p;
        OnvifdVideoEncoderConfig e;
        onvifd_media_profile(model.m, token, &p, &errors[0]);
        onvifd_media_video_encoder_configuration(model.m, token, &e, &errors[1]);
        onvifd_media_add_configuration(model.m, "Profile_0", ONVIFD_MEDIA_METADATA, token,
                                       &errors[2]);
        for (GError *&error : errors) {
            ASSERT_NE(error, nullptr);
            EXPECT_TRUE(g_utf8_validate(error->message, -1, nullptr)) << error->message;
            // Counted in bytes and for the whole message, so the token of 4096 characters cannot
            // have been quoted in full.
            EXPECT_LT(strlen(error->message), 100u) << error->message;
            // Stricter than the UTF-8 check above: control characters and anything outside
            // printable ASCII must have been replaced, not merely left in valid form.
            for (const char *c = error->message; *c; c++)
                EXPECT_TRUE(g_ascii_isprint(*c)) << error->message;
            g_clear_error(&error);
        }
    }
}

// Workers create and delete profiles at once: the bound holds and nothing is lost.
TEST(MediaModelProfiles, StayWithinTheirBoundUnderConcurrentClients)
{
    Model model;
    std::atomic<int> created{0}, refused{0}, over{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; w++)
        workers.emplace_back([&] {
            // Each worker has at most one created profile of its own at a time, made and deleted
            // within a pass. The error is declared inside the loop, so each creation starts with a
            // null one.
            for (int i = 0; i < 200; i++) {
                OnvifdMediaProfile p;
                GError *error = nullptr;
                if (onvifd_media_create_profile(model.m, "w", nullptr, &p, &error)) {
                    created++;
                    // The source is added so that use counts change under contention too; the last
                    // check of the test depends on it.
                    onvifd_media_add_configuration(model.m, p.token, ONVIFD_MEDIA_VIDEO_SOURCE,
                                                   "VideoSourceConfig_0", nullptr);
                    int n = 0;
                    // A snapshot taken while the other workers are busy. It may be any size up to
                    // the bound, so only exceeding it is counted.
                    g_free(onvifd_media_profiles(model.m, &n));
                    if (n > onvifd_media_max_profiles(model.m))
                        over++;
                    // Nobody else knows this token, so a deletion that fails would mean that the
                    // profile had been lost or mixed up with another worker's.
                    EXPECT_TRUE(onvifd_media_delete_profile(model.m, p.token, nullptr));
                } else {
                    EXPECT_EQ(Code(error), ONVIFD_MEDIA_ERROR_MAX_PROFILES);
                    refused++;
                }
            }
        });
    for (auto &t : workers)
        t.join();
    // Four workers with 200 passes each give 800 outcomes, each of them either a creation or a
    // refusal at the bound.
    EXPECT_EQ(created + refused, 800);
    EXPECT_EQ(over, 0);
    int n = 0;
    g_free(onvifd_media_profiles(model.m, &n));
    EXPECT_EQ(n, 2);
    OnvifdVideoSourceConfig c;
    ASSERT_TRUE(
        onvifd_media_video_source_configuration(model.m, "VideoSourceConfig_0", &c, nullptr));
    // Only the fixed profile still uses the source. Each deleted profile must have given up its
    // use, or the count would have drifted upwards.
    EXPECT_EQ(c.use_count, 1);
}

// ---- URIs ------------------------------------------------------------------------------

TEST(MediaModelUris, FillTheTemplateForTheProfilesSourceAndTheReachedAddress)
{
    Model model;
    // {number} counts sources from 1 and {source} from 0: Profile_1 streams from video2, while its
    // snapshot further down is 1.jpg. An IPv6 host gets brackets, as the port after it would
    // otherwise be ambiguous.
    const struct {
        const char *profile, *host, *uri;
    } cases[] = {
        {"Profile_0", "192.0.2.7", "rtsp://192.0.2.7:8554/video1"},
        {"Profile_1", "2001:db8::5", "rtsp://[2001:db8::5]:8554/video2"},
    };
    for (const auto &c : cases) {
        // The URI is newly allocated and the caller frees it. On failure the result is null, so
        // the failing calls below have nothing to free.
        char *uri = onvifd_media_stream_uri(model.m, c.profile, c.host, nullptr);
        EXPECT_STREQ(uri, c.uri);
        g_free(uri);
    }
    char *snapshot = onvifd_media_snapshot_uri(model.m, "Profile_1", "10.0.0.1", nullptr);
    EXPECT_STREQ(snapshot, "http://10.0.0.1/snapshot/1.jpg");
    g_free(snapshot);
    EXPECT_EQ(onvifd_media_rtsp_port(model.m), 8554);

    // A profile without its source and encoder has no stream; one not there, no URI.
    OnvifdMediaProfile p;
    // This one profile is filled step by step below, and what its URI offers changes with it:
    // nothing while empty, then the metadata alone, then video and metadata together.
    ASSERT_TRUE(onvifd_media_create_profile(model.m, "empty", nullptr, &p, nullptr));
    GError *error = nullptr;
    EXPECT_EQ(onvifd_media_stream_uri(model.m, p.token, "192.0.2.7", &error), nullptr);
    EXPECT_EQ(Code(error), ONVIFD_MEDIA_ERROR_INCOMPLETE);
    EXPECT_EQ(onvifd_media_snapshot_uri(model.m, "nothing", "192.0.2.7", &error), nullptr);
    EXPECT_EQ(Code(error), ONVIFD_MEDIA_ERROR_NO_PROFILE);

    // A video source and the metadata configuration, no encoder: that source's metadata alone,
    // and still no snapshot.
    ASSERT_TRUE(onvifd_media_add_configuration(model.m, p.token, ONVIFD_MEDIA_VIDEO_SOURCE,
                                               "VideoSourceConfig_1", nullptr));
    ASSERT_TRUE(onvifd_media_add_configuration(model.m, p.token, ONVIFD_MEDIA_METADATA,
                                               ONVIFD_MEDIA_METADATA_TOKEN, nullptr));
    char *metadata = onvifd_media_stream_uri(model.m, p.token, "192.0.2.7", nullptr);
    // The path is the template's for source 1 with a suffix added, which is how the client tells
    // the streamer which tracks it wants.
    EXPECT_STREQ(metadata, "rtsp://192.0.2.7:8554/video2/metadata");
    g_free(metadata);
    EXPECT_EQ(onvifd_media_snapshot_uri(model.m, p.token, "192.0.2.7", &error), nullptr);
    EXPECT_EQ(Code(error), ONVIFD_MEDIA_ERROR_INCOMPLETE);
    // With the encoder too: the video and the metadata; the snapshot is the source's.
    ASSERT_TRUE(onvifd_media_add_configuration(model.m, p.token, ONVIFD_MEDIA_VIDEO_ENCODER,
                                               "VideoEncoderConfig_1", nullptr));
    metadata = onvifd_media_stream_uri(model.m, p.token, "192.0.2.7", nullptr);
    EXPECT_STREQ(metadata, "rtsp://192.0.2.7:8554/video2/video+metadata");
    g_free(metadata);
    snapshot = onvifd_media_snapshot_uri(model.m, p.token, "10.0.0.1", nullptr);
    EXPECT_STREQ(snapshot, "http://10.0.0.1/snapshot/1.jpg");
    g_free(snapshot);

    // Without templates the model has no streaming at all: the port is 0, and even a complete
    // fixed profile gives an error of its own kind, not the one for an incomplete profile.
    Model none(nullptr, kStreamer, nullptr, nullptr);
    EXPECT_FALSE(onvifd_media_streaming(none.m));
    EXPECT_EQ(onvifd_media_rtsp_port(none.m), 0);
    EXPECT_EQ(onvifd_media_stream_uri(none.m, "Profile_0", "192.0.2.7", &error), nullptr);
    EXPECT_EQ(Code(error), ONVIFD_MEDIA_ERROR_NOT_CONFIGURED);
}

TEST(MediaModelUris, TakeTheTemplatesTheirPortsAndNothingElse)
{
    // A template without a port stands for 554, RTSP's default. The colons inside an IPv6 address
    // in brackets are no port separator, so [2001:db8::1]/v gives 554 and [2001:db8::1]:9000 gives
    // 9000. Placeholders and the scheme are case-sensitive, and an empty host or port is refused.
    const struct {
        const char *uri;
        bool taken;
        int port; // of a taken rtsp:// template
    } cases[] = {
        {"rtsp://{host}/video{number}", true, 554},
        {"rtsp://{host}:8554/{source}", true, 8554},
        {"rtsp://[2001:db8::1]:9000/v", true, 9000},
        {"rtsp://[2001:db8::1]/v", true, 554},
        {"rtsp://user@{host}/v", true, 554},
        {"rtsp://camera.example:1/v?x=1#y", true, 1},
        {"rtsp://{host}:0/v", false, 0},
        {"rtsp://{host}:/v", false, 0},
        {"rtsp://{host}:80x/v", false, 0},
        {"rtsp://{Host}/v", false, 0},
        {"rtsp://{host}/v}", false, 0},
        {"rtsp://{host}/v\n", false, 0},
        {"rtsp://{host}/<v>", false, 0},
        {"RTSP://{host}/v", false, 0},
        {"rtsp:{host}/v", false, 0},
        {"rtsp://:554/v", false, 0},
    };
    for (const auto &c : cases) {
        char *why = nullptr;
        EXPECT_EQ(onvifd_media_uri_template_check(c.uri, "rtsp", &why), c.taken) << c.uri;
        // The reason must be there exactly when the template is refused; the free below then does
        // nothing for those that were taken.
        EXPECT_EQ(why != nullptr, !c.taken) << c.uri;
        g_free(why);
        // Only templates that passed the check are given to a model, where the port is read back.
        if (c.taken) {
            Model model(nullptr, kStreamer, c.uri);
            EXPECT_EQ(onvifd_media_rtsp_port(model.m), c.port) << c.uri;
        }
    }
}

TEST(MediaModelSources, TakeANewNameAndKeepTheirSourceAndBounds)
{
    Model model;
    OnvifdVideoSourceConfig before;
    ASSERT_TRUE(
        onvifd_media_video_source_configuration(model.m, "VideoSourceConfig_1", &before, nullptr));
    // The refusals come first and the success last, because each refused row expects the name
    // still to be the one from before.
    const struct {
        const char *what;
        void (*change)(OnvifdVideoSourceConfig *);
        int error;
    } cases[] = {
        {"another source", [](OnvifdVideoSourceConfig *c) { c->video_source = 0; },
         ONVIFD_MEDIA_ERROR_CONFIG_MODIFY},
        {"bounds past the picture", [](OnvifdVideoSourceConfig *c) { c->width = 1921; },
         ONVIFD_MEDIA_ERROR_CONFIG_MODIFY},
        {"bounds moved", [](OnvifdVideoSourceConfig *c) { c->x = 8; },
         ONVIFD_MEDIA_ERROR_CONFIG_MODIFY},
        {"another token",
         [](OnvifdVideoSourceConfig *c) { strcpy(c->token, "VideoSourceConfig_2"); },
         ONVIFD_MEDIA_ERROR_NO_CONFIG},
        {"a name and a use count", [](OnvifdVideoSourceConfig *c) { c->use_count = 9; }, -1},
    };
    for (const auto &c : cases) {
        // Each row starts from the configuration as first read and asks for a new name besides its
        // own change. A refusal must then leave the name alone too, although the name by itself
        // would have been fine.
        OnvifdVideoSourceConfig wanted = before;
        strcpy(wanted.name, "front");
        c.change(&wanted);
        GError *error = nullptr;
        EXPECT_EQ(onvifd_media_set_video_source(model.m, &wanted, &error), c.error < 0) << c.what;
        EXPECT_EQ(Code(error), c.error) << c.what;
        OnvifdVideoSourceConfig now;
        onvifd_media_video_source_configuration(model.m, "VideoSourceConfig_1", &now, nullptr);
        EXPECT_STREQ(now.name, c.error < 0 ? "front" : before.name) << c.what;
        // The last row asks for a use count of 9 and succeeds, yet the count stays 1: it follows
        // from the profiles and is not for clients to set.
        EXPECT_EQ(now.use_count, 1) << c.what;
    }
}

// ---- The metadata configuration ----------------------------------------------------------

TEST(MediaModelMetadata, TakesWhatItCanStreamAndRefusesTheRestWhole)
{
    Model model;
    OnvifdMetadataConfig md;
    ASSERT_TRUE(
        onvifd_media_metadata_configuration(model.m, ONVIFD_MEDIA_METADATA_TOKEN, &md, nullptr));
    const struct {
        const char *what;
        void (*change)(OnvifdMetadataConfig *);
        int error;
    } cases[] = {
        {"PTZ status", [](OnvifdMetadataConfig *c) { c->ptz_status = TRUE; },
         ONVIFD_MEDIA_ERROR_CONFIG_MODIFY},
        {"PTZ position", [](OnvifdMetadataConfig *c) { c->ptz_position = TRUE; },
         ONVIFD_MEDIA_ERROR_CONFIG_MODIFY},
        {"analytics", [](OnvifdMetadataConfig *c) { c->analytics = TRUE; },
         ONVIFD_MEDIA_ERROR_CONFIG_MODIFY},
        {"events", [](OnvifdMetadataConfig *c) { c->events = TRUE; }, -1},
        {"another token", [](OnvifdMetadataConfig *c) { strcpy(c->token, "MetadataConfig_1"); },
         ONVIFD_MEDIA_ERROR_NO_CONFIG},
        {"a name and a session timeout",
         [](OnvifdMetadataConfig *c) {
             strcpy(c->name, "meta");
             c->session_timeout_ms = 5000;
         },
         -1},
    };
    for (const auto &c : cases) {
        // Built on what the model held after the previous row. The new name is set before the
        // row's change, so a row may replace it with its own, as the last one does with meta.
        OnvifdMetadataConfig wanted = md;
        strcpy(wanted.name, "changed");
        c.change(&wanted);
        GError *error = nullptr;
        EXPECT_EQ(onvifd_media_set_metadata(model.m, &wanted, &error), c.error < 0) << c.what;
        EXPECT_EQ(Code(error), c.error) << c.what;
        OnvifdMetadataConfig now;
        onvifd_media_metadata_configuration(model.m, ONVIFD_MEDIA_METADATA_TOKEN, &now, nullptr);
        // A refused row must leave both fields as they were, including the name, which is what
        // makes the refusal whole. For the rows that are taken, the values asked for are expected.
        EXPECT_STREQ(now.name, c.error < 0 ? wanted.name : md.name) << c.what;
        EXPECT_EQ(now.events, c.error < 0 ? wanted.events : md.events) << c.what;
        // Rows that succeed change the model, so the reference moves along. After the events row,
        // for example, the name is changed, and the refusal that follows is compared with that.
        md = now;
    }
}

// ---- The encoders, without a streamer and with the stand-in ---------------------------------

TEST_F(MediaModelOnBus, KeepsItsOwnSettingsWhileNoStreamerIsOnTheBus)
{
    // The bus can be reached here but nobody owns the streamer's name. That is a different case
    // from a model without a bus, and it has to end in the same use of its own settings.
    Model model(bus_);
    OnvifdVideoEncoderOptions o;
    ASSERT_TRUE(onvifd_media_video_encoder_options(model.m, 1, &o, nullptr));
    // With no streamer to ask, the only resolution offered is the one that the model was
    // configured with, and its frame rate is the upper limit.
    ASSERT_EQ(o.n_resolutions, 1);
    EXPECT_EQ(o.resolutions[0].width, 1920);
    EXPECT_EQ(o.frame_rate_max, 30);

    OnvifdVideoEncoderConfig e = Encoder(model.m, "VideoEncoderConfig_1");
    e.settings.frame_rate = 15;
    e.settings.gov_length = 30;
    ASSERT_TRUE(onvifd_media_set_video_encoder(model.m, &e, nullptr));
    EXPECT_EQ(Encoder(model.m, "VideoEncoderConfig_1").settings.frame_rate, 15);
    // One above the maximum of 30. The refused set must leave the 15 accepted just before it, not
    // return to the configured 30.
    e.settings.frame_rate = 31;
    GError *error = nullptr;
    EXPECT_FALSE(onvifd_media_set_video_encoder(model.m, &e, &error));
    EXPECT_EQ(Code(error), ONVIFD_MEDIA_ERROR_CONFIG_MODIFY);
    EXPECT_EQ(Encoder(model.m, "VideoEncoderConfig_1").settings.frame_rate, 15);
    // No stream to synchronise: the request does nothing.
    EXPECT_TRUE(onvifd_media_key_frame(model.m, "Profile_1", nullptr));
}

TEST_F(MediaModelOnBus, ReadsTheStreamersSettingsAndOptions)
{
    // Built before the model, and its constructor returns only when the name is owned, so the
    // first read already goes to the streamer.
    StandInStreamer streamer(private_bus_.address());
    Model model(bus_);
    const OnvifdVideoEncoderConfig e = Encoder(model.m, "VideoEncoderConfig_0");
    EXPECT_EQ(e.settings.width, 1280);
    EXPECT_EQ(e.settings.height, 720);
    EXPECT_EQ(e.settings.frame_rate, 25);
    EXPECT_EQ(e.settings.bitrate, 3000);
    EXPECT_EQ(e.settings.gov_length, 50);
    EXPECT_EQ(e.settings.quality, 4.0);
    OnvifdVideoEncoderOptions o;
    ASSERT_TRUE(onvifd_media_video_encoder_options(model.m, 0, &o, nullptr));
    EXPECT_EQ(o.n_resolutions, 2);
    EXPECT_EQ(o.resolutions[1].width, 640);
    EXPECT_EQ(o.bitrate_max, 8000);
    // One bit for each profile, shifted by its enumeration value. The comparison is exact, so a
    // bit for High would fail it as well.
    EXPECT_EQ(o.h264_profiles, (1u << ONVIFD_H264_BASELINE) | (1u << ONVIFD_H264_MAIN));
}

// A set within the options reaches the streamer with what changed; one outside them, or
// one that the streamer refuses, changes neither the streamer nor the model.
TEST_F(MediaModelOnBus, SetsTheStreamerFirstAndTheModelOnlyAfter)
{
    StandInStreamer streamer(private_bus_.address());
    Model model(bus_);
    const OnvifdVideoEncoderConfig before = Encoder(model.m, "VideoEncoderConfig_1");
    // Requests that the options alone rule out. The first gives 1920x720, whose height is offered
    // but only together with 1280. NAN needs a thought of its own, since comparing it with either
    // end of a range is false.
    const struct {
        const char *what;
        void (*change)(OnvifdVideoEncoderSettings *);
        int error;
    } refused[] = {
        {"a resolution not offered", [](OnvifdVideoEncoderSettings *s) { s->width = 1920; },
         ONVIFD_MEDIA_ERROR_CONFIG_MODIFY},
        {"a frame rate above the range", [](OnvifdVideoEncoderSettings *s) { s->frame_rate = 26; },
         ONVIFD_MEDIA_ERROR_CONFIG_MODIFY},
        {"a GOV length of 0", [](OnvifdVideoEncoderSettings *s) { s->gov_length = 0; },
         ONVIFD_MEDIA_ERROR_CONFIG_MODIFY},
        {"a profile not offered",
         [](OnvifdVideoEncoderSettings *s) { s->h264_profile = ONVIFD_H264_HIGH; },
         ONVIFD_MEDIA_ERROR_CONFIG_MODIFY},
        {"a quality not a number", [](OnvifdVideoEncoderSettings *s) { s->quality = NAN; },
         ONVIFD_MEDIA_ERROR_CONFIG_MODIFY},
        {"a profile value of no profile",
         [](OnvifdVideoEncoderSettings *s) { s->h264_profile = static_cast<OnvifdH264Profile>(7); },
         ONVIFD_MEDIA_ERROR_CONFIG_MODIFY},
    };
    for (const auto &r : refused) {
        OnvifdVideoEncoderConfig e = before;
        r.change(&e.settings);
        GError *error = nullptr;
        EXPECT_FALSE(onvifd_media_set_video_encoder(model.m, &e, &error)) << r.what;
        EXPECT_EQ(Code(error), r.error) << r.what;
    }
    // None of the refusals cost the streamer a call: they were decided from its options, and
    // Configure was never reached.
    EXPECT_TRUE(streamer.configured().empty());

    OnvifdVideoEncoderConfig e = before;
    e.settings.width = 640;
    e.settings.height = 360;
    e.settings.bitrate = 100000; // adapted into the range, not refused
    g_strlcpy(e.name, "small", sizeof e.name);
    ASSERT_TRUE(onvifd_media_set_video_encoder(model.m, &e, nullptr));
    ASSERT_EQ(streamer.configured().size(), 1u);
    // Only what differs from the current settings is sent, width before height before bitrate; the
    // frame rate and the GOV length are unchanged and stay out. The 100000 asked for arrives as
    // 8000, the top of the range.
    EXPECT_EQ(streamer.configured()[0], (std::vector<std::string>{"Width", "Height", "Bitrate"}));
    EXPECT_EQ(streamer.value(1, "Width"), 640);
    EXPECT_EQ(streamer.value(1, "Bitrate"), 8000);
    EXPECT_EQ(streamer.value(0, "Width"), 1280); // the other source untouched
    // Read back to show that the model reports the adapted bitrate and not the one asked for,
    // along with the new name.
    OnvifdVideoEncoderConfig now = Encoder(model.m, "VideoEncoderConfig_1");
    EXPECT_EQ(now.settings.width, 640);
    EXPECT_EQ(now.settings.bitrate, 8000);
    EXPECT_STREQ(now.name, "small");

    // The same again asks the streamer nothing.
    ASSERT_TRUE(onvifd_media_set_video_encoder(model.m, &now, nullptr));
    EXPECT_EQ(streamer.configured().size(), 1u);

    // 1280x720 is among the options, so the request passes the model's own check and only the
    // streamer turns it down. This is the path where the name must not be stored ahead of the
    // answer.
    streamer.refuse_all();
    e = now;
    e.settings.width = 1280;
    e.settings.height = 720;
    g_strlcpy(e.name, "refused", sizeof e.name);
    GError *error = nullptr;
    EXPECT_FALSE(onvifd_media_set_video_encoder(model.m, &e, &error));
    ASSERT_NE(error, nullptr);
    // The streamer's own text has to survive into the error, so a client learns which setting was
    // at fault.
    EXPECT_NE(strstr(error->message, "Width"), nullptr) << error->message;
    EXPECT_EQ(Code(error), ONVIFD_MEDIA_ERROR_CONFIG_MODIFY);
    now = Encoder(model.m, "VideoEncoderConfig_1");
    EXPECT_EQ(now.settings.width, 640);
    EXPECT_STREQ(now.name, "small");
}

TEST_F(MediaModelOnBus, AsksTheProfilesStreamerForAKeyFrame)
{
    StandInStreamer streamer(private_bus_.address());
    Model model(bus_);
    // Profile_1 belongs to source index 1, and the request must reach that source only.
    ASSERT_TRUE(onvifd_media_key_frame(model.m, "Profile_1", nullptr));
    EXPECT_EQ(streamer.key_frames(1), 1);
    EXPECT_EQ(streamer.key_frames(0), 0);
    OnvifdMediaProfile p;
    ASSERT_TRUE(onvifd_media_create_profile(model.m, "no video", nullptr, &p, nullptr));
    // A profile without video has nothing to refresh, so the call succeeds without asking the
    // streamer; the total at the end is still one. Only a profile that does not exist is an error.
    EXPECT_TRUE(onvifd_media_key_frame(model.m, p.token, nullptr));
    GError *error = nullptr;
    EXPECT_FALSE(onvifd_media_key_frame(model.m, "nothing", &error));
    EXPECT_EQ(Code(error), ONVIFD_MEDIA_ERROR_NO_PROFILE);
    EXPECT_EQ(streamer.key_frames(0) + streamer.key_frames(1), 1);
}

// Events reach the metadata streams of the sources whose profiles hold the metadata
// configuration, once it asks for events, and no others.
TEST_F(MediaModelOnBus, SendsEventsToTheMetadataStreamsThatCarryThem)
{
    StandInStreamer streamer(private_bus_.address());
    Model model(bus_);
    OnvifdMediaProfile p;
    ASSERT_TRUE(onvifd_media_create_profile(model.m, "events", nullptr, &p, nullptr));
    // Source 1 and the metadata configuration, without an encoder: that is enough for a metadata
    // stream. The fixed profiles have no metadata configuration, so source 0 should receive
    // nothing.
    ASSERT_TRUE(onvifd_media_add_configuration(model.m, p.token, ONVIFD_MEDIA_VIDEO_SOURCE,
                                               "VideoSourceConfig_1", nullptr));
    ASSERT_TRUE(onvifd_media_add_configuration(model.m, p.token, ONVIFD_MEDIA_METADATA,
                                               ONVIFD_MEDIA_METADATA_TOKEN, nullptr));
    // Events off: nothing goes.
    onvifd_media_stream_events("<off/>", 1, model.m);
    // Success here means that there was nothing to do, not that the document was sent; the list
    // compared at the end has no trace of it.
    EXPECT_TRUE(onvifd_media_send_metadata(model.m, p.token, "<off/>", nullptr));

    OnvifdMetadataConfig md;
    ASSERT_TRUE(onvifd_media_metadata_configuration(model.m, ONVIFD_MEDIA_METADATA_TOKEN, &md,
                                                    nullptr));
    // Events on, their filter taking the second topic: the first stays out.
    md.events = TRUE;
    // The value takes the event raised with 2 and leaves out the one raised with 1, which is how
    // the filtered document is told from the other.
    md.event_topics = 2;
    ASSERT_TRUE(onvifd_media_set_metadata(model.m, &md, nullptr));
    onvifd_media_stream_events("<filtered/>", 1, model.m);
    onvifd_media_stream_events("<raised/>", 2, model.m);
    // A profile without the metadata configuration synchronises no metadata stream.
    EXPECT_TRUE(onvifd_media_send_metadata(model.m, "Profile_0", "<profile0/>", nullptr));
    // Sent after the event on the same connection: both have come once this returns.
    EXPECT_TRUE(onvifd_media_send_metadata(model.m, p.token, "<synchronized/>", nullptr));
    // The order is part of the check: the event was sent first and D-Bus keeps the order of
    // messages on one connection. The documents named off, filtered and profile0 must all be
    // absent.
    EXPECT_EQ(streamer.documents(1), (std::vector<std::string>{"<raised/>", "<synchronized/>"}));
    EXPECT_TRUE(streamer.documents(0).empty());
    GError *error = nullptr;
    EXPECT_FALSE(onvifd_media_send_metadata(model.m, "nothing", "<x/>", &error));
    EXPECT_EQ(Code(error), ONVIFD_MEDIA_ERROR_NO_PROFILE);
}

// The system bus's daemon restarts: the model reaches the streamer again on a connection of
// its own, GLib's shared one staying closed.
TEST(MediaModelOnSystemBus, ReachesTheStreamerAgainAfterTheBusRestarted)
{
    ws::test::RestartableBus bus;
    // Has to come before the model and GLib's shared connection are made, since they look up the
    // system bus's address when they connect.
    bus.export_as_system_bus();
    // The bus is left null, so the model finds the system bus by itself and can connect anew. A
    // connection handed to it would be lost for good with the first daemon.
    OnvifdMediaModelConfig c = {};
    c.video_sources = 1;
    c.width = 1920;
    c.height = 1080;
    c.frame_rate = 30;
    c.streamer = kStreamer;
    OnvifdMediaModel *m = onvifd_media_model_new(&c);
    // As the daemon does: GLib's shared connection, held for good.
    GDBusConnection *shared = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    ASSERT_NE(shared, nullptr);
    // By default GLib ends the process when the shared connection to a message bus closes, and
    // stopping the daemon below would then take the test down with it.
    g_dbus_connection_set_exit_on_close(shared, FALSE);
    {
        // The scope ends this streamer while its bus is still running, so its thread closes the
        // connection in an orderly way before the daemon stops.
        StandInStreamer streamer(bus.address());
        ASSERT_TRUE(onvifd_media_key_frame(m, "Profile_0", nullptr));
        EXPECT_EQ(streamer.key_frames(0), 1);
    }
    bus.stop();
    // No bus: the daemon's own settings, no failure.
    EXPECT_TRUE(onvifd_media_key_frame(m, "Profile_0", nullptr));
    // 1920 is the model's own width; the streamer would have answered 1280.
    EXPECT_EQ(Encoder(m, "VideoEncoderConfig_0").settings.width, 1920);
    bus.start();
    {
        // A new streamer on the restarted bus, counting from zero, so the single key frame must
        // have come over a new connection of the model's.
        StandInStreamer streamer(bus.address());
        ASSERT_TRUE(onvifd_media_key_frame(m, "Profile_0", nullptr));
        EXPECT_EQ(streamer.key_frames(0), 1);
    }
    onvifd_media_model_free(m);
    g_object_unref(shared);
}

// A streamer whose options make no sense: the options fail, a set fails, and the model
// keeps what it had; its settings still read.
TEST_F(MediaModelOnBus, RefusesOptionsThatMakeNoSense)
{
    // Each text parses but breaks one rule: keys left out, no resolutions, a negative width, a
    // frame rate range upside down, an unknown profile, a quality range upside down, and a string
    // in place of a range. The @a(ii) gives the empty array its type, which the parser could not
    // infer.
    const char *hostile[] = {
        "{'FrameRateRange': <(1, 25)>}",
        "{'Resolutions': <@a(ii) []>, 'FrameRateRange': <(1, 25)>, 'BitrateRange': <(100, 8000)>, "
        "'GovLengthRange': <(1, 250)>, 'H264Profiles': <['Main']>, 'QualityRange': <(0.0, 10.0)>}",
        "{'Resolutions': <[(-1, 720)]>, 'FrameRateRange': <(1, 25)>, 'BitrateRange': <(100, 8000)>, "
        "'GovLengthRange': <(1, 250)>, 'H264Profiles': <['Main']>, 'QualityRange': <(0.0, 10.0)>}",
        "{'Resolutions': <[(1280, 720)]>, 'FrameRateRange': <(25, 1)>, 'BitrateRange': <(100, 8000)>, "
        "'GovLengthRange': <(1, 250)>, 'H264Profiles': <['Main']>, 'QualityRange': <(0.0, 10.0)>}",
        "{'Resolutions': <[(1280, 720)]>, 'FrameRateRange': <(1, 25)>, 'BitrateRange': <(100, 8000)>, "
        "'GovLengthRange': <(1, 250)>, 'H264Profiles': <['Extended']>, 'QualityRange': <(0.0, 10.0)>}",
        "{'Resolutions': <[(1280, 720)]>, 'FrameRateRange': <(1, 25)>, 'BitrateRange': <(100, 8000)>, "
        "'GovLengthRange': <(1, 250)>, 'H264Profiles': <['Main']>, 'QualityRange': <(10.0, 0.0)>}",
        "{'Resolutions': <[(1280, 720)]>, 'FrameRateRange': <'fast'>, 'BitrateRange': <(100, 8000)>, "
        "'GovLengthRange': <(1, 250)>, 'H264Profiles': <['Main']>, 'QualityRange': <(0.0, 10.0)>}",
    };
    for (const char *options : hostile) {
        // A new streamer for each text. It may have to wait for the previous one's name to be
        // released, which the retries in run() take care of.
        StandInStreamer streamer(private_bus_.address(), options);
        Model model(bus_);
        OnvifdVideoEncoderOptions o;
        GError *error = nullptr;
        EXPECT_FALSE(onvifd_media_video_encoder_options(model.m, 0, &o, &error)) << options;
        EXPECT_EQ(Code(error), ONVIFD_MEDIA_ERROR_STREAMER) << options;
        // The settings are read from the properties, apart from the options, so they still show
        // the streamer's 1280 and not the model's 1920.
        OnvifdVideoEncoderConfig e = Encoder(model.m, "VideoEncoderConfig_0");
        EXPECT_EQ(e.settings.width, 1280) << options;
        // 10 fps would be fine under sensible limits, so the refusal comes from the options and
        // not from the value. The error blames the streamer, not the client's request.
        e.settings.frame_rate = 10;
        EXPECT_FALSE(onvifd_media_set_video_encoder(model.m, &e, &error)) << options;
        EXPECT_EQ(Code(error), ONVIFD_MEDIA_ERROR_STREAMER) << options;
        EXPECT_TRUE(streamer.configured().empty()) << options;
        // Still the streamer's 25, so neither side took over the 10.
        EXPECT_EQ(Encoder(model.m, "VideoEncoderConfig_0").settings.frame_rate, 25) << options;
    }
}

} // namespace
