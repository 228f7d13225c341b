// SPDX-License-Identifier: LGPL-2.1-or-later
// Snapshot lookups by property id, the release and the debugging dump, on hand-built records.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "holders.h"
#include "log_capture.h"
#include "ws_imaging.h"
#include "ws_imaging_host.h"

namespace {

using ws::test::LogCapture;
using ws::test::LogEntry;
using ws::test::precondition_report;

using Variant = ws::VariantPtr;

// Deleter for the owning pointer below. It drops one reference, and unique_ptr does not call it
// for a null pointer, so an empty HashTable needs no special case.
struct HashTableUnref {
    void operator()(GHashTable *t) const { g_hash_table_unref(t); }
};
using HashTable = std::unique_ptr<GHashTable, HashTableUnref>;

// Parses text that must be a dictionary of boxed values (a{sv}) and hands the caller the one
// reference g_variant_parse returns. Text that does not parse marks the running test as failed and
// yields a null Variant, so a typo in a literal shows up with GLib's own message.
Variant parse_dict(const char *text)
{
    GError *error = nullptr;
    GVariant *dict = g_variant_parse(G_VARIANT_TYPE_VARDICT, text, nullptr, nullptr, &error);
    if (!dict) {
        ADD_FAILURE() << "cannot parse " << text << ": " << error->message;
        g_error_free(error);
    }
    return Variant(dict);
}

// Text form of a value, used for comparisons. The TRUE asks for type annotations, so an unsigned 7
// gives "uint32 7" and a value of the wrong type fails even when its digits agree. The value is
// borrowed, and it must not be null.
std::string printed(GVariant *value)
{
    gchar *text = g_variant_print(value, TRUE);
    std::string result(text);
    g_free(text);
    return result;
}

// Turns the report column of the tables into the exact log to expect: one entry naming the
// function and the failed expression, or an empty list when expr is null. Comparing whole lists
// catches an extra message as well as a missing one.
std::vector<LogEntry> reported(const char *func, const char *expr)
{
    if (!expr)
        return {};
    return {precondition_report(func, expr)};
}

// A kind that is neither of the two used by the other rows. Its row is in the mapping, so its name
// can be found, but its values cannot.
constexpr gint32 UNKNOWN_KIND = 2;

// Two legacy rows, two stream rows and a row of a kind that has no dictionary.
constexpr TimgMappingEntry ROWS[] = {
    {"Brightness", TIMG_BRIGHTNESS, TIMG_KIND_LEGACY},
    {"Sharpness", TIMG_SHARPNESS, TIMG_KIND_LEGACY},
    {"LocalContrast", TIMG_TONE_COMPENSATION, TIMG_KIND_STREAM},
    {"LocalContrast.ON", TIMG_LOCAL_CONTRAST_ON, TIMG_KIND_STREAM},
    {"SceneProfile", TIMG_SCENE_PROFILE, UNKNOWN_KIND},
};

// Finds the test's own row for an id, independently of the hash table. It gives null for an id
// without a row, so callers that dereference the result pass ids that are in ROWS.
const TimgMappingEntry *row_of(gint32 id)
{
    for (const TimgMappingEntry &row : ROWS)
        if (row.timg_id == id)
            return &row;
    return nullptr;
}

// Keyed as the library keys its own mapping: the 32-bit id zero-extended.
HashTable new_mapping()
{
    // Created without destroy functions: the values point straight at the constant rows, and
    // dropping the table leaves them alone. That also lets a test compare a returned name with the
    // row's own pointer.
    HashTable mapping(g_hash_table_new(g_direct_hash, g_direct_equal));
    for (const TimgMappingEntry &row : ROWS)
        g_hash_table_insert(mapping.get(),
                            GSIZE_TO_POINTER(static_cast<gsize>(static_cast<guint32>(row.timg_id))),
                            const_cast<TimgMappingEntry *>(&row));
    return mapping;
}

// Each dictionary also holds names of the other kinds, so a lookup in the wrong one finds
// something it should not.
constexpr const char LEGACY_PROPS[] =
    "{'Brightness': <50>, 'LocalContrast': <'legacy'>, 'LocalContrast.ON': <'legacy'>,"
    " 'SceneProfile': <'legacy'>}";
// An empty dictionary is written as @a{sv} {} because the parser cannot infer a type from {}
// alone. These entries stand under names of other kinds, so finding one means the wrong dictionary
// was read.
constexpr const char LEGACY_RANGES[] =
    "{'Brightness': <{'min': <0>, 'max': <100>}>, 'LocalContrast': <@a{sv} {}>,"
    " 'LocalContrast.ON': <@a{sv} {}>, 'SceneProfile': <@a{sv} {}>}";
// Sharpness is a legacy row that LEGACY_PROPS lacks, while this dictionary holds it as -1. A
// lookup that fell through to the stream side would return -1 where the table expects a miss.
// LocalContrast.ON is the mirror case: present as 'legacy' there and absent here.
constexpr const char STREAM_PROPS[] =
    "{'LocalContrast': <'on'>, 'Brightness': <-1>, 'Sharpness': <-1>, 'SceneProfile': <'stream'>}";
constexpr const char STREAM_RANGES[] =
    "{'LocalContrast': <{'valid_values': <['off', 'on']>}>, 'Brightness': <@a{sv} {}>,"
    " 'Sharpness': <@a{sv} {}>, 'SceneProfile': <@a{sv} {}>}";

// Which parts of the record a row leaves out. NoLegacy and NoStream each drop both the values and
// the ranges of that kind; Null passes no record at all, and NoMapping keeps the dictionaries but
// not the id table.
enum class Record { Null, NoMapping, Full, NoLegacy, NoStream, NoDictionaries };
// What a call did to the caller's output slot. Untouched and Null are kept apart because a failed
// call may either leave the slot as it was or clear it, and callers can observe the difference.
enum class Slot { Untouched, Null, Value };

// Expected outcome of an operation that returns a value through a slot. The value text is read
// only when slot is Slot::Value, so it is null in the other rows.
struct SlotOutcome {
    gboolean result;
    Slot slot;
    const char *value;  // printed with annotations, when the slot takes a value
    const char *report; // the failed expression, or null for no report
};

// Expected outcome of the support query, which has a result but no output slot.
struct SupportedOutcome {
    gboolean result;
    const char *report;
};

// Expected outcome of the name query. A null name stands for a null return, with or without a
// report.
struct NameOutcome {
    const char *name;
    const char *report;
};

// One record and id, with what each of the four id operations must do for that same input. Keeping
// them side by side shows where they differ: with the legacy dictionaries gone, the value lookup
// fails silently, the support and range queries report, and the name is still found because it
// comes from the mapping.
struct OutcomeRow {
    const char *label;
    Record record;
    gint32 id;
    SlotOutcome lookup_value;
    SupportedOutcome property_supported;
    SlotOutcome get_range;
    NameOutcome property_name;
};

// An id without a row leaves the slot untouched, whereas an id with a row whose name is not found,
// or whose kind has no dictionary, sets it to null. The report texts must match the checked
// expressions character for character, which is why the name query has "props" where the others
// have "props != NULL".
const OutcomeRow OUTCOMES[] = {
    {"NullRecord",
     Record::Null,
     TIMG_BRIGHTNESS,
     {FALSE, Slot::Untouched, nullptr, "props != NULL"},
     {FALSE, "props != NULL"},
     {FALSE, Slot::Untouched, nullptr, "props != NULL"},
     {nullptr, "props"}},
    {"NullMapping",
     Record::NoMapping,
     TIMG_BRIGHTNESS,
     {FALSE, Slot::Untouched, nullptr, "props->timg_mapping != NULL"},
     {FALSE, "props->timg_mapping != NULL"},
     {FALSE, Slot::Untouched, nullptr, "props->timg_mapping != NULL"},
     {nullptr, "props->timg_mapping"}},
    {"IdWithoutRow",
     Record::Full,
     TIMG_BACKLIGHT_COMPENSATION,
     {FALSE, Slot::Untouched, nullptr, nullptr},
     {FALSE, nullptr},
     {FALSE, Slot::Untouched, nullptr, nullptr},
     {nullptr, nullptr}},
    {"RowOfUnknownKind",
     Record::Full,
     TIMG_SCENE_PROFILE,
     {FALSE, Slot::Null, nullptr, nullptr},
     {FALSE, nullptr},
     {FALSE, Slot::Null, nullptr, nullptr},
     {"SceneProfile", nullptr}},
    // Such a row has no dictionary to miss.
    {"RowOfUnknownKindWithoutDictionaries",
     Record::NoDictionaries,
     TIMG_SCENE_PROFILE,
     {FALSE, Slot::Null, nullptr, nullptr},
     {FALSE, nullptr},
     {FALSE, Slot::Null, nullptr, nullptr},
     {"SceneProfile", nullptr}},
    // A missing value dictionary is not reported by lookup_value, and the slot is kept.
    {"LegacyDictionariesMissing",
     Record::NoLegacy,
     TIMG_BRIGHTNESS,
     {FALSE, Slot::Untouched, nullptr, nullptr},
     {FALSE, "props->legacy_props != NULL"},
     {FALSE, Slot::Untouched, nullptr, "props->legacy_ranges != NULL"},
     {"Brightness", nullptr}},
    {"StreamDictionariesMissing",
     Record::NoStream,
     TIMG_TONE_COMPENSATION,
     {FALSE, Slot::Untouched, nullptr, nullptr},
     {FALSE, "props->stream_props != NULL"},
     {FALSE, Slot::Untouched, nullptr, "props->stream_ranges != NULL"},
     {"LocalContrast", nullptr}},
    {"LegacyNameNotReported",
     Record::Full,
     TIMG_SHARPNESS,
     {FALSE, Slot::Null, nullptr, nullptr},
     {FALSE, nullptr},
     {FALSE, Slot::Null, nullptr, nullptr},
     {"Sharpness", nullptr}},
    {"StreamNameNotReported",
     Record::Full,
     TIMG_LOCAL_CONTRAST_ON,
     {FALSE, Slot::Null, nullptr, nullptr},
     {FALSE, nullptr},
     {FALSE, Slot::Null, nullptr, nullptr},
     {"LocalContrast.ON", nullptr}},
    {"LegacyNameFound",
     Record::Full,
     TIMG_BRIGHTNESS,
     {TRUE, Slot::Value, "50", nullptr},
     {TRUE, nullptr},
     {TRUE, Slot::Value, "{'min': <0>, 'max': <100>}", nullptr},
     {"Brightness", nullptr}},
    {"StreamNameFound",
     Record::Full,
     TIMG_TONE_COMPENSATION,
     {TRUE, Slot::Value, "'on'", nullptr},
     {TRUE, nullptr},
     {TRUE, Slot::Value, "{'valid_values': <['off', 'on']>}", nullptr},
     {"LocalContrast", nullptr}},
};

// GoogleTest picks this up by its name and namespace when it prints a parameter. Without it, a
// failure would show the raw bytes of the row.
void PrintTo(const OutcomeRow &row, std::ostream *os)
{
    *os << row.label;
}

// Runs the four id operations against each row of OUTCOMES. SetUp shapes one record as the row
// asks, the test calls one operation through record() and id(), and the log is taken straight
// after the call. The record borrows its mapping and dictionaries from the fixture's members, so
// it must not be passed to ws_imaging_free_properties.
class ASnapshotLookup : public testing::TestWithParam<OutcomeRow> {
protected:
    void SetUp() override
    {
        // Throws away anything logged earlier, including while the fixture's members were built,
        // so that the checks see just the messages of the call under test.
        LogCapture::instance().take();
        const Record record = GetParam().record;
        props_.timg_mapping = record == Record::NoMapping ? nullptr : mapping_.get();
        // The dictionaries left out here stay null, because props_ starts zero-filled and each
        // test gets a fresh fixture.
        if (record != Record::NoLegacy && record != Record::NoDictionaries) {
            props_.legacy_props = legacy_props_.get();
            props_.legacy_ranges = legacy_ranges_.get();
        }
        if (record != Record::NoStream && record != Record::NoDictionaries) {
            props_.stream_props = stream_props_.get();
            props_.stream_ranges = stream_ranges_.get();
        }
    }

