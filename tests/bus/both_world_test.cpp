// SPDX-License-Identifier: LGPL-2.1-or-later
// A camera running both control services: the image-control service wins.
#include <gmock/gmock.h>

#include "bus/names.h"
#include "mapping_tables.h"
#include "world.h"

namespace bus = ws::bus;

namespace {

class BothControlServices : public ws::test::WorldTest {};

// Watches the process's first detection: tests/bus/meson.build runs it in a process
// of its own.
TEST_F(BothControlServices, MapTheImageControlNamesWithoutAskingForVideoControl)
{
    GHashTable *map = nullptr;
    quvo_onvif_get_map(&map);

    ws::test::expect_mapping(map, ws::test::IMAGECONTROL_ROWS);
    // Finding the image-control service (owned, not activatable) takes both list
    // queries; asking for the video-control service would take two more.
    EXPECT_EQ(monitor().list_queries(), 2u);

    EXPECT_TRUE(dbus_is_videocontrol_supported());
    EXPECT_EQ(monitor().list_queries(), 4u);
}

TEST_F(BothControlServices, AreBothReportedPresent)
{
    EXPECT_TRUE(dbus_is_imagecontrol_supported());
    EXPECT_TRUE(dbus_is_videocontrol_supported());
}

} // namespace

int main(int argc, char **argv)
{
    ws::test::World world;
    world.camera = ws::sim::imagecontrol_model(1);
    world.camera->video_control = true;
    return ws::test::run_world(argc, argv, std::move(world));
}
