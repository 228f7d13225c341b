// SPDX-License-Identifier: LGPL-2.1-or-later
// A control service that reports every property, and every range, with a value of a type
// the library does not expect: the settings record and the option lists take the
// defined values (a word rule reads the empty text, a number rule takes its last row,
// a float member stays unset), whichever mapping table the camera uses.
#include <algorithm>

#include "hostile_support.h"
#include "onvif_records.h"

namespace ws::reliability {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Feeds a simulated camera replies of the wrong type and checks what the library makes of them.
// Both tests walk the active mapping table in id order, build one dictionary from it and hand that
// to the camera before taking a snapshot, because the snapshot is what the settings and range
// calls read. The first test then checks one settings record member by member; the second runs
// three range builders on each mapped property. The shared log ties the steps together: it shows
// whether a bad value was reported or quietly replaced, and in the second test it is emptied
// between calls.
std::vector<const TimgMappingEntry *> mapped_rows()
{
    GHashTable *map = nullptr;
    quvo_onvif_get_map(&map);
    std::vector<const TimgMappingEntry *> out;
    // Without a table the result is empty, so the loops built on it do nothing and mapped()
    // answers false.
    if (!map)
        return out;
    GHashTableIter iter;
    gpointer key = nullptr;
    gpointer value = nullptr;
    g_hash_table_iter_init(&iter, map);
    while (g_hash_table_iter_next(&iter, &key, &value))
        out.push_back(static_cast<const TimgMappingEntry *>(value));
    // Hash table iteration has no defined order. Sorting by id gives the same dictionary and the
    // same sequence of checks on each run.
    std::sort(out.begin(), out.end(), [](auto *a, auto *b) { return a->timg_id < b->timg_id; });
    return out;
}

bool mapped(gint32 id)
{
    // The table is read again on each call, so the answer follows the mapping in use at that
    // moment. The tests need it because some record members exist only when their id is mapped.
    for (const TimgMappingEntry *row : mapped_rows()) {
        if (row->timg_id == id)
            return true;
    }
    return false;
}

// Ids the service reports as numbers; every other mapped id it reports as a word.
bool numeric(gint32 id)
{
    // This list decides which of the two case values a property gets. An id missing here is served
    // the word value: with the first case TIMG_BRIGHTNESS receives '50', while an unlisted id
    // receives the integer 1.
    switch (id) {
    case TIMG_BRIGHTNESS:
    case TIMG_COLOR_SATURATION:
    case TIMG_CONTRAST:
    case TIMG_EXPOSURE_PRIORITY:
    case TIMG_MIN_EXPOSURE_TIME:
    case TIMG_MAX_EXPOSURE_TIME:
    case TIMG_MIN_GAIN:
    case TIMG_MAX_GAIN:
    case TIMG_EXPOSURE_TIME:
    case TIMG_SHARPNESS:
    case TIMG_IMAGE_STABILIZATION_LEVEL:
    case TIMG_DEFOGGING_LEVEL:
    case TIMG_TONE_COMPENSATION:
    case TIMG_EXPOSURE_WINDOW_LEFT:
    case TIMG_EXPOSURE_WINDOW_RIGHT:
    case TIMG_EXPOSURE_WINDOW_TOP:
    case TIMG_EXPOSURE_WINDOW_BOTTOM:
    case TIMG_NOISE_REDUCTION_LEVEL:
        return true;
    default:
        return false;
    }
}

// ---- Values ------------------------------------------------------------------------

struct TypeCase {
    const char *name;
    const char *number; // GVariant text of what comes in place of a 32-bit integer
    const char *word;   // ... and in place of a string or byte string
};

std::ostream &operator<<(std::ostream &os, const TypeCase &c)
{
    return os << c.name;
}

// One instance runs per TypeCase, and each instance sends that case's two values across the whole
// mapping table at once.
class ValuesOfAnotherType : public HostileTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(ValuesOfAnotherType, GiveTheDefinedSettings)
{
    const TypeCase &c = GetParam();
    // One variant serves all rows of its kind. Adding it with the v format takes a separate
    // reference, so these holders can drop theirs at the end of the test.
    VariantPtr number = parsed(c.number);
    VariantPtr word = parsed(c.word);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    for (const TimgMappingEntry *row : mapped_rows())
        g_variant_builder_add(&b, "{sv}", row->dbus_name,
                              numeric(row->timg_id) ? number.get() : word.get());
    camera().set_properties(1, LEGACY, g_variant_builder_end(&b));
    Snapshot snapshot;
    ASSERT_TRUE(ws_imaging_get_properties(&snapshot.props));

