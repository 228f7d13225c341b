// SPDX-License-Identifier: LGPL-2.1-or-later
// The picture's image states as a bus client sees them: each imaging setting that makes the
// picture too dark, too bright or too blurry, or changes the whole scene, sets its state and
// tells of it, and the state clears again once the setting is undone. Nobody watches the
// stream meanwhile.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "private_bus.h"
#include "simulator.h"
#include "video.h"

namespace {

using ws::ErrorPtr;
using ws::VariantPtr;

constexpr int WAIT_MS = 15000;
constexpr int HOLD_MS = 1000;

ws::test::PrivateBus *bus = nullptr;
ws::sim::SimThread *camera = nullptr;
ws::sim::VideoServer *video = nullptr;
GDBusConnection *client = nullptr;

class Camera : public ::testing::Environment {
public:
    void SetUp() override
    {
        gst_init(nullptr, nullptr);
        bus = new ws::test::PrivateBus();
        ws::sim::CameraModel model = ws::sim::imagecontrol_model(2, true);
        model.streamer = true;
        for (ws::sim::VideoSource &source : model.sources) {
            source.encoder.width = 320;
            source.encoder.height = 240;
            source.encoder.frame_rate = 10;
        }
        model.sources[0].image_thresholds.scene_change_hold_ms = HOLD_MS;
        // The second source's neutral picture measures a mean luma of 120.9 to 121.1 from
        // frame to frame: a threshold inside that spread.
        model.sources[1].image_thresholds.dark_luma = 120.97;
        model.sources[1].image_thresholds.luma_hysteresis = 2;
        camera = new ws::sim::SimThread(std::move(model), bus->address());
        ws::sim::VideoServer::Options options;
        options.snapshot_port = -1;
        video = new ws::sim::VideoServer(camera->sim(), options);
        GError *error = nullptr;
        client = g_dbus_connection_new_for_address_sync(
            bus->address().c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        ASSERT_TRUE(client) << error->message;
    }

    void TearDown() override
    {
        g_dbus_connection_close_sync(client, nullptr, nullptr);
        g_object_unref(client);
        delete video;
        delete camera;
        delete bus;
    }
};

VariantPtr call(const char *service, const char *path, const char *interface,
                const char *member, GVariant *args)
{
    GError *error = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(client, service, path, interface, member, args,
                                                 nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
                                                 nullptr, &error));
    if (!reply)
        ADD_FAILURE() << member << ": " << ErrorPtr(error)->message;
    return reply;
}

void set_legacy(const char *name, int value)
{
    GVariantBuilder pairs;
    g_variant_builder_init(&pairs, G_VARIANT_TYPE("a(sv)"));
    g_variant_builder_add(&pairs, "(sv)", name, g_variant_new_int32(value));
    call("com.quvo.ImageControl", "/com/quvo/ImageControl/0/0", "com.quvo.ImageControl.Properties",
         "SetProperties", g_variant_new("(sa(sv))", "com.quvo.Configuration.Legacy", &pairs));
}

void set_daynight(const char *mode)
{
    call("com.quvo.Optics2", "/com/quvo/Optics0", "com.quvo.DayNight1", "SetDayNightMode",
         g_variant_new("(s)", mode));
}

// The image states of one source as its signals tell them, starting from GetAll, and every
// change the signals told, in order.
class States {
public:
    explicit States(int source)
        : path_("/org/wsimaging/Streamer1/VideoSource/" + std::to_string(source)),
          context_(g_main_context_new())
    {
        g_main_context_push_thread_default(context_);
        id_ = g_dbus_connection_signal_subscribe(
            client, ws::sim::STREAMER_NAME, "org.freedesktop.DBus.Properties",
            "PropertiesChanged", path_.c_str(), ws::sim::IMAGE_STATE_IFACE,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *,
               GVariant *parameters, gpointer data) {
                auto *self = static_cast<States *>(data);
                VariantPtr changed(g_variant_get_child_value(parameters, 1));
                GVariantIter iter;
                g_variant_iter_init(&iter, changed.get());
                const gchar *name = nullptr;
                GVariant *raw = nullptr;
                while (g_variant_iter_next(&iter, "{&sv}", &name, &raw)) {
                    VariantPtr value(raw);
                    const bool on = g_variant_is_of_type(raw, G_VARIANT_TYPE_BOOLEAN) &&
                                    g_variant_get_boolean(raw);
                    self->now_[name] = on;
                    self->told_.push_back(std::string(name) + (on ? "=true" : "=false"));
                }
            },
            this, nullptr);
        g_main_context_pop_thread_default(context_);
        // After the subscription's round trip: no change falls between the two.
        VariantPtr all = call(ws::sim::STREAMER_NAME, path_.c_str(),
                              "org.freedesktop.DBus.Properties", "GetAll",
                              g_variant_new("(s)", ws::sim::IMAGE_STATE_IFACE));
        if (all) {
            VariantPtr dict(g_variant_get_child_value(all.get(), 0));
            GVariantIter iter;
            g_variant_iter_init(&iter, dict.get());
            const gchar *name = nullptr;
            GVariant *value = nullptr;
            while (g_variant_iter_next(&iter, "{&sv}", &name, &value)) {
                now_[name] = g_variant_get_boolean(value) != FALSE;
                g_variant_unref(value);
            }
        }
    }
    ~States()
    {
        g_dbus_connection_signal_unsubscribe(client, id_);
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_unref(context_);
    }
    States(const States &) = delete;
    States &operator=(const States &) = delete;

