// SPDX-License-Identifier: LGPL-2.1-or-later
// A camera running the image-control service: service detection and the mapping.
#include <gmock/gmock.h>

#include "bus/names.h"
#include "mapping_tables.h"
#include "world.h"

using ::testing::IsEmpty;
namespace bus = ws::bus;

namespace {

// Checks how the library recognises a camera with the image-control service and which property
// mapping it then hands out. The bus monitor supplies the evidence: tests clear it, ask again, and
// count the queries that follow, so a remembered answer shows up as silence on the bus. The main
// function builds the two-source camera that the tests share and passes it to the runner.
class ImageControlCamera : public ws::test::WorldTest {};

TEST_F(ImageControlCamera, HasServiceFindsOwnedAndActivatableNamesByExactName)
{
    struct {
        const char *name;
        bool present;
        // How many of each list query the lookup may send. Activatable names are asked for first,
        // and a hit there saves the second query, so the bus daemon's own name costs 1 and 0.
        size_t activatable_queries, owned_queries;
    } rows[] = {
        // Running but not activatable: found by the second list query.
        {bus::IMAGECONTROL_NAME, true, 1, 1},
        {bus::OPTICS_NAME, true, 1, 1},
        // The bus daemon is activatable: found by the first.
        {bus::DBUS_NAME, true, 1, 0},
        {"com.quvo.imagecontrol", false, 1, 1},
        {"COM.QUVO.IMAGECONTROL", false, 1, 1},
        {"com.quvo.Image", false, 1, 1},
        {"com.quvo.ImageControl.Properties", false, 1, 1},
        {bus::VIDEOCONTROL_NAME, false, 1, 1},
        {"", false, 1, 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // The counts below are per lookup, so the queries of the previous row must be dropped.
        monitor().clear();

        EXPECT_EQ(dbus_has_service(row.name), row.present ? TRUE : FALSE);

        EXPECT_EQ(monitor().count("ListActivatableNames", bus::DBUS_NAME), row.activatable_queries);
        EXPECT_EQ(monitor().count("ListNames", bus::DBUS_NAME), row.owned_queries);
    }
    EXPECT_THAT(log().entries(), IsEmpty());
}

TEST_F(ImageControlCamera, AnswersWhichControlServiceRunsOncePerProcess)
{
    // These first answers may cost bus traffic; the monitor is cleared only after them, so the
    // loop must run on remembered answers alone.
    EXPECT_TRUE(dbus_is_imagecontrol_supported());
    EXPECT_FALSE(dbus_is_videocontrol_supported());
    monitor().clear();

    for (int again = 0; again < 3; again++) {
        EXPECT_TRUE(dbus_is_imagecontrol_supported());
        EXPECT_FALSE(dbus_is_videocontrol_supported());
    }

    EXPECT_THAT(monitor().calls(), IsEmpty());
}

TEST_F(ImageControlCamera, MapsTheImageControlNames)
{
    GHashTable *map = nullptr;
    quvo_onvif_get_map(&map);

    ws::test::expect_mapping(map, ws::test::IMAGECONTROL_ROWS);
    EXPECT_STREQ(ws::test::mapping_row(map, TIMG_EXPOSURE_TIME)->dbus_name, "ManualShutter");
    EXPECT_THAT(log().entries(), IsEmpty());
}

TEST_F(ImageControlCamera, HandsOutTheFilledMappingAgainWithoutBusTraffic)
{
    GHashTable *first = nullptr;
    quvo_onvif_get_map(&first);
    ASSERT_NE(first, nullptr);
    monitor().clear();
    sim().clear_calls();

    GHashTable *again = nullptr;
    quvo_onvif_get_map(&again);

    // Compares pointers: callers share one table and do not each get a copy.
    EXPECT_EQ(again, first);
    EXPECT_EQ(g_hash_table_size(again), 28u);
    EXPECT_THAT(monitor().calls(), IsEmpty());
    EXPECT_THAT(sim().calls(), IsEmpty());
}

} // namespace

int main(int argc, char **argv)
{
    ws::test::World world;
    world.camera = ws::sim::imagecontrol_model(2);
    // A daemon may report a key twice; the second source does, for Brightness.
    world.camera->sources[1].legacy_props = ws::sim::vardict({
        {"Brightness", g_variant_new_int32(40)},
        {"Exposure", g_variant_new_string("auto")},
        {"Brightness", g_variant_new_int32(60)},
        {"SceneProfile", g_variant_new_string("forensic")},
    });
    return ws::test::run_world(argc, argv, std::move(world));
}
