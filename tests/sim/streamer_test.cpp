// SPDX-License-Identifier: LGPL-2.1-or-later
// The streamer service on the bus: Configure's all-or-nothing checks, its signal, GetOptions,
// the image states and their signal.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "private_bus.h"
#include "simulator.h"

namespace {

using ws::ErrorPtr;
using ws::VariantPtr;
using ws::sim::SimThread;

// Runs a simulated camera on a private message bus and checks its streamer service from the client
// side. The bus lives for the whole suite, while each test gets a fresh camera and connection, so
// settings never carry over between tests. Requests go out through the fixture's blocking calls,
// and results are compared with the replies, with later property reads and with the simulator's
// own state. Signals arrive only while a test iterates the main context it subscribed on, so a
// test subscribes, makes a round trip, causes the change and then polls.
constexpr const char *OBJECT_1 = "/org/wsimaging/Streamer1/VideoSource/1";
constexpr const char *OBJECT_2 = "/org/wsimaging/Streamer1/VideoSource/2";

// SetUp starts the camera before the client connects, and TearDown undoes both even when SetUp
// stopped at an assertion. The helpers block the test's thread until the reply comes, so the
// camera has to answer from elsewhere, which SimThread provides.
class Streamer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { bus_ = new ws::test::PrivateBus(); }
    static void TearDownTestSuite()
    {
        delete bus_;
        bus_ = nullptr;
    }

