// SPDX-License-Identifier: LGPL-2.1-or-later
// A camera whose image-control service is activatable but not running.
#include <gmock/gmock.h>

#include "bus/names.h"
#include "mapping_tables.h"
#include "world.h"

using ::testing::IsEmpty;
namespace bus = ws::bus;

namespace {

// Runs the detection, mapping and fetch functions in a simulated world where the image-control
// name is only activatable, and expects it to be treated as present even though calls to it fail.
class ActivatableImageControl : public ws::test::WorldTest {};

TEST_F(ActivatableImageControl, CountsAsPresentAfterTheFirstListQuery)
{
    EXPECT_TRUE(dbus_has_service(bus::IMAGECONTROL_NAME));

    // The activatable names are asked first and already settle the answer, so the list of running
    // names is not requested.
    EXPECT_EQ(monitor().count("ListActivatableNames", bus::DBUS_NAME), 1u);
    EXPECT_EQ(monitor().count("ListNames", bus::DBUS_NAME), 0u);
}

TEST_F(ActivatableImageControl, IsTheControlServiceOfTheMapping)
{
    EXPECT_TRUE(dbus_is_imagecontrol_supported());
    EXPECT_FALSE(dbus_is_videocontrol_supported());

    GHashTable *map = nullptr;
    quvo_onvif_get_map(&map);
    ws::test::expect_mapping(map, ws::test::IMAGECONTROL_ROWS);
}

TEST_F(ActivatableImageControl, FailsCallsSilentlyWhileItCannotStart)
{
    ws::VariantPtr dict(dbus_get_properties(bus::IMAGECONTROL_NAME, "/com/quvo/ImageControl/0/0",
                                            bus::LEGACY_IFACE));

    // The failed call shows only as a null result; nothing may reach the log.
    EXPECT_EQ(dict, nullptr);
    EXPECT_THAT(log().entries(), IsEmpty());
}

} // namespace

int main(int argc, char **argv)
{
    ws::test::World world;
    world.activatable = {bus::IMAGECONTROL_NAME};
    return ws::test::run_world(argc, argv, std::move(world));
}
