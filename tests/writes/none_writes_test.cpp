// SPDX-License-Identifier: LGPL-2.1-or-later
// Staged writes on a camera that runs no control service, only the optics service.
#include <gmock/gmock.h>

#include "support.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Checks staging and committing when the image-control service is absent: main takes the
// image-control model and switches image_control off before the world runs. The first test starts
// from an empty set, so staging finds no mapping and is refused with a logged critical. The second
// hands the set a mapping of its own, so staging succeeds and the commit is what fails.
class NoControlServiceWrite : public ws::test::WorldTest {};

TEST_F(NoControlServiceWrite, ReportsTheMissingMappingWhenStaging)
{
    TimgSaveSet set{};
    // The refused call returns at its assertion, so the test keeps its own reference instead of
    // passing a floating value.
    ws::VariantPtr value = ws::sink(g_variant_new_int32(50));

    EXPECT_FALSE(ws_imaging_save_properties_add(&set, TIMG_BRIGHTNESS, value.get()));

    EXPECT_THAT(
        log().criticals(),
        ElementsAre(
            "ws_imaging_save_properties_add: assertion 'set->timg_mapping != NULL' failed"));
    EXPECT_EQ(set.timg_mapping, nullptr);
    EXPECT_EQ(set.legacy_builder, nullptr);
    EXPECT_EQ(set.stream_builder, nullptr);
    EXPECT_EQ(set.legacy_count, 0);
}

TEST_F(NoControlServiceWrite, FailsTheCommitAndStillReleasesTheBatches)
{
    // A mapping of the caller's own lets the set hold batches that have nowhere to go.
    static const TimgMappingEntry brightness_row = {"Brightness", TIMG_BRIGHTNESS,
                                                    TIMG_KIND_LEGACY};
    // Owns the table that staged only points to, so it has to stay in scope until the commit is
    // done.
    ws::test::ExtendedMapping mapping({&brightness_row, &ws::test::FRAME_RATE_ROW});
    TimgSaveSet staged{};
    staged.timg_mapping = mapping.get();
    ASSERT_TRUE(ws_imaging_save_properties_add(&staged, TIMG_BRIGHTNESS, g_variant_new_int32(50)));
    ASSERT_TRUE(
        ws_imaging_save_properties_add(&staged, ws::test::FRAME_RATE, g_variant_new_int32(25)));
    TimgSaveSet untouched{};
    // Cleared after staging, so that the zero counts below speak for the two commits alone.
    monitor().clear();

    EXPECT_FALSE(ws_imaging_save_properties(&untouched, 1));
    EXPECT_FALSE(ws_imaging_save_properties(&staged, 1));

    EXPECT_EQ(staged.legacy_builder, nullptr);
    EXPECT_EQ(staged.stream_builder, nullptr);
    // The counts outlive the failed commit; only the null builders show that the batches are gone.
    EXPECT_EQ(staged.legacy_count, 1);
    EXPECT_EQ(staged.stream_count, 1);
    EXPECT_EQ(monitor().count("SetProperties"), 0u);
    EXPECT_EQ(monitor().count("SetDayNightMode"), 0u);
    EXPECT_THAT(log().entries(), IsEmpty());
}

} // namespace

int main(int argc, char **argv)
{
    ws::test::World world;
    world.camera = ws::sim::imagecontrol_model(1, true);
    world.camera->image_control = false;
    return ws::test::run_world(argc, argv, std::move(world));
}