    void SetUp() override
    {
        // Two sources let a test change one and see that the other stays as it was. They are
        // numbered from 1, so 0 and 3 are the nearest numbers that must be refused.
        ws::sim::CameraModel model = ws::sim::imagecontrol_model(2);
        model.streamer = true;
        camera_ = std::make_unique<SimThread>(std::move(model), bus_->address());
        GError *error = nullptr;
        // This connection belongs to the test alone, unlike the shared one from g_bus_get. The
        // message bus flag makes GDBus say Hello and obtain a unique name, without which the bus
        // would not route the calls.
        client_ = g_dbus_connection_new_for_address_sync(
            bus_->address().c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        ASSERT_TRUE(client_) << error->message;
    }

    void TearDown() override
    {
        // The camera goes first, so it is off the shared bus before the next test's SetUp starts
        // another one there.
        camera_.reset();
        // client_ is still null when SetUp failed before or while connecting, since gtest runs
        // TearDown after a fatal failure in SetUp too.
        if (client_) {
            g_dbus_connection_close_sync(client_, nullptr, nullptr);
            g_object_unref(client_);
        }
    }

    // Returns the reply tuple, or null when the call failed. With @failure the error is handed to
    // the caller and is not a test failure in itself; without it any error is reported as one, but
    // not fatally, so the caller still has to expect null. A floating @args is consumed by the
    // call, and null stands for no arguments.
    VariantPtr call(const char *path, const char *interface, const char *member, GVariant *args,
                    ErrorPtr *failure = nullptr)
    {
        GError *error = nullptr;
        VariantPtr reply(g_dbus_connection_call_sync(client_, ws::sim::STREAMER_NAME, path,
                                                     interface, member, args, nullptr,
                                                     G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
                                                     &error));
        // Done on success as well: resetting to null clears an older error, so the caller can tell
        // the outcome from the pointer alone.
        if (failure)
            failure->reset(error);
        else if (error)
            ADD_FAILURE() << member << ": " << ErrorPtr(error)->message;
        return reply;
    }

    // @dict_text is in GVariant's text format, where each value is boxed in angle brackets. An
    // unmarked whole number becomes an int32 and one with a decimal point a double, so <50> and
    // <50.0> reach the service as different types.
    VariantPtr configure(const char *path, const char *dict_text, ErrorPtr *failure)
    {
        // g_variant_parse's result is not floating: "@" takes a reference of its own.
        VariantPtr dict(g_variant_parse(G_VARIANT_TYPE_VARDICT, dict_text, nullptr, nullptr,
                                        nullptr));
        EXPECT_TRUE(dict) << dict_text;
        return call(path, ws::sim::STREAMER_IFACE, "Configure",
                    g_variant_new("(@a{sv})", dict.get()), failure);
    }

    // Reads one property over the bus and returns it in GVariant text form: the number 320 gives
    // "320", while a string keeps its quotes, as in "'High'". A failed call is reported by call()
    // and gives "(none)".
    std::string property_text(const char *path, const char *name)
    {
        VariantPtr reply = call(path, "org.freedesktop.DBus.Properties", "Get",
                                g_variant_new("(ss)", ws::sim::STREAMER_IFACE, name));
        if (!reply)
            return "(none)";
        GVariant *raw = nullptr;
        // Unpacking "(v)" yields the inner value with a reference of its own, which value
        // releases.
        g_variant_get(reply.get(), "(v)", &raw);
        VariantPtr value(raw);
        ws::CharPtr text(g_variant_print(value.get(), FALSE));
        return text.get();
    }

    // Shared by the suite's tests; created before the first and deleted after the last.
    static ws::test::PrivateBus *bus_;
    std::unique_ptr<SimThread> camera_;
    // Owned here: closed and unreferenced in TearDown.
    GDBusConnection *client_ = nullptr;
};

ws::test::PrivateBus *Streamer::bus_ = nullptr;

// Each refusal names the key at fault and leaves every setting as it was, the valid keys
// beside the faulty one included.
TEST_F(Streamer, ConfigureRefusesAFaultyKeyAndAppliesNothing)
{
    // Most rows put a valid Bitrate of 2000 beside the fault. The default is 1024, so a service
    // that stored the good key before finding the bad one would show 2000 afterwards. The faults
    // are values just out of range (31 where 30 is the limit), a width or height without its
    // partner, a size that is not on offer, and values of the wrong type, such as an int32
    // Quality.
    const struct {
        const char *dict;
        const char *named;
    } rows[] = {
        {"{'Bitrate': <2000>, 'FrameRate': <0>}", "FrameRate"},
        {"{'Bitrate': <2000>, 'FrameRate': <31>}", "FrameRate"},
        {"{'Bitrate': <63>}", "Bitrate"},
        {"{'Bitrate': <2000>, 'GovLength': <301>}", "GovLength"},
        {"{'Bitrate': <2000>, 'Width': <320>}", "Width"},
        {"{'Bitrate': <2000>, 'Height': <240>}", "Height"},
        {"{'Bitrate': <2000>, 'Width': <321>, 'Height': <240>}", "Width"},
        {"{'Bitrate': <2000>, 'Width': <-320>, 'Height': <-240>}", "Width"},
        {"{'Bitrate': <2000>, 'H264Profile': <'Extended'>}", "H264Profile"},
        {"{'Bitrate': <2000>, 'H264Profile': <5>}", "H264Profile"},
        {"{'Bitrate': <'2000'>}", "Bitrate"},
        {"{'Bitrate': <2000>, 'Quality': <101.0>}", "Quality"},
        {"{'Bitrate': <2000>, 'Quality': <50>}", "Quality"},
        {"{'Bitrate': <2000>, 'Encoding': <'JPEG'>}", "Encoding"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.dict);
        ErrorPtr error;
        EXPECT_FALSE(configure(OBJECT_1, row.dict, &error));
        // Fatal, because the lines below dereference the error.
        ASSERT_TRUE(error);
        // The D-Bus error name comes back as a newly allocated string, which CharPtr frees.
        ws::CharPtr name(g_dbus_error_get_remote_error(error.get()));
        EXPECT_STREQ(name.get(), ws::sim::ERROR_INVALID_ARGS);
        EXPECT_NE(std::string(error->message).find(row.named), std::string::npos)
            << error->message;
        // Read straight from the simulator rather than over the bus, so the check does not depend
        // on the property code. The expected values come from a default-constructed
        // EncoderSettings, which holds here because each test has a new camera.
        ws::sim::EncoderSettings now = camera_->sim().encoder(1);
        EXPECT_EQ(now.bitrate, ws::sim::EncoderSettings().bitrate);
        EXPECT_EQ(now.width, ws::sim::EncoderSettings().width);
    }
}

// A change is served at once, told by PropertiesChanged with the changed keys only, and
// reaches that source alone.
TEST_F(Streamer, ConfigureChangesOneSourceAndSignalsWhatChanged)
{
    // Filled by the signal callback, which gets its address as user data, so it must outlive the
    // subscription.
    struct Seen {
        std::mutex mutex;
        std::condition_variable cv;
        std::vector<std::string> signals;
    } seen;
    GMainContext *context = g_main_context_new();
    // GDBus delivers a subscription's signals in the context that was the thread's default when
    // subscribing. The push therefore has to come first; otherwise the loop below would iterate a
    // context that gets nothing.
    g_main_context_push_thread_default(context);
    // No sender and no first-argument filter: a PropertiesChanged of any interface on the first
    // source's object is recorded, so a stray one is seen too.
    guint id = g_dbus_connection_signal_subscribe(
        client_, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged", OBJECT_1,
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *,
           GVariant *parameters, gpointer data) {
            auto *s = static_cast<Seen *>(data);
            ws::CharPtr text(g_variant_print(parameters, FALSE));
            std::lock_guard<std::mutex> lock(s->mutex);
            s->signals.emplace_back(text.get());
        },
        &seen, nullptr);
    // The match rule is in place once a round trip has been made.
    call(OBJECT_1, "org.freedesktop.DBus.Peer", "Ping", nullptr);