    // Zeroing makes each pointer start as null, so a member the call leaves alone reads as unset
    // instead of as stack garbage.
    ImagingSettings20 s = {};
    ASSERT_EQ(ws_imaging_get_settings(&snapshot.props, &s), 1);

    EXPECT_EQ(s.BacklightCompensation, nullptr);
    EXPECT_EQ(s.Brightness, nullptr);
    EXPECT_EQ(s.ColorSaturation, nullptr);
    EXPECT_EQ(s.Contrast, nullptr);
    EXPECT_EQ(s.Sharpness, nullptr);
    EXPECT_EQ(s.Focus, nullptr);
    // ASSERT is used wherever the next lines dereference the pointer; EXPECT would carry on and
    // crash on null.
    ASSERT_NE(s.Exposure, nullptr);
    EXPECT_EQ(s.Exposure->Mode, 1); // the empty text is not "auto"
    // Priority depends on the mapping table. When the id is mapped, the unreadable number still
    // produces a value; when it is not, the pointer stays null.
    if (mapped(TIMG_EXPOSURE_PRIORITY)) {
        ASSERT_NE(s.Exposure->Priority, nullptr);
        EXPECT_EQ(*s.Exposure->Priority, 0); // the last row: LowNoise
    } else {
        EXPECT_EQ(s.Exposure->Priority, nullptr);
    }
    EXPECT_EQ(s.Exposure->Window, nullptr);
    for (float *f : {s.Exposure->MinExposureTime, s.Exposure->MaxExposureTime, s.Exposure->MinGain,
                     s.Exposure->MaxGain, s.Exposure->MinIris, s.Exposure->MaxIris,
                     s.Exposure->ExposureTime, s.Exposure->Gain, s.Exposure->Iris})
        EXPECT_EQ(f, nullptr);
    ASSERT_NE(s.IrCutFilter, nullptr);
    EXPECT_EQ(*s.IrCutFilter, 1); // OFF
    ASSERT_NE(s.WideDynamicRange, nullptr);
    // The fallback number belongs to each member and is no shared constant: the same word value
    // gives 0 here and for ImageStabilization, but 1 for Exposure, IrCutFilter and WhiteBalance.
    EXPECT_EQ(s.WideDynamicRange->Mode, 0);
    ASSERT_NE(s.WhiteBalance, nullptr);
    EXPECT_EQ(s.WhiteBalance->Mode, 1);

