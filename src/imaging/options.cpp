// SPDX-License-Identifier: LGPL-2.1-or-later
// Option builders: float ranges and lists of accepted values from range dictionaries.
#include <cstdlib>

#include "bus/daynight.h"
#include "bus/names.h"
#include "imaging/snapshot.h"
#include "mapping/conversions.h"
#include "onvif_records.h"
#include "platform.h"
#include "precondition.h"

namespace ws::imaging {

namespace {

// Turns the range dictionaries reported for camera properties into option records: a float range
// from "min" and "max", or two parallel arrays pairing a service word with its ONVIF value. The
// exported functions check their arguments and run the internal ones under a guard. Those pick a
// table by property id, allocate arrays as long as the table from the soap context, and append the
// rows that the reported values match. The two list matchers at the end allocate no arrays, so
// their caller must supply them.
constexpr TimgEnumEntry exposure_mode_table[] = {{"auto", 0}, {"hold", 1}};
// Row order matters here: match_priority_span takes row 0 as "100" and row 1 as "0".
constexpr TimgEnumEntry exposure_priority_table[] = {{"100", 1}, {"0", 0}};
// This table and the next give the same three numbers for different words; enum_table picks one by
// where day/night lives. The words here are the ones daynight_get_ranges puts in its
// "valid_values".
constexpr TimgEnumEntry ir_cut_optics_table[] = {{"on", 0}, {"off", 1}, {"auto", 2}};
constexpr TimgEnumEntry ir_cut_control_table[] = {{"yes", 0}, {"no", 1}, {"auto", 2}};
constexpr TimgEnumEntry white_balance_table[] = {{"auto", 0}, {"manual", 1}};
// Must stay at two rows whose words are base-10 integers, because get_enum_int_range parses
// exactly rows 0 and 1.
constexpr TimgEnumEntry autofocus_table[] = {{"1", 0}, {"0", 1}};
constexpr TimgEnumEntry on_off_table[] = {{"off", 0}, {"on", 1}};

constexpr TimgEnumStringEntry defogging_table[] = {{"off", "OFF"}, {"on", "ON"}, {"auto", "AUTO"}};
constexpr TimgEnumStringEntry on_off_string_table[] = {{"off", "OFF"}, {"on", "ON"}};

// "min" and "max" of a range dictionary, read in one pass.
constexpr const char *BOUND_NAMES[] = {"min", "max"};

// Carries a table together with its row count, since the tables differ in length and the count
// also sizes the result arrays.
struct Table {
    const TimgEnumEntry *rows;
    guint n;
};

// The count is deduced from the array, so adding a row to a table also enlarges the arrays
// allocated for it.
template <size_t N>
constexpr Table table_of(const TimgEnumEntry (&rows)[N])
{
    return {rows, N};
}

bool is_array(GVariant *v)
{
    return v && g_variant_is_of_type(v, G_VARIANT_TYPE_ARRAY);
}

// Makes room for @n pairs and starts the range empty. The capacity is not kept in the range, so
// whoever appends must stay within the same @n.
void alloc_enum_range(struct soap *s, TimgEnumRange *range, guint n)
{
    range->dbus_values = static_cast<gchar **>(soap_ctx_malloc(s, n * sizeof(gchar *)));
    range->onvif_values = static_cast<gint32 *>(soap_ctx_malloc(s, n * sizeof(gint32)));
    range->count = 0;
}

void alloc_string_range(struct soap *s, TimgEnumStringRange *range, guint n)
{
    range->dbus_values = static_cast<gchar **>(soap_ctx_malloc(s, n * sizeof(gchar *)));
    range->onvif_values = static_cast<gchar **>(soap_ctx_malloc(s, n * sizeof(gchar *)));
    range->count = 0;
}

// Appends at count without a bounds check: the caller must know that both arrays have a free slot.
// Writing both at the same index keeps word and value paired.
void store(struct soap *s, TimgEnumRange *range, const TimgEnumEntry &row)
{
    range->dbus_values[range->count] = soap_ctx_strdup(s, row.dbus_value);
    range->onvif_values[range->count] = row.onvif_value;
    range->count++;
}

void store_string(struct soap *s, TimgEnumStringRange *range, const TimgEnumStringEntry &row)
{
    range->dbus_values[range->count] = soap_ctx_strdup(s, row.dbus_value);
    range->onvif_values[range->count] = soap_ctx_strdup(s, row.onvif_value);
    range->count++;
}

// Text matching: each element against the rows in table order, at most @n_entries stored.
template <typename Range, typename Row, typename Store>
void match_text(GVariant *valid_values, Range *range, const Row *table, guint n_entries,
                Store &&store_row)
{
    // Returning here leaves the range as it was, so one that was just allocated stays empty with
    // count 0.
    if (!is_array(valid_values) || !table)
        return;
    GVariantIter iter;
    g_variant_iter_init(&iter, valid_values);
    guint stored = 0;
    while (GVariant *element = g_variant_iter_next_value(&iter)) {
        // The iterator hands out a new reference for each element; the holder drops it at the end
        // of the turn, after the last use of the text.
        VariantPtr held(element);
        const gchar *text = mapping::timg_variant_text(element);
        for (guint r = 0; r < n_entries; r++) {
            if (mapping::text_is(text, table[r].dbus_value)) {
                // Results follow the order of the reported list, and a repeated value is stored
                // again. The cap keeps such a list inside arrays of @n_entries slots: with a
                // two-row table, the third match is not stored.
                if (stored < n_entries) {
                    store_row(range, table[r]);
                    stored++;
                }
                // The first matching row wins; this leaves only the row loop, and the next element
                // is then read.
                break;
            }
        }
    }
}

// Number matching against a two-row table whose words are base-10 integers.
void get_enum_int_range(TimgProps *props, GVariant *values, TimgEnumRange *enum_range,
                        const TimgEnumEntry *table)
{
    if (!is_array(values))
        return;
    // With the autofocus table these are 1 and 0, so a reported list [0, 1] is stored as "0" with
    // value 1, then "1" with value 0.
    const long first = std::strtol(table[0].dbus_value, nullptr, 10);
    const long second = std::strtol(table[1].dbus_value, nullptr, 10);
    GVariantIter iter;
    g_variant_iter_init(&iter, values);
    guint stored = 0;
    while (GVariant *element = g_variant_iter_next_value(&iter)) {
        std::optional<gint32> n = mapping::int32_of(element);
        g_variant_unref(element);
        // Elements that are not 32-bit integers are skipped. Two is the capacity that
        // get_enum_range_of allocates for this table, so repeated numbers cannot write past it.
        if (!n || stored >= 2)
            continue;
        if (*n == first) {
            store(props->s, enum_range, table[0]);
            stored++;
        } else if (*n == second) {
            store(props->s, enum_range, table[1]);
            stored++;
        }
    }
}

// The exposure priority accepts a span of numbers; only the two table values in it
// matter, so they are matched against the span's bounds instead of every number in it.
void match_priority_span(TimgProps *props, gint32 min, gint32 max, TimgEnumRange *enum_range)
{
    // In ascending order, as a walk from min to max meets them.
    if (min <= 0 && 0 <= max)
        store(props->s, enum_range, exposure_priority_table[1]);
    // The two tests are independent: a span of 0 to 100 stores "0" and then "100", 10 to 100
    // stores only "100", and 1 to 99 stores nothing and leaves count at 0.
    if (min <= 100 && 100 <= max)
        store(props->s, enum_range, exposure_priority_table[0]);
}

// An id without a case of its own gets the off/on table, so a new property with other words needs
// a case here.
Table enum_table(TimgProps *props, gint32 id)
{
    switch (id) {
    case TIMG_EXPOSURE_MODE:
        return table_of(exposure_mode_table);
    case TIMG_IR_CUT_FILTER:
        // This asks over the bus and can block. Anything but a clear yes, a service that could not
        // be asked included, selects the yes/no/auto words.
        return bus::daynight_in_opticsd(bus::source_index(props->video_source))
                   ? table_of(ir_cut_optics_table)
                   : table_of(ir_cut_control_table);
    case TIMG_WHITE_BALANCE_MODE:
        return table_of(white_balance_table);
    case TIMG_AUTO_FOCUS_MODE:
        return table_of(autofocus_table);
    default:
        return table_of(on_off_table);
    }
}

} // namespace

FloatRange *get_float_range(TimgProps *props, GVariant *range_dict)
{
    VariantPtr bounds[2];
    // Results come back in the order of BOUND_NAMES, so index 0 is the minimum and index 1 the
    // maximum.
    dict_lookup_each(range_dict, BOUND_NAMES, 2, bounds);
    const VariantPtr &min = bounds[0];
    const VariantPtr &max = bounds[1];
    WS_RETURN_VAL_IF_FAIL_TEXT("ws_imaging_get_float_range", min, "min != NULL", nullptr);
    WS_RETURN_VAL_IF_FAIL_TEXT("ws_imaging_get_float_range", max, "max != NULL", nullptr);
    std::optional<gint32> lo = mapping::int32_of(min.get());
    std::optional<gint32> hi = mapping::int32_of(max.get());
    // Bounds that are not 32-bit integers give no range.
    if (!lo || !hi)
        return nullptr;
    // The integers become floats, for example 0 and 100 give 0.0 and 100.0. Beyond 16777216 a
    // float no longer holds every integer exactly.
    return mapping::float_range(props->s, static_cast<float>(*lo), static_cast<float>(*hi));
}

// Fills @enum_range by one of three routes: a numeric span for exposure priority, integer matching
// for autofocus, and text matching for the rest. The dictionary is checked before the arrays are
// allocated, so a missing entry leaves @enum_range untouched.
void get_enum_range_of(TimgProps *props, gint32 id, GVariant *range_dict, TimgEnumRange *enum_range)
{
    if (id == TIMG_EXPOSURE_PRIORITY) {
        // A bound that is missing or not a 32-bit integer is no bound.
        VariantPtr bounds[2];
        dict_lookup_each(range_dict, BOUND_NAMES, 2, bounds);
        std::optional<gint32> min = mapping::int32_of(bounds[0].get());
        std::optional<gint32> max = mapping::int32_of(bounds[1].get());
        WS_RETURN_IF_FAIL_TEXT("ws_imaging_get_enum_range", min, "var_min");
        WS_RETURN_IF_FAIL_TEXT("ws_imaging_get_enum_range", max, "var_max");
        // Two slots are enough, because match_priority_span stores each of its two rows at most
        // once.
        alloc_enum_range(props->s, enum_range, 2);
        match_priority_span(props, *min, *max, enum_range);
        return;
    }
    VariantPtr valid_values = dict_lookup(range_dict, "valid_values");
    WS_RETURN_IF_FAIL_TEXT("ws_imaging_get_enum_range", valid_values, "range");
    Table table = enum_table(props, id);
    // The allocation must come before matching, which writes straight into the arrays. If
    // "valid_values" is not an array, the result is an allocated range with count 0.
    alloc_enum_range(props->s, enum_range, table.n);
    if (id == TIMG_AUTO_FOCUS_MODE)
        get_enum_int_range(props, valid_values.get(), enum_range, table.rows);
    else
        match_text(valid_values.get(), enum_range, table.rows, table.n,
                   [&](TimgEnumRange *r, const TimgEnumEntry &row) { store(props->s, r, row); });
}

// The counterpart for modes whose ONVIF value is itself a word. Only defogging reads the
// dictionary; every other id gets "off"/"OFF" and "on"/"ON" with count 2.
void get_string_enum_range_of(TimgProps *props, gint32 id, GVariant *range_dict,
                              TimgEnumStringRange *range)
{
    auto store_row = [&](TimgEnumStringRange *r, const TimgEnumStringEntry &row) {
        store_string(props->s, r, row);
    };
    if (id == TIMG_DEFOGGING_MODE) {
        VariantPtr valid_values = dict_lookup(range_dict, "valid_values");
        WS_RETURN_IF_FAIL_TEXT("ws_imaging_get_string_enum_range", valid_values, "range");
        alloc_string_range(props->s, range, G_N_ELEMENTS(defogging_table));
        match_text(valid_values.get(), range, defogging_table, G_N_ELEMENTS(defogging_table),
                   store_row);
        return;
    }
    // Every other mode is a plain off/on switch, whatever the dictionary says.
    alloc_string_range(props->s, range, G_N_ELEMENTS(on_off_string_table));
    for (const TimgEnumStringEntry &row : on_off_string_table)
        store_string(props->s, range, row);
}

} // namespace ws::imaging