    // Whether @name is @value before WAIT_MS.
    bool wait_for(const std::string &name, bool value)
    {
        return wait([&] { return now_.count(name) && now_[name] == value; }, WAIT_MS);
    }
    // Lets the signals of @ms come in.
    void pass(int ms)
    {
        wait([] { return false; }, ms);
    }
    bool now(const std::string &name) { return now_[name]; }
    const std::vector<std::string> &told() const { return told_; }
    void forget() { told_.clear(); }

private:
    bool wait(const std::function<bool()> &done, int ms)
    {
        const gint64 end = g_get_monotonic_time() + gint64(ms) * 1000;
        while (!done()) {
            if (g_get_monotonic_time() >= end)
                return false;
            if (!g_main_context_iteration(context_, FALSE))
                g_usleep(5000);
        }
        return true;
    }

    std::string path_;
    GMainContext *context_;
    guint id_ = 0;
    std::map<std::string, bool> now_;
    std::vector<std::string> told_;
};

// Each row makes one state true and undoes it; the state clears again, and the states
// named as untouched are never told true meanwhile.
TEST(ImageStates, EachSettingSetsItsStateAndUndoingItClearsIt)
{
    const struct {
        const char *what;
        std::function<void()> apply, undo;
        const char *state;
        std::vector<const char *> untouched;
    } rows[] = {
        {"Brightness at its minimum", [] { set_legacy("Brightness", 0); },
         [] { set_legacy("Brightness", 50); }, "ImageTooDark",
         {"ImageTooBright", "ImageTooBlurry"}},
        {"Brightness at its maximum", [] { set_legacy("Brightness", 100); },
         [] { set_legacy("Brightness", 50); }, "ImageTooBright",
         {"ImageTooDark", "ImageTooBlurry"}},
        {"Sharpness at its minimum", [] { set_legacy("Sharpness", 0); },
         [] { set_legacy("Sharpness", 50); }, "ImageTooBlurry",
         {"ImageTooDark", "ImageTooBright", "GlobalSceneChange"}},
        // The change holds for HOLD_MS, then ends by itself; going back to day is one again.
        {"night", [] { set_daynight("off"); }, [] {}, "GlobalSceneChange",
         {"ImageTooDark", "ImageTooBright", "ImageTooBlurry"}},
        {"day again", [] { set_daynight("auto"); }, [] {}, "GlobalSceneChange",
         {"ImageTooDark", "ImageTooBright", "ImageTooBlurry"}},
    };
    States states(1);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // A scene change of the row before has ended.
        ASSERT_TRUE(states.wait_for("GlobalSceneChange", false));
        states.forget();
        row.apply();
        EXPECT_TRUE(states.wait_for(row.state, true));
        row.undo();
        EXPECT_TRUE(states.wait_for(row.state, false));
        for (const char *other : row.untouched) {
            for (const std::string &told : states.told())
                EXPECT_NE(told, std::string(other) + "=true");
        }
    }
    // GetAll agrees with the signals.
    States again(1);
    for (const char *name : {"ImageTooDark", "ImageTooBright", "ImageTooBlurry"})
        EXPECT_EQ(again.now(name), states.now(name)) << name;
}

// A picture whose luma wavers across the threshold sets the state once and keeps it.
TEST(ImageStates, AValueOnTheThresholdDoesNotFlap)
{
    States states(2);
    // About twelve frames.
    states.pass(3000);
    size_t changes = 0;
    for (const std::string &told : states.told())
        changes += told.rfind("ImageTooDark=", 0) == 0;
    EXPECT_LE(changes, 1u);
    EXPECT_TRUE(states.now("ImageTooDark"));
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new Camera);
    return RUN_ALL_TESTS();
}
