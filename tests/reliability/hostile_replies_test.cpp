// SPDX-License-Identifier: LGPL-2.1-or-later
// An image-control service that misbehaves: replies of the wrong shape, empty and huge
// dictionaries, repeated keys, a service that leaves the bus in the middle of a request,
// one replaced by a new owner, one that answers late but within the call time-out (past
// it: call_timeout_test.cpp, in the slow suite). Each ends in a defined result.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <thread>

#include "hostile_support.h"
#include "onvif_records.h"

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#else
// Without the valgrind header this fallback is a plain 0, so huge_count() takes its full count of
// 100000.
#define RUNNING_ON_VALGRIND 0
#endif

namespace ws::reliability {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Reduces a GVariant pointer to fetched or not, so that the case tables can state an expected
// snapshot in four small columns and a mismatch prints as a word instead of an address.
enum class Field { Null, Fetched };

Field field(GVariant *v)
{
    return v ? Field::Fetched : Field::Null;
}

std::ostream &operator<<(std::ostream &os, Field f)
{
    return os << (f == Field::Null ? "NULL" : "fetched");
}

// Lists the keys in stored order and keeps repeats, so comparing two results also compares order
// and number of entries. A null dictionary gives an empty list, the same as an empty one.
std::vector<std::string> keys(GVariant *dict)
{
    std::vector<std::string> out;
    if (!dict)
        return out;
    GVariantIter iter;
    g_variant_iter_init(&iter, dict);
    const gchar *key = nullptr;
    GVariant *value = nullptr;
    // "&s" lends the key out of the dictionary, so it is copied at once and not freed; "v" hands
    // over a new reference, which has to be dropped on each round.
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
        out.emplace_back(key);
        g_variant_unref(value);
    }
    return out;
}

// Takes the name array from the second argument of a recorded GetRanges call. The result is
// sorted, so expectations list the names alphabetically and do not depend on the order in which
// the library asked.
std::vector<std::string> names_asked(const sim::CallRecord &get_ranges)
{
    std::vector<std::string> out;
    // The child is a reference of its own and must outlive the loop, because "&s" yields pointers
    // into it.
    VariantPtr names(g_variant_get_child_value(get_ranges.args.get(), 1));
    GVariantIter iter;
    g_variant_iter_init(&iter, names.get());
    const gchar *name = nullptr;
    while (g_variant_iter_next(&iter, "&s", &name))
        out.emplace_back(name);
    std::sort(out.begin(), out.end());
    return out;
}

// Optional floats in the settings record are pointers. An absent one becomes -1000, a number no
// test here expects, so a missing field shows up as a failed comparison and not as a null
// dereference.
float value_of(const float *f)
{
    return f ? *f : -1000.0f;
}

// ---- Replies of the wrong shape ----------------------------------------------------

struct ShapeCase {
    const char *name;
    const char *member;
    // The configuration interface named in the call's arguments. It limits the misshapen answer,
    // and the count of attempts, to either the legacy or the stream half of the fetch.
    const char *interface_arg;
    const char *reply;
    bool ranges; // ws_imaging_get_ranges, else ws_imaging_get_properties
    gboolean result;
    size_t attempts; // calls that the misshapen answer went to
    // Expected state of the four snapshot dictionaries afterwards, in the order they are fetched:
    // everything before the failing step stays fetched, and it and what follows stay null.
    Field legacy_props, stream_props, legacy_ranges, stream_ranges;
};

// Lets googletest print the case by name when it fails; without an operator it would dump the
// struct's bytes.
std::ostream &operator<<(std::ostream &os, const ShapeCase &c)
{
    return os << c.name;
}

class AReplyOfTheWrongShape : public HostileTest,
                              public ::testing::WithParamInterface<ShapeCase> {};