    // The tests take the messages they expect, so whatever is left here was logged without being
    // accounted for and fails the test.
    void TearDown() override { EXPECT_EQ(LogCapture::instance().take(), std::vector<LogEntry>{}); }

    // For Record::Null the filled props_ still exists but is not handed out, so the operation
    // receives a null pointer.
    TimgProps *record() { return GetParam().record == Record::Null ? nullptr : &props_; }

    // The table stores ids as plain gint32, the type the mapping rows use, and the cast brings
    // them to the enum the operations take.
    TimgProperty id() const { return static_cast<TimgProperty>(GetParam().id); }

    // Calls @op with a slot that holds a value of its own, then checks the slot and the log.
    template <typename Op>
    void check_slot(const char *func, const SlotOutcome &expected, Op op)
    {
        // The slot starts with a recognisable non-null pointer; starting from null, a cleared slot
        // and an untouched one would look the same. No reference is added for it, so the sentinel
        // still belongs to the fixture.
        GVariant *slot = sentinel_.get();
        EXPECT_EQ(op(&slot), expected.result);
        // Taking the log both compares and empties it, so TearDown does not see an expected report
        // a second time.
        EXPECT_EQ(LogCapture::instance().take(), reported(func, expected.report));
        switch (expected.slot) {
        case Slot::Untouched:
            EXPECT_EQ(slot, sentinel_.get());
            break;
        case Slot::Null:
            EXPECT_EQ(slot, nullptr);
            break;
        case Slot::Value:
            ASSERT_NE(slot, nullptr);
            // Must stop the check on failure: the unref below would otherwise drop the reference
            // that sentinel_ holds, and the fixture would release it again.
            ASSERT_NE(slot, sentinel_.get());
            EXPECT_EQ(printed(slot), expected.value);
            // A found value comes with a reference for the caller, which is given back here.
            g_variant_unref(slot);
            break;
        }
    }

