// SPDX-License-Identifier: LGPL-2.1-or-later
// libFuzzer target: arbitrary bytes as a snapshot's property and range dictionaries, read
// through every lookup, both dumps, the settings record and every option builder.
//
// Input: up to four segments, each but the last preceded by its length as two bytes,
// little-endian (the last takes the rest, possibly nothing); a segment whose length the
// input does not reach leaves its dictionary NULL.
//   legacy_props, legacy_ranges, stream_props, stream_ranges
// Each segment is deserialised as an untrusted a{sv} and brought to its normal form,
// as GDBus hands a service's reply to the library.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <gio/gio.h>

#include "fuzz_checks.h"

#include "mapping_rows.h"
#include "onvif_records.h"
#include "ws_imaging.h"
#include "ws_imaging_host.h"

namespace {

// A stream row the shipped tables lack and a row of neither kind, beside the
// image-control table, so that every branch on a row's kind is reached.
const TimgMappingEntry extra_rows[] = {
    {"NoiseReductionTuning", TIMG_NOISE_REDUCTION_LEVEL, TIMG_KIND_STREAM},
    {"NoiseReduction", TIMG_NOISE_REDUCTION_MODE, 2},
};

GHashTable *mapping = nullptr;
FILE *dev_null = nullptr;

using ws::fuzz::finding;
using ws::fuzz::log_writer;

struct Reader {
    const uint8_t *data;
    size_t size;