// The override stays in force for every attempt, so an answer that is rejected is asked for again
// until ten calls have been made, while one that is accepted is asked for once. The count
// therefore tells rejection from acceptance independently of the return value.
TEST_P(AReplyOfTheWrongShape, CountsAsAFailedAttempt)
{
    const ShapeCase &c = GetParam();
    camera().override_reply(sim::CallMatch{c.member, "", "", c.interface_arg},
                            parsed(c.reply).get());
    Snapshot snapshot;

    gboolean result = c.ranges ? ws_imaging_get_ranges(&snapshot.props)
                               : ws_imaging_get_properties(&snapshot.props);

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(camera().count(sim::CallMatch{c.member, "", "", c.interface_arg}), c.attempts);
    EXPECT_EQ(field(snapshot.props.legacy_props), c.legacy_props);
    EXPECT_EQ(field(snapshot.props.stream_props), c.stream_props);
    EXPECT_EQ(field(snapshot.props.legacy_ranges), c.legacy_ranges);
    EXPECT_EQ(field(snapshot.props.stream_ranges), c.stream_ranges);
    EXPECT_THAT(log().criticals(), IsEmpty());
}

constexpr Field N = Field::Null;
constexpr Field F = Field::Fetched;

// The GetAll rows run ws_imaging_get_properties, so both range columns are N even in the row whose
// reply is accepted. In the GetRanges rows the values were already fetched, hence F, F, and a
// misshapen stream answer also leaves the legacy ranges in place: F, F, F, N.
INSTANTIATE_TEST_SUITE_P(
    Cases, AReplyOfTheWrongShape,
    ::testing::Values(
        ShapeCase{"GetAllAnsweringAString", "GetAll", LEGACY, "('Brightness',)", false, 0, 10, N, N,
                  N, N},
        ShapeCase{"GetAllAnsweringNothing", "GetAll", LEGACY, "()", false, 0, 10, N, N, N, N},
        ShapeCase{"GetAllAnsweringAStringDictionary", "GetAll", LEGACY, "({'Brightness': '50'},)",
                  false, 0, 10, N, N, N, N},
        ShapeCase{"GetAllAnsweringABoxedDictionary", "GetAll", LEGACY, "(<{'Brightness': <50>}>,)",
                  false, 0, 10, N, N, N, N},
        ShapeCase{"GetAllAnsweringAnIntegerKeyedDictionary", "GetAll", LEGACY, "({1: <50>},)",
                  false, 0, 10, N, N, N, N},
        // Only the first child is read; what follows it is not looked at.
        ShapeCase{"GetAllWithATrailingChild", "GetAll", LEGACY,
                  "({'Brightness': <50>}, 'and more')", false, 1, 1, F, F, N, N},
        ShapeCase{"StreamGetAllAnsweringAString", "GetAll", STREAM, "('x',)", false, 0, 10, F, N, N,
                  N},
        ShapeCase{"GetRangesAnsweringAList", "GetRanges", LEGACY, "(['Brightness'],)", true, 0, 10,
                  F, F, N, N},
        ShapeCase{"GetRangesAnsweringAStringDictionary", "GetRanges", LEGACY,
                  "({'Brightness': 'min'},)", true, 0, 10, F, F, N, N},
        ShapeCase{"GetRangesAnsweringNothing", "GetRanges", LEGACY, "()", true, 0, 10, F, F, N, N},
        ShapeCase{"StreamGetRangesAnsweringANumber", "GetRanges", STREAM, "(7,)", true, 0, 10, F, F,
                  F, N}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Day/night answers of the wrong shape ------------------------------------------

struct DayNightCase {
    const char *name;
    // Selects which question on the way to the day/night mode gets the bad answer; the questions
    // before it are answered normally.
    sim::CallMatch match;
    const char *reply;
};

std::ostream &operator<<(std::ostream &os, const DayNightCase &c)
{
    return os << c.name;
}

class ADayNightAnswerOfTheWrongShape : public HostileTest,
                                       public ::testing::WithParamInterface<DayNightCase> {};

// With day/night in the optics service a misshapen answer anywhere on the way leaves the
// control service's own value in place, and the fetch succeeds.
TEST_P(ADayNightAnswerOfTheWrongShape, LeavesTheControlServicesValue)
{
    const DayNightCase &c = GetParam();
    // The optics side is given "on" while the control service's own value is 'auto', so the value
    // looked up at the end shows which of the two was used.
    camera().set_ir_cut_param_in_opticsd(1, true);
    camera().set_optics(1, true, "on");
    camera().override_reply(c.match, parsed(c.reply).get());
    Snapshot snapshot;

    ASSERT_TRUE(ws_imaging_get_ranges(&snapshot.props));

    // An exact comparison, order included: a rejected day/night answer must neither add, drop nor
    // move a key of the legacy dictionary.
    EXPECT_EQ(keys(snapshot.props.legacy_props), keys(camera().properties(1, LEGACY).get()));
    GVariant *value = nullptr;
    // A successful lookup hands out a reference that the caller has to release, here after its
    // text has been taken.
    ASSERT_TRUE(ws_imaging_lookup_value(&snapshot.props, TIMG_IR_CUT_FILTER, &value));
    EXPECT_EQ(text_of(value), "'auto'");
    g_variant_unref(value);
    EXPECT_THAT(log().criticals(), IsEmpty());
}

// The rows follow the chain of questions: whether day/night is in optics, whether it is
// controllable, and then the mode. A right-looking word is not enough: b'on' is a byte array and
// <'on'> a boxed value, and neither is the plain string 'on'.
INSTANTIATE_TEST_SUITE_P(
    Cases, ADayNightAnswerOfTheWrongShape,
    ::testing::Values(
        DayNightCase{"InOpticsAsAString", sim::CallMatch{"Get", IMAGE_CONTROL, "", STREAM},
                     "(<'true'>,)"},
        DayNightCase{"InOpticsUnboxed", sim::CallMatch{"Get", IMAGE_CONTROL, "", STREAM},
                     "(true,)"},
        DayNightCase{"InOpticsAsAnInteger", sim::CallMatch{"Get", IMAGE_CONTROL, "", STREAM},
                     "(<1>,)"},
        DayNightCase{"InOpticsAsNothing", sim::CallMatch{"Get", IMAGE_CONTROL, "", STREAM}, "()"},
        DayNightCase{"ControllableAsAWord", sim::CallMatch{"Get", "com.quvo.Optics2"},
                     "(<'yes'>,)"},
        DayNightCase{"ModeAsANumber", sim::CallMatch{"GetDayNightMode"}, "(2,)"},
        DayNightCase{"ModeAsAByteString", sim::CallMatch{"GetDayNightMode"}, "(b'on',)"},
        DayNightCase{"ModeBoxed", sim::CallMatch{"GetDayNightMode"}, "(<'on'>,)"},
        DayNightCase{"ModeAsNothing", sim::CallMatch{"GetDayNightMode"}, "()"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Empty, huge and repeating dictionaries ----------------------------------------

using Dictionaries = HostileTest;

// Empty dictionaries are valid answers, not failures: the fetch succeeds at the first attempt, and
// GetRanges is still called, with an empty list of names.
TEST_F(Dictionaries, ThatAreEmptyGiveARecordWithNothingSet)
{
    VariantPtr empty = parsed("@a{sv} {}");
    camera().set_properties(1, LEGACY, empty.get());
    camera().set_properties(1, STREAM, empty.get());
    camera().set_ranges(1, LEGACY, empty.get());
    camera().set_ranges(1, STREAM, empty.get());
    Snapshot snapshot;

    ASSERT_TRUE(ws_imaging_get_ranges(&snapshot.props));
    std::vector<sim::CallRecord> asked =
        camera().calls(sim::CallMatch{"GetRanges", "", "", LEGACY});
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_THAT(names_asked(asked[0]), IsEmpty());

    ImagingSettings20 settings = {};
    EXPECT_EQ(ws_imaging_get_settings(&snapshot.props, &settings), 1);
    static const ImagingSettings20 nothing = {};
    // Comparing the whole record with a zeroed one covers all of its members, so one added later
    // is checked without touching this test.
    EXPECT_EQ(std::memcmp(&settings, &nothing, sizeof settings), 0);
    GVariant *range = nullptr;
    // When no range is found the out pointer is still null, so there is no reference to release on
    // this path.
    EXPECT_FALSE(ws_imaging_get_range(&snapshot.props, TIMG_BRIGHTNESS, &range));
    EXPECT_EQ(range, nullptr);
    EXPECT_THAT(log().criticals(), IsEmpty());
}

// Under valgrind, GDBus takes longer to build and read a message of a hundred thousand
// entries than the library's 10 s call time-out; a tenth of it walks the same paths.
size_t huge_count()
{
    return RUNNING_ON_VALGRIND ? 10000 : 100000;
}

// A dictionary builder for the large cases: @n filler entries, then @tail in order.
VariantPtr with_filler(size_t n, const char *fmt, GVariant *filler, GVariant *tail)
{
    // The tail goes in last, so a search from the front has to pass all n fillers before it meets
    // a wanted key. The zero-padded index keeps the filler names distinct, so none of them
    // repeats.
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    for (size_t i = 0; i < n; i++) {
        char name[32];
        std::snprintf(name, sizeof name, fmt, i);
        g_variant_builder_add(&b, "{sv}", name, filler);
    }
    GVariantIter iter;
    g_variant_iter_init(&iter, tail);
    // The iterator returns a full reference and the builder takes one of its own, so this one must
    // be dropped or each tail entry leaks.
    while (GVariant *entry = g_variant_iter_next_value(&iter)) {
        g_variant_builder_add_value(&b, entry);
        g_variant_unref(entry);
    }
    return sink(g_variant_builder_end(&b));
}

TEST_F(Dictionaries, OfAHundredThousandEntriesAreReadWhole)
{
    const size_t HUGE = huge_count();
    VariantPtr filler = sink(g_variant_new_int32(7));
    // Only these three keys are ones the library maps. 'hold' is expected to come out as exposure
    // Mode 1 and ManualShutter as ExposureTime 500.
    VariantPtr tail = parsed("{'Brightness': <42>, 'Exposure': <'hold'>, 'ManualShutter': <500>}");
    camera().set_properties(1, LEGACY,
                            with_filler(HUGE, "Unmapped%06zu", filler.get(), tail.get()).get());
    // The range answer lists far more than was asked for.
    VariantPtr range = sink(sim::range_min_max(0, 100));
    VariantPtr range_tail = parsed("{'Brightness': <{'min': <-5>, 'max': <5>}>}");
    camera().override_reply(
        sim::CallMatch{"GetRanges", "", "", LEGACY},
        g_variant_new("(@a{sv})",
                      with_filler(HUGE, "Range%06zu", range.get(), range_tail.get()).get()));
    Snapshot snapshot;

    ASSERT_TRUE(ws_imaging_get_ranges(&snapshot.props));

    // A slow machine (valgrind) may let an attempt at these messages time out; every
    // attempt asks for the same names.
    std::vector<sim::CallRecord> asked =
        camera().calls(sim::CallMatch{"GetRanges", "", "", LEGACY});
    ASSERT_FALSE(asked.empty());
    for (const sim::CallRecord &call : asked)
        EXPECT_THAT(names_asked(call), ElementsAre("Brightness", "Exposure", "ManualShutter"));
    // Nothing is trimmed from either answer: 100000 fillers plus 3 wanted values make 100003, and
    // 100000 unrequested ranges plus Brightness make 100001. Only the request was limited to the
    // mapped names.
    EXPECT_EQ(g_variant_n_children(snapshot.props.legacy_props), HUGE + 3);
    EXPECT_EQ(g_variant_n_children(snapshot.props.legacy_ranges), HUGE + 1);
    ImagingSettings20 settings = {};
    ASSERT_EQ(ws_imaging_get_settings(&snapshot.props, &settings), 1);
    EXPECT_EQ(value_of(settings.Brightness), 42.0f);
    ASSERT_NE(settings.Exposure, nullptr);
    EXPECT_EQ(settings.Exposure->Mode, 1);
    EXPECT_EQ(value_of(settings.Exposure->ExposureTime), 500.0f);
    GVariant *brightness = nullptr;
    ASSERT_TRUE(ws_imaging_get_range(&snapshot.props, TIMG_BRIGHTNESS, &brightness));
    FloatRange *fr = ws_imaging_get_float_range(&snapshot.props, brightness);
    // Released before the result is read, so the FloatRange must hold its own numbers and not
    // point into the variant.
    g_variant_unref(brightness);
    ASSERT_NE(fr, nullptr);
    EXPECT_EQ(fr->Min, -5.0f);
    EXPECT_EQ(fr->Max, 5.0f);
    EXPECT_THAT(log().criticals(), IsEmpty());
}

// Lists of valid values far longer than the library's tables must shrink to the distinct known
// values, because the result records hold table entries and not one slot for each value offered.
TEST_F(Dictionaries, WithAHundredThousandValidValuesFillNoMoreThanTheTable)
{
    const size_t HUGE = huge_count();
    GVariantBuilder words;
    g_variant_builder_init(&words, G_VARIANT_TYPE_STRING_ARRAY);
    GVariantBuilder bytes;
    g_variant_builder_init(&bytes, G_VARIANT_TYPE_BYTESTRING_ARRAY);
    for (size_t i = 0; i < HUGE; i++) {
        // Even positions say "AUTO" and odd ones "hold", 50000 of each at full size. The expected
        // result is "auto" and "hold": matching ignores case, reports the table's spelling and
        // drops repeats.
        g_variant_builder_add(&words, "s", i % 2 ? "hold" : "AUTO");
        // Byte strings, not strings, cycling through off, on and auto, so that the other form in
        // which a service may list its words is read as well.
        g_variant_builder_add(&bytes, "^ay", i % 3 == 0 ? "off" : i % 3 == 1 ? "on" : "auto");
    }
    GVariantBuilder ranges;
    g_variant_builder_init(&ranges, G_VARIANT_TYPE_VARDICT);
    // %v boxes the finished array and takes over its floating reference, so there is nothing to
    // unref afterwards.
    g_variant_builder_add(
        &ranges, "{sv}", "Exposure",
        g_variant_new_parsed("{'valid_values': %v}", g_variant_builder_end(&words)));
    g_variant_builder_add(
        &ranges, "{sv}", "Defog",
        g_variant_new_parsed("{'valid_values': %v}", g_variant_builder_end(&bytes)));
    // The width of this range, 4294967295, does not fit a signed 32-bit integer, and stepping
    // through it would take over four billion rounds; testing each table value against the limits
    // needs neither.
    g_variant_builder_add(&ranges, "{sv}", "ExposurePriorityNormal",
                          sim::range_min_max(INT_MIN, INT_MAX));
    camera().set_ranges(1, LEGACY, g_variant_builder_end(&ranges));
    Snapshot snapshot;
    ASSERT_TRUE(ws_imaging_get_ranges(&snapshot.props));

    GVariant *exposure = nullptr;
    ASSERT_TRUE(ws_imaging_get_range(&snapshot.props, TIMG_EXPOSURE_MODE, &exposure));
    TimgEnumRange modes = {};
    ws_imaging_get_enum_range(&snapshot.props, TIMG_EXPOSURE_MODE, exposure, &modes);
    g_variant_unref(exposure);
    // Has to be a fatal check, since the lines after it index the arrays up to this count.
    ASSERT_EQ(modes.count, 2u);
    EXPECT_STREQ(modes.dbus_values[0], "auto");
    EXPECT_STREQ(modes.dbus_values[1], "hold");

    GVariant *defog = nullptr;
    ASSERT_TRUE(ws_imaging_get_range(&snapshot.props, TIMG_DEFOGGING_MODE, &defog));
    TimgEnumStringRange defog_modes = {};
    ws_imaging_get_string_enum_range(&snapshot.props, TIMG_DEFOGGING_MODE, defog, &defog_modes);
    g_variant_unref(defog);
    ASSERT_EQ(defog_modes.count, 3u);
    EXPECT_STREQ(defog_modes.onvif_values[2], "AUTO");

    // The whole 32-bit span: only the two table values in it are kept.
    GVariant *priority = nullptr;
    ASSERT_TRUE(ws_imaging_get_range(&snapshot.props, TIMG_EXPOSURE_PRIORITY, &priority));
    TimgEnumRange priorities = {};
    ws_imaging_get_enum_range(&snapshot.props, TIMG_EXPOSURE_PRIORITY, priority, &priorities);
    g_variant_unref(priority);
    ASSERT_EQ(priorities.count, 2u);
    EXPECT_STREQ(priorities.dbus_values[0], "0");
    EXPECT_STREQ(priorities.dbus_values[1], "100");
    EXPECT_THAT(log().criticals(), IsEmpty());
}

// GVariant accepts a dictionary with repeated keys, so the library has to settle on one entry. The
// first wins throughout: Brightness is 10 and not 90, Exposure is 'hold', and ManualShutter is 500
// and not 'none'.
TEST_F(Dictionaries, WithARepeatedKeyAreReadByTheirFirstEntry)
{
    camera().set_properties(1, LEGACY,
                            parsed("{'Brightness': <10>, 'Brightness': <90>, 'Exposure': <'hold'>,"
                                   " 'Exposure': <'auto'>, 'ManualShutter': <500>,"
                                   " 'ManualShutter': <'none'>}")
                                .get());
    // Keys repeat at both levels. Taking the first Brightness entry, and in it the first min and
    // max, gives 5 to 50; taking the last at either level would give a different range.
    camera().set_ranges(
        1, LEGACY,
        parsed("{'Brightness': <{'min': <5>, 'min': <0>, 'max': <50>, 'max': <100>}>,"
               " 'Brightness': <{'min': <0>, 'max': <100>}>}")
            .get());
    Snapshot snapshot;
    ASSERT_TRUE(ws_imaging_get_ranges(&snapshot.props));

    std::vector<sim::CallRecord> asked =
        camera().calls(sim::CallMatch{"GetRanges", "", "", LEGACY});
    ASSERT_EQ(asked.size(), 1u);
    // Each name is asked for once although it stands twice in the dictionary.
    EXPECT_THAT(names_asked(asked[0]), ElementsAre("Brightness", "Exposure", "ManualShutter"));
    ImagingSettings20 settings = {};
    ASSERT_EQ(ws_imaging_get_settings(&snapshot.props, &settings), 1);
    EXPECT_EQ(value_of(settings.Brightness), 10.0f);
    ASSERT_NE(settings.Exposure, nullptr);
    EXPECT_EQ(settings.Exposure->Mode, 1);
    EXPECT_EQ(value_of(settings.Exposure->ExposureTime), 500.0f);
    GVariant *range = nullptr;
    ASSERT_TRUE(ws_imaging_get_range(&snapshot.props, TIMG_BRIGHTNESS, &range));
    FloatRange *fr = ws_imaging_get_float_range(&snapshot.props, range);
    g_variant_unref(range);
    ASSERT_NE(fr, nullptr);
    EXPECT_EQ(fr->Min, 5.0f);
    EXPECT_EQ(fr->Max, 50.0f);
    EXPECT_THAT(log().criticals(), IsEmpty());
}

// ---- A service that leaves the bus in the middle of a request ----------------------

enum class Operation { Properties, Ranges, Commit };

struct DropCase {
    const char *name;
    Operation operation;
    // The call that is left hanging. The test also waits for its arrival, so the service is
    // dropped only once the request is in flight.
    sim::CallMatch stalled;
    const char *member; // whose calls the monitor counts
    size_t calls;       // of @member, the one that was cut off included
    // Compared for the two fetching operations only; a commit has no snapshot to check, so its N
    // entries are placeholders.
    Field legacy_props, stream_props, legacy_ranges;
};

std::ostream &operator<<(std::ostream &os, const DropCase &c)
{
    return os << c.name;
}

class AServiceThatLeavesMidRequest : public HostileTest,
                                     public ::testing::WithParamInterface<DropCase> {};

// The request blocks on a call that is never answered, so it runs on a thread of its own while
// this one takes the service away.
TEST_P(AServiceThatLeavesMidRequest, FailsTheRequestAndLeavesNothingBehind)
{
    const DropCase &c = GetParam();
    camera().delay_next(c.stalled, 1, -1); // never answered
    Snapshot snapshot;
    TimgSaveSet set = {};
    if (c.operation == Operation::Commit) {
        ASSERT_TRUE(ws_imaging_save_properties_add(&set, TIMG_BRIGHTNESS, g_variant_new_int32(60)));
    }

    // Starts as TRUE so that the expected FALSE can only have come from the request itself.
    gboolean result = TRUE;
    std::thread request([&] {
        switch (c.operation) {
        case Operation::Properties:
            result = ws_imaging_get_properties(&snapshot.props);
            break;
        case Operation::Ranges:
            result = ws_imaging_get_ranges(&snapshot.props);
            break;
        case Operation::Commit:
            result = ws_imaging_save_properties(&set, 1);
            break;
        }
    });
    const bool arrived = camera().wait_for(c.stalled, 1);
    stop();
    request.join();
    // Checked only after the join: a fatal assertion returns from the test, and destroying a
    // thread that is still joinable ends the whole process.
    ASSERT_TRUE(arrived);

    EXPECT_FALSE(result);
    // Counted by the monitor because the camera and its own call records went away with stop().
    // The calls made after that, to a name without an owner, are included.
    EXPECT_EQ(monitor().count(c.member, IMAGE_CONTROL), c.calls);
    if (c.operation == Operation::Commit) {
        // Even a failed save uses up both builders, so the set cannot be sent a second time, and
        // freeing it afterwards must cope with null builders.
        EXPECT_EQ(set.legacy_builder, nullptr);
        EXPECT_EQ(set.stream_builder, nullptr);
        TimgProps unused = {};
        ws_imaging_save_properties_free(&set, &unused);
    } else {
        EXPECT_EQ(field(snapshot.props.legacy_props), c.legacy_props);
        EXPECT_EQ(field(snapshot.props.stream_props), c.stream_props);
        EXPECT_EQ(field(snapshot.props.legacy_ranges), c.legacy_ranges);
    }
    EXPECT_THAT(log().criticals(), IsEmpty());
}

// A fetch step is tried ten times, the cut-off call being the first. The stream row expects 11
// because the monitor counts GetAll for both interfaces: one answered legacy call plus ten stream
// attempts.
INSTANTIATE_TEST_SUITE_P(
    Cases, AServiceThatLeavesMidRequest,
    ::testing::Values(DropCase{"DuringTheValues", Operation::Properties,
                               sim::CallMatch{"GetAll", "", "", LEGACY}, "GetAll", 10, N, N, N},
                      DropCase{"DuringTheStreamValues", Operation::Properties,
                               sim::CallMatch{"GetAll", "", "", STREAM}, "GetAll", 11, F, N, N},
                      DropCase{"DuringTheRanges", Operation::Ranges,
                               sim::CallMatch{"GetRanges", "", "", LEGACY}, "GetRanges", 10, F, F,
                               N},
                      // The legacy batch is sent once, without a retry.
                      DropCase{"DuringACommit", Operation::Commit, sim::CallMatch{"SetProperties"},
                               "SetProperties", 1, N, N, N}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- A service replaced by a new owner ---------------------------------------------

using AReplacedService = HostileTest;

// Swaps the whole legacy dictionary of video source 1, which is index 0 here, so Brightness is the
// only legacy value this camera has.
sim::CameraModel camera_with_brightness(int brightness)
{
    sim::CameraModel model = program_camera();
    const std::string text = "{'Brightness': <" + std::to_string(brightness) + ">}";
    model.sources[0].legacy_props = parsed(text.c_str());
    return model;
}

TEST_F(AReplacedService, BetweenRequestsIsReadAndWrittenAsTheNewOwner)
{
    start(camera_with_brightness(10));
    Snapshot first;
    ASSERT_TRUE(ws_imaging_get_properties(&first.props));
    ImagingSettings20 before = {};
    ws_imaging_get_settings(&first.props, &before);

    // Gives the name up entirely before the second camera takes it. start() also clears the
    // monitor, so the list query count at the end covers only the requests made to the new owner.
    stop();
    start(camera_with_brightness(90));
    Snapshot second;
    ASSERT_TRUE(ws_imaging_get_properties(&second.props));
    ImagingSettings20 after = {};
    ws_imaging_get_settings(&second.props, &after);
    TimgSaveSet set = {};
    ASSERT_TRUE(ws_imaging_save_properties_add(&set, TIMG_BRIGHTNESS, g_variant_new_int32(33)));
    EXPECT_TRUE(ws_imaging_save_properties(&set, 1));
    TimgProps unused = {};
    ws_imaging_save_properties_free(&set, &unused);

    EXPECT_EQ(value_of(before.Brightness), 10.0f);
    EXPECT_EQ(value_of(after.Brightness), 90.0f);
    EXPECT_EQ(text_of(camera().value(1, LEGACY, "Brightness").get()), "33");
    // Which service the camera runs was settled by the first question of the process.
    EXPECT_EQ(monitor().list_queries(), 0u);
    EXPECT_THAT(log().criticals(), IsEmpty());
}

TEST_F(AReplacedService, InTheMiddleOfARequestAnswersTheRetry)
{
    camera().delay_next(sim::CallMatch{"GetAll", "", "", LEGACY}, 1, -1);
    // Has to be created while the camera still owns the name, otherwise it would become the owner
    // at once instead of queueing. The answer function runs on the service's responder thread and
    // captures nothing, so it needs no locking.
    QueuedService next(IMAGE_CONTROL, [](const QueuedService::Call &call) -> VariantPtr {
        if (call.member != "GetAll")
            return nullptr; // "Get" of the day/night question: an error, so not in optics
        const gchar *iface = nullptr;
        g_variant_get(call.args.get(), "(&s)", &iface);
        if (g_strcmp0(iface, LEGACY) == 0)
            return parsed("({'Brightness': <77>},)");
        // The stream half gets an empty but well-formed dictionary, which lets the fetch finish
        // with Brightness as the only value.
        return parsed("(@a{sv} {},)");
    });
    ASSERT_EQ(next.request_result(), 2u); // waiting in the queue behind the camera
    Snapshot snapshot;

    gboolean result = FALSE;
    std::thread request([&] { result = ws_imaging_get_properties(&snapshot.props); });
    const bool arrived = camera().wait_for(sim::CallMatch{"GetAll", "", "", LEGACY}, 1);
    // The camera lets go of its name, which passes to the queued service at once, and
    // leaves the bus with the call unanswered.
    stop();
    request.join();
    ASSERT_TRUE(arrived);

    EXPECT_TRUE(result);
    // The order of a fetch as the new owner sees it: the retried legacy GetAll, the day/night
    // question, then the stream GetAll. With the call the camera left unanswered, the monitor
    // counts three GetAll calls.
    EXPECT_THAT(next.members_received(), ElementsAre("GetAll", "Get", "GetAll"));
    EXPECT_EQ(monitor().count("GetAll", IMAGE_CONTROL), 3u);
    ImagingSettings20 settings = {};
    ws_imaging_get_settings(&snapshot.props, &settings);
    EXPECT_EQ(value_of(settings.Brightness), 77.0f);
    EXPECT_THAT(log().criticals(), IsEmpty());
}

// ---- A service that answers late --------------------------------------------------

using ALateService = HostileTest;

TEST_F(ALateService, IsWaitedForWithinTheTimeOut)
{
    // Two GetAll and two GetRanges calls, one for each interface, are each held for 300 ms. Counts
    // of exactly two further down show that a slow answer is waited for and not asked for again.
    camera().delay_next(sim::CallMatch{"GetAll"}, 2, 300);
    camera().delay_next(sim::CallMatch{"GetRanges"}, 2, 300);
    Snapshot snapshot;

    // From here on this local hides the fixture's start(), which therefore cannot be called later
    // in this test.
    const gint64 start = g_get_monotonic_time();
    ASSERT_TRUE(ws_imaging_get_ranges(&snapshot.props));
    const gint64 elapsed = g_get_monotonic_time() - start;

    EXPECT_EQ(camera().count("GetAll"), 2u);
    EXPECT_EQ(camera().count("GetRanges"), 2u);
    // The four calls run one after another, so the delays add up: 4 * 300 ms is 1200000
    // microseconds, less 50000 for timer slack, which gives a floor of 1.15 seconds. There is no
    // upper limit, so a slow machine does not fail the test.
    EXPECT_GE(elapsed, 4 * 300 * 1000 - 50000);
    EXPECT_EQ(keys(snapshot.props.legacy_props), keys(camera().properties(1, LEGACY).get()));
    EXPECT_EQ(g_variant_n_children(snapshot.props.legacy_ranges), 28u);
    EXPECT_THAT(log().criticals(), IsEmpty());
}

} // namespace
} // namespace ws::reliability
