// SPDX-License-Identifier: LGPL-2.1-or-later
// Snapshot fetch on a bus with neither control service: nothing is fetched or retried.
#include <gmock/gmock.h>

#include "fetch_support.h"

namespace ws::fetch_test {
namespace {

using ::testing::Each;
using ::testing::Field;
using ::testing::IsEmpty;

// A record whose every field holds something the test owns, to see what changes.
class AFetchWithoutControlService : public test::WorldTest {
protected:
    void SetUp() override
    {
        WorldTest::SetUp();
        snapshot_.props.s = reinterpret_cast<struct soap *>(&snapshot_);
        snapshot_.props.video_source = 1;
        snapshot_.props.timg_mapping = table_;
        held_[0] = watched_dict("{'Brightness': <50>}", &released_[0]);
        held_[1] = watched_dict("{'Brightness': <{'min': <0>, 'max': <100>}>}", &released_[1]);
        held_[2] = watched_dict("{'FrameRate': <30>}", &released_[2]);
        held_[3] = watched_dict("{'FrameRate': <{'min': <1>, 'max': <30>}>}", &released_[3]);
        snapshot_.props.legacy_props = held_[0].get();
        snapshot_.props.legacy_ranges = held_[1].get();
        snapshot_.props.stream_props = held_[2].get();
        snapshot_.props.stream_ranges = held_[3].get();
        before_ = snapshot_.props;
    }

    void TearDown() override
    {
        // Nothing but the bus daemon was asked anything: no fetch, no retry.
        EXPECT_THAT(monitor().calls(),
                    Each(Field(&test::BusMonitor::Call::destination, "org.freedesktop.DBus")));
        EXPECT_THAT(log().criticals(), IsEmpty());
        // Whatever the fetch reset or left, it released none of what the test owns.
        for (size_t i = 0; i < 4; i++) {
            EXPECT_FALSE(released_[i]) << "dictionary " << i;
            if (released_[i])
                (void)held_[i].release(); // gone already
        }
        snapshot_.props = TimgProps{};
        g_hash_table_unref(table_);
        WorldTest::TearDown();
    }

    GHashTable *table_ = g_hash_table_new(g_direct_hash, g_direct_equal);
    bool released_[4] = {};
    VariantPtr held_[4]; // legacy_props, legacy_ranges, stream_props, stream_ranges
    Snapshot snapshot_;
    TimgProps before_{};
};

TEST_F(AFetchWithoutControlService, OfPropertiesChangesNoField)
{
    EXPECT_FALSE(ws_imaging_get_properties(&snapshot_.props));

    EXPECT_EQ(snapshot_.props.s, before_.s);
    EXPECT_EQ(snapshot_.props.video_source, before_.video_source);
    EXPECT_EQ(snapshot_.props.timg_mapping, before_.timg_mapping);
    EXPECT_EQ(snapshot_.props.legacy_props, before_.legacy_props);
    EXPECT_EQ(snapshot_.props.legacy_ranges, before_.legacy_ranges);
    EXPECT_EQ(snapshot_.props.stream_props, before_.stream_props);
    EXPECT_EQ(snapshot_.props.stream_ranges, before_.stream_ranges);
}

TEST_F(AFetchWithoutControlService, OfRangesClearsOnlyTheRangeFields)
{
    EXPECT_FALSE(ws_imaging_get_ranges(&snapshot_.props));

    EXPECT_EQ(snapshot_.props.timg_mapping, before_.timg_mapping);
    EXPECT_EQ(snapshot_.props.legacy_props, before_.legacy_props);
    EXPECT_EQ(snapshot_.props.stream_props, before_.stream_props);
    EXPECT_EQ(snapshot_.props.legacy_ranges, nullptr);
    EXPECT_EQ(snapshot_.props.stream_ranges, nullptr);
}

} // namespace
} // namespace ws::fetch_test

int main(int argc, char **argv)
{
    // A bus without a camera: detection finds neither control service.
    return ws::test::run_world(argc, argv, ws::test::World{});
}
