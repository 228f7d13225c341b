// SPDX-License-Identifier: LGPL-2.1-or-later
// The capability probes with no control service on the bus, and the video source token check.
#include <gmock/gmock.h>

#include "support.h"
#include "ws_imaging_host.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

class NoControlServiceProbe : public ws::test::WorldTest {};

TEST_F(NoControlServiceProbe, AnswersNoWithoutAReadAndKeepsItWhenTheServiceComesLater)
{
    EXPECT_EQ(ws_imaging_image_stabilization_supported(), 0);
    EXPECT_EQ(ws_imaging_image_presets_supported(), 0);
    EXPECT_EQ(monitor().count("Get"), 0u);

    // The service starts after the first question: the answers hold.
    ws::sim::CameraModel camera = ws::sim::imagecontrol_model(1);
    camera.optics = false; // the world serves it already
    ws::sim::SimThread late(std::move(camera));
    ASSERT_TRUE(dbus_has_service("com.quvo.ImageControl"));
    monitor().clear();

    EXPECT_EQ(ws_imaging_image_stabilization_supported(), 0);
    EXPECT_EQ(ws_imaging_image_presets_supported(), 0);

    EXPECT_EQ(monitor().count("Get"), 0u);
    EXPECT_THAT(late.sim().calls(), IsEmpty());
    EXPECT_THAT(log().entries(), IsEmpty());
}

// The token check needs no bus: the media library's counts decide.
class AVideoSourceToken : public ws::test::WorldTest {
protected:
    void SetUp() override
    {
        WorldTest::SetUp();
        host_media_set_counts(2, 1); // two video sources, then one multi-view channel
    }
    void TearDown() override
    {
        host_media_set_counts(1, 0);
        WorldTest::TearDown();
    }
};

TEST_F(AVideoSourceToken, NamesAVideoSourceAMultiViewChannelOrNothing)
{
    constexpr int UNTOUCHED = -77;
    const struct {
        const char *token;
        int result, number, multi_view;
    } rows[] = {
        {"0", 1, 1, 0},
        {"1", 1, 2, 0},
        {"2", 0, 3, 1}, // the multi-view channel
        {"3", 0, 4, 0}, // beyond every channel
        {"-1", 0, 0, 0},
        // Tokens that do not parse leave the number alone.
        {"x", 0, UNTOUCHED, 0},
        {"", 0, UNTOUCHED, 0},
        {" 1", 0, UNTOUCHED, 0},
        {"1x", 0, UNTOUCHED, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << "token \"" << row.token << "\"");
        int number = UNTOUCHED;
        int multi_view = 7;

        EXPECT_EQ(ws_imaging_exists_video_source(row.token, &number, &multi_view), row.result);

        EXPECT_EQ(number, row.number);
        EXPECT_EQ(multi_view, row.multi_view);
    }
    EXPECT_THAT(log().entries(), IsEmpty());
}

TEST_F(AVideoSourceToken, ReportsAMissingTokenAndStillClearsTheFlag)
{
    int number = 5;
    int multi_view = 7;

    EXPECT_EQ(ws_imaging_exists_video_source(nullptr, &number, &multi_view), 0);

    EXPECT_THAT(log().criticals(),
                ElementsAre("ws_imaging_exists_video_source: assertion 'source != NULL' failed"));
    EXPECT_EQ(number, 5);
    EXPECT_EQ(multi_view, 0);
}

} // namespace

int main(int argc, char **argv)
{
    ws::test::World world;
    world.camera = ws::sim::imagecontrol_model(1);
    world.camera->image_control = false;
    return ws::test::run_world(argc, argv, std::move(world));
}