extern "C" {

FloatRange *ws_imaging_get_float_range(TimgProps *props, GVariant *range_dict)
{
    WS_RETURN_VAL_IF_FAIL("ws_imaging_get_float_range", props != NULL, nullptr);
    WS_RETURN_VAL_IF_FAIL("ws_imaging_get_float_range", props->s != NULL, nullptr);
    WS_RETURN_VAL_IF_FAIL("ws_imaging_get_float_range", range_dict != NULL, nullptr);
    return ws::guard<FloatRange *>(nullptr,
                                   [&] { return ws::imaging::get_float_range(props, range_dict); });
}

// No dictionary is read: the given bounds go to the same builder that get_float_range uses.
FloatRange *ws_imaging_get_float_range_min_max(struct soap *s, float min, float max)
{
    WS_RETURN_VAL_IF_FAIL("ws_imaging_get_float_range_min_max", s != NULL, nullptr);
    return ws::mapping::float_range(s, min, max);
}

void ws_imaging_get_enum_range(TimgProps *props, TimgProperty id, GVariant *range_dict,
                               TimgEnumRange *enum_range)
{
    WS_RETURN_IF_FAIL("ws_imaging_get_enum_range", props != NULL);
    WS_RETURN_IF_FAIL("ws_imaging_get_enum_range", props->timg_mapping != NULL);
    WS_RETURN_IF_FAIL_TEXT("ws_imaging_get_enum_range", range_dict != NULL, "range_dict");
    WS_RETURN_IF_FAIL_TEXT("ws_imaging_get_enum_range", enum_range != NULL, "enum_range");
    ws::guard_void([&] { ws::imaging::get_enum_range_of(props, id, range_dict, enum_range); });
}

// @range_dict matters only for the defogging id, as the other ids never read it.
void ws_imaging_get_string_enum_range(TimgProps *props, TimgProperty id, GVariant *range_dict,
                                      TimgEnumStringRange *enum_string_range)
{
    WS_RETURN_IF_FAIL("ws_imaging_get_string_enum_range", props != NULL);
    WS_RETURN_IF_FAIL("ws_imaging_get_string_enum_range", props->s != NULL);
    WS_RETURN_IF_FAIL("ws_imaging_get_string_enum_range", props->timg_mapping != NULL);
    WS_RETURN_IF_FAIL_TEXT("ws_imaging_get_string_enum_range", enum_string_range != NULL,
                           "enum_string_range");
    ws::guard_void(
        [&] { ws::imaging::get_string_enum_range_of(props, id, range_dict, enum_string_range); });
}

// Matches a bare list against the caller's own table. Rows are appended at the current count, so
// the caller sets count first and provides room for @n_entries more in both arrays.
void get_enum_range(TimgProps *props, GVariant *valid_values, TimgEnumRange *enum_range,
                    const TimgEnumEntry *table, guint n_entries)
{
    // The matcher reports nothing; what it cannot read it leaves alone.
    if (!props || !props->s || !enum_range || !enum_range->dbus_values || !enum_range->onvif_values)
        return;
    ws::guard_void([&] {
        ws::imaging::match_text(valid_values, enum_range, table, n_entries,
                                [&](TimgEnumRange *r, const TimgEnumEntry &row) {
                                    ws::imaging::store(props->s, r, row);
                                });
    });
}

// The same contract as get_enum_range, with both words of a matched row copied through the soap
// context.
void get_enum_string_range(TimgProps *props, GVariant *valid_values,
                           TimgEnumStringRange *enum_string_range, const TimgEnumStringEntry *table,
                           guint n_entries)
{
    if (!props || !props->s || !enum_string_range || !enum_string_range->dbus_values ||
        !enum_string_range->onvif_values)
        return;
    ws::guard_void([&] {
        ws::imaging::match_text(valid_values, enum_string_range, table, n_entries,
                                [&](TimgEnumStringRange *r, const TimgEnumStringEntry &row) {
                                    ws::imaging::store_string(props->s, r, row);
                                });
    });
}

} // extern "C"
