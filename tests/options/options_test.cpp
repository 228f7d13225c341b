// SPDX-License-Identifier: LGPL-2.1-or-later
// Option builders on hand-built range dictionaries: float ranges, value lists and matchers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "holders.h"
#include "log_capture.h"
#include "onvif_records.h"
#include "ws_imaging.h"
#include "ws_imaging_host.h"

namespace {

using ws::test::LogCapture;
using ws::test::LogEntry;
using ws::test::precondition_report;

using Variant = ws::VariantPtr;

// Checks the builders that turn a range dictionary into float ranges or value lists, and the two
// matchers those lists are filled with. Cases are table rows: the text is parsed into a
// dictionary, passed with the fixture's record to the library, and the result is compared by
// content and by what the soap context holds. Refused input must leave the output and the
// context's counters as they were. Captured log entries are shared through one singleton, so a
// test has to take the entries it expects before it ends.
struct HashTableUnref {
    void operator()(GHashTable *t) const { g_hash_table_unref(t); }
};
using HashTable = std::unique_ptr<GHashTable, HashTableUnref>;

// A range dictionary from its text form; null text gives no dictionary.
Variant parse_dict(const char *text)
{
    // Cases pass null text to stand for a missing dictionary, so it is not a parse failure.
    if (!text)
        return nullptr;
    // The vardict type makes the outer braces parse as a{sv}. Inside <...> the text alone decides
    // the type: <0> is an int32, <0.5> a double, <uint32 100> and <int64 0> what they name. An
    // empty list therefore has to be written <@as []>.
    GError *error = nullptr;
    GVariant *dict = g_variant_parse(G_VARIANT_TYPE_VARDICT, text, nullptr, nullptr, &error);
    if (!dict) {
        // ADD_FAILURE marks the test failed but lets it run on; a fatal assertion cannot be used
        // in a function that returns a value. The caller then gets an empty Variant.
        ADD_FAILURE() << "cannot parse " << text << ": " << error->message;
        g_error_free(error);
    }
    return Variant(dict);
}

// The log expected from one call: nothing for a null expression, otherwise exactly one entry.
// Comparing whole vectors also catches a second report from a later check in the same call.
std::vector<LogEntry> reported(const char *func, const char *expr)
{
    if (!expr)
        return {};
    return {precondition_report(func, expr)};
}

// One row of a result, copied into a std::string so that rows compare by text and not by pointer.
// Equality lets vectors of rows go into EXPECT_EQ, and the stream operator below makes a mismatch
// readable.
struct Entry {
    std::string dbus_value;
    gint32 onvif_value;
    bool operator==(const Entry &o) const
    {
        return dbus_value == o.dbus_value && onvif_value == o.onvif_value;
    }
};

std::ostream &operator<<(std::ostream &os, const Entry &e)
{
    return os << "(\"" << e.dbus_value << "\", " << e.onvif_value << ")";
}

// The counterpart of Entry for lists whose second column is text as well.
struct StringEntry {
    std::string dbus_value;
    std::string onvif_value;
    bool operator==(const StringEntry &o) const
    {
        return dbus_value == o.dbus_value && onvif_value == o.onvif_value;
    }
};

std::ostream &operator<<(std::ostream &os, const StringEntry &e)
{
    return os << "(\"" << e.dbus_value << "\", \"" << e.onvif_value << "\")";
}

// Reads exactly count rows, so a list with count 0 may have null arrays, while a count larger than
// what was filled in would read past the valid rows.
std::vector<Entry> entries_of(const TimgEnumRange &range)
{
    std::vector<Entry> entries;
    for (guint32 i = 0; i < range.count; i++)
        entries.push_back({range.dbus_values[i], range.onvif_values[i]});
    return entries;
}

std::vector<StringEntry> entries_of(const TimgEnumStringRange &range)
{
    std::vector<StringEntry> entries;
    for (guint32 i = 0; i < range.count; i++)
        entries.push_back({range.dbus_values[i], range.onvif_values[i]});
    return entries;
}

// Taken before and after a refused call, equal counters show that nothing was allocated or
// duplicated on the context in between, not even something left unused.
bool same_stats(const SoapCtxStats &a, const SoapCtxStats &b)
{
    return a.malloc_calls == b.malloc_calls && a.malloc0_calls == b.malloc0_calls &&
           a.strdup_calls == b.strdup_calls && a.bytes == b.bytes;
}

// Which pointer of the fixture's record is missing when it is passed to the library; Null passes
// no record at all.
enum class Record { Null, NoContext, NoMapping, NoContextNoMapping, Full };

// Gives each test its own soap context, empty mapping table and record. The context is freed in
// TearDown, the mapping table later by its holder, so results living on the context must not be
// used after the test body.
class AnOptionBuilder : public testing::Test {
protected:
    // Drops whatever was logged before this test, so that the check in TearDown counts only its
    // own entries.
    void SetUp() override { LogCapture::instance().take(); }

