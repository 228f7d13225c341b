// SPDX-License-Identifier: LGPL-2.1-or-later
// The capability probes against an image-control camera whose first source has no scene presets.
#include <gmock/gmock.h>

#include "support.h"

using ::testing::Each;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ws::test::describe;
using ws::test::LEGACY_IFACE;
using ws::test::property_reads;

namespace {

// The first Get is held back, so that every thread is inside the probe before the
// answer is known.
constexpr int THREADS = 16;
constexpr int HELD_BACK_MS = 200;

class ImageControlProbe : public ws::test::WorldTest {};

TEST_F(ImageControlProbe, ReadsStabilizationOnceForManyThreadsAndCountsAnyValue)
{
    sim().delay_next("Get", 1, HELD_BACK_MS);

    EXPECT_THAT(ws::test::ask_at_once(ws_imaging_image_stabilization_supported, THREADS), Each(1));
    EXPECT_EQ(ws_imaging_image_stabilization_supported(), 1);

    const std::vector<ws::sim::CallRecord> reads = property_reads(sim(), "Stabilizer");
    ASSERT_THAT(reads, SizeIs(1));
    EXPECT_EQ(describe(reads[0]), "com.quvo.ImageControl /com/quvo/ImageControl/0/0 "
                                  "org.freedesktop.DBus.Properties.Get "
                                  "('com.quvo.Configuration.Legacy', 'Stabilizer')");
    EXPECT_THAT(log().entries(), IsEmpty());
}

TEST_F(ImageControlProbe, KeepsAMissingScenePresetAnswerForTheProcess)
{
    sim().delay_next("Get", 1, HELD_BACK_MS);

    EXPECT_THAT(ws::test::ask_at_once(ws_imaging_image_presets_supported, THREADS), Each(0));
    // A preset that appears later is not seen.
    sim().set_value(1, LEGACY_IFACE, "SceneProfile", g_variant_new_string("vivid"));
    EXPECT_EQ(ws_imaging_image_presets_supported(), 0);

    const std::vector<ws::sim::CallRecord> reads = property_reads(sim(), "SceneProfile");
    ASSERT_THAT(reads, SizeIs(1));
    EXPECT_EQ(describe(reads[0]), "com.quvo.ImageControl /com/quvo/ImageControl/0/0 "
                                  "org.freedesktop.DBus.Properties.Get "
                                  "('com.quvo.Configuration.Legacy', 'SceneProfile')");
    EXPECT_THAT(log().entries(), IsEmpty());
}

} // namespace

int main(int argc, char **argv)
{
    ws::test::World world;
    world.camera = ws::sim::imagecontrol_model(2);
    // A stabilizer that is switched off is still a stabilizer. The second source has
    // scene presets; the probes ask the first one only.
    ws::sim::VideoSource &first = world.camera->sources[0];
    first.legacy_props = ws::sim::vardict({
        {"Brightness", g_variant_new_int32(50)},
        {"Stabilizer", g_variant_new_string("off")},
    });
    return ws::test::run_world(argc, argv, std::move(world));
}