    HashTable mapping_ = new_mapping();
    Variant legacy_props_ = parse_dict(LEGACY_PROPS);
    Variant legacy_ranges_ = parse_dict(LEGACY_RANGES);
    Variant stream_props_ = parse_dict(STREAM_PROPS);
    Variant stream_ranges_ = parse_dict(STREAM_RANGES);
    // A new string value starts with a floating reference. Sinking it turns that into an ordinary
    // one, which the Variant can own and drop.
    Variant sentinel_{g_variant_ref_sink(g_variant_new_string("held by the caller"))};
    TimgProps props_{};
};

TEST_P(ASnapshotLookup, LookupValueFollowsTheOutcomeTable)
{
    // The function name is passed along because the expected report contains it. The lambda hides
    // the record and the id, so check_slot can serve both operations that write to a slot.
    check_slot("ws_imaging_lookup_value", GetParam().lookup_value,
               [&](GVariant **slot) { return ws_imaging_lookup_value(record(), id(), slot); });
}

TEST_P(ASnapshotLookup, PropertySupportedFollowsTheOutcomeTable)
{
    // There is no slot to inspect, so the result and the log are the whole outcome. For a missing
    // value dictionary this operation reports, unlike the value lookup on the same record.
    const SupportedOutcome &expected = GetParam().property_supported;
    EXPECT_EQ(ws_imaging_property_supported(record(), id()), expected.result);
    EXPECT_EQ(LogCapture::instance().take(),
              reported("ws_imaging_property_supported", expected.report));
}

TEST_P(ASnapshotLookup, GetRangeFollowsTheOutcomeTable)
{
    check_slot("ws_imaging_get_range", GetParam().get_range,
               [&](GVariant **slot) { return ws_imaging_get_range(record(), id(), slot); });
}

TEST_P(ASnapshotLookup, GetPropertyNameFollowsTheOutcomeTable)
{
    const NameOutcome &expected = GetParam().property_name;
    const gchar *name = ws_imaging_get_property_name(record(), id());
    EXPECT_EQ(LogCapture::instance().take(),
              reported("ws_imaging_get_property_name", expected.report));
    // Leaves before the row is looked up: for an id without a row, row_of gives null and the last
    // comparison would dereference it.
    if (!expected.name) {
        EXPECT_EQ(name, nullptr);
        return;
    }
    EXPECT_STREQ(name, expected.name);
    // The row's own string, not a copy.
    EXPECT_EQ(name, row_of(GetParam().id)->dbus_name);
}

// Labels become part of the test names, so they must be unique and made of letters, digits or
// underscores. The labels in DUMPS may hold spaces because they are used just for traces.
INSTANTIATE_TEST_SUITE_P(OutcomeTable, ASnapshotLookup, testing::ValuesIn(OUTCOMES),
                         [](const testing::TestParamInfo<OutcomeRow> &info) {
                             return std::string(info.param.label);
                         });

// For tests that build their own records. It provides the shared mapping and the same log
// discipline as above: start with an empty log, and fail if an unexpected message is left at the
// end.
class ASnapshot : public testing::Test {
protected:
    void SetUp() override { LogCapture::instance().take(); }
    void TearDown() override { EXPECT_EQ(LogCapture::instance().take(), std::vector<LogEntry>{}); }