    void TearDown() override
    {
        // Any entry the test did not take itself fails it here, which is how the success tests
        // check for silence. EXPECT rather than ASSERT matters: a fatal failure would return
        // before the context is freed.
        EXPECT_EQ(LogCapture::instance().take(), std::vector<LogEntry>{});
        soap_ctx_free(s_);
    }

    // Clears fields in props_ itself and does not put them back. A loop over cases must restore s
    // and timg_mapping before each call, or a "no context" case would spoil the cases after it.
    TimgProps *record(Record record)
    {
        switch (record) {
        case Record::Null:
            return nullptr;
        case Record::NoContext:
            props_.s = nullptr;
            break;
        case Record::NoMapping:
            props_.timg_mapping = nullptr;
            break;
        case Record::NoContextNoMapping:
            props_.s = nullptr;
            props_.timg_mapping = nullptr;
            break;
        case Record::Full:
            break;
        }
        return &props_;
    }

    // Both arrays come from the context with room for exactly @rows entries, and every
    // stored text is a copy on the context.
    void expect_on_context(const TimgEnumRange &range, size_t rows)
    {
        // The size is that of the whole allocation, not of the rows in use: a table of 2 rows must
        // give room for 2 pointers and 2 numbers even when count is 0.
        EXPECT_EQ(soap_ctx_size_of(s_, range.dbus_values), rows * sizeof(gchar *));
        EXPECT_EQ(soap_ctx_size_of(s_, range.onvif_values), rows * sizeof(gint32));
        for (guint32 i = 0; i < range.count; i++)
            EXPECT_TRUE(soap_ctx_owns(s_, range.dbus_values[i])) << "entry " << i;
    }

    // Here both columns are text, so both must be copies owned by the context.
    void expect_on_context(const TimgEnumStringRange &range, size_t rows)
    {
        EXPECT_EQ(soap_ctx_size_of(s_, range.dbus_values), rows * sizeof(gchar *));
        EXPECT_EQ(soap_ctx_size_of(s_, range.onvif_values), rows * sizeof(gchar *));
        for (guint32 i = 0; i < range.count; i++) {
            EXPECT_TRUE(soap_ctx_owns(s_, range.dbus_values[i])) << "entry " << i;
            EXPECT_TRUE(soap_ctx_owns(s_, range.onvif_values[i])) << "entry " << i;
        }
    }

    SoapCtxStats stats() const { return soap_ctx_stats(s_); }