    ErrorPtr error;
    EXPECT_TRUE(configure(OBJECT_1,
                          "{'Width': <320>, 'Height': <240>, 'FrameRate': <10>, 'Bitrate': "
                          "<1024>, 'H264Profile': <'High'>}",
                          &error))
        << (error ? error->message : "");
    EXPECT_EQ(property_text(OBJECT_1, "Width"), "320");
    EXPECT_EQ(property_text(OBJECT_1, "Height"), "240");
    EXPECT_EQ(property_text(OBJECT_1, "FrameRate"), "10");
    EXPECT_EQ(property_text(OBJECT_1, "H264Profile"), "'High'");
    // The second source keeps its default width, and its paths carry its own number.
    EXPECT_EQ(property_text(OBJECT_2, "Width"), "640");
    EXPECT_EQ(property_text(OBJECT_2, "RtspPath"), "'/video2'");
    EXPECT_EQ(property_text(OBJECT_2, "SnapshotPath"), "'/snapshot/video2.jpg'");

    // Bitrate was 1024 already: not among the changed.
    const gint64 end = g_get_monotonic_time() + 10 * G_TIME_SPAN_SECOND;
    // Polls for up to ten seconds and stops at the first signal. The iteration does not block, so
    // the deadline is checked on each pass.
    while (g_get_monotonic_time() < end) {
        g_main_context_iteration(context, FALSE);
        // Taken only after the iteration has returned: the callback runs inside it on this same
        // thread and locks the mutex itself, and std::mutex is not recursive.
        std::lock_guard<std::mutex> lock(seen.mutex);
        if (!seen.signals.empty())
            break;
        g_usleep(1000);
    }
    g_dbus_connection_signal_unsubscribe(client_, id);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    // Fatal, since the next line indexes the first element.
    ASSERT_EQ(seen.signals.size(), 1u);
    // The arguments are the interface, the changed keys with their new values, and the list of
    // invalidated properties, which is empty because the values are sent along.
    EXPECT_EQ(seen.signals[0], "('org.wsimaging.Streamer1.VideoSource', {'Width': <320>, "
                               "'Height': <240>, 'FrameRate': <10>, 'H264Profile': <'High'>}, "
                               "[])");
}

// Every PropertiesChanged of the streamer as "PATH (ARGS)", in arrival order, subscribed to
// on a context of its own until it goes.
class SignalLog {
public:
    explicit SignalLog(GDBusConnection *connection)
        : connection_(connection), context_(g_main_context_new())
    {
        // Pushed just around the subscription: that ties the callback to this context and leaves
        // the thread's default as it was for everything after.
        g_main_context_push_thread_default(context_);
        id_ = g_dbus_connection_signal_subscribe(
            connection, ws::sim::STREAMER_NAME, "org.freedesktop.DBus.Properties",
            "PropertiesChanged", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection *, const gchar *, const gchar *path, const gchar *, const gchar *,
               GVariant *parameters, gpointer data) {
                // Runs only while this context is iterated, in wait() or the destructor, so seen_
                // needs no lock as long as one thread uses the log.
                ws::CharPtr text(g_variant_print(parameters, FALSE));
                static_cast<SignalLog *>(data)->seen_.push_back(std::string(path) + " " +
                                                                text.get());
            },
            this, nullptr);
        g_main_context_pop_thread_default(context_);
    }
    // The callback holds a raw pointer to this object. After unsubscribing, the context is run
    // until nothing is pending, so that deliveries already queued are disposed of while the object
    // still exists.
    ~SignalLog()
    {
        g_dbus_connection_signal_unsubscribe(connection_, id_);
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_unref(context_);
    }
    // A copy would not be the object registered with the subscription, and both would unsubscribe
    // the same id and release the same context.
    SignalLog(const SignalLog &) = delete;
    SignalLog &operator=(const SignalLog &) = delete;

    // The signals seen once @n have come, or after @ms.
    std::vector<std::string> wait(size_t n, int ms = 10000)
    {
        // Monotonic time is in microseconds, so 200 ms becomes 200000. Widening before the
        // multiplication keeps a large @ms from overflowing int.
        const gint64 end = g_get_monotonic_time() + gint64(ms) * 1000;
        while (seen_.size() < n && g_get_monotonic_time() < end) {
            // Sleeps only when nothing was dispatched, so a burst of signals is taken without
            // pauses.
            if (!g_main_context_iteration(context_, FALSE))
                g_usleep(1000);
        }
        // A copy of everything seen so far, which may be more than @n or, after the timeout,
        // fewer.
        return seen_;
    }
    // Forgets only what was already dispatched; a signal still queued in the context turns up in
    // the next wait().
    void clear() { seen_.clear(); }