    HashTable mapping_ = new_mapping();
};

// A GVariant dictionary may hold a name more than once. With Brightness given as 1 and then 2, the
// value must be 1 and the range {'min': <1>}, and the stream side has to follow the same rule.
TEST_F(ASnapshot, YieldsTheFirstEntryOfANameHeldTwice)
{
    Variant legacy_props = parse_dict("{'Brightness': <1>, 'Brightness': <2>}");
    Variant legacy_ranges =
        parse_dict("{'Brightness': <{'min': <1>}>, 'Brightness': <{'min': <2>}>}");
    Variant stream_props = parse_dict("{'LocalContrast': <'first'>, 'LocalContrast': <'second'>}");
    Variant stream_ranges =
        parse_dict("{'LocalContrast': <{'max': <1>}>, 'LocalContrast': <{'max': <2>}>}");
    // The record borrows these dictionaries from the local Variants, so the test ends without
    // calling the release.
    TimgProps props{};
    props.timg_mapping = mapping_.get();
    props.legacy_props = legacy_props.get();
    props.legacy_ranges = legacy_ranges.get();
    props.stream_props = stream_props.get();
    props.stream_ranges = stream_ranges.get();

    struct Case {
        TimgProperty id;
        const char *value;
        const char *range;
    };
    const Case cases[] = {
        {TIMG_BRIGHTNESS, "1", "{'min': <1>}"},
        {TIMG_TONE_COMPENSATION, "'first'", "{'max': <1>}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        GVariant *value = nullptr;
        // Asserted rather than expected, since a miss would leave value null and printing it would
        // be invalid.
        ASSERT_TRUE(ws_imaging_lookup_value(&props, c.id, &value));
        EXPECT_EQ(printed(value), c.value);
        g_variant_unref(value);

        GVariant *range = nullptr;
        ASSERT_TRUE(ws_imaging_get_range(&props, c.id, &range));
        EXPECT_EQ(printed(range), c.range);
        g_variant_unref(range);

        EXPECT_TRUE(ws_imaging_property_supported(&props, c.id));
    }
}

// GLib's dictionary lookup is the rule: on every form a dictionary can arrive in (tree
// form, serialised, non-normal serialised data, another value type, a box in a box,
// names held twice or empty), each id operation finds what g_variant_lookup_value finds.
TEST_F(ASnapshot, FindsWhatGLibsLookupFindsInEveryFormOfDictionary)
{
    // One dictionary as text, plus an optional way of damaging its serialised bytes. A count of 0
    // overwrites nothing, so such a row differs from the plain text at most by having been
    // serialised.
    struct Form {
        const char *label;
        const char *text;
        // Serialised afresh, then @count bytes from @at (counted from the end when
        // negative) overwritten with @with.
        bool serialise;
        long at;
        gsize count;
        guchar with;
    };
    // Serialised, this takes 79 bytes: the entries end at 21, 47 and 76, and those three ends are
    // stored as one-byte framing offsets in bytes 76 to 78. Key bytes start at 0, so "Sharpness"
    // has its NUL at byte 9. Changing names or values here moves these positions, and the rows
    // below would then damage something else.
    const char *plain = "{'Sharpness': <'x'>, 'Brightness': <5>, 'Exposure': <[1, 2]>}";
    const Form forms[] = {
        {"tree form", plain, false, 0, 0, 0},
        {"serialised", plain, true, 0, 0, 0},
        {"framing offsets past the end", plain, true, -3, 3, 0xff},
        {"last framing offset zero", plain, true, -1, 1, 0x00},
        {"an entry's framing offset out of order", plain, true, -3, 1, 0x01},
        {"key bytes overwritten", plain, true, 2, 3, 0xff},
        {"key's NUL overwritten", plain, true, 9, 1, 'x'},
        {"box in a box", "{'Brightness': <<5>>, 'Sharpness': <@mv nothing>}", false, 0, 0, 0},
        {"box in a box, serialised", "{'Brightness': <<5>>}", true, 0, 0, 0},
        {"not boxed", "@a{si} {'Brightness': 5, 'Sharpness': 6}", false, 0, 0, 0},
        {"not boxed, serialised", "@a{sai} {'Sharpness': [7], 'Brightness': [8]}", true, 0, 0, 0},
        {"names held twice and empty",
         "{'': <1>, 'Brightness': <2>, 'Brightness': <3>, 'Sharpness': <''>}", false, 0, 0, 0},
    };
    for (const Form &form : forms) {
        SCOPED_TRACE(form.label);
        GError *error = nullptr;
        // No expected type is given, because some forms are a{si} or a{sai} and parse_dict would
        // reject them. The error message is read just when the assertion fails, which is when
        // error is set.
        Variant parsed(g_variant_parse(nullptr, form.text, nullptr, nullptr, &error));
        ASSERT_TRUE(parsed) << error->message;
        Variant dict = std::move(parsed);
        if (form.serialise) {
            const gsize size = g_variant_get_size(dict.get());
            // Works on a copy, since a GVariant's own data must not be modified. Asking for the
            // data also makes GLib serialise a value that so far existed as a tree.
            auto *bytes = static_cast<guchar *>(g_memdup2(g_variant_get_data(dict.get()), size));
            // A negative position counts back from the end: for the 79-byte text, -3 gives 76, the
            // first entry's framing offset, and -1 gives 78, the last one's.
            const gsize at = form.at < 0 ? size - static_cast<gsize>(-form.at) : form.at;
            ASSERT_LE(at + form.count, size);
            for (gsize i = at; i < at + form.count; i++)
                bytes[i] = form.with;
            // FALSE tells GLib that the bytes may not be in normal form. The buffer passes to the
            // new value, which frees it with g_free. The new value is built before reset drops the
            // old one, whose type string is still needed for the call.
            dict.reset(g_variant_ref_sink(g_variant_new_from_data(
                g_variant_get_type(dict.get()), bytes, size, FALSE, g_free, bytes)));
        }
        TimgProps props{};
        props.timg_mapping = mapping_.get();
        // The same dictionary serves as values and as ranges, so both operations can be held to
        // one expected answer. Each field takes its own reference because the release at the end
        // of the loop drops one for each.
        props.legacy_props = g_variant_ref(dict.get());
        props.legacy_ranges = g_variant_ref(dict.get());
        for (TimgProperty id : {TIMG_BRIGHTNESS, TIMG_SHARPNESS}) {
            SCOPED_TRACE(row_of(id)->dbus_name);
            // GLib's answer is computed on the spot instead of being written in the table, so
            // damaged forms need no hand-made expectation. A null type accepts whatever type the
            // value has.
            Variant expected(g_variant_lookup_value(dict.get(), row_of(id)->dbus_name, nullptr));
            const std::string wanted = expected ? printed(expected.get()) : "(none)";
            for (bool range : {false, true}) {
                // Starts null for each call, so a miss prints as "(none)" and can be compared with
                // GLib's miss in the same way as a found value.
                GVariant *found = nullptr;
                const gboolean ok = range ? ws_imaging_get_range(&props, id, &found)
                                          : ws_imaging_lookup_value(&props, id, &found);
                EXPECT_EQ(ok, expected != nullptr);
                EXPECT_EQ(found ? printed(found) : "(none)", wanted);
                if (found)
                    g_variant_unref(found);
            }
            EXPECT_EQ(ws_imaging_property_supported(&props, id), expected != nullptr);
        }
        ws_imaging_free_properties(&props);
    }
}

// Lookups in one dictionary share an index of it. A record whose dictionaries are let
// go and replaced, through the release or by hand, answers from the ones it holds now,
// also when a new dictionary takes the address of the one before it.
TEST_F(ASnapshot, AnswersFromTheDictionariesItHoldsNow)
{
    // ReleasedAndRefilled lets go through the library's release, while ReplacedByHand unrefs the
    // dictionaries directly, so the library is not told that they are gone.
    enum class Change { ReleasedAndRefilled, ReplacedByHand };
    const Change changes[] = {Change::ReleasedAndRefilled, Change::ReplacedByHand};
    for (Change change : changes) {
        SCOPED_TRACE(change == Change::ReleasedAndRefilled ? "released and refilled"
                                                           : "replaced by hand");
        TimgProps props{};
        // Each round stores its own number, so a stale answer is recognisable: in round 3 an index
        // left from round 2 would yield 2. Several rounds give the allocator chances to hand out
        // an address again.
        for (int round = 0; round < 8; round++) {
            const std::string value = std::to_string(round);
            // release() passes the reference from the Variant to the plain pointer, and the record
            // owns it from then on.
            GVariant *legacy_props =
                parse_dict(("{'Brightness': <" + value + ">}").c_str()).release();
            GVariant *legacy_ranges =
                parse_dict(("{'Brightness': <{'min': <" + value + ">}>}").c_str()).release();
            // By now the new pair exists beside the old one, so a repeated address can come just
            // from an earlier round. The other path frees first and allocates in the next round,
            // so there it can be the address of the dictionary before.
            if (change == Change::ReplacedByHand && props.legacy_props) {
                g_variant_unref(props.legacy_props);
                g_variant_unref(props.legacy_ranges);
            }
            props.timg_mapping = mapping_.get();
            props.legacy_props = legacy_props;
            props.legacy_ranges = legacy_ranges;

            GVariant *found = nullptr;
            ASSERT_TRUE(ws_imaging_lookup_value(&props, TIMG_BRIGHTNESS, &found));
            EXPECT_EQ(printed(found), value);
            g_variant_unref(found);
            ASSERT_TRUE(ws_imaging_get_range(&props, TIMG_BRIGHTNESS, &found));
            EXPECT_EQ(printed(found), "{'min': <" + value + ">}");
            g_variant_unref(found);

            if (change == Change::ReleasedAndRefilled) {
                ws_imaging_free_properties(&props);
                // The release leaves the old pointers in the record. Zero-filling it keeps the
                // final release after the loop from dropping the same references twice.
                props = TimgProps{};
            }
        }
        // Releases the last round's dictionaries when they were replaced by hand. In the other
        // case the record is zero-filled and there is nothing to drop.
        ws_imaging_free_properties(&props);
    }
}

// More records at once than the library keeps indexes for: each still answers for itself,
// whichever order they are asked in.
TEST_F(ASnapshot, AnswersForEachOfManyRecordsAtOnce)
{
    constexpr int RECORDS = 150;
    std::vector<TimgProps> records(RECORDS);
    // Each record answers with its own position, so a mix-up between records shows as a wrong
    // number. The other three dictionaries stay null.
    for (int i = 0; i < RECORDS; i++) {
        records[i].timg_mapping = mapping_.get();
        records[i].legacy_props =
            parse_dict(("{'Sharpness': <0>, 'Brightness': <" + std::to_string(i) + ">}").c_str())
                .release();
    }
    // Start, stop and step: forwards, backwards from 149 to 0, and every seventh record. The last
    // order goes from 147 to 154 without meeting its stop value of 150, so the range test in the
    // loop is what ends it.
    const int orders[][3] = {{0, RECORDS, 1}, {RECORDS - 1, -1, -1}, {0, RECORDS, 7}};
    for (const auto &order : orders) {
        for (int i = order[0]; i != order[1] && i >= 0 && i < RECORDS; i += order[2]) {
            GVariant *found = nullptr;
            ASSERT_TRUE(ws_imaging_lookup_value(&records[i], TIMG_BRIGHTNESS, &found));
            EXPECT_EQ(printed(found), std::to_string(i));
            g_variant_unref(found);
        }
    }
    for (TimgProps &props : records)
        ws_imaging_free_properties(&props);
}

// The report must be taken here, or TearDown would count it as unexpected.
TEST_F(ASnapshot, FreeReportsANullRecord)
{
    ws_imaging_free_properties(nullptr);
    EXPECT_EQ(LogCapture::instance().take(),
              reported("ws_imaging_free_properties", "props != NULL"));
}

// The state a record has before it is filled. Null dictionaries must be skipped without a message,
// which TearDown checks.
TEST_F(ASnapshot, FreeOfAZeroFilledRecordReleasesNothing)
{
    TimgProps props{};
    ws_imaging_free_properties(&props);
    EXPECT_EQ(props.legacy_props, nullptr);
    EXPECT_EQ(props.stream_ranges, nullptr);
}

// The record owns one reference to each dictionary; a leak or a double release shows under
// the sanitizers and valgrind.
TEST_F(ASnapshot, FreeDropsTheFourDictionariesAndLeavesTheRestAlone)
{
    struct soap *context = soap_ctx_new();
    TimgProps props{};
    props.s = context;
    props.video_source = 2;
    props.timg_mapping = mapping_.get();
    props.legacy_props = parse_dict(LEGACY_PROPS).release();
    props.legacy_ranges = parse_dict(LEGACY_RANGES).release();
    props.stream_props = parse_dict(STREAM_PROPS).release();
    props.stream_ranges = parse_dict(STREAM_RANGES).release();
    // Copies the pointer values, not the dictionaries. After the release they are compared as
    // addresses and must not be followed.
    const TimgProps before = props;

    ws_imaging_free_properties(&props);

    // The context and the mapping are not the record's to free. The test frees the context itself
    // below, and the fixture still owns the mapping.
    EXPECT_EQ(props.s, context);
    EXPECT_EQ(props.video_source, 2);
    EXPECT_EQ(props.timg_mapping, mapping_.get());
    // Released, not cleared: the record is zero-filled again before any further use.
    EXPECT_EQ(props.legacy_props, before.legacy_props);
    EXPECT_EQ(props.legacy_ranges, before.legacy_ranges);
    EXPECT_EQ(props.stream_props, before.stream_props);
    EXPECT_EQ(props.stream_ranges, before.stream_ranges);
    soap_ctx_free(context);
}

// Covers several value types, with names that the mapping lacks, such as Gain and Defog: the dump
// goes through the dictionaries themselves, not through the rows.
constexpr const char DUMP_LEGACY_PROPS[] =
    "{'Exposure': <'auto'>, 'Brightness': <50>, 'Gain': <uint32 7>, 'Defog': <b'on'>}";
constexpr const char DUMP_STREAM_PROPS[] = "{'LocalContrast': <'on'>, 'Exposure': <'hold'>}";
constexpr const char DUMP_LEGACY_RANGES[] =
    "{'Brightness': <{'min': <0>, 'max': <100>}>, 'Sharpness': <@a{sv} {}>}";
constexpr const char DUMP_STREAM_RANGES[] =
    "{'LocalContrast': <{'valid_values': <['off', 'on']>}>}";

// Exposure appears twice because both dictionaries hold it and the dump does not merge them. The
// lines keep the order of the dictionaries; sorting would put Brightness first.
constexpr const char PROPERTIES_DUMP[] = "ws_imaging_print_properties: Exposure -> 'auto'\n"
                                         "ws_imaging_print_properties: Brightness -> 50\n"
                                         "ws_imaging_print_properties: Gain -> uint32 7\n"
                                         "ws_imaging_print_properties: Defog -> b'on'\n"
                                         "ws_imaging_print_properties: LocalContrast -> 'on'\n"
                                         "ws_imaging_print_properties: Exposure -> 'hold'\n";
constexpr const char RANGES_DUMP[] =
    "ws_imaging_print_ranges: Brightness -> {'min': <0>, 'max': <100>}\n"
    "ws_imaging_print_ranges: Sharpness -> @a{sv} {}\n"
    "ws_imaging_print_ranges: LocalContrast -> {'valid_values': <['off', 'on']>}\n";
constexpr const char LEGACY_PROPERTIES_DUMP[] = "ws_imaging_print_properties: Exposure -> 'auto'\n"
                                                "ws_imaging_print_properties: Brightness -> 50\n"
                                                "ws_imaging_print_properties: Gain -> uint32 7\n"
                                                "ws_imaging_print_properties: Defog -> b'on'\n";

// How the record is filled for a dump. A stream dictionary that is empty is valid and adds no
// lines, while one that is missing is a failed precondition.
enum class Dicts { NullRecord, All, NoLegacy, NoStream, EmptyStream };

// One call of a dump function with everything it may emit: output is the exact text on stderr, and
// report is the failed expression in the log, or null.
struct DumpCase {
    const char *label;
    void (*print)(TimgProps *);
    const char *func;
    Dicts dicts;
    const char *output;
    const char *report;
};

// With the stream dictionaries missing the output is empty even though the legacy ones are filled,
// so both must be checked before the first line is written.
const DumpCase DUMPS[] = {
    {"properties, both kinds", ws_imaging_print_properties, "ws_imaging_print_properties",
     Dicts::All, PROPERTIES_DUMP, nullptr},
    {"ranges, both kinds", ws_imaging_print_ranges, "ws_imaging_print_ranges", Dicts::All,
     RANGES_DUMP, nullptr},
    {"properties, empty stream dictionary", ws_imaging_print_properties,
     "ws_imaging_print_properties", Dicts::EmptyStream, LEGACY_PROPERTIES_DUMP, nullptr},
    {"properties, no record", ws_imaging_print_properties, "ws_imaging_print_properties",
     Dicts::NullRecord, "", "props != NULL"},
    {"properties, no legacy dictionaries", ws_imaging_print_properties,
     "ws_imaging_print_properties", Dicts::NoLegacy, "", "props->legacy_props != NULL"},
    {"properties, video-control record", ws_imaging_print_properties, "ws_imaging_print_properties",
     Dicts::NoStream, "", "props->stream_props != NULL"},
    {"ranges, no record", ws_imaging_print_ranges, "ws_imaging_print_ranges", Dicts::NullRecord, "",
     "props != NULL"},
    {"ranges, no legacy dictionaries", ws_imaging_print_ranges, "ws_imaging_print_ranges",
     Dicts::NoLegacy, "", "props->legacy_ranges != NULL"},
    {"ranges, video-control record", ws_imaging_print_ranges, "ws_imaging_print_ranges",
     Dicts::NoStream, "", "props->stream_ranges != NULL"},
};

TEST_F(ASnapshot, DumpsOneLinePerEntryLegacyFirstAndNothingElse)
{
    Variant legacy_props = parse_dict(DUMP_LEGACY_PROPS);
    Variant legacy_ranges = parse_dict(DUMP_LEGACY_RANGES);
    Variant stream_props = parse_dict(DUMP_STREAM_PROPS);
    Variant stream_ranges = parse_dict(DUMP_STREAM_RANGES);
    Variant empty = parse_dict("@a{sv} {}");

    for (const DumpCase &c : DUMPS) {
        SCOPED_TRACE(c.label);
        // Borrows the dictionaries, which are shared by all the cases, so the record is not
        // released. For NullRecord it is filled as usual but not passed on.
        TimgProps props{};
        props.timg_mapping = mapping_.get();
        if (c.dicts != Dicts::NoLegacy) {
            props.legacy_props = legacy_props.get();
            props.legacy_ranges = legacy_ranges.get();
        }
        if (c.dicts == Dicts::EmptyStream) {
            props.stream_props = empty.get();
            props.stream_ranges = empty.get();
        } else if (c.dicts != Dicts::NoStream) {
            props.stream_props = stream_props.get();
            props.stream_ranges = stream_ranges.get();
        }

        // Capturing starts just before the call and ends right after it, so stderr holds the dump
        // alone. A precondition report has to arrive through the log capture; if it also went to
        // stderr, the empty outputs would not match.
        testing::internal::CaptureStderr();
        c.print(c.dicts == Dicts::NullRecord ? nullptr : &props);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.output);
        EXPECT_EQ(LogCapture::instance().take(), reported(c.func, c.report));
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Touches the capture before any test runs, so that it is in place from the first message on.
    LogCapture::instance();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
