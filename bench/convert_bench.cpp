// SPDX-License-Identifier: LGPL-2.1-or-later
// The conversion work alone, without a bus: ws_imaging_get_settings and the option
// builders on full snapshots built from the simulator's camera models.
//
//   ws-imaging-bench-convert settings|options [--world imagecontrol|videocontrol]
//                            [--iterations N] [--untimed]
//
// Timed, it prints the median time per call over alternating rounds. --untimed runs
// one warm-up call and then exactly N calls, for bench/callgrind to count.
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "mapping_rows.h"
#include "requests.h"
#include "simulator.h"
#include "stats.h"
#include "ws_imaging.h"
#include "ws_imaging_host.h"

namespace ws::bench {

namespace {

// A snapshot as a fetch leaves it: every reported value, and the ranges of the
// mapped names only, since only those are asked for.
class Snapshot {
public:
    template <size_t N>
    Snapshot(const TimgMappingEntry (&rows)[N], const sim::VideoSource &source)
        : mapping_(g_hash_table_new(g_direct_hash, g_direct_equal))
    {
        for (const TimgMappingEntry &row : rows)
            g_hash_table_insert(mapping_, GSIZE_TO_POINTER(gsize(guint32(row.timg_id))),
                                const_cast<TimgMappingEntry *>(&row));
        props.video_source = 1;
        props.timg_mapping = mapping_;
        props.legacy_props = g_variant_ref(source.legacy_props.get());
        props.legacy_ranges = mapped_only(source.legacy_ranges.get());
        if (source.stream_props) {
            props.stream_props = g_variant_ref(source.stream_props.get());
            props.stream_ranges = mapped_only(source.stream_ranges.get());
        }
    }

    ~Snapshot()
    {
        ws_imaging_free_properties(&props);
        g_hash_table_unref(mapping_);
    }

    Snapshot(const Snapshot &) = delete;
    Snapshot &operator=(const Snapshot &) = delete;

    TimgProps props = {};

private:
    GVariant *mapped_only(GVariant *ranges) const
    {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
        GVariantIter iter;
        g_variant_iter_init(&iter, ranges);
        const gchar *name = nullptr;
        GVariant *value = nullptr;
        while (g_variant_iter_next(&iter, "{&sv}", &name, &value)) {
            if (is_mapped(name))
                g_variant_builder_add(&b, "{sv}", name, value);
            g_variant_unref(value);
        }
        return g_variant_ref_sink(g_variant_builder_end(&b));
    }

    bool is_mapped(const char *name) const
    {
        GHashTableIter iter;
        gpointer key = nullptr;
        gpointer value = nullptr;
        g_hash_table_iter_init(&iter, mapping_);
        while (g_hash_table_iter_next(&iter, &key, &value)) {
            if (!std::strcmp(static_cast<const TimgMappingEntry *>(value)->dbus_name, name))
                return true;
        }
        return false;
    }

    GHashTable *mapping_;
};

[[noreturn]] void usage(const char *argv0)
{
    std::fprintf(stderr,
                 "usage: %s settings|options [--world imagecontrol|videocontrol] "
                 "[--iterations N] [--untimed]\n",
                 argv0);
    std::exit(2);
}

} // namespace

} // namespace ws::bench

int main(int argc, char **argv)
{
    using namespace ws::bench;
    if (argc < 2)
        usage(argv[0]);
    const std::string what = argv[1];
    if (what != "settings" && what != "options")
        usage(argv[0]);
    std::string world = "imagecontrol";
    int iterations = 2000;
    bool untimed = false;
    for (int i = 2; i < argc; i++) {
        if (!std::strcmp(argv[i], "--world") && i + 1 < argc)
            world = argv[++i];
        else if (!std::strcmp(argv[i], "--iterations") && i + 1 < argc)
            iterations = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--untimed"))
            untimed = true;
        else
            usage(argv[0]);
    }
    if ((world != "imagecontrol" && world != "videocontrol") || iterations < 1)
        usage(argv[0]);

    // Nothing here may reach a bus; should anything try, it finds none.
    g_setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/ws-imaging-bench", TRUE);
    host_focus_set(1, 0, 1, 1);
    const bool image_control = world == "imagecontrol";
    ws::sim::CameraModel model =
        image_control ? ws::sim::imagecontrol_model(1, false) : ws::sim::videocontrol_model(1);
    std::unique_ptr<Snapshot> snapshot =
        image_control
            ? std::make_unique<Snapshot>(ws::test::IMAGECONTROL_MAPPING, model.sources[0])
            : std::make_unique<Snapshot>(ws::test::VIDEOCONTROL_MAPPING, model.sources[0]);
    TimgProps &props = snapshot->props;

    // The IR-cut filter's builder is left out: it asks the bus where the day/night
    // mode lives.
    // Each call builds the lookup indexes afresh, as each request does.
    auto run_once = [&] {
        if (what == "settings")
            build_settings(&props);
        else
            build_options(&props, false);
        drop_indexes(&props);
    };

    struct soap *s = soap_ctx_new();
    props.s = s;
    run_once(); // GLib's type and quark caches, once per process
    if (untimed) {
        for (int i = 0; i < iterations; i++)
            run_once();
        soap_ctx_free(s);
        return 0;
    }

    unsigned long before = ws::bench::thread_allocations();
    SoapCtxStats soap_before = soap_ctx_stats(s);
    run_once();
    const unsigned long allocs = ws::bench::thread_allocations() - before;
    SoapCtxStats soap_after = soap_ctx_stats(s);
    const unsigned soap_allocs =
        (soap_after.malloc_calls + soap_after.malloc0_calls + soap_after.strdup_calls) -
        (soap_before.malloc_calls + soap_before.malloc0_calls + soap_before.strdup_calls);
    soap_ctx_free(s);

    const int per_batch = iterations / 20 > 0 ? iterations / 20 : 1;
    Batch batch{run_once, per_batch, [&] { props.s = s = soap_ctx_new(); },
                [&] { soap_ctx_free(s); }};
    std::printf("%s %s: %.3f us per call, %lu heap allocations (%u on the SOAP context)\n",
                world.c_str(), what.c_str(), median(time_rounds(batch, 21)), allocs, soap_allocs);
    return 0;
}
