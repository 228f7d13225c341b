// SPDX-License-Identifier: LGPL-2.1-or-later
// Staged writes against a camera that runs only the video-control service.
#include <gmock/gmock.h>

#include "support.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ws::test::held;
using ws::test::LEGACY_IFACE;
using ws::test::writes_received;

namespace {

// Checks what a commit sends when the camera has only the video-control service. Entries are
// staged one by one into a TimgSaveSet, the commit names a video source, and the simulator's call
// log and held values show what arrived. Legacy entries travel in one SetProperties call, while
// stream entries are dropped without an error or a log entry.
class VideoControlWrite : public ws::test::WorldTest {};

TEST_F(VideoControlWrite, SendsTheLegacyBatchToTheVideoControlObjectOfTheSource)
{
    // Read before the commit, as the value that source 1 must still hold after a write to source
    // 2.
    const std::string other_brightness = held(sim(), 1, LEGACY_IFACE, "Brightness");
    TimgSaveSet set{};
    ASSERT_TRUE(ws_imaging_save_properties_add(&set, TIMG_BRIGHTNESS, g_variant_new_int32(23)));
    // No image-control service tells the day/night mode to go elsewhere.
    ASSERT_TRUE(
        ws_imaging_save_properties_add(&set, TIMG_IR_CUT_FILTER, g_variant_new_string("no")));
    ASSERT_TRUE(
        ws_imaging_save_properties_add(&set, TIMG_EXPOSURE_TIME, g_variant_new_int32(4000)));

    EXPECT_TRUE(ws_imaging_save_properties(&set, 2));

    // The video-control path counts video sources from 1.
    EXPECT_THAT(writes_received(sim()),
                ElementsAre("com.quvo.VideoControl /com/quvo/VideoControl/2 "
                            "com.quvo.VideoControl.Properties.SetProperties "
                            "('com.quvo.Configuration.Legacy', [('Brightness', <23>), "
                            "('DayNightEnabled', <'no'>), ('ExposureValue', <4000>)])"));
    EXPECT_EQ(held(sim(), 2, LEGACY_IFACE, "Brightness"), "23");
    EXPECT_EQ(held(sim(), 2, LEGACY_IFACE, "DayNightEnabled"), "'no'");
    EXPECT_EQ(held(sim(), 2, LEGACY_IFACE, "ExposureValue"), "4000");
    EXPECT_EQ(held(sim(), 1, LEGACY_IFACE, "Brightness"), other_brightness);
    EXPECT_EQ(set.legacy_builder, nullptr);
    EXPECT_EQ(set.stream_builder, nullptr);
    EXPECT_THAT(log().entries(), IsEmpty());
}

TEST_F(VideoControlWrite, NeverSendsAStreamBatch)
{
    // The table also carries the process-wide rows, which is how TIMG_CONTRAST can be staged below
    // beside the added stream row.
    ws::test::ExtendedMapping mapping({&ws::test::FRAME_RATE_ROW});
    const struct {
        // With a legacy entry one write is expected, the legacy one; with the stream entry alone
        // there is none, and the commit still returns true.
        bool with_legacy;
        size_t writes;
    } rows[] = {{true, 1}, {false, 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << "with a legacy entry: " << row.with_legacy);
        // Both rows share one simulator, so the first row's write would otherwise be counted again
        // in the second.
        sim().clear_calls();
        TimgSaveSet set{};
        set.timg_mapping = mapping.get();
        ASSERT_TRUE(
            ws_imaging_save_properties_add(&set, ws::test::FRAME_RATE, g_variant_new_int32(10)));
        if (row.with_legacy) {
            ASSERT_TRUE(
                ws_imaging_save_properties_add(&set, TIMG_CONTRAST, g_variant_new_int32(35)));
        }

        EXPECT_TRUE(ws_imaging_save_properties(&set, 1));

        EXPECT_EQ(sim().count("SetProperties"), row.writes);
        // Equal to the count over all interfaces, so no SetProperties went out for another
        // interface.
        EXPECT_EQ(sim().count(ws::sim::CallMatch{"SetProperties", "", "", LEGACY_IFACE}),
                  row.writes);
        // The count still tells that a stream entry was staged, though its builder is released.
        EXPECT_EQ(set.stream_count, 1);
        EXPECT_EQ(set.stream_builder, nullptr);
    }
    EXPECT_THAT(log().entries(), IsEmpty());
}

} // namespace

int main(int argc, char **argv)
{
    ws::test::World world;
    world.camera = ws::sim::videocontrol_model(2);
    return ws::test::run_world(argc, argv, std::move(world));
}