    // Members are initialised in the order they are declared, and props_ reads s_ and mapping_, so
    // it has to stay last.
    struct soap *s_ = soap_ctx_new();
    HashTable mapping_{g_hash_table_new(g_direct_hash, g_direct_equal)};
    TimgProps props_{s_, 1, mapping_.get(), nullptr, nullptr, nullptr, nullptr};
};

// ---- Float ranges ----------------------------------------------------------------------

TEST_F(AnOptionBuilder, TakesAFloatRangeFromMinAndMax)
{
    struct Case {
        const char *dict;
        float min;
        float max;
    };
    // Bounds are int32 in the text and float in the result; the values are small whole numbers,
    // which float holds exactly, so plain equality is enough. The second row shows that an extra
    // 'valid_values' key does no harm.
    const Case cases[] = {
        {"{'min': <0>, 'max': <100>}", 0.0f, 100.0f},
        {"{'min': <-10>, 'max': <10>, 'valid_values': <['x']>}", -10.0f, 10.0f},
        // Handed on as the service gave it, in that order.
        {"{'max': <0>, 'min': <100>}", 100.0f, 0.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dict);
        Variant dict = parse_dict(c.dict);
        FloatRange *range = ws_imaging_get_float_range(&props_, dict.get());
        // Fatal, because the lines below dereference the pointer.
        ASSERT_NE(range, nullptr);
        EXPECT_EQ(range->Min, c.min);
        EXPECT_EQ(range->Max, c.max);
        EXPECT_EQ(soap_ctx_size_of(s_, range), sizeof(FloatRange));
    }
}

TEST_F(AnOptionBuilder, ReportsTheFirstMissingPieceOfAFloatRange)
{
    struct Case {
        const char *label;
        Record record;
        const char *dict;
        const char *report;
    };
    // The rows fix the order of the checks where two things are missing: without context and
    // dictionary the context is reported, and without both bounds it is min.
    const Case cases[] = {
        {"no record", Record::Null, "{'min': <0>, 'max': <1>}", "props != NULL"},
        {"no context", Record::NoContext, nullptr, "props->s != NULL"},
        {"no dictionary", Record::Full, nullptr, "range_dict != NULL"},
        {"no min", Record::Full, "{'max': <1>}", "min != NULL"},
        {"no max", Record::Full, "{'min': <0>}", "max != NULL"},
        {"neither", Record::Full, "@a{sv} {}", "min != NULL"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Undoes the cleared context of an earlier row; the mapping is not touched by these cases.
        props_.s = s_;
        Variant dict = parse_dict(c.dict);
        // Read through s_ and not through the record, so the counters stay available when the
        // record has lost its context.
        const SoapCtxStats before = stats();
        EXPECT_EQ(ws_imaging_get_float_range(record(c.record), dict.get()), nullptr);
        EXPECT_EQ(LogCapture::instance().take(), reported("ws_imaging_get_float_range", c.report));
        EXPECT_TRUE(same_stats(stats(), before));
    }
}

// A bound that is present but of another type gives a null result silently, unlike a missing one,
// which is reported. One bad bound is enough: in the second row min is a proper int32 and only max
// is a uint32.
TEST_F(AnOptionBuilder, GivesNoFloatRangeForBoundsThatAreNotInt32)
{
    const char *const dicts[] = {
        "{'min': <'0'>, 'max': <100>}",
        "{'min': <0>, 'max': <uint32 100>}",
        "{'min': <int64 0>, 'max': <int64 100>}",
        "{'min': <0.5>, 'max': <1.5>}",
    };
    for (const char *text : dicts) {
        SCOPED_TRACE(text);
        Variant dict = parse_dict(text);
        EXPECT_EQ(ws_imaging_get_float_range(&props_, dict.get()), nullptr);
        EXPECT_EQ(LogCapture::instance().take(), std::vector<LogEntry>{});
    }
}

TEST_F(AnOptionBuilder, MakesAFloatRangeFromTwoFloats)
{
    // 0.25 and 7.5 are exact in binary, so they must come back unchanged. This function takes the
    // context directly and needs no record.
    FloatRange *range = ws_imaging_get_float_range_min_max(s_, 0.25f, 7.5f);
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range->Min, 0.25f);
    EXPECT_EQ(range->Max, 7.5f);
    EXPECT_TRUE(soap_ctx_owns(s_, range));

    // A null context is the one precondition tested here; the report names this function, not the
    // dictionary variant above.
    EXPECT_EQ(ws_imaging_get_float_range_min_max(nullptr, 0.0f, 1.0f), nullptr);
    EXPECT_EQ(LogCapture::instance().take(),
              reported("ws_imaging_get_float_range_min_max", "s != NULL"));
}

// ---- Value lists with enumeration numbers ----------------------------------------------

struct EnumCase {
    // Also becomes part of the test name, so it must be unique in its table and made of letters,
    // digits and underscores.
    const char *label;
    TimgProperty id;
    const char *dict;
    size_t rows; // of the table the id selects
    // In the order the result must have, which may be fewer entries than rows.
    std::vector<Entry> expected;
};

// The dictionary's list sets the order of the result, and the table's row count caps it. With 2
// rows, ['auto', 'auto', 'hold'] fills both places with auto and hold is lost; with 3 rows,
// ['auto', 'no', 'auto', 'yes'] loses yes. Duplicates thus use up room. Note that the numbers do
// not follow one pattern: on is 1 in the on/off table, while yes is 0 for the IR cut filter and
// "1" is 0 for autofocus.
const EnumCase ENUM_CASES[] = {
    // Matched by text, stored in the table's spelling.
    {"ExposureModeInTheTableSpelling",
     TIMG_EXPOSURE_MODE,
     "{'valid_values': <['AUTO', 'hold']>}",
     2,
     {{"auto", 0}, {"hold", 1}}},
    {"ExposureModeFromBytestrings",
     TIMG_EXPOSURE_MODE,
     "{'valid_values': <[b'Auto', b'HOLD']>}",
     2,
     {{"auto", 0}, {"hold", 1}}},
    {"WhiteBalanceSkipsAWordOfNoTable",
     TIMG_WHITE_BALANCE_MODE,
     "{'valid_values': <['manual', 'auto', 'cloudy']>}",
     2,
     {{"manual", 1}, {"auto", 0}}},
    // Without a bus the optics service does not hold day/night: the control words apply.
    {"IrCutFilterTakesTheControlWords",
     TIMG_IR_CUT_FILTER,
     "{'valid_values': <['auto', 'on', 'off']>}",
     3,
     {{"auto", 2}}},
    {"IrCutFilterInTheDictionaryOrder",
     TIMG_IR_CUT_FILTER,
     "{'valid_values': <['No', 'YES', 'auto']>}",
     3,
     {{"no", 1}, {"yes", 0}, {"auto", 2}}},
    {"WideDynamicRangeIsOnOff",
     TIMG_WIDE_DYNAMIC_RANGE_MODE,
     "{'valid_values': <['on', 'off', 'auto']>}",
     2,
     {{"on", 1}, {"off", 0}}},
    {"StabilizationIsOnOff",
     TIMG_IMAGE_STABILIZATION_MODE,
     "{'valid_values': <['on', 'off', 'auto']>}",
     2,
     {{"on", 1}, {"off", 0}}},
    {"AnyOtherIdIsOnOff",
     TIMG_BACKLIGHT_COMPENSATION,
     "{'valid_values': <['OFF']>}",
     2,
     {{"off", 0}}},
    {"MinAndMaxPlayNoPartBesideId5",
     TIMG_EXPOSURE_MODE,
     "{'min': <0>, 'max': <100>, 'valid_values': <['hold']>}",
     2,
     {{"hold", 1}}},
    {"OnlyWholeWordsMatch",
     TIMG_EXPOSURE_MODE,
     "{'valid_values': <[' auto', 'auto ', 'autohold', 'hol', '']>}",
     2,
     {}},
    {"ADuplicateIsStoredTwice",
     TIMG_EXPOSURE_MODE,
     "{'valid_values': <['auto', 'auto']>}",
     2,
     {{"auto", 0}, {"auto", 0}}},
    {"NoMoreEntriesThanTableRows",
     TIMG_EXPOSURE_MODE,
     "{'valid_values': <['auto', 'auto', 'hold']>}",
     2,
     {{"auto", 0}, {"auto", 0}}},
    {"NoMoreThanThreeIrCutFilterEntries",
     TIMG_IR_CUT_FILTER,
     "{'valid_values': <['auto', 'no', 'auto', 'yes']>}",
     3,
     {{"auto", 2}, {"no", 1}, {"auto", 2}}},
    {"AnEmptyListGivesNoEntries", TIMG_EXPOSURE_MODE, "{'valid_values': <@as []>}", 2, {}},
    // Matched by number.
    {"AutofocusByNumber",
     TIMG_AUTO_FOCUS_MODE,
     "{'valid_values': <[1, 0]>}",
     2,
     {{"1", 0}, {"0", 1}}},
    {"AutofocusSkipsAnUnknownNumber", TIMG_AUTO_FOCUS_MODE, "{'valid_values': <[2, -1]>}", 2, {}},
    {"AutofocusStoresAtMostTwo",
     TIMG_AUTO_FOCUS_MODE,
     "{'valid_values': <[0, 1, 0]>}",
     2,
     {{"0", 1}, {"1", 0}}},
    // Lists of the wrong shape match nothing.
    {"AutofocusIgnoresWords", TIMG_AUTO_FOCUS_MODE, "{'valid_values': <['1', '0']>}", 2, {}},
    {"AutofocusIgnoresANonList", TIMG_AUTO_FOCUS_MODE, "{'valid_values': <1>}", 2, {}},
    {"NumbersForATextId", TIMG_EXPOSURE_MODE, "{'valid_values': <[0, 1]>}", 2, {}},
    {"BoxedWordsForATextId", TIMG_EXPOSURE_MODE, "{'valid_values': <[<'auto'>, <'hold'>]>}", 2, {}},
    {"AWordInsteadOfAList", TIMG_EXPOSURE_MODE, "{'valid_values': <'auto'>}", 2, {}},
    {"ADictionaryInsteadOfAList", TIMG_EXPOSURE_MODE, "{'valid_values': <{'auto': <1>}>}", 2, {}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// EnumCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const EnumCase &c, std::ostream *os)
{
    *os << c.label;
}

// Adds the case parameter to the common fixture, so each case runs with a fresh context and log.
class AnEnumRange : public AnOptionBuilder, public testing::WithParamInterface<EnumCase> {};

TEST_P(AnEnumRange, HoldsTheMatchedTableRows)
{
    const EnumCase &c = GetParam();
    Variant dict = parse_dict(c.dict);
    // Null arrays and a count of 99 make sure that the builder sets all three fields: a count left
    // alone would send entries_of into null arrays.
    TimgEnumRange range{nullptr, nullptr, 99};
    ws_imaging_get_enum_range(&props_, c.id, dict.get(), &range);
    EXPECT_EQ(entries_of(range), c.expected);
    // Runs for cases without a match too: both arrays must then still exist at full table size.
    expect_on_context(range, c.rows);
}

INSTANTIATE_TEST_SUITE_P(Cases, AnEnumRange, testing::ValuesIn(ENUM_CASES),
                         [](const testing::TestParamInfo<EnumCase> &info) {
                             // The label replaces the default numeric suffix, so a failure names
                             // its case.
                             return std::string(info.param.label);
                         });

// Id 5 accepts a span of numbers; of it only the table's 0 and 100 count.
struct PriorityCase {
    // Test name suffix, under the same limits as in EnumCase. There is no row count here because
    // the table for this id has 2 rows in every case.
    const char *label;
    const char *dict;
    std::vector<Entry> expected;
};

// A table value counts when min <= value <= max. For 50 to 100, 0 falls below min and 100 is kept;
// for 100 to 0, neither value meets both conditions. The int32 extremes matter because the width
// of the whole span, 4294967295, does not fit in a gint32, and a counter stepped past a max of
// 2147483647 would overflow.
const PriorityCase PRIORITY_CASES[] = {
    {"ZeroToHundred", "{'min': <0>, 'max': <100>}", {{"0", 0}, {"100", 1}}},
    {"FiftyToHundred", "{'min': <50>, 'max': <100>}", {{"100", 1}}},
    {"ZeroToZero", "{'min': <0>, 'max': <0>}", {{"0", 0}}},
    {"OneToNinetyNine", "{'min': <1>, 'max': <99>}", {}},
    {"MinAboveMax", "{'min': <100>, 'max': <0>}", {}},
    {"UpToTheLargestInt32", "{'min': <100>, 'max': <2147483647>}", {{"100", 1}}},
    {"ZeroToTheLargestInt32", "{'min': <0>, 'max': <2147483647>}", {{"0", 0}, {"100", 1}}},
    {"TheWholeInt32Span", "{'min': <-2147483648>, 'max': <2147483647>}", {{"0", 0}, {"100", 1}}},
    {"TheWholeInt32SpanReversed", "{'min': <2147483647>, 'max': <-2147483648>}", {}},
    {"ValidValuesPlayNoPart", "{'min': <1>, 'max': <99>, 'valid_values': <[0, 100]>}", {}},
};

void PrintTo(const PriorityCase &c, std::ostream *os)
{
    *os << c.label;
}

class APriorityRange : public AnOptionBuilder, public testing::WithParamInterface<PriorityCase> {};

// There is no list to take an order from, so the result follows ascending values: 0 before 100
// whenever both are inside.
TEST_P(APriorityRange, HoldsTheTableValuesInsideTheSpanAscending)
{
    Variant dict = parse_dict(GetParam().dict);
    TimgEnumRange range{nullptr, nullptr, 99};
    ws_imaging_get_enum_range(&props_, TIMG_EXPOSURE_PRIORITY, dict.get(), &range);
    EXPECT_EQ(entries_of(range), GetParam().expected);
    // Room for both table rows is expected even for a span that holds neither.
    expect_on_context(range, 2);
}

INSTANTIATE_TEST_SUITE_P(Spans, APriorityRange, testing::ValuesIn(PRIORITY_CASES),
                         [](const testing::TestParamInfo<PriorityCase> &info) {
                             return std::string(info.param.label);
                         });

// Each refused call must log one report and change nothing, neither the caller's list nor the
// context.
TEST_F(AnOptionBuilder, ReportsTheFirstFailedPreconditionOfAnEnumRange)
{
    struct Case {
        const char *label;
        Record record;
        TimgProperty id;
        const char *dict;
        // False passes a null list to the builder.
        bool with_range;
        // The text of the failed check as it appears in the log, so it has to match to the letter:
        // some checks read "!= NULL" and others are just the variable.
        const char *report;
    };
    const char *modes = "{'valid_values': <['auto']>}";
    // Rows with two faults pin the order of the checks: mapping before dictionary, dictionary
    // before list, min before max. A bound of the wrong type is reported here just like a missing
    // one, which differs from the float range builder.
    const Case cases[] = {
        {"no record", Record::Null, TIMG_EXPOSURE_MODE, modes, true, "props != NULL"},
        {"no mapping", Record::NoMapping, TIMG_EXPOSURE_MODE, modes, true,
         "props->timg_mapping != NULL"},
        {"no mapping, no dictionary", Record::NoMapping, TIMG_EXPOSURE_MODE, nullptr, true,
         "props->timg_mapping != NULL"},
        {"no dictionary", Record::Full, TIMG_EXPOSURE_MODE, nullptr, true, "range_dict"},
        {"no dictionary, no list", Record::Full, TIMG_EXPOSURE_MODE, nullptr, false, "range_dict"},
        {"no list", Record::Full, TIMG_EXPOSURE_MODE, modes, false, "enum_range"},
        {"priority without min", Record::Full, TIMG_EXPOSURE_PRIORITY, "{'max': <100>}", true,
         "var_min"},
        {"priority with a word for min", Record::Full, TIMG_EXPOSURE_PRIORITY,
         "{'min': <'0'>, 'max': <100>}", true, "var_min"},
        {"priority without min and max", Record::Full, TIMG_EXPOSURE_PRIORITY,
         "{'valid_values': <[0, 100]>}", true, "var_min"},
        {"priority without max", Record::Full, TIMG_EXPOSURE_PRIORITY, "{'min': <0>}", true,
         "var_max"},
        {"priority with an int64 max", Record::Full, TIMG_EXPOSURE_PRIORITY,
         "{'min': <0>, 'max': <int64 100>}", true, "var_max"},
        {"mode without valid values", Record::Full, TIMG_EXPOSURE_MODE, "{'min': <0>, 'max': <1>}",
         true, "range"},
        {"IR cut filter without valid values", Record::Full, TIMG_IR_CUT_FILTER, "@a{sv} {}", true,
         "range"},
        {"autofocus without valid values", Record::Full, TIMG_AUTO_FOCUS_MODE, "@a{sv} {}", true,
         "range"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Only the mapping is ever cleared by these rows, so only it needs restoring.
        props_.timg_mapping = mapping_.get();
        Variant dict = parse_dict(c.dict);
        // Markers to recognise an untouched list. The count of 5 is larger than the one-element
        // arrays, so the list is only compared field by field and must not go through entries_of.
        gchar *names[1] = {nullptr};
        gint32 numbers[1] = {-7};
        TimgEnumRange range{names, numbers, 5};
        const SoapCtxStats before = stats();

        ws_imaging_get_enum_range(record(c.record), c.id, dict.get(),
                                  c.with_range ? &range : nullptr);

        // Taken inside the loop, so that a stray report is charged to its own case and does not
        // reach the next one.
        EXPECT_EQ(LogCapture::instance().take(), reported("ws_imaging_get_enum_range", c.report));
        EXPECT_EQ(range.dbus_values, names);
        EXPECT_EQ(range.onvif_values, numbers);
        EXPECT_EQ(range.count, 5u);
        EXPECT_TRUE(same_stats(stats(), before));
    }
}

// ---- Value lists with mode words -------------------------------------------------------

struct StringCase {
    const char *label;
    TimgProperty id;
    const char *dict;
    // Size of the table in use: 3 for defogging, 2 for the off/on switch.
    size_t rows;
    std::vector<StringEntry> expected;
};

// Defogging follows the dictionary's order with a cap of 3: ['on', 'on', 'auto', 'off'] stores on,
// on and auto, and off is dropped. The fixed switch comes out in table order, off before on,
// whatever the dictionary holds.
const StringCase STRING_CASES[] = {
    {"DefoggingInTheDictionaryOrder",
     TIMG_DEFOGGING_MODE,
     "{'valid_values': <['auto', 'off']>}",
     3,
     {{"auto", "AUTO"}, {"off", "OFF"}}},
    {"DefoggingInTheTableSpelling",
     TIMG_DEFOGGING_MODE,
     "{'valid_values': <['ON', 'Auto']>}",
     3,
     {{"on", "ON"}, {"auto", "AUTO"}}},
    {"DefoggingFromBytestrings",
     TIMG_DEFOGGING_MODE,
     "{'valid_values': <[b'off', b'on']>}",
     3,
     {{"off", "OFF"}, {"on", "ON"}}},
    {"DefoggingStoresAtMostThree",
     TIMG_DEFOGGING_MODE,
     "{'valid_values': <['on', 'on', 'auto', 'off']>}",
     3,
     {{"on", "ON"}, {"on", "ON"}, {"auto", "AUTO"}}},
    {"DefoggingSkipsOtherWords", TIMG_DEFOGGING_MODE, "{'valid_values': <['yes', 'offf']>}", 3, {}},
    {"DefoggingWithAnEmptyList", TIMG_DEFOGGING_MODE, "{'valid_values': <@as []>}", 3, {}},
    {"DefoggingWithNumbers", TIMG_DEFOGGING_MODE, "{'valid_values': <[0, 1]>}", 3, {}},
    {"DefoggingWithBoxedWords", TIMG_DEFOGGING_MODE, "{'valid_values': <[<'on'>]>}", 3, {}},
    {"DefoggingWithAWordInsteadOfAList", TIMG_DEFOGGING_MODE, "{'valid_values': <'on'>}", 3, {}},
    // Every other id is a fixed off/on switch; the dictionary is not read.
    {"ToneCompensationWithoutDictionary",
     TIMG_TONE_COMPENSATION,
     nullptr,
     2,
     {{"off", "OFF"}, {"on", "ON"}}},
    {"OtherIdIgnoresItsValidValues",
     TIMG_IMAGE_STABILIZATION_MODE,
     "{'valid_values': <['auto']>}",
     2,
     {{"off", "OFF"}, {"on", "ON"}}},
    {"OtherIdWithAnEmptyDictionary",
     TIMG_BACKLIGHT_COMPENSATION,
     "@a{sv} {}",
     2,
     {{"off", "OFF"}, {"on", "ON"}}},
};

// Prints the label in failure messages, as for EnumCase.
void PrintTo(const StringCase &c, std::ostream *os)
{
    *os << c.label;
}

class AStringEnumRange : public AnOptionBuilder, public testing::WithParamInterface<StringCase> {};

TEST_P(AStringEnumRange, HoldsTheMatchedTableRows)
{
    const StringCase &c = GetParam();
    Variant dict = parse_dict(c.dict);
    // Starts from null arrays and a wrong count again, so the fixed switch too must fill in every
    // field.
    TimgEnumStringRange range{nullptr, nullptr, 99};
    ws_imaging_get_string_enum_range(&props_, c.id, dict.get(), &range);
    EXPECT_EQ(entries_of(range), c.expected);
    // Unlike the dictionary, the context is needed for every id: the fixed off and on texts must
    // also be copies on it.
    expect_on_context(range, c.rows);
}

INSTANTIATE_TEST_SUITE_P(Cases, AStringEnumRange, testing::ValuesIn(STRING_CASES),
                         [](const testing::TestParamInfo<StringCase> &info) {
                             return std::string(info.param.label);
                         });

TEST_F(AnOptionBuilder, ReportsTheFirstFailedPreconditionOfAStringEnumRange)
{
    struct Case {
        const char *label;
        Record record;
        TimgProperty id;
        const char *dict;
        bool with_range;
        const char *report;
    };
    const char *modes = "{'valid_values': <['auto']>}";
    // The context is checked before the mapping, as the row lacking both shows. A null list is
    // refused even for an id that never reads the dictionary. For defogging, a missing dictionary
    // and a dictionary without 'valid_values' give the same report, "range".
    const Case cases[] = {
        {"no record", Record::Null, TIMG_DEFOGGING_MODE, modes, true, "props != NULL"},
        {"no context", Record::NoContext, TIMG_DEFOGGING_MODE, modes, true, "props->s != NULL"},
        {"no context, no mapping", Record::NoContextNoMapping, TIMG_DEFOGGING_MODE, modes, true,
         "props->s != NULL"},
        {"no mapping", Record::NoMapping, TIMG_DEFOGGING_MODE, modes, true,
         "props->timg_mapping != NULL"},
        {"no list", Record::Full, TIMG_DEFOGGING_MODE, modes, false, "enum_string_range"},
        {"no list, other id", Record::Full, TIMG_TONE_COMPENSATION, nullptr, false,
         "enum_string_range"},
        {"defogging without dictionary", Record::Full, TIMG_DEFOGGING_MODE, nullptr, true, "range"},
        {"defogging without valid values", Record::Full, TIMG_DEFOGGING_MODE,
         "{'min': <0>, 'max': <2>}", true, "range"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Both fields are restored because one of the rows clears both at once.
        props_.s = s_;
        props_.timg_mapping = mapping_.get();
        Variant dict = parse_dict(c.dict);
        gchar *names[1] = {nullptr};
        gchar *words[1] = {nullptr};
        TimgEnumStringRange range{names, words, 5};
        const SoapCtxStats before = stats();

        ws_imaging_get_string_enum_range(record(c.record), c.id, dict.get(),
                                         c.with_range ? &range : nullptr);

        EXPECT_EQ(LogCapture::instance().take(),
                  reported("ws_imaging_get_string_enum_range", c.report));
        // Pointer comparisons: the list must still refer to the local arrays, not to new ones with
        // equal content.
        EXPECT_EQ(range.dbus_values, names);
        EXPECT_EQ(range.onvif_values, words);
        EXPECT_EQ(range.count, 5u);
        EXPECT_TRUE(same_stats(stats(), before));
    }
}

// ---- The matchers ----------------------------------------------------------------------

const TimgEnumEntry LEVELS[] = {{"low", 10}, {"HIGH", 20}};
// Like LEVELS, it mixes spellings so that the stored text can be told apart from the dictionary's:
// 'BRIGHT' or 'bright' must be stored as "Bright".
const TimgEnumStringEntry WORDS[] = {{"dim", "DIM"}, {"Bright", "BRIGHT"}};

TEST_F(AnOptionBuilder, MatcherAppendsAtMostItsRowCountPerCall)
{
    // Four places are exactly enough: one entry already there, two from the first call and one
    // from the second. The matchers append at count and do not allocate the arrays, so the caller
    // has to provide the room.
    TimgEnumRange range{static_cast<gchar **>(soap_ctx_malloc(s_, 4 * sizeof(gchar *))),
                        static_cast<gint32 *>(soap_ctx_malloc(s_, 4 * sizeof(gint32))), 1};
    // A literal stands in for an earlier entry; the cast is needed only for the field's type, and
    // nothing here writes through it.
    range.dbus_values[0] = const_cast<gchar *>("kept");
    range.onvif_values[0] = 99;

    Variant first = parse_dict("{'v': <['high', 'none', 'LOW', 'low']>}");
    Variant values(g_variant_lookup_value(first.get(), "v", nullptr));
    // 'high' and 'LOW' are stored, 'none' is skipped, and the last 'low' is dropped because two
    // entries, the number of table rows, have been added. The entry already in the list does not
    // count towards this.
    get_enum_range(&props_, values.get(), &range, LEVELS, G_N_ELEMENTS(LEVELS));
    EXPECT_EQ(entries_of(range), (std::vector<Entry>{{"kept", 99}, {"HIGH", 20}, {"low", 10}}));

    // The bound is per call, not on the list as a whole.
    Variant second = parse_dict("{'v': <['low']>}");
    Variant more(g_variant_lookup_value(second.get(), "v", nullptr));
    // The list already holds three entries, more than the table has rows, yet one more is added.
    get_enum_range(&props_, more.get(), &range, LEVELS, G_N_ELEMENTS(LEVELS));
    EXPECT_EQ(entries_of(range),
              (std::vector<Entry>{{"kept", 99}, {"HIGH", 20}, {"low", 10}, {"low", 10}}));

    // Starts at 1 because entry 0 is the literal. The pointer checks make sure that the names are
    // copies and not the table's own strings.
    for (guint32 i = 1; i < range.count; i++) {
        EXPECT_TRUE(soap_ctx_owns(s_, range.dbus_values[i])) << "entry " << i;
        EXPECT_NE(range.dbus_values[i], LEVELS[0].dbus_value);
        EXPECT_NE(range.dbus_values[i], LEVELS[1].dbus_value);
    }
}

TEST_F(AnOptionBuilder, StringMatcherAppendsAtMostItsRowCountPerCall)
{
    // One entry plus two rows leaves no spare place, so a matcher that ignored its bound would
    // write past these arrays on the final 'bright'.
    TimgEnumStringRange range{static_cast<gchar **>(soap_ctx_malloc(s_, 3 * sizeof(gchar *))),
                              static_cast<gchar **>(soap_ctx_malloc(s_, 3 * sizeof(gchar *))), 1};
    range.dbus_values[0] = const_cast<gchar *>("kept");
    range.onvif_values[0] = const_cast<gchar *>("KEPT");

    Variant dict = parse_dict("{'v': <['BRIGHT', 'none', 'dim', 'bright']>}");
    Variant values(g_variant_lookup_value(dict.get(), "v", nullptr));
    get_enum_string_range(&props_, values.get(), &range, WORDS, G_N_ELEMENTS(WORDS));
    EXPECT_EQ(entries_of(range),
              (std::vector<StringEntry>{{"kept", "KEPT"}, {"Bright", "BRIGHT"}, {"dim", "DIM"}}));
    for (guint32 i = 1; i < range.count; i++) {
        EXPECT_TRUE(soap_ctx_owns(s_, range.dbus_values[i])) << "entry " << i;
        EXPECT_TRUE(soap_ctx_owns(s_, range.onvif_values[i])) << "entry " << i;
    }
}

// The matchers test none of their arguments: what they cannot use they leave alone, and
// they log nothing.
TEST_F(AnOptionBuilder, MatchersLeaveEverythingAloneWhenTheyCannotMatch)
{
    // The argument or field left out of the calls. Numbers stands for the second array of either
    // list, and None leaves everything in place so that the values themselves are what cannot
    // match.
    enum class Missing { Props, Context, Record, Names, Numbers, Values, Table, None };
    struct Case {
        const char *label;
        Missing missing;
        const char *values; // the "v" entry of this dictionary
    };
    // Holds one match for each table, 'low' for LEVELS and 'dim' for WORDS, so without the missing
    // piece both calls would add an entry and the checks below would fail.
    const char *words = "{'v': <['low', 'dim']>}";
    const Case cases[] = {
        {"no record", Missing::Props, words},
        {"no context", Missing::Context, words},
        {"no list", Missing::Record, words},
        {"no names", Missing::Names, words},
        {"no numbers", Missing::Numbers, words},
        {"no valid values", Missing::Values, words},
        {"no table", Missing::Table, words},
        {"numbers", Missing::None, "{'v': <[10, 20]>}"},
        {"boxed words", Missing::None, "{'v': <[<'low'>, <'dim'>]>}"},
        {"a word", Missing::None, "{'v': <'low'>}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Set on every pass, which also restores the context after the "no context" case.
        props_.s = c.missing == Missing::Context ? nullptr : s_;
        TimgProps *props = c.missing == Missing::Props ? nullptr : &props_;
        Variant dict = parse_dict(c.values);
        // A null type lets the lookup return values of any type, so the rows with numbers, boxed
        // words and a single word reach the matchers instead of being filtered out here.
        Variant values(c.missing == Missing::Values
                           ? nullptr
                           : g_variant_lookup_value(dict.get(), "v", nullptr));

        // Both lists can share this array because neither call may write to it.
        gchar *names[2] = {nullptr, nullptr};
        gint32 numbers[2] = {-1, -1};
        TimgEnumRange range{c.missing == Missing::Names ? nullptr : names,
                            c.missing == Missing::Numbers ? nullptr : numbers, 0};
        gchar *modes[2] = {nullptr, nullptr};
        TimgEnumStringRange string_range{c.missing == Missing::Names ? nullptr : names,
                                         c.missing == Missing::Numbers ? nullptr : modes, 0};
        const bool no_record = c.missing == Missing::Record;
        const bool no_table = c.missing == Missing::Table;
        const SoapCtxStats before = stats();

        // The row count stays 2 even when the table is null, so the matcher cannot rely on a zero
        // count to keep it from reading the table.
        get_enum_range(props, values.get(), no_record ? nullptr : &range,
                       no_table ? nullptr : LEVELS, G_N_ELEMENTS(LEVELS));
        get_enum_string_range(props, values.get(), no_record ? nullptr : &string_range,
                              no_table ? nullptr : WORDS, G_N_ELEMENTS(WORDS));

        EXPECT_EQ(range.count, 0u);
        EXPECT_EQ(string_range.count, 0u);
        EXPECT_EQ(names[0], nullptr);
        EXPECT_EQ(numbers[0], -1);
        EXPECT_EQ(modes[0], nullptr);
        EXPECT_TRUE(same_stats(stats(), before));
        EXPECT_EQ(LogCapture::instance().take(), std::vector<LogEntry>{});
    }
}

} // namespace

// Replaces GoogleTest's own main because the bus address has to be in the environment before
// anything connects. The last argument of setenv makes it override an address inherited from the
// caller.
int main(int argc, char **argv)
{
    // Bus-free: the one bus question here (day/night in the optics service, id 19) must
    // find no bus rather than the machine's own.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/ws-imaging-options-test", 1);
    LogCapture::instance();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