    // The next segment, or false when the input has none left.
    bool next(bool last, const uint8_t **segment, size_t *length)
    {
        if (last) {
            *segment = data;
            *length = size;
            size = 0;
            return true;
        }
        if (size < 2)
            return false;
        size_t n = size_t(data[0]) | size_t(data[1]) << 8;
        data += 2;
        size -= 2;
        if (n > size)
            n = size;
        *segment = data;
        *length = n;
        data += n;
        size -= n;
        return true;
    }
};

// An untrusted a{sv} in its normal form. The bytes are copied into an allocation of
// their own size, so that a read past the end is one AddressSanitizer sees.
GVariant *dictionary(const uint8_t *bytes, size_t length)
{
    gpointer copy = g_memdup2(bytes, length);
    GVariant *raw = g_variant_ref_sink(
        g_variant_new_from_data(G_VARIANT_TYPE_VARDICT, copy, length, FALSE, g_free, copy));
    GVariant *normal = g_variant_get_normal_form(raw);
    g_variant_unref(raw);
    return normal;
}

bool owned_text(struct soap *s, const char *text)
{
    return text && soap_ctx_owns(s, text);
}

void check_enum_range(struct soap *s, const TimgEnumRange &range, guint capacity)
{
    CHECK(range.count <= capacity);
    for (guint i = 0; i < range.count; i++) {
        CHECK(owned_text(s, range.dbus_values[i]));
        CHECK(range.onvif_values[i] >= 0 && range.onvif_values[i] <= 2);
    }
}

void check_string_range(struct soap *s, const TimgEnumStringRange &range, guint capacity)
{
    CHECK(range.count <= capacity);
    for (guint i = 0; i < range.count; i++) {
        CHECK(owned_text(s, range.dbus_values[i]));
        CHECK(owned_text(s, range.onvif_values[i]));
    }
}

// Every option builder on one range dictionary, as an options request would call them.
void build_options(TimgProps *props, gint32 id, GVariant *range)
{
    struct soap *s = props->s;
    if (FloatRange *fr = ws_imaging_get_float_range(props, range))
        CHECK(soap_ctx_owns(s, fr));

    TimgEnumRange er = {};
    ws_imaging_get_enum_range(props, TimgProperty(id), range, &er);
    check_enum_range(s, er, 3);

    TimgEnumStringRange sr = {};
    ws_imaging_get_string_enum_range(props, TimgProperty(id), range, &sr);
    check_string_range(s, sr, 3);

    // The raw matchers on whatever "valid_values" holds, appending to a list that
    // already has entries, as a caller that chains two tables does.
    GVariant *valid = g_variant_is_of_type(range, G_VARIANT_TYPE("a{s*}"))
                          ? g_variant_lookup_value(range, "valid_values", nullptr)
                          : nullptr;
    static const TimgEnumEntry table[] = {{"auto", 0}, {"on", 1}, {"off", 2}};
    static const TimgEnumStringEntry string_table[] = {{"auto", "AUTO"}, {"on", "ON"}};
    gchar *words[6];
    gint32 numbers[6];
    TimgEnumRange chained = {words, numbers, 3};
    get_enum_range(props, valid, &chained, table, G_N_ELEMENTS(table));
    CHECK(chained.count <= 6);
    gchar *names[5];
    gchar *modes[5];
    TimgEnumStringRange chained_strings = {names, modes, 3};
    get_enum_string_range(props, valid, &chained_strings, string_table, G_N_ELEMENTS(string_table));
    CHECK(chained_strings.count <= 5);
    if (valid)
        g_variant_unref(valid);
}

void check_settings(struct soap *s, const ImagingSettings20 &settings)
{
    for (const void *p : {static_cast<const void *>(settings.BacklightCompensation),
                          static_cast<const void *>(settings.Brightness),
                          static_cast<const void *>(settings.ColorSaturation),
                          static_cast<const void *>(settings.Contrast),
                          static_cast<const void *>(settings.Exposure),
                          static_cast<const void *>(settings.IrCutFilter),
                          static_cast<const void *>(settings.Sharpness),
                          static_cast<const void *>(settings.WideDynamicRange),
                          static_cast<const void *>(settings.WhiteBalance),
                          static_cast<const void *>(settings.Extension)}) {
        CHECK(!p || soap_ctx_owns(s, p));
    }
    if (settings.Exposure)
        CHECK(settings.Exposure->Mode == 0 || settings.Exposure->Mode == 1);
    if (settings.IrCutFilter)
        CHECK(*settings.IrCutFilter >= 0 && *settings.IrCutFilter <= 2);
    if (const ImagingSettingsExtension20 *e = settings.Extension) {
        if (e->Extension && e->Extension->Extension) {
            const ImagingSettingsExtension203 *e3 = e->Extension->Extension;
            if (e3->Defogging && e3->Defogging->Mode)
                CHECK(owned_text(s, e3->Defogging->Mode));
            if (e3->ToneCompensation)
                CHECK(owned_text(s, e3->ToneCompensation->Mode));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The day/night question of id 19 goes to the bus; nothing listens there.
    g_setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/ws-imaging-fuzz/bus", TRUE);
    ws::fuzz::target_name = "fuzz_snapshot";
    g_log_set_writer_func(log_writer, nullptr, nullptr);
    mapping = g_hash_table_new(g_direct_hash, g_direct_equal);
    auto insert_rows = [](const auto &table) {
        for (const TimgMappingEntry &row : table)
            g_hash_table_insert(mapping, GSIZE_TO_POINTER(gsize(guint32(row.timg_id))),
                                const_cast<TimgMappingEntry *>(&row));
    };
    insert_rows(ws::test::IMAGECONTROL_MAPPING);
    insert_rows(extra_rows);
    dev_null = std::fopen("/dev/null", "w");
    if (!dev_null)
        finding("cannot open /dev/null");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    struct soap *s = soap_ctx_new();
    TimgProps props = {};
    props.s = s;
    props.video_source = 1;
    props.timg_mapping = mapping;

    Reader reader{data, size};
    GVariant **fields[] = {&props.legacy_props, &props.legacy_ranges, &props.stream_props,
                           &props.stream_ranges};
    for (size_t i = 0; i < G_N_ELEMENTS(fields); i++) {
        const uint8_t *segment = nullptr;
        size_t length = 0;
        if (!reader.next(i + 1 == G_N_ELEMENTS(fields), &segment, &length))
            break;
        *fields[i] = dictionary(segment, length);
    }

    // The unassigned ids and two past the end as well. A negative id is left out: C++
    // cannot hold one in a TimgProperty without a fixed underlying type.
    for (gint32 id = 0; id <= 42; id++) {
        GVariant *sentinel = reinterpret_cast<GVariant *>(&props);
        GVariant *value = sentinel;
        gboolean found = ws_imaging_lookup_value(&props, TimgProperty(id), &value);
        CHECK(found ? value != nullptr && value != sentinel
                    : value == nullptr || value == sentinel);
        gboolean supported = ws_imaging_property_supported(&props, TimgProperty(id));
        CHECK(!supported || found);
        if (found)
            g_variant_unref(value);

        GVariant *range = sentinel;
        gboolean has_range = ws_imaging_get_range(&props, TimgProperty(id), &range);
        CHECK(has_range ? range != nullptr && range != sentinel
                        : range == nullptr || range == sentinel);
        if (has_range) {
            build_options(&props, id, range);
            g_variant_unref(range);
        }
        const gchar *name = ws_imaging_get_property_name(&props, TimgProperty(id));
        CHECK(!found || name != nullptr);
    }

    // The top-level dictionaries as range dictionaries: a caller may hand the builders
    // anything of type a{sv}.
    for (GVariant *dict : {props.legacy_ranges, props.stream_ranges, props.legacy_props}) {
        if (!dict)
            continue;
        for (gint32 id : {4, 5, 19, 21, 25, 27, 31})
            build_options(&props, id, dict);
    }

    ImagingSettings20 settings = {};
    CHECK(ws_imaging_get_settings(&props, &settings) == 1);
    check_settings(s, settings);

    FILE *saved = stderr;
    stderr = dev_null;
    ws_imaging_print_properties(&props);
    ws_imaging_print_ranges(&props);
    stderr = saved;

    ws_imaging_free_properties(&props);
    soap_ctx_free(s);
    return 0;
}