    ASSERT_NE(s.Extension, nullptr);
    ASSERT_NE(s.Extension->ImageStabilization, nullptr);
    EXPECT_EQ(s.Extension->ImageStabilization->Mode, 0);
    EXPECT_EQ(s.Extension->ImageStabilization->Level, nullptr);
    ASSERT_NE(s.Extension->Extension, nullptr);
    const ImagingSettingsExtension203 *e3 = s.Extension->Extension->Extension;
    ASSERT_NE(e3, nullptr);
    if (mapped(TIMG_TONE_COMPENSATION)) {
        ASSERT_NE(e3->ToneCompensation, nullptr);
        // Mode falls back to a text while Level, served as a number of the wrong type, stays
        // unset. Defogging below differs: its record exists but both members are null.
        EXPECT_STREQ(e3->ToneCompensation->Mode, "OFF");
        EXPECT_EQ(e3->ToneCompensation->Level, nullptr);
    } else {
        EXPECT_EQ(e3->ToneCompensation, nullptr);
    }
    ASSERT_NE(e3->Defogging, nullptr);
    EXPECT_EQ(e3->Defogging->Mode, nullptr);
    EXPECT_EQ(e3->Defogging->Level, nullptr);
    if (mapped(TIMG_NOISE_REDUCTION_LEVEL)) {
        ASSERT_NE(e3->NoiseReduction, nullptr);
        // Level is a plain float here, not a pointer, so it has no unset state and a value of the
        // wrong type shows as 0.
        EXPECT_EQ(e3->NoiseReduction->Level, 0.0f);
    } else {
        EXPECT_EQ(e3->NoiseReduction, nullptr);
    }
    // The log is not cleared earlier in this test, so this also covers the fetch. A value of the
    // wrong type is ordinary input and must not raise a critical.
    EXPECT_THAT(log().criticals(), IsEmpty());
}

// The names become test name suffixes, so they must be unique and alphanumeric. Types are matched
// exactly, not by value: int16 50 would fit a 32-bit integer, yet Brightness is still expected to
// be null.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValuesOfAnotherType,
    ::testing::Values(TypeCase{"WordsForNumbersAndNumbersForWords", "'50'", "1"},
                      TypeCase{"WiderAndUnsignedIntegers", "int64 50", "uint32 1"},
                      TypeCase{"NarrowerIntegers", "int16 50", "byte 0x61"},
                      TypeCase{"Doubles", "50.0", "1.0"}, TypeCase{"Booleans", "true", "true"},
                      TypeCase{"ObjectPathsAndSignatures", "objectpath '/50'", "signature 's'"},
                      TypeCase{"BoxedValues", "<50>", "<'auto'>"},
                      TypeCase{"Arrays", "[50]", "['auto']"},
                      TypeCase{"ByteStringsWithoutNul", "[byte 0x35, 0x30]",
                               "[byte 0x61, 0x75, 0x74, 0x6f]"},
                      TypeCase{"Tuples", "(50,)", "('auto',)"},
                      TypeCase{"Dictionaries", "{'value': <50>}", "{'auto': <true>}"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Ranges ------------------------------------------------------------------------

struct RangeCase {
    const char *name;
    const char *range;     // GVariant text of every property's range
    // The two flags say which keys can be found, not whether their values are usable. They choose
    // the expected reports; a bound that is present with the wrong type is dropped without one.
    bool has_bounds;       // it is keyed by strings and holds "min" and "max"
    bool has_valid_values; // ... and "valid_values"
};

std::ostream &operator<<(std::ostream &os, const RangeCase &c)
{
    return os << c.name;
}

class RangesOfAnotherType : public HostileTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(RangesOfAnotherType, GiveNoRangeAndNoValueButTheFixedLists)
{
    const RangeCase &c = GetParam();
    VariantPtr range = parsed(c.range);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    for (const TimgMappingEntry *row : mapped_rows())
        g_variant_builder_add(&b, "{sv}", row->dbus_name, range.get());
    camera().set_ranges(1, LEGACY, g_variant_builder_end(&b));
    Snapshot snapshot;
    ASSERT_TRUE(ws_imaging_get_ranges(&snapshot.props));
    // Each builder's reports are compared on their own; GLib must not complain anywhere.
    auto next_call = [&] {
        EXPECT_THAT(log().domain_criticals(), IsEmpty());
        // Must run after each comparison, or the reports of one builder would be counted against
        // the next.
        log().clear();
    };
    next_call();

    for (const TimgMappingEntry *row : mapped_rows()) {
        const auto id = TimgProperty(row->timg_id);
        SCOPED_TRACE(row->dbus_name);
        GVariant *got = nullptr;
        ASSERT_TRUE(ws_imaging_get_range(&snapshot.props, id, &got));
        VariantPtr held(got);
        // The stored range comes back unchanged even when it is no dictionary at all. Judging its
        // type is left to the builders called below.
        EXPECT_EQ(text_of(got), text_of(range.get()));

        EXPECT_EQ(ws_imaging_get_float_range(&snapshot.props, got), nullptr);
        std::vector<std::string> reports;
        // The result is null in each case, but the log differs: {'min': <'0'>, ...} is rejected
        // silently, while '0..100' has no "min" to find and is reported.
        if (!c.has_bounds)
            reports.push_back(report("ws_imaging_get_float_range", "min != NULL"));
        EXPECT_EQ(log().criticals(), reports);
        next_call();

        // A record the builder must leave alone when it reports.
        gchar *untouched_words[1] = {nullptr};
        gint32 untouched_numbers[1] = {0};
        // The count of 99 and the pointers to local arrays are markers. If they survive the call,
        // the builder returned before writing anything.
        TimgEnumRange values = {untouched_words, untouched_numbers, 99};
        ws_imaging_get_enum_range(&snapshot.props, id, got, &values);
        reports.clear();
        // This id is tested first because its choices come from the bounds, not from
        // "valid_values". It is therefore reported even in the cases where has_valid_values is
        // true.
        if (id == TIMG_EXPOSURE_PRIORITY)
            reports.push_back(report("ws_imaging_get_enum_range", "var_min"));
        else if (!c.has_valid_values)
            reports.push_back(report("ws_imaging_get_enum_range", "range"));
        EXPECT_EQ(log().criticals(), reports);
        // Without a report the builder did run: it replaced the array and matched nothing, so the
        // count drops from 99 to 0.
        if (reports.empty()) {
            EXPECT_EQ(values.count, 0u);
            EXPECT_NE(values.dbus_values, untouched_words);
        } else {
            EXPECT_EQ(values.count, 99u);
            EXPECT_EQ(values.dbus_values, untouched_words);
        }
        next_call();

        TimgEnumStringRange modes = {untouched_words, untouched_words, 99};
        ws_imaging_get_string_enum_range(&snapshot.props, id, got, &modes);
        // Defogging is the one mode whose list is taken from the service, so it is the one that
        // can fail on a missing list or end up empty.
        if (id == TIMG_DEFOGGING_MODE && !c.has_valid_values) {
            EXPECT_THAT(log().criticals(),
                        ElementsAre(report("ws_imaging_get_string_enum_range", "range")));
            EXPECT_EQ(modes.count, 99u);
        } else if (id == TIMG_DEFOGGING_MODE) {
            EXPECT_THAT(log().criticals(), IsEmpty());
            EXPECT_EQ(modes.count, 0u);
        } else {
            // Every other mode is the fixed off/on pair, whatever the service sends.
            EXPECT_THAT(log().criticals(), IsEmpty());
            ASSERT_EQ(modes.count, 2u);
            EXPECT_STREQ(modes.onvif_values[0], "OFF");
            EXPECT_STREQ(modes.onvif_values[1], "ON");
        }
        next_call();
    }
}

// has_bounds needs string keys as well as entries. {1: <0>, 2: <100>} is a dictionary but fails on
// its keys, and the empty a{sv} has the right key type but holds nothing; both get false, false.
INSTANTIATE_TEST_SUITE_P(
    Cases, RangesOfAnotherType,
    ::testing::Values(
        RangeCase{"BoundsAsWordsValuesAsNumbers",
                  "{'min': <'0'>, 'max': <'100'>, 'valid_values': <[0, 1, 2]>}", true, true},
        RangeCase{
            "WideBoundsBoxedValues",
            "{'min': <int64 0>, 'max': <100.0>, 'valid_values': <[<'auto'>, <'on'>, <'off'>]>}",
            true, true},
        RangeCase{"BoxedBoundsNestedValues",
                  "{'min': <<0>>, 'max': <<100>>, 'valid_values': <[['auto'], ['on', 'off']]>}",
                  true, true},
        RangeCase{"ValuesAsOneByteString",
                  "{'min': <uint32 0>, 'max': <true>, 'valid_values': <b'auto'>}", true, true},
        RangeCase{"ValuesAsOneWord",
                  "{'min': <byte 0>, 'max': <int16 100>, 'valid_values': <'auto'>}", true, true},
        RangeCase{"ValuesAsByteStringsWithoutNul",
                  "{'min': <'0'>, 'max': <'1'>,"
                  " 'valid_values': <[[byte 0x61, 0x75, 0x74, 0x6f], [byte 0x6f, 0x6e]]>}",
                  true, true},
        RangeCase{"AStringDictionary", "{'min': '0', 'max': '100', 'valid_values': 'on'}", true,
                  true},
        RangeCase{"NotADictionary", "'0..100'", false, false},
        RangeCase{"AnIntegerKeyedDictionary", "{1: <0>, 2: <100>}", false, false},
        RangeCase{"AnEmptyDictionary", "@a{sv} {}", false, false}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace ws::reliability
