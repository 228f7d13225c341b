// SPDX-License-Identifier: LGPL-2.1-or-later
// data/dbus-1/system.d/ws-imaging-sim.conf on a bus that, like a distribution's system bus, denies by default.
#include <gtest/gtest.h>

#include <glib/gstdio.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "private_bus.h"
#include "simulator.h"

namespace {

using ws::CharPtr;
using ws::ErrorPtr;
using ws::VariantPtr;

// The default policy of a system bus: nobody owns a name or calls a method unless a
// policy file says so; replies, signals and the bus daemon itself stay open.
constexpr const char *SYSTEM_BUS_CONFIG =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:dir=@DIR@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
  </policy>
  <include>@POLICY@</include>
</busconfig>
)";

// Replaces each occurrence of @from, going on after the inserted text so that a @to containing
// @from is not expanded again. With "@DIR@" found at 4 and a @to of 6 characters, the next search
// starts at 10. @from must not be empty; when it does not occur, the text comes back unchanged.
std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// SetUp only makes a directory and reads the shipped policy. Each test then calls start_bus
// itself, because the policy must be final before the daemon reads it and the tests differ in
// whether they edit it.
class SystemBusPolicy : public ::testing::Test {
protected:
    void SetUp() override
    {
        GError *error = nullptr;
        // The X's are replaced to give a unique name, so parallel runs do not share files or
        // sockets.
        dir_.reset(g_dir_make_tmp("ws-sim-policy-XXXXXX", &error));
        ASSERT_TRUE(dir_) << error->message;
        const char *data = g_getenv("WS_DBUS_DATA_DIR");
        ASSERT_TRUE(data) << "WS_DBUS_DATA_DIR is not set";
        gchar *text = nullptr;
        ASSERT_TRUE(
            g_file_get_contents((std::string(data) + "/system.d/ws-imaging-sim.conf").c_str(),
                                &text, nullptr, nullptr));
        // Takes over the buffer GLib allocated; shipped_ keeps a copy of its own.
        CharPtr held(text);
        shipped_ = text;
    }

    void TearDown() override
    {
        // The client leaves before its bus is stopped, and the files go after the daemon that was
        // started from them.
        client_.reset();
        bus_.reset();
        for (const char *name : {"policy.conf", "bus.conf"})
            g_remove((std::string(dir_.get()) + "/" + name).c_str());
        // Removes only an empty directory, hence the two files first.
        g_rmdir(dir_.get());
    }

    // A bus whose only policy beyond the defaults is @policy.
    void start_bus(const std::string &policy)
    {
        const std::string dir = dir_.get();
        write(dir + "/policy.conf", policy);
        // For a directory /tmp/x the bus listens in /tmp/x and includes /tmp/x/policy.conf. The
        // include stands after the default policy, and since later matching rules win in D-Bus,
        // the shipped file can open what the defaults deny.
        write(dir + "/bus.conf", replaced(replaced(SYSTEM_BUS_CONFIG, "@DIR@", dir), "@POLICY@",
                                          dir + "/policy.conf"));
        bus_ = std::make_unique<ws::test::PrivateBus>(
            ws::test::PrivateBus::Options{{}, dir + "/bus.conf"});
        GError *error = nullptr;
        client_.reset(g_dbus_connection_new_for_address_sync(
            bus_->address().c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error));
        ASSERT_TRUE(client_) << error->message;
    }

    // Has to stay void: a failed ASSERT_TRUE leaves the function with a plain return. The length
    // of -1 makes GLib measure the text up to its terminating NUL.
    static void write(const std::string &path, const std::string &text)
    {
        ASSERT_TRUE(g_file_set_contents(path.c_str(), text.c_str(), -1, nullptr)) << path;
    }

    // Returns only the error, null meaning success, since these tests ask whether the bus lets a
    // call through and not what it answers.
    ErrorPtr call(const char *service, const char *path, const char *interface, const char *member,
                  GVariant *args)
    {
        GError *error = nullptr;
        VariantPtr reply(g_dbus_connection_call_sync(client_.get(), service, path, interface,
                                                     member, args, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                     10000, nullptr, &error));
        return ErrorPtr(error);
    }

    CharPtr dir_;
    std::string shipped_;
    std::unique_ptr<ws::test::PrivateBus> bus_;
    // Declared after bus_, so even without TearDown the connection would be released before the
    // bus.
    std::unique_ptr<GDBusConnection, ws::Deleter<g_object_unref>> client_;
};

