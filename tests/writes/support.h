// SPDX-License-Identifier: LGPL-2.1-or-later
// What the write and probe programs share: calls as text, held values, extra rows, threads.
#pragma once

#include <gmock/gmock.h>

#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "world.h"
#include "ws_imaging.h"

namespace ws::test {

constexpr const char *LEGACY_IFACE = "com.quvo.Configuration.Legacy";
constexpr const char *STREAM_IFACE = "com.quvo.ImageControlStream";

inline std::string variant_text(GVariant *value)
{
    if (!value)
        return "(none)";
    CharPtr text(g_variant_print(value, TRUE));
    return text.get();
}

// One received call on one line: "SERVICE PATH INTERFACE.MEMBER ARGS", the arguments as
// GVariant text, so that a whole batch is compared at once.
inline std::string describe(const sim::CallRecord &call)
{
    return call.service + " " + call.path + " " + call.interface + "." + call.member + " " +
           variant_text(call.args.get());
}

// What changed the camera, oldest first: every SetProperties and SetDayNightMode received.
inline std::vector<std::string> writes_received(const sim::Simulator &sim)
{
    std::vector<std::string> out;
    for (const sim::CallRecord &call : sim.calls()) {
        if (call.member == "SetProperties" || call.member == "SetDayNightMode")
            out.push_back(describe(call));
    }
    return out;
}

// The Get calls received for @property, wherever they went.
inline std::vector<sim::CallRecord> property_reads(const sim::Simulator &sim, const char *property)
{
    std::vector<sim::CallRecord> out;
    for (const sim::CallRecord &call : sim.calls(sim::CallMatch{"Get"})) {
        const gchar *name = nullptr;
        if (g_variant_is_of_type(call.args.get(), G_VARIANT_TYPE("(ss)")))
            g_variant_get_child(call.args.get(), 1, "&s", &name);
        if (g_strcmp0(name, property) == 0)
            out.push_back(call);
    }
    return out;
}

// The value a simulated control service holds, as GVariant text, "(none)" when absent.
inline std::string held(const sim::Simulator &sim, int video_source, const char *interface,
                        const char *name)
{
    return variant_text(sim.value(video_source, interface, name).get());
}

// The process-wide mapping with rows added, for the kinds that no shipped table has: a
// set that is handed it stages by it, and the process-wide table stays as it is.
class ExtendedMapping {
public:
    explicit ExtendedMapping(std::initializer_list<const TimgMappingEntry *> extra)
        : table_(g_hash_table_new(g_direct_hash, g_direct_equal))
    {
        GHashTable *map = nullptr;
        quvo_onvif_get_map(&map);
        if (map) {
            GHashTableIter iter;
            gpointer key = nullptr;
            gpointer row = nullptr;
            g_hash_table_iter_init(&iter, map);
            while (g_hash_table_iter_next(&iter, &key, &row))
                g_hash_table_insert(table_, key, row);
        }
        // Keyed as the library keys its own rows: the id zero-extended to a pointer.
        for (const TimgMappingEntry *row : extra)
            g_hash_table_insert(table_, GSIZE_TO_POINTER((gsize)(guint32)row->timg_id),
                                const_cast<TimgMappingEntry *>(row));
    }
    ~ExtendedMapping() { g_hash_table_unref(table_); }
    ExtendedMapping(const ExtendedMapping &) = delete;
    ExtendedMapping &operator=(const ExtendedMapping &) = delete;

    GHashTable *get() const { return table_; }

private:
    GHashTable *table_;
};

// Stream rows under ids that no shipped table uses; the names are the simulated
// camera's stream properties.
inline const TimgMappingEntry FRAME_RATE_ROW = {"FrameRate", 16, TIMG_KIND_STREAM};
inline const TimgMappingEntry MIRROR_ROW = {"Mirror", 18, TIMG_KIND_STREAM};
inline const TimgProperty FRAME_RATE = static_cast<TimgProperty>(16);
inline const TimgProperty MIRROR = static_cast<TimgProperty>(18);

// Calls @probe from @threads threads that all start at the same moment; their answers.
inline std::vector<int> ask_at_once(int (*probe)(), int threads)
{
    std::mutex mutex;
    std::condition_variable start;
    bool go = false;
    std::vector<int> answers(static_cast<size_t>(threads), -1);
    std::vector<std::thread> pool;
    for (int n = 0; n < threads; n++) {
        pool.emplace_back([&, n] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                start.wait(lock, [&] { return go; });
            }
            answers[static_cast<size_t>(n)] = probe();
        });
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        go = true;
    }
    start.notify_all();
    for (std::thread &thread : pool)
        thread.join();
    return answers;
}

} // namespace ws::test
