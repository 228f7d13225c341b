// SPDX-License-Identifier: LGPL-2.1-or-later
// Snapshot fetch from a camera that runs only the video-control service.
#include <gmock/gmock.h>

#include "fetch_support.h"

namespace ws::fetch_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr const char *LEGACY = "com.quvo.Configuration.Legacy";

// The parameter is the video source number, which ends up both in the snapshot and in the object
// path the calls must go to.
class AVideoControlFetch : public test::WorldTest, public ::testing::WithParamInterface<int> {};

TEST_P(AVideoControlFetch, ReadsOnlyLegacyDictionariesAtTheSourcesNumberedObject)
{
    const int video_source = GetParam();
    Snapshot snapshot(video_source);

    EXPECT_TRUE(ws_imaging_get_ranges(&snapshot.props));

    // describe() puts service and path before the interface, so for source 2 this prefix is
    // "com.quvo.VideoControl /com/quvo/VideoControl/2 ", and its trailing space separates it from
    // the member that follows.
    const std::string object =
        "com.quvo.VideoControl /com/quvo/VideoControl/" + std::to_string(video_source) + " ";
    // ElementsAre fixes both number and order: the values are read before the ranges, and a
    // further call for stream dictionaries would fail here.
    EXPECT_THAT(describe(sim().calls()),
                ElementsAre(object + "org.freedesktop.DBus.Properties.GetAll "
                                     "('com.quvo.Configuration.Legacy',)",
                            object + "com.quvo.VideoControl.Properties.GetRanges "
                                     "('com.quvo.Configuration.Legacy', ...)"));
    // Day/night cannot live in the optics service: the image-control service that
    // would say so is not there, so "DayNightEnabled" is asked for like any other.
    std::vector<sim::CallRecord> ranges = sim().calls(sim::CallMatch{"GetRanges"});
    // An assertion that ends the test, because ranges[0] below would read past an empty vector.
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_THAT(names_asked(ranges[0]),
                ElementsAreArray(sorted(
                    {"Brightness", "ColorLevel", "Contrast", "Exposure", "MaxExposureTime",
                     "MaxGain", "ExposureValue", "DayNightEnabled", "Sharpness", "WhiteBalance",
                     "WDR", "Stabilizer", "StabilizerMargin", "Defog", "DefogEffect",
                     "SceneProfile", "NoiseReduction", "NoiseReductionTuning"})));
    // The bus monitor also sees the Get sent to the absent image-control service, which the
    // camera's own call list above does not hold. That one failed question settles the matter, so
    // the optics service is not asked.
    EXPECT_EQ(monitor().count("Get", "com.quvo.ImageControl"), 1u);
    EXPECT_EQ(monitor().count("Get", "com.quvo.Optics2"), 0u);

    EXPECT_EQ(text(snapshot.props.legacy_props),
              text(sim().properties(video_source, LEGACY).get()));
    // One range for each of the 18 names asked for above.
    EXPECT_EQ(keys(snapshot.props.legacy_ranges).size(), 18u);
    // Compared with null directly, since keys() would give an empty list for a null and an empty
    // dictionary alike.
    EXPECT_EQ(snapshot.props.stream_props, nullptr);
    EXPECT_EQ(snapshot.props.stream_ranges, nullptr);
    EXPECT_THAT(log().criticals(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(VideoSource, AVideoControlFetch, ::testing::Values(1, 2));

class AVideoControlCamera : public test::WorldTest {};

TEST_F(AVideoControlCamera, GivesPropertiesWithoutStreamValues)
{
    Snapshot snapshot;

    EXPECT_TRUE(ws_imaging_get_properties(&snapshot.props));

    EXPECT_NE(snapshot.props.timg_mapping, nullptr);
    EXPECT_EQ(text(snapshot.props.legacy_props), text(sim().properties(1, LEGACY).get()));
    EXPECT_EQ(snapshot.props.stream_props, nullptr);
    // A second GetAll would mean that stream values were requested or the first read was repeated.
    EXPECT_EQ(sim().count("GetAll"), 1u);
}

TEST_F(AVideoControlCamera, DoesNotKeepDayNightInTheOpticsService)
{
    EXPECT_FALSE(daynight_in_opticsd(0));

    EXPECT_EQ(monitor().count("Get", "com.quvo.ImageControl"), 1u);
    EXPECT_EQ(monitor().count("Get", "com.quvo.Optics2"), 0u);
    EXPECT_THAT(log().criticals(), IsEmpty());
}

TEST_F(AVideoControlCamera, KeepsTheValuesWhenTheRangesNeverCome)
{
    // Twelve failures outlast the ten tries counted below, so the fetch stops at its own limit and
    // not because a call finally succeeded.
    sim().fail_next("GetRanges", 12);
    Snapshot snapshot;

    EXPECT_FALSE(ws_imaging_get_ranges(&snapshot.props));

    EXPECT_EQ(sim().count("GetRanges"), 10u);
    // A false result does not mean an empty snapshot: the values read before the ranges stay, and
    // the Snapshot destructor releases them.
    EXPECT_NE(snapshot.props.legacy_props, nullptr);
    EXPECT_EQ(snapshot.props.stream_props, nullptr);
    EXPECT_EQ(snapshot.props.legacy_ranges, nullptr);
    EXPECT_EQ(snapshot.props.stream_ranges, nullptr);
}

} // namespace
} // namespace ws::fetch_test

int main(int argc, char **argv)
{
    ws::test::World world;
    // The VideoSource suite runs with sources 1 and 2, so the camera has to serve both.
    world.camera = ws::sim::videocontrol_model(2);
    return ws::test::run_world(argc, argv, std::move(world));
}