TEST_F(SystemBusPolicy, LetsItsUserServeItsNamesAndAnyoneCallThem)
{
    // This test's own user stands in for the dedicated one.
    start_bus(replaced(shipped_, "user=\"ws-imaging-sim\"",
                       std::string("user=\"") + g_get_user_name() + "\""));
    ws::sim::CameraModel model = ws::sim::imagecontrol_model(1, true);
    // The table below calls services beyond image control, so the model has to offer them; a
    // missing one would fail its row for a reason unrelated to the policy.
    model.video_control = true;
    model.streamer = true;
    std::unique_ptr<ws::sim::SimThread> camera;
    // The constructor throws when the bus refuses a name, so getting past this line already shows
    // that the policy grants ownership.
    ASSERT_NO_THROW(camera =
                        std::make_unique<ws::sim::SimThread>(std::move(model), bus_->address()));

    // The calls go to different names, with standard and service-specific interfaces among them.
    // The bus denies method calls by default, so each has to be let through by the included
    // policy.
    const struct {
        const char *service, *path, *interface, *member;
        GVariant *args;
    } calls[] = {
        {"com.quvo.ImageControl", "/", "org.freedesktop.DBus.Introspectable", "Introspect",
         nullptr},
        {"com.quvo.ImageControl", "/com/quvo/ImageControl/0/0", "com.quvo.ImageControl.Properties",
         "GetRanges", g_variant_new_parsed("('com.quvo.Configuration.Legacy', ['Brightness'])")},
        {"com.quvo.VideoControl", "/com/quvo/VideoControl/1", "org.freedesktop.DBus.Properties",
         "GetAll", g_variant_new_parsed("('com.quvo.Configuration.Legacy',)")},
        {"com.quvo.Optics2", "/com/quvo/Optics0", "com.quvo.DayNight1", "SetDayNightMode",
         g_variant_new_parsed("('on',)")},
        {"org.wsimaging.Streamer1", "/org/wsimaging/Streamer1/VideoSource/1",
         "org.wsimaging.Streamer1.VideoSource", "GetOptions", nullptr},
        {"org.wsimaging.Streamer1", "/org/wsimaging/Streamer1/VideoSource/1",
         "org.freedesktop.DBus.Properties", "GetAll",
         g_variant_new_parsed("('org.wsimaging.Streamer1.ImageState',)")},
    };
    for (const auto &c : calls) {
        SCOPED_TRACE(std::string(c.service) + " " + c.member);
        ErrorPtr error = call(c.service, c.path, c.interface, c.member, c.args);
        EXPECT_FALSE(error) << error->message;
    }
    // The image states' signal reaches a listener.
    GMainContext *context = g_main_context_new();
    g_main_context_push_thread_default(context);
    int seen = 0;
    // The first argument of PropertiesChanged is the interface name, so this filter keeps changes
    // of the encoder's properties on the same object out of the count.
    const guint id = g_dbus_connection_signal_subscribe(
        client_.get(), "org.wsimaging.Streamer1", "org.freedesktop.DBus.Properties",
        "PropertiesChanged", "/org/wsimaging/Streamer1/VideoSource/1",
        "org.wsimaging.Streamer1.ImageState", G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *,
           GVariant *, gpointer data) { ++*static_cast<int *>(data); },
        &seen, nullptr);
    g_main_context_pop_thread_default(context);
    // The round trip makes sure the match rule is in place before the state changes, or the signal
    // could pass unseen.
    EXPECT_FALSE(call("org.wsimaging.Streamer1", "/", "org.freedesktop.DBus.Peer", "Ping", nullptr));
    // One state differs from the initial all-false, which makes one signal.
    camera->sim().set_image_state(1, {true, false, false, false});
    const gint64 end = g_get_monotonic_time() + 10 * G_TIME_SPAN_SECOND;
    while (!seen && g_get_monotonic_time() < end) {
        if (!g_main_context_iteration(context, FALSE))
            g_usleep(1000);
    }
    EXPECT_EQ(seen, 1);
    // The callback writes to the local seen, so the subscription is dropped and the context
    // drained before that variable goes out of scope.
    g_dbus_connection_signal_unsubscribe(client_.get(), id);
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_unref(context);

    // The user owns those names and nothing else.
    ErrorPtr error = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "RequestName", g_variant_new("(su)", "com.quvo.Focus", 4u));
    EXPECT_TRUE(g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED))
        << (error ? error->message : "owned");
}

// The shipped policy is used unedited here, so it grants the names to its own user and the account
// running the test falls under the default denial.
TEST_F(SystemBusPolicy, LetsNoOtherUserServeTheNames)
{
    // Under that account the names would rightly be granted and the check below would be wrong.
    if (std::string(g_get_user_name()) == "ws-imaging-sim")
        GTEST_SKIP() << "this test runs as the simulator's own user";
    start_bus(shipped_);
    try {
        // Ownership is asked for during construction, so the refusal surfaces as an exception
        // here; the line after it is reached only if the name was granted.
        ws::sim::SimThread camera(ws::sim::imagecontrol_model(1), bus_->address());
        ADD_FAILURE() << "the simulator owns com.quvo.ImageControl as " << g_get_user_name();
    } catch (const std::runtime_error &e) {
        // The message must name the refused service; the text after the colon is left unchecked.
        EXPECT_NE(std::string(e.what()).find("cannot own com.quvo.ImageControl: "),
                  std::string::npos)
            << e.what();
    }
}

} // namespace
