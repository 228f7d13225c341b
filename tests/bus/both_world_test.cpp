// SPDX-License-Identifier: LGPL-2.1-or-later
// A camera running both control services: the image-control service wins, in detection,
// fetch, commit and probes.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "bus/names.h"
#include "mapping_tables.h"
#include "world.h"
#include "ws_imaging_host.h"

namespace bus = ws::bus;

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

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

// ---- Fetch, commit and probes take the image-control path ---------------------------

enum class Operation { Fetch, Commit, Probes };

struct PathCase {
    const char *name;
    Operation operation;
    // What the camera received, one line per call: service, object,
    // interface.member and the arguments (GetRanges: its property interface only,
    // the names come in no fixed order).
    std::vector<std::string> calls;
};

std::ostream &operator<<(std::ostream &os, const PathCase &c)
{
    return os << c.name;
}

std::string describe(const ws::sim::CallRecord &call)
{
    std::string args;
    if (call.member == "GetRanges") {
        args = "('" + call.first_string() + "', ...)";
    } else {
        ws::CharPtr text(g_variant_print(call.args.get(), FALSE));
        args = text.get();
    }
    return call.service + " " + call.path + " " + call.interface + "." + call.member + " " + args;
}

class BothControlServicesInUse : public ws::test::WorldTest,
                                 public ::testing::WithParamInterface<PathCase> {};

// Each operation runs the whole way on the image-control service, for video source 1 at
// its image-control object; the video-control service hears nothing.
TEST_P(BothControlServicesInUse, TalkOnlyToTheImageControlService)
{
    const PathCase &c = GetParam();
    GHashTable *map = nullptr;
    quvo_onvif_get_map(&map); // the first detection, when this test comes first
    ASSERT_NE(map, nullptr);
    sim().clear_calls();

    switch (c.operation) {
    case Operation::Fetch: {
        TimgProps props = {};
        props.s = soap_ctx_new();
        props.video_source = 1;
        EXPECT_TRUE(ws_imaging_get_ranges(&props));
        // Only the image-control service has stream dictionaries.
        EXPECT_NE(props.stream_props, nullptr);
        EXPECT_NE(props.stream_ranges, nullptr);
        ws_imaging_free_properties(&props);
        soap_ctx_free(props.s);
        break;
    }
    case Operation::Commit: {
        TimgSaveSet set = {};
        ASSERT_TRUE(ws_imaging_save_properties_add(&set, TIMG_BRIGHTNESS, g_variant_new_int32(70)));
        EXPECT_TRUE(ws_imaging_save_properties(&set, 1));
        TimgProps unused = {};
        ws_imaging_save_properties_free(&set, &unused);
        break;
    }
    case Operation::Probes:
        EXPECT_EQ(ws_imaging_image_stabilization_supported(), 1);
        EXPECT_EQ(ws_imaging_image_presets_supported(), 1);
        break;
    }

    std::vector<std::string> received;
    for (const ws::sim::CallRecord &call : sim().calls())
        received.push_back(describe(call));
    EXPECT_THAT(received, ElementsAreArray(c.calls));
    EXPECT_THAT(sim().calls(ws::sim::CallMatch{"", bus::VIDEOCONTROL_NAME}), IsEmpty());
    EXPECT_THAT(log().entries(), IsEmpty());
}

#define SOURCE1 "com.quvo.ImageControl /com/quvo/ImageControl/0/0 "
#define PROPERTIES SOURCE1 "org.freedesktop.DBus.Properties."
#define RANGES SOURCE1 "com.quvo.ImageControl.Properties.GetRanges "

// The probes are answered once per process: this program has no other test that asks them.
INSTANTIATE_TEST_SUITE_P(
    Cases, BothControlServicesInUse,
    ::testing::Values(
        PathCase{"Fetch",
                 Operation::Fetch,
                 {PROPERTIES "GetAll ('com.quvo.Configuration.Legacy',)",
                  PROPERTIES "Get ('com.quvo.ImageControlStream', 'IrCutParamInOpticsd')",
                  PROPERTIES "GetAll ('com.quvo.ImageControlStream',)",
                  RANGES "('com.quvo.Configuration.Legacy', ...)",
                  RANGES "('com.quvo.ImageControlStream', ...)"}},
        PathCase{"Commit",
                 Operation::Commit,
                 {PROPERTIES "Get ('com.quvo.ImageControlStream', 'IrCutParamInOpticsd')",
                  SOURCE1 "com.quvo.ImageControl.Properties.SetProperties "
                          "('com.quvo.Configuration.Legacy', [('Brightness', <70>)])"}},
        PathCase{"Probes",
                 Operation::Probes,
                 {PROPERTIES "Get ('com.quvo.Configuration.Legacy', 'Stabilizer')",
                  PROPERTIES "Get ('com.quvo.Configuration.Legacy', 'SceneProfile')"}}),
    [](const auto &info) { return std::string(info.param.name); });

#undef RANGES
#undef PROPERTIES
#undef SOURCE1

} // namespace

int main(int argc, char **argv)
{
    ws::test::World world;
    world.camera = ws::sim::imagecontrol_model(1);
    world.camera->video_control = true;
    return ws::test::run_world(argc, argv, std::move(world));
}
