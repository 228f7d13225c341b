// SPDX-License-Identifier: LGPL-2.1-or-later
// A camera whose system-bus daemon is restarted: the library serves again once the bus is back.
//
// GLib hands out its shared system-bus connection until nobody holds it any more,
// closed or not, and a closed one is held at least by its own pending "closed"
// notification until the default main context runs it. Each test is one way a
// daemon lives with that, and needs a process of its own (meson runs each with a
// --gtest_filter): once the shared connection is closed it stays so for the process.
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bus/names.h"
#include "bus_monitor.h"
#include "log_capture.h"
#include "restartable_bus.h"
#include "simulator.h"
#include "ws_imaging.h"

using ::testing::IsEmpty;
namespace bus = ws::bus;

namespace {

constexpr const char *SOURCE1 = "/com/quvo/ImageControl/0/0";
constexpr int THREADS = 8;
constexpr int WAIT_MS = 10000;

ws::test::RestartableBus *the_bus;
std::unique_ptr<ws::sim::SimThread> the_camera;

// One video source that keeps its day/night mode in the optics service, so that a
// request reaches the optics service as well as the control service.
void start_camera()
{
    the_camera = std::make_unique<ws::sim::SimThread>(ws::sim::imagecontrol_model(1, true));
}

// ---- The library's requests, one for each of its users of the bus -----------

bool fetch()
{
    TimgProps props{};
    props.video_source = 1;
    const bool fetched = ws_imaging_get_properties(&props) != FALSE;
    ws_imaging_free_properties(&props);
    return fetched;
}

bool fetch_with_ranges()
{
    TimgProps props{};
    props.video_source = 1;
    const bool fetched = ws_imaging_get_ranges(&props) != FALSE;
    ws_imaging_free_properties(&props);
    return fetched;
}

// A legacy value and a day/night mode, which goes to the optics service.
bool commit()
{
    TimgSaveSet set{};
    TimgProps props{};
    ws::VariantPtr brightness = ws::sink(g_variant_new_int32(60));
    ws::VariantPtr mode = ws::sink(g_variant_new_string("on"));
    bool staged = ws_imaging_save_properties_add(&set, TIMG_BRIGHTNESS, brightness.get()) &&
                  ws_imaging_save_properties_add(&set, TIMG_IR_CUT_FILTER, mode.get());
    bool committed = staged && ws_imaging_save_properties(&set, 1);
    ws_imaging_save_properties_free(&set, &props);
    return committed && the_camera && the_camera->sim().daynight_mode(1) == "on";
}

bool detect_service()
{
    return dbus_has_service(bus::IMAGECONTROL_NAME) != FALSE;
}

bool ask_where_daynight_lives()
{
    return daynight_in_opticsd(0) != FALSE;
}

bool get_property()
{
    ws::VariantPtr reply(
        dbus_get_property(bus::IMAGECONTROL_NAME, SOURCE1, bus::STREAM_IFACE, "FrameRate"));
    return reply != nullptr;
}

bool set_properties()
{
    GVariantBuilder *batch = g_variant_builder_new(G_VARIANT_TYPE("a(sv)"));
    g_variant_builder_add(batch, "(sv)", "Contrast", g_variant_new_int32(40));
    const bool set =
        dbus_set_properties(batch, bus::IMAGECONTROL_NAME, SOURCE1,
                            bus::IMAGECONTROL_PROPERTIES_IFACE, bus::LEGACY_IFACE) != FALSE;
    g_variant_builder_unref(batch);
    return set;
}

const struct {
    const char *name;
    bool (*made)();
} REQUESTS[] = {
    {"fetch", fetch},
    {"fetch with ranges", fetch_with_ranges},
    {"commit", commit},
    {"service detection", detect_service},
    {"day/night question", ask_where_daynight_lives},
    {"Get", get_property},
    {"SetProperties", set_properties},
};

// Whether GLib's shared system-bus connection, as it hands it out now, is closed.
bool shared_connection_is_closed()
{
    ws::ConnectionPtr shared(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr));
    return shared && g_dbus_connection_is_closed(shared.get());
}

