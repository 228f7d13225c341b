// SPDX-License-Identifier: LGPL-2.1-or-later
// Sixteen threads make the process's first use of the library at the same moment: service
// detection, the mapping fill, both probes, and fetches and settings records of sixteen
// video sources. Each once-per-process answer is taken from the bus exactly once and
// every thread sees it. First use happens once per process, so this is a program of its
// own; built with -Db_sanitize=thread it is also a data-race check of the library.
#include <gmock/gmock.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "onvif_records.h"
#include "start_line.h"
#include "world.h"
#include "ws_imaging.h"
#include "ws_imaging_host.h"

namespace ws::reliability {
namespace {

using ::testing::IsEmpty;

constexpr int THREADS = 16;
constexpr const char *LEGACY = "com.quvo.Configuration.Legacy";

using ws::test::StartLine;

struct Seen {
    GHashTable *map = nullptr;
    gboolean image_control = FALSE;
    gboolean video_control = TRUE;
    int stabilization = -1;
    int presets = -1;
    gboolean fetched = FALSE;
    gint32 brightness = -1;
};

// The Get calls the camera received for @property.
size_t reads_of(const sim::Simulator &sim, const char *property)
{
    size_t n = 0;
    for (const sim::CallRecord &call : sim.calls(sim::CallMatch{"Get"})) {
        const gchar *name = nullptr;
        if (g_variant_is_of_type(call.args.get(), G_VARIANT_TYPE("(ss)")))
            g_variant_get_child(call.args.get(), 1, "&s", &name);
        n += g_strcmp0(name, property) == 0 ? 1 : 0;
    }
    return n;
}

using TheFirstUse = test::WorldTest;

TEST_F(TheFirstUse, BySixteenThreadsAtOnceAsksTheBusOnceForEachAnswer)
{
    for (int source = 1; source <= THREADS; source++)
        sim().set_value(source, LEGACY, "Brightness", g_variant_new_int32(source));
    sim().clear_calls();
    monitor().clear();

    std::vector<Seen> seen(THREADS);
    StartLine start(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++) {
        threads.emplace_back([&, t] {
            Seen &mine = seen[t];
            const int source = t + 1;
            // Each thread comes in through a different door, then uses all of them.
            std::vector<std::function<void()>> steps = {
                [&] { mine.image_control = dbus_is_imagecontrol_supported(); },
                [&] { mine.video_control = dbus_is_videocontrol_supported(); },
                [&] { quvo_onvif_get_map(&mine.map); },
                [&] { mine.stabilization = ws_imaging_image_stabilization_supported(); },
                [&] { mine.presets = ws_imaging_image_presets_supported(); },
                [&] {
                    TimgProps props = {};
                    props.s = soap_ctx_new();
                    props.video_source = source;
                    mine.fetched = ws_imaging_get_ranges(&props);
                    ImagingSettings20 settings = {};
                    if (ws_imaging_get_settings(&props, &settings) && settings.Brightness)
                        mine.brightness = static_cast<gint32>(*settings.Brightness);
                    ws_imaging_free_properties(&props);
                    soap_ctx_free(props.s);
                },
            };
            std::rotate(steps.begin(), steps.begin() + t % steps.size(), steps.end());
            start.wait();
            for (auto &step : steps)
                step();
        });
    }
    for (std::thread &thread : threads)
        thread.join();

    GHashTable *map = seen[0].map;
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(g_hash_table_size(map), 28u);
    for (int t = 0; t < THREADS; t++) {
        SCOPED_TRACE("thread " + std::to_string(t));
        const Seen &mine = seen[t];
        EXPECT_EQ(mine.map, map);
        EXPECT_TRUE(mine.image_control);
        EXPECT_FALSE(mine.video_control);
        EXPECT_EQ(mine.stabilization, 1);
        EXPECT_EQ(mine.presets, 1);
        EXPECT_TRUE(mine.fetched);
        EXPECT_EQ(mine.brightness, t + 1);
    }

    // Each detection is one pair of list queries: the image-control service is not
    // activatable here, the video-control service is not there at all.
    EXPECT_EQ(monitor().count("ListActivatableNames", "org.freedesktop.DBus"), 2u);
    EXPECT_EQ(monitor().count("ListNames", "org.freedesktop.DBus"), 2u);
    EXPECT_EQ(reads_of(sim(), "Stabilizer"), 1u);
    EXPECT_EQ(reads_of(sim(), "SceneProfile"), 1u);
    // Every video source was fetched by its own thread, once.
    for (int source = 1; source <= THREADS; source++) {
        const std::string path = "/com/quvo/ImageControl/" + std::to_string(source - 1) + "/0";
        SCOPED_TRACE(path);
        EXPECT_EQ(sim().count(sim::CallMatch{"GetAll", "", path}), 2u);
        EXPECT_EQ(sim().count(sim::CallMatch{"GetRanges", "", path}), 2u);
    }
    EXPECT_THAT(log().criticals(), IsEmpty());
}

} // namespace
} // namespace ws::reliability

int main(int argc, char **argv)
{
    ws::test::World world;
    world.camera = ws::sim::imagecontrol_model(ws::reliability::THREADS);
    return ws::test::run_world(argc, argv, std::move(world));
}
