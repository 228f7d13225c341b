// SPDX-License-Identifier: LGPL-2.1-or-later
// A camera running only the older video-control service: service detection and the mapping.
#include <gmock/gmock.h>

#include "bus/names.h"
#include "mapping_tables.h"
#include "world.h"

using ::testing::IsEmpty;
namespace bus = ws::bus;

namespace {

class VideoControlCamera : public ws::test::WorldTest {};

TEST_F(VideoControlCamera, AnswersWhichControlServiceRunsOncePerProcess)
{
    // These first answers may need the bus, so the monitor is cleared after them. The repeats
    // below must then come from what the process remembers.
    EXPECT_FALSE(dbus_is_imagecontrol_supported());
    EXPECT_TRUE(dbus_is_videocontrol_supported());
    monitor().clear();

    for (int again = 0; again < 3; again++) {
        EXPECT_FALSE(dbus_is_imagecontrol_supported());
        EXPECT_TRUE(dbus_is_videocontrol_supported());
    }

    EXPECT_THAT(monitor().calls(), IsEmpty());
}

TEST_F(VideoControlCamera, MapsTheVideoControlNames)
{
    GHashTable *map = nullptr;
    quvo_onvif_get_map(&map);

    ws::test::expect_mapping(map, ws::test::VIDEOCONTROL_ROWS);
    EXPECT_STREQ(ws::test::mapping_row(map, TIMG_EXPOSURE_TIME)->dbus_name, "ExposureValue");
    // These ids have no row for this service, and a lookup must give null for them instead of a
    // row with some other name.
    for (gint32 id : {5, 6, 7, 9, 14, 31, 32, 33, 34, 35, 36, 37})
        EXPECT_EQ(ws::test::mapping_row(map, id), nullptr) << "id " << id;
    EXPECT_THAT(log().entries(), IsEmpty());
}

TEST_F(VideoControlCamera, HandsOutTheFilledMappingAgainWithoutBusTraffic)
{
    GHashTable *first = nullptr;
    quvo_onvif_get_map(&first);
    ASSERT_NE(first, nullptr);
    // The first request may have filled the table and asked the bus on the way, so only traffic
    // after this point counts.
    monitor().clear();

    GHashTable *again = nullptr;
    quvo_onvif_get_map(&again);

    EXPECT_EQ(again, first);
    EXPECT_THAT(monitor().calls(), IsEmpty());
}

TEST_F(VideoControlCamera, GenericCallsReachItsObjects)
{
    // The number in this path is the simulator's own source number, 1, whereas source 1 of an
    // image-control camera is found at .../0/0.
    ws::VariantPtr dict(
        dbus_get_properties(bus::VIDEOCONTROL_NAME, "/com/quvo/VideoControl/1", bus::LEGACY_IFACE));
    ASSERT_NE(dict, nullptr);
    // Serves twice: as the expected dictionary here, and at the end to undo the change made by the
    // batch.
    ws::VariantPtr served = sim().properties(1, bus::LEGACY_IFACE);
    EXPECT_TRUE(g_variant_equal(dict.get(), served.get()));

    GVariantBuilder *builder = g_variant_builder_new(G_VARIANT_TYPE("a(sv)"));
    g_variant_builder_add(builder, "(sv)", "NoiseReductionTuning", g_variant_new_int32(30));
    EXPECT_TRUE(dbus_set_properties(builder, bus::VIDEOCONTROL_NAME, "/com/quvo/VideoControl/1",
                                    bus::VIDEOCONTROL_PROPERTIES_IFACE, bus::LEGACY_IFACE));
    g_variant_builder_unref(builder);
    // The last field matches the interface named inside the call, its first argument, and not the
    // properties interface the call is made on.
    EXPECT_EQ(sim().count(ws::sim::CallMatch{"SetProperties", bus::VIDEOCONTROL_NAME,
                                             "/com/quvo/VideoControl/1", bus::LEGACY_IFACE}),
              1u);
    sim().set_properties(1, bus::LEGACY_IFACE, served.get());
}

} // namespace

int main(int argc, char **argv)
{
    // The process keeps its first answer about which service runs, so this camera needs a program
    // of its own.
    ws::test::World world;
    world.camera = ws::sim::videocontrol_model(1);
    return ws::test::run_world(argc, argv, std::move(world));
}
