// SPDX-License-Identifier: LGPL-2.1-or-later
// A camera that runs no control service, only the optics service.
#include <gmock/gmock.h>

#include <thread>

#include "bus/names.h"
#include "world.h"
#include "ws_imaging.h"

using ::testing::IsEmpty;
namespace bus = ws::bus;

namespace {

class NoControlService : public ws::test::WorldTest {};

// An image-control service that starts while the program runs; the world
// already serves the optics service.
ws::sim::CameraModel late_camera()
{
    ws::sim::CameraModel camera = ws::sim::imagecontrol_model(1);
    camera.optics = false;
    return camera;
}

TEST_F(NoControlService, LeavesTheMappingEmptyAndHandsOutNull)
{
    auto *stale = reinterpret_cast<GHashTable *>(0x1);
    GHashTable *map = stale;
    quvo_onvif_get_map(&map);
    EXPECT_EQ(map, nullptr);

    // The answers are kept, so asking again reaches nothing.
    monitor().clear();
    map = stale;
    quvo_onvif_get_map(&map);
    EXPECT_EQ(map, nullptr);
    EXPECT_THAT(monitor().calls(), IsEmpty());
    EXPECT_THAT(log().entries(), IsEmpty());
}

TEST_F(NoControlService, KeepsItsAnswerWhenTheServicesComeLater)
{
    EXPECT_FALSE(dbus_is_imagecontrol_supported());
    EXPECT_FALSE(dbus_is_videocontrol_supported());

    ws::sim::CameraModel late = late_camera();
    late.video_control = true;
    ws::sim::SimThread started(std::move(late));
    ASSERT_TRUE(dbus_has_service(bus::IMAGECONTROL_NAME));
    ASSERT_TRUE(dbus_has_service(bus::VIDEOCONTROL_NAME));
    monitor().clear();

    EXPECT_FALSE(dbus_is_imagecontrol_supported());
    EXPECT_FALSE(dbus_is_videocontrol_supported());
    GHashTable *map = nullptr;
    quvo_onvif_get_map(&map);
    EXPECT_EQ(map, nullptr);
    EXPECT_THAT(monitor().calls(), IsEmpty());
    EXPECT_THAT(started.sim().calls(), IsEmpty());
}

// A camera that starts while the program runs and leaves again (here the
// control-service answers no longer matter; the generic calls do not ask them).
TEST_F(NoControlService, ACallIsNullWhenItsServiceLeavesTheBusBeforeAnswering)
{
    ws::sim::SimThread camera(late_camera());
    ws::sim::Simulator &late = camera.sim();
    late.delay_next("GetAll", 1, -1);
    ws::VariantPtr dict;
    std::thread caller([&] {
        dict.reset(dbus_get_properties(bus::IMAGECONTROL_NAME, "/com/quvo/ImageControl/0/0",
                                       bus::LEGACY_IFACE));
    });
    ASSERT_TRUE(late.wait_for(ws::sim::CallMatch{"GetAll"}, 1));

    camera.drop_service(bus::IMAGECONTROL_NAME);
    caller.join();

    EXPECT_EQ(dict, nullptr);
    EXPECT_FALSE(dbus_has_service(bus::IMAGECONTROL_NAME));
    EXPECT_THAT(log().entries(), IsEmpty());
}

TEST_F(NoControlService, ACallWaitsForALateAnswer)
{
    ws::sim::SimThread camera(late_camera());
    camera.sim().delay_next("Get", 1, 200);
    const gint64 start = g_get_monotonic_time();

    ws::VariantPtr reply(dbus_get_property(bus::IMAGECONTROL_NAME, "/com/quvo/ImageControl/0/0",
                                           bus::LEGACY_IFACE, "Stabilizer"));

    EXPECT_NE(reply, nullptr);
    EXPECT_GE(g_get_monotonic_time() - start, 150 * G_TIME_SPAN_MILLISECOND);
}

} // namespace

int main(int argc, char **argv)
{
    ws::test::World world;
    world.camera = ws::sim::imagecontrol_model(1);
    world.camera->image_control = false;
    return ws::test::run_world(argc, argv, std::move(world));
}
