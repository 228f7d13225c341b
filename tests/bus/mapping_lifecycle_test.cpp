// SPDX-License-Identifier: LGPL-2.1-or-later
// The process-wide mapping from its first, concurrent fill to its destruction.
// Each test needs the process to itself (the first fill happens once, the destruction
// is for good), so tests/bus/meson.build runs each in a process of its own.
#include <gmock/gmock.h>

#include <thread>

#include "mapping_tables.h"
#include "world.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

class TheMapping : public ws::test::WorldTest {};

TEST_F(TheMapping, IsFilledOnceWhenManyThreadsAskFirst)
{
    constexpr int THREADS = 8;
    std::vector<GHashTable *> maps(THREADS, nullptr);
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable go;
    bool started = false;
    for (int t = 0; t < THREADS; t++) {
        threads.emplace_back([&, t] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                go.wait(lock, [&] { return started; });
            }
            quvo_onvif_get_map(&maps[t]);
        });
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        started = true;
    }
    go.notify_all();
    for (std::thread &thread : threads)
        thread.join();

    ws::test::expect_mapping(maps[0], ws::test::IMAGECONTROL_ROWS);
    for (GHashTable *map : maps)
        EXPECT_EQ(map, maps[0]);
    // One detection of the image-control service: both list queries, once.
    EXPECT_EQ(monitor().list_queries(), 2u);
}

TEST_F(TheMapping, IsGoneAfterFinalizeAndFinalizeTwiceDoesNothing)
{
    GHashTable *filled = nullptr;
    quvo_onvif_get_map(&filled);
    ASSERT_NE(filled, nullptr);
    monitor().clear();

    quvo_onvif_finialize_map();
    EXPECT_THAT(log().entries(), IsEmpty());

    GHashTable *map = nullptr;
    quvo_onvif_get_map(&map);
    EXPECT_EQ(map, nullptr);
    auto *stale = reinterpret_cast<GHashTable *>(0x1);
    map = stale;
    quvo_onvif_get_map(&map);
    EXPECT_EQ(map, stale);
    EXPECT_THAT(log().criticals(),
                ElementsAre("quvo_onvif_get_map: assertion 'timg_mapping_table != NULL' failed",
                            "quvo_onvif_get_map: assertion 'timg_mapping_table != NULL' failed"));
    EXPECT_THAT(monitor().calls(), IsEmpty());

    log().clear();
    quvo_onvif_finialize_map();
    EXPECT_THAT(log().entries(), IsEmpty());
}

} // namespace

int main(int argc, char **argv)
{
    ws::test::World world;
    world.camera = ws::sim::imagecontrol_model(1);
    return ws::test::run_world(argc, argv, std::move(world));
}
