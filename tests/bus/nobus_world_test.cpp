// SPDX-License-Identifier: LGPL-2.1-or-later
// No system bus at all: every call fails quietly, and the answers taken then stay.
#include <gmock/gmock.h>

#include "bus/names.h"
#include "world.h"
#include "ws_imaging.h"

using ::testing::IsEmpty;
namespace bus = ws::bus;

namespace {

// Calls the library's detection, property and mapping functions in a process started without a
// bus, and checks the false or null results and the empty log. One test then brings up a private
// bus with a camera on it: a name lookup sees the new service, while the support answers and the
// mapping stay as first given. That test changes DBUS_SYSTEM_BUS_ADDRESS for the whole process, so
// it puts the old value back at its end.
constexpr const char *SOURCE1 = "/com/quvo/ImageControl/0/0";

class WithoutABus : public ws::test::WorldTest {};

TEST_F(WithoutABus, EveryBusCallFailsQuietly)
{
    EXPECT_FALSE(dbus_has_service(bus::IMAGECONTROL_NAME));
    EXPECT_FALSE(dbus_is_imagecontrol_supported());
    EXPECT_FALSE(dbus_is_videocontrol_supported());
    ws::VariantPtr all(dbus_get_properties(bus::IMAGECONTROL_NAME, SOURCE1, bus::LEGACY_IFACE));
    EXPECT_EQ(all, nullptr);
    ws::VariantPtr one(
        dbus_get_property(bus::IMAGECONTROL_NAME, SOURCE1, bus::LEGACY_IFACE, "Stabilizer"));
    EXPECT_EQ(one, nullptr);
    // A non-null start value that is never dereferenced; finding null afterwards proves that the
    // call wrote to the slot.
    GHashTable *map = reinterpret_cast<GHashTable *>(0x1);
    quvo_onvif_get_map(&map);
    EXPECT_EQ(map, nullptr);
    EXPECT_THAT(log().entries(), IsEmpty());
}

TEST_F(WithoutABus, SetPropertiesLeavesTheBuilderAsItWas)
{
    GVariantBuilder *builder = g_variant_builder_new(G_VARIANT_TYPE("a(sv)"));
    g_variant_builder_add(builder, "(sv)", "Brightness", g_variant_new_int32(70));

    EXPECT_FALSE(dbus_set_properties(builder, bus::IMAGECONTROL_NAME, SOURCE1,
                                     bus::IMAGECONTROL_PROPERTIES_IFACE, bus::LEGACY_IFACE));

    // Fatal, because the lines below go on adding to the builder, which is only valid while it has
    // not been ended.
    ASSERT_FALSE(ws::test::builder_is_ended(builder));
    g_variant_builder_add(builder, "(sv)", "Contrast", g_variant_new_int32(30));
    ws::VariantPtr batch = ws::sink(g_variant_builder_end(builder));
    ws::CharPtr text(g_variant_print(batch.get(), FALSE));
    // Both entries appear in order, so the failed call neither consumed nor cleared what was added
    // before it.
    EXPECT_STREQ(text.get(), "[('Brightness', <70>), ('Contrast', <30>)]");
    g_variant_builder_unref(builder);
    EXPECT_THAT(log().entries(), IsEmpty());
}

TEST_F(WithoutABus, KeepsItsAnswersWhenABusAppearsLater)
{
    // Asking here fixes the answers while there is no bus, even when this test runs alone.
    EXPECT_FALSE(dbus_is_imagecontrol_supported());
    EXPECT_FALSE(dbus_is_videocontrol_supported());
    // A std::string copy, since the variable is changed below and the pointer from g_getenv may
    // not outlive that.
    const std::string unreachable = g_getenv("DBUS_SYSTEM_BUS_ADDRESS");

    {
        ws::test::PrivateBus bus;
        bus.export_as_system_bus();
        ws::sim::CameraModel camera = ws::sim::imagecontrol_model(1);
        camera.video_control = true;
        ws::sim::SimThread started(std::move(camera));
        // Shows that the camera can be reached, so the FALSE answers below are kept ones and not
        // the result of a dead bus.
        ASSERT_TRUE(dbus_has_service(bus::IMAGECONTROL_NAME));

        EXPECT_FALSE(dbus_is_imagecontrol_supported());
        EXPECT_FALSE(dbus_is_videocontrol_supported());
        GHashTable *map = nullptr;
        quvo_onvif_get_map(&map);
        EXPECT_EQ(map, nullptr);
        EXPECT_THAT(started.sim().calls(), IsEmpty());
    }
    g_setenv("DBUS_SYSTEM_BUS_ADDRESS", unreachable.c_str(), TRUE);
}

} // namespace

int main(int argc, char **argv)
{
    ws::test::World world;
    world.bus = false;
    return ws::test::run_world(argc, argv, std::move(world));
}