template <typename F>
bool wait_until(F &&done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class ABusDaemonRestart : public ::testing::Test {
protected:
    void SetUp() override
    {
        static bool ran = false;
        if (ran)
            GTEST_SKIP() << "each test needs a process of its own: run it with --gtest_filter";
        ran = true;
        ws::test::LogCapture::instance().clear();
        ASSERT_TRUE(dbus_is_imagecontrol_supported());
    }

    void TearDown() override
    {
        EXPECT_THAT(ws::test::LogCapture::instance().domain_criticals(), IsEmpty());
    }

    static void expect_every_request(bool succeeds)
    {
        for (const auto &request : REQUESTS) {
            SCOPED_TRACE(request.name);
            EXPECT_EQ(request.made(), succeeds);
        }
    }

    // The bus daemon goes away while a call waits for its answer, as it does under a
    // daemon that serves requests; the camera's services go with it.
    static void stop_during_a_call()
    {
        ws::sim::CallMatch getall{"GetAll"};
        the_camera->sim().clear_calls();
        the_camera->sim().delay_next(getall, 1, -1);
        bool answered = true;
        std::thread waiting([&] {
            ws::VariantPtr all(
                dbus_get_properties(bus::IMAGECONTROL_NAME, SOURCE1, bus::LEGACY_IFACE));
            answered = all != nullptr;
        });
        EXPECT_TRUE(the_camera->sim().wait_for(getall, 1));
        the_bus->stop();
        waiting.join();
        EXPECT_FALSE(answered);
        the_camera.reset();
    }

    // The bus daemon comes back at its address and the services own their names again.
    // The first requests are fetches from several threads at once, each of which must
    // succeed within its own retry window, all over one connection.
    static void restart()
    {
        the_bus->start();
        start_camera();
        ws::test::BusMonitor monitor(the_bus->address());
        std::atomic<int> fetched{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < THREADS; i++)
            threads.emplace_back([&] { fetched += fetch() ? 1 : 0; });
        for (std::thread &thread : threads)
            thread.join();
        EXPECT_EQ(fetched, THREADS);
        EXPECT_EQ(getall_senders(monitor).size(), 1u);
    }

    static std::set<std::string> getall_senders(ws::test::BusMonitor &monitor)
    {
        std::set<std::string> senders;
        for (const auto &call : monitor.calls()) {
            if (call.member == "GetAll" && call.destination == bus::IMAGECONTROL_NAME)
                senders.insert(call.sender);
        }
        return senders;
    }

    // Two restarts: the second one closes the connection that the library made after
    // the first.
    static void restart_twice(bool (*shared_closed)())
    {
        expect_every_request(true);
        for (int round = 1; round <= 2; round++) {
            SCOPED_TRACE("restart " + std::to_string(round));
            stop_during_a_call();
            expect_every_request(false);
            restart();
            EXPECT_TRUE(shared_closed()) << "GLib handed out an open shared connection: "
                                            "this test no longer sees a closed one";
            expect_every_request(true);
        }
    }
};

TEST_F(ABusDaemonRestart, IsServedAgainWithoutAMainLoopOrAHeldBus)
{
    restart_twice(shared_connection_is_closed);
}

ws::ConnectionPtr held;

bool held_connection_is_closed()
{
    return g_dbus_connection_is_closed(held.get()) != FALSE;
}

TEST_F(ABusDaemonRestart, IsServedAgainWithoutAMainLoopWithTheBusHeld)
{
    held.reset(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr));
    ASSERT_NE(held, nullptr);

    restart_twice(held_connection_is_closed);

    held.reset();
}

// A GLib main loop on the default main context, run on a thread of its own.
class DefaultContextLoop {
public:
    DefaultContextLoop()
        : loop_(g_main_loop_new(nullptr, FALSE)), thread_([this] { g_main_loop_run(loop_); })
    {
    }
    ~DefaultContextLoop()
    {
        // From inside the loop: a quit before the thread reaches g_main_loop_run is lost.
        GSource *quit = g_idle_source_new();
        g_source_set_callback(
            quit,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop *>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_, nullptr);
        g_source_attach(quit, nullptr);
        g_source_unref(quit);
        thread_.join();
        g_main_loop_unref(loop_);
    }
    DefaultContextLoop(const DefaultContextLoop &) = delete;
    DefaultContextLoop &operator=(const DefaultContextLoop &) = delete;

private:
    GMainLoop *loop_;
    std::thread thread_;
};

// GLib's "closed" handling runs on the loop's thread; with exit-on-close on it would
// raise SIGTERM there. Once the connection is closed and nothing holds it any more,
// GLib connects afresh and the library is back on the shared connection.
TEST_F(ABusDaemonRestart, IsServedAgainWithAMainLoopAndTheBusHeld)
{
    held.reset(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr));
    ASSERT_NE(held, nullptr);
    g_dbus_connection_set_exit_on_close(held.get(), FALSE);
    static std::atomic<bool> closed{false};
    g_signal_connect(
        held.get(), "closed",
        G_CALLBACK(+[](GDBusConnection *, gboolean, GError *, gpointer) { closed = true; }),
        nullptr);
    DefaultContextLoop loop;

    restart_twice(
        [] { return held_connection_is_closed() && wait_until([] { return closed.load(); }); });

    // What README tells a daemon to do when its connection closes: let it go, then
    // take the bus again.
    held.reset();
    held.reset(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr));
    ASSERT_NE(held, nullptr);
    g_dbus_connection_set_exit_on_close(held.get(), FALSE);
    EXPECT_FALSE(held_connection_is_closed());
    {
        ws::test::BusMonitor monitor(the_bus->address());
        expect_every_request(true);
        EXPECT_THAT(getall_senders(monitor),
                    ::testing::ElementsAre(g_dbus_connection_get_unique_name(held.get())));
    }
    held.reset();
}

} // namespace

int main(int argc, char **argv)
{
    ws::test::LogCapture::instance();
    ::testing::InitGoogleMock(&argc, argv);
    int result = 1;
    try {
        ws::test::RestartableBus bus;
        bus.export_as_system_bus();
        the_bus = &bus;
        start_camera();
        result = RUN_ALL_TESTS();
        the_camera.reset();
        if (::testing::UnitTest::GetInstance()->test_to_run_count() != 1) {
            std::cerr << "bus restart: run exactly one test per process (--gtest_filter)"
                      << std::endl;
            result = 1;
        }
    } catch (const std::exception &e) {
        std::cerr << "bus restart: " << e.what() << std::endl;
        the_camera.reset();
        result = 1;
    }
    return result;
}
