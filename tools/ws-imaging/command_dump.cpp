// SPDX-License-Identifier: LGPL-2.1-or-later
// ws-imaging dump: the property and range dictionaries of a video source.
#include <cstdio>

#include "camera.h"
#include "commands.h"
#include "output.h"

namespace ws::tool {

namespace {

// Prints the property and range dictionaries of one video source, as text or as JSON. run_dump()
// resolves the source, fetches into a Request, and walks one table of four dictionaries, so both
// forms keep the same order and skip the same absent parts. The Request owns the dictionaries, and
// the table only borrows them until the command returns.
void dump_dictionary(const char *title, GVariant *dict)
{
    if (!dict)
        return;
    std::printf("%s:\n", title);
    GVariantIter iter;
    g_variant_iter_init(&iter, dict);
    const gchar *key = nullptr;
    GVariant *value = nullptr;
    // "&s" borrows the key from the dictionary, while "v" hands out a new reference each round,
    // which must be dropped below.
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
        // TRUE adds type annotations, so an unsigned 32-bit 5 prints as "uint32 5" and keeps its
        // type visible.
        char *text = g_variant_print(value, TRUE);
        std::printf("  %s -> %s\n", key, text);
        g_free(text);
        g_variant_unref(value);
    }
}

// The entries in order, duplicates kept: [{"name": ..., "value": GVariant text}].
Json dictionary_json(GVariant *dict)
{
    // An array rather than an object, because an object could not keep two entries of the same
    // name apart.
    Json out = Json::array();
    GVariantIter iter;
    g_variant_iter_init(&iter, dict);
    const gchar *key = nullptr;
    GVariant *value = nullptr;
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
        char *text = g_variant_print(value, TRUE);
        Json &entry = out.push(Json::object());
        entry.set("name", Json::text(key));
        entry.set("value", Json::text(text));
        g_free(text);
        g_variant_unref(value);
    }
    return out;
}

int run_dump(Options &options, int argc, char **)
{
    // argc includes the command's own name, so 1 means no arguments.
    if (argc > 1)
        usage_error("dump takes no arguments");
    Camera camera = open_source(options);
    Request request(camera.video_source);
    // This has to precede the table below, which copies the dictionary pointers as they stand
    // after the fetch.
    fetch(request, camera, true);
    TimgProps *props = request.props();
    const struct {
        const char *key;
        const char *title;
        GVariant *dict;
    } parts[] = {
        {"legacy_properties", "properties (com.quvo.Configuration.Legacy)", props->legacy_props},
        {"stream_properties", "properties (com.quvo.ImageControlStream)", props->stream_props},
        {"legacy_ranges", "ranges (com.quvo.Configuration.Legacy)", props->legacy_ranges},
        {"stream_ranges", "ranges (com.quvo.ImageControlStream)", props->stream_ranges},
    };
    if (options.json != JsonStyle::None) {
        Json out = Json::object();
        out.set("source", Json::text(camera.token));
        out.set("service", Json::text(camera.service.busname));
        out.set("path", Json::text(camera.path()));
        for (const auto &p : parts) {
            // dictionary_json() does not accept null, unlike dump_dictionary(), so an absent
            // dictionary leaves its key out.
            if (p.dict)
                out.set(p.key, dictionary_json(p.dict));
        }
        print_json(out, options.json);
        return EXIT_SUCCESS;
    }
    std::printf("# %s of %s\n", camera.source_words().c_str(), camera.service.busname);
    for (const auto &p : parts)
        dump_dictionary(p.title, p.dict);
    return EXIT_SUCCESS;
}

} // namespace

const Command dump_command = {
    "dump",
    "",
    "Prints the property and range dictionaries of a video source.",
    "Every entry of the snapshot that the library fetched, with its value in GVariant\n"
    "text form: the property dictionaries first, then the range dictionaries.",
    TAKES_SOURCE,
    run_dump};

} // namespace ws::tool
