// SPDX-License-Identifier: LGPL-2.1-or-later
// The capability probes against a camera that runs only the video-control service.
#include <gmock/gmock.h>

#include "support.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Checks that the stabilization and preset probes each answer 1 and send a single Get, however
// often they are asked. Every row calls its probe twice and then compares the reads received for
// that property with a list of exactly one.
class VideoControlProbe : public ws::test::WorldTest {};

TEST_F(VideoControlProbe, AsksTheFirstVideoControlObjectOnce)
{
    const struct {
        int (*probe)();
        const char *property;
    } rows[] = {
        {ws_imaging_image_stabilization_supported, "Stabilizer"},
        {ws_imaging_image_presets_supported, "SceneProfile"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.property);

        EXPECT_EQ(row.probe(), 1);
        EXPECT_EQ(row.probe(), 1);

        std::vector<std::string> reads;
        for (const ws::sim::CallRecord &call : ws::test::property_reads(sim(), row.property))
            reads.push_back(ws::test::describe(call));
        // The model is made with 2, yet the read is expected on object 1. A second Get from the
        // repeated call would make the list two long and fail here.
        EXPECT_THAT(reads, ElementsAre(std::string("com.quvo.VideoControl /com/quvo/VideoControl/1 "
                                                   "org.freedesktop.DBus.Properties.Get "
                                                   "('com.quvo.Configuration.Legacy', '") +
                                       row.property + "')"));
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