private:
    // Borrowed without a reference: the connection must outlive the log. A log local to a test
    // body meets this, as TearDown runs later.
    GDBusConnection *connection_;
    GMainContext *context_;
    guint id_ = 0;
    std::vector<std::string> seen_;
};

// Each change of a source's image states is served at once and told once, with the changed
// states only, on that source's object; the same states again tell nothing.
TEST_F(Streamer, ServesImageStatesAndSignalsEachChange)
{
    // Subscribed before the Ping below, whose reply shows that the bus has handled the match rule
    // sent ahead of it.
    SignalLog log(client_);
    call(OBJECT_1, "org.freedesktop.DBus.Peer", "Ping", nullptr);
    auto get_all = [&](const char *path) {
        VariantPtr reply = call(path, "org.freedesktop.DBus.Properties", "GetAll",
                                g_variant_new("(s)", ws::sim::IMAGE_STATE_IFACE));
        // The fallback is duplicated so that CharPtr owns an allocated string on either branch.
        ws::CharPtr text(reply ? g_variant_print(reply.get(), FALSE) : g_strdup("(none)"));
        return std::string(text.get());
    };
    EXPECT_EQ(get_all(OBJECT_1), "({'ImageTooDark': <false>, 'ImageTooBright': <false>, "
                                 "'ImageTooBlurry': <false>, 'GlobalSceneChange': <false>},)");

    using ws::sim::ImageState;
    // Order matters: each row is compared with the state the earlier rows left on that source.
    // "two at once" goes from dark alone to blurry plus scene change, so dark is told as false,
    // the other two as true, and ImageTooBright is left out. "cleared" starts from there,
    // unaffected by the row for source 2 in between.
    const struct {
        const char *what;
        int source;
        ImageState state;
        const char *signal; // "" for none
    } rows[] = {
        {"too dark", 1, {true, false, false, false},
         "/org/wsimaging/Streamer1/VideoSource/1 ('org.wsimaging.Streamer1.ImageState', "
         "{'ImageTooDark': <true>}, [])"},
        {"the same again", 1, {true, false, false, false}, ""},
        {"two at once", 1, {false, false, true, true},
         "/org/wsimaging/Streamer1/VideoSource/1 ('org.wsimaging.Streamer1.ImageState', "
         "{'ImageTooDark': <false>, 'ImageTooBlurry': <true>, 'GlobalSceneChange': <true>}, "
         "[])"},
        {"the other source", 2, {false, true, false, false},
         "/org/wsimaging/Streamer1/VideoSource/2 ('org.wsimaging.Streamer1.ImageState', "
         "{'ImageTooBright': <true>}, [])"},
        {"cleared", 1, {false, false, false, false},
         "/org/wsimaging/Streamer1/VideoSource/1 ('org.wsimaging.Streamer1.ImageState', "
         "{'ImageTooBlurry': <false>, 'GlobalSceneChange': <false>}, [])"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // Drops the previous row's signal, so the wait below counts only this one.
        log.clear();
        camera_->sim().set_image_state(row.source, row.state);
        const std::string path = row.source == 1 ? OBJECT_1 : OBJECT_2;
        // Asked right after the setter returns, so the new state must already be served whether or
        // not a signal is due.
        EXPECT_EQ(get_all(path.c_str()),
                  std::string("({'ImageTooDark': <") + (row.state.too_dark ? "true" : "false") +
                      ">, 'ImageTooBright': <" + (row.state.too_bright ? "true" : "false") +
                      ">, 'ImageTooBlurry': <" + (row.state.too_blurry ? "true" : "false") +
                      ">, 'GlobalSceneChange': <" + (row.state.scene_change ? "true" : "false") +
                      ">},)");
        if (*row.signal) {
            EXPECT_EQ(log.wait(1), std::vector<std::string>{row.signal});
        } else {
            // A round trip: a signal sent before the reply would have come by then.
            call(OBJECT_1, "org.freedesktop.DBus.Peer", "Ping", nullptr);
            // Waits for one signal that must not come, so a passing row spends the full 200 ms
            // dispatching whatever has arrived.
            EXPECT_EQ(log.wait(1, 200), std::vector<std::string>{});
        }
    }

    // Source 2 is still too bright from its row; clearing source 1 has not touched it.
    VariantPtr value = call(OBJECT_2, "org.freedesktop.DBus.Properties", "Get",
                            g_variant_new("(ss)", ws::sim::IMAGE_STATE_IFACE, "ImageTooBright"));
    ASSERT_TRUE(value);
    ws::CharPtr text(g_variant_print(value.get(), FALSE));
    EXPECT_STREQ(text.get(), "(<true>,)");
    // The arguments are floating variants built with the table, and each is consumed by its call,
    // so a row can be used only once.
    const struct {
        const char *member;
        GVariant *args;
        const char *error;
    } refused[] = {
        {"Set", g_variant_new("(ssv)", ws::sim::IMAGE_STATE_IFACE, "ImageTooDark",
                              g_variant_new_boolean(TRUE)),
         ws::sim::ERROR_READ_ONLY},
        {"Get", g_variant_new("(ss)", ws::sim::IMAGE_STATE_IFACE, "ImageTooNoisy"),
         ws::sim::ERROR_UNKNOWN_PROPERTY},
        {"GetAll", g_variant_new("(s)", "org.wsimaging.Streamer1.ImageStates"),
         ws::sim::ERROR_UNKNOWN_INTERFACE},
    };
    for (const auto &row : refused) {
        SCOPED_TRACE(row.member);
        ErrorPtr error;
        EXPECT_FALSE(call(OBJECT_1, "org.freedesktop.DBus.Properties", row.member, row.args,
                          &error));
        ASSERT_TRUE(error);
        ws::CharPtr name(g_dbus_error_get_remote_error(error.get()));
        EXPECT_STREQ(name.get(), row.error);
    }
    // The last row cleared source 1, so true here would mean that the refused Set had taken
    // effect.
    EXPECT_FALSE(camera_->sim().image_state(1).too_dark);
}

// The ranges answered here are those the Configure test steps just outside of: 31 against (1, 30),
// 63 against (64, 8192), 301 against (1, 300) and 101.0 against (0.0, 100.0). A change to a limit
// needs both tests changed.
TEST_F(Streamer, AnswersOptionsAndRefusesWhatItDoesNotServe)
{
    VariantPtr options = call(OBJECT_1, ws::sim::STREAMER_IFACE, "GetOptions", nullptr);
    ASSERT_TRUE(options);
    ws::CharPtr text(g_variant_print(options.get(), FALSE));
    EXPECT_STREQ(text.get(),
                 "({'Resolutions': <[(320, 240), (640, 480), (1280, 720)]>, 'FrameRateRange': "
                 "<(1, 30)>, 'BitrateRange': <(64, 8192)>, 'GovLengthRange': <(1, 300)>, "
                 "'H264Profiles': <['Baseline', 'Main', 'High']>, 'QualityRange': <(0.0, "
                 "100.0)>},)");
    // The reply is an empty tuple, yet still a non-null variant, so success reads as true.
    EXPECT_TRUE(call(OBJECT_2, ws::sim::STREAMER_IFACE, "ForceKeyFrame", nullptr));

    // The first two rows miss the range of sources by one on either side; the third asks an
    // existing object for a method it lacks.
    const struct {
        const char *path;
        const char *interface;
        const char *member;
        const char *error;
    } refused[] = {
        {"/org/wsimaging/Streamer1/VideoSource/3", ws::sim::STREAMER_IFACE, "GetOptions",
         ws::sim::ERROR_UNKNOWN_OBJECT},
        {"/org/wsimaging/Streamer1/VideoSource/0", ws::sim::STREAMER_IFACE, "GetOptions",
         ws::sim::ERROR_UNKNOWN_OBJECT},
        {OBJECT_1, ws::sim::STREAMER_IFACE, "Restart", ws::sim::ERROR_UNKNOWN_METHOD},
    };
    for (const auto &row : refused) {
        SCOPED_TRACE(std::string(row.path) + " " + row.member);
        ErrorPtr error;
        EXPECT_FALSE(call(row.path, row.interface, row.member, nullptr, &error));
        ASSERT_TRUE(error);
        ws::CharPtr name(g_dbus_error_get_remote_error(error.get()));
        EXPECT_STREQ(name.get(), row.error);
    }
    ErrorPtr error;
    // Settings change through Configure alone: a direct Set is refused even for a width that
    // Configure would accept along with its height, and the simulator keeps 640.
    EXPECT_FALSE(call(OBJECT_1, "org.freedesktop.DBus.Properties", "Set",
                      g_variant_new("(ssv)", ws::sim::STREAMER_IFACE, "Width",
                                    g_variant_new_int32(320)),
                      &error));
    EXPECT_EQ(camera_->sim().encoder(1).width, 640);
}

TEST_F(Streamer, IntrospectionDescribesTheInterfaceAndItsSignalledProperties)
{
    VariantPtr reply =
        call(OBJECT_1, "org.freedesktop.DBus.Introspectable", "Introspect", nullptr);
    ASSERT_TRUE(reply);
    const gchar *xml = nullptr;
    // "&s" borrows the text from the reply, so xml is valid only while that reply is held.
    g_variant_get(reply.get(), "(&s)", &xml);
    GError *error = nullptr;
    GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(xml, &error);
    ASSERT_TRUE(node) << error->message;
    // The lookups return pointers into node without a reference, so node is released only after
    // the last of them has been used.
    GDBusInterfaceInfo *info = g_dbus_node_info_lookup_interface(node, ws::sim::STREAMER_IFACE);
    ASSERT_TRUE(info);
    for (const char *method : {"Configure", "GetOptions", "ForceKeyFrame"})
        EXPECT_TRUE(g_dbus_interface_info_lookup_method(info, method)) << method;
    const struct {
        const char *name;
        const char *type;
    } properties[] = {{"Encoding", "s"}, {"Width", "i"},     {"Height", "i"},
                      {"FrameRate", "i"}, {"Bitrate", "i"},  {"GovLength", "i"},
                      {"H264Profile", "s"}, {"Quality", "d"}, {"RtspPath", "s"},
                      {"SnapshotPath", "s"}};
    for (const auto &p : properties) {
        GDBusPropertyInfo *property = g_dbus_interface_info_lookup_property(info, p.name);
        ASSERT_TRUE(property) << p.name;
        EXPECT_STREQ(property->signature, p.type) << p.name;
        // No annotation: PropertiesChanged tells of every change.
        EXPECT_FALSE(property->annotations && property->annotations[0]) << p.name;
    }
    // The image states: four booleans, each change signalled.
    info = g_dbus_node_info_lookup_interface(node, ws::sim::IMAGE_STATE_IFACE);
    ASSERT_TRUE(info);
    for (const char *name : {"ImageTooDark", "ImageTooBright", "ImageTooBlurry", "GlobalSceneChange"}) {
        GDBusPropertyInfo *property = g_dbus_interface_info_lookup_property(info, name);
        ASSERT_TRUE(property) << name;
        EXPECT_STREQ(property->signature, "b") << name;
        // Compared for equality rather than tested for a bit, so a property that is also writable
        // fails.
        EXPECT_EQ(property->flags, G_DBUS_PROPERTY_INFO_FLAGS_READABLE) << name;
        EXPECT_FALSE(property->annotations && property->annotations[0]) << name;
    }
    g_dbus_node_info_unref(node);

    // Replacing the reply frees the text xml pointed to, so xml is fetched again before its next
    // use. The parent object has to list its sources as child nodes, which is how a client finds
    // them.
    reply = call("/org/wsimaging/Streamer1/VideoSource", "org.freedesktop.DBus.Introspectable",
                 "Introspect", nullptr);
    ASSERT_TRUE(reply);
    g_variant_get(reply.get(), "(&s)", &xml);
    EXPECT_NE(std::string(xml).find("<node name=\"2\"/>"), std::string::npos) << xml;
}

} // namespace
