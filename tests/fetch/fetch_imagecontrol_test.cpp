// SPDX-License-Identifier: LGPL-2.1-or-later
// Snapshot fetch from an image-control camera: calls, retries, failures and range requests.
#include <gmock/gmock.h>

#include <algorithm>

#include "camera_test.h"

namespace ws::fetch_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Both property interfaces live on the same camera object, so member and path alone do not tell
// their calls apart. The tests select a GetAll or GetRanges call by its first string argument,
// which is this name or STREAM.
constexpr const char *LEGACY = "com.quvo.Configuration.Legacy";
constexpr const char *STREAM = "com.quvo.ImageControlStream";

// ---- The calls of an options fetch -------------------------------------------------

struct SequenceCase {
    const char *name;
    // Counted from 1, while the bus paths count from 0: source 2 is /com/quvo/ImageControl/1/0 and
    // /com/quvo/Optics1.
    int video_source;
    bool daynight_in_optics;
};

// Each row runs one whole range fetch on its own fresh camera, so the recorded calls belong to
// that fetch.
class AnOptionsFetch : public CameraTest, public ::testing::WithParamInterface<SequenceCase> {};

// Also the round trips: the day/night question is asked once for the whole fetch.
TEST_P(AnOptionsFetch, CallsTheVideoSourcesObjectsInOrderAndAsksAboutDayNightOnce)
{
    const SequenceCase &c = GetParam();
    // Has to precede the fetch, which reads this flag from the camera to decide whether the optics
    // service is asked at all.
    daynight_in_optics(c.video_source, c.daynight_in_optics);
    Snapshot snapshot(c.video_source);

    EXPECT_TRUE(ws_imaging_get_ranges(&snapshot.props));

    // The trailing space matters: describe() joins service, path and interface with single spaces,
    // and these prefixes are completed with the interface, member and arguments.
    const std::string control = "com.quvo.ImageControl /com/quvo/ImageControl/" +
                                std::to_string(c.video_source - 1) + "/0 ";
    const std::string optics =
        "com.quvo.Optics2 /com/quvo/Optics" + std::to_string(c.video_source - 1) + " ";
    // The list is compared position by position, so it fixes the order as well as the set: five
    // calls when day/night stays in the control service, seven when the optics service has it. An
    // extra call fails the test too.
    std::vector<std::string> expected = {
        control + "org.freedesktop.DBus.Properties.GetAll ('com.quvo.Configuration.Legacy',)",
        control + "org.freedesktop.DBus.Properties.Get "
                  "('com.quvo.ImageControlStream', 'IrCutParamInOpticsd')",
    };
    // The optics questions come between the flag's answer and the stream GetAll, because they
    // complete the legacy values before the stream values are fetched.
    if (c.daynight_in_optics) {
        expected.push_back(optics + "org.freedesktop.DBus.Properties.Get "
                                    "('com.quvo.DayNight1', 'ControllableDayNight')");
        expected.push_back(optics + "com.quvo.DayNight1.GetDayNightMode ()");
    }
    expected.push_back(control +
                       "org.freedesktop.DBus.Properties.GetAll ('com.quvo.ImageControlStream',)");
    // The dots are literal: describe() prints them in place of the name list, whose order is not
    // fixed. The names themselves are checked in TheRangeRequest.
    expected.push_back(
        control +
        "com.quvo.ImageControl.Properties.GetRanges ('com.quvo.Configuration.Legacy', ...)");
    expected.push_back(
        control +
        "com.quvo.ImageControl.Properties.GetRanges ('com.quvo.ImageControlStream', ...)");
    EXPECT_THAT(describe(camera().calls()), ElementsAreArray(expected));

    // Every dictionary in the record is the one its call returned.
    std::vector<std::string> value_keys = keys(camera().properties(c.video_source, LEGACY).get());
    // The fetch puts the optics service's day/night entry in front of the entries the control
    // service returned, and the comparison below depends on that order.
    if (c.daynight_in_optics)
        value_keys.insert(value_keys.begin(), "DayNightEnabled");
    EXPECT_THAT(keys(snapshot.props.legacy_props), ElementsAreArray(value_keys));
    EXPECT_THAT(keys(snapshot.props.stream_props),
                ElementsAre("FrameRate", "Mirror", "IrCutParamInOpticsd"));
    // One range per mapped name, day/night's from wherever it lives.
    EXPECT_EQ(keys(snapshot.props.legacy_ranges).size(), 28u);
    // keys() gives an empty list for a null dictionary as well, so this line does not show that a
    // reply arrived; TheRangeRequest checks the pointer separately.
    EXPECT_THAT(keys(snapshot.props.stream_ranges), IsEmpty());
    EXPECT_THAT(log().criticals(), IsEmpty());
}

// The lambda turns each row's name into the test's suffix, so names must be unique and hold
// letters, digits or underscores. The second-source row catches an index error in either service's
// path, which source 1 alone could hide.
INSTANTIATE_TEST_SUITE_P(Cases, AnOptionsFetch,
                         ::testing::Values(SequenceCase{"FirstSourceDayNightInControl", 1, false},
                                           SequenceCase{"FirstSourceDayNightInOptics", 1, true},
                                           SequenceCase{"SecondSourceDayNightInOptics", 2, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- The names sent to GetRanges ---------------------------------------------------

struct NamesCase {
    const char *name;
    bool daynight_in_optics;
    // Written in sorted order, because names_asked() sorts what it returns.
    std::vector<std::string> legacy_names;
    // Written in dictionary order, since keys() does not sort. A key may appear twice.
    std::vector<std::string> value_keys;
    const char *daynight_value; // what the record's lookups of id 19 yield
    // The text g_variant_print gives without type annotations, so spacing and quotes must match
    // exactly.
    const char *daynight_range;
};

class TheRangeRequest : public CameraTest, public ::testing::WithParamInterface<NamesCase> {};

// One fetch is followed from the camera's reported values to the names requested, then to what the
// record's lookups return.
TEST_P(TheRangeRequest, AsksOnlyForMappedNamesTheServiceJustReported)
{
    const NamesCase &c = GetParam();
    camera().set_ir_cut_param_in_opticsd(1, c.daynight_in_optics);
    // The mode "on" differs from the control service's 'yes' below, so the value looked up later
    // reveals which service it came from.
    camera().set_optics(1, c.daynight_in_optics, "on");
    // "ManualShutter" is mapped but not reported; "Rotation" is reported but not mapped.
    camera().set_properties(1, LEGACY,
                            dict("{'Brightness': <50>, 'DayNightEnabled': <'yes'>, "
                                 "'Rotation': <0>, 'Sharpness': <40>}")
                                .get());
    Snapshot snapshot;

    ASSERT_TRUE(ws_imaging_get_ranges(&snapshot.props));

    std::vector<sim::CallRecord> legacy =
        camera().calls(sim::CallMatch{"GetRanges", "", "", LEGACY});
    // Must stop the test on a mismatch, since the next line reads the first element.
    ASSERT_EQ(legacy.size(), 1u);
    EXPECT_THAT(names_asked(legacy[0]), ElementsAreArray(c.legacy_names));
    // The mapping tables have no stream rows, yet the stream ranges are asked for.
    std::vector<sim::CallRecord> stream =
        camera().calls(sim::CallMatch{"GetRanges", "", "", STREAM});
    ASSERT_EQ(stream.size(), 1u);
    EXPECT_THAT(names_asked(stream[0]), IsEmpty());
    // Tells an empty reply from a missing one, which the keys() comparison below cannot do.
    EXPECT_NE(snapshot.props.stream_ranges, nullptr);
    EXPECT_THAT(keys(snapshot.props.stream_ranges), IsEmpty());

    // With day/night in optics the record holds "DayNightEnabled" twice: the optics entry in
    // front, then the one the control service reported. The lookup below is expected to yield
    // 'on', the front one, not 'yes'.
    EXPECT_THAT(keys(snapshot.props.legacy_props), ElementsAreArray(c.value_keys));
    GVariant *value = nullptr;
    EXPECT_TRUE(ws_imaging_lookup_value(&snapshot.props, TIMG_IR_CUT_FILTER, &value));
    EXPECT_EQ(text(value), c.daynight_value);
    // A successful lookup hands out a reference that the caller releases. The guard lets a failed
    // lookup show up as a "(null)" mismatch above instead of a crash here.
    if (value)
        g_variant_unref(value);
    GVariant *range = nullptr;
    EXPECT_TRUE(ws_imaging_get_range(&snapshot.props, TIMG_IR_CUT_FILTER, &range));
    EXPECT_EQ(text(range), c.daynight_range);
    if (range)
        g_variant_unref(range);
    range = reinterpret_cast<GVariant *>(&snapshot); // any non-null pointer
    // The slot starts non-null, so the NULL checked below must have been written by the call: a
    // failed range lookup clears the slot.
    EXPECT_FALSE(ws_imaging_get_range(&snapshot.props, TIMG_EXPOSURE_TIME, &range));
    EXPECT_EQ(range, nullptr);
    EXPECT_THAT(log().criticals(), IsEmpty());
}

// Of the four reported names "Rotation" is dropped as unmapped, which leaves three. With day/night
// in optics "DayNightEnabled" is dropped as well, which leaves two, and its range comes from the
// optics service: 'off' and 'on' in place of 'no' and 'yes'.
INSTANTIATE_TEST_SUITE_P(Cases, TheRangeRequest,
                         ::testing::Values(NamesCase{"DayNightInControl",
                                                     false,
                                                     {"Brightness", "DayNightEnabled", "Sharpness"},
                                                     {"Brightness", "DayNightEnabled", "Rotation",
                                                      "Sharpness"},
                                                     "'yes'",
                                                     "{'valid_values': <['yes', 'no', 'auto']>}"},
                                           NamesCase{"DayNightInOptics",
                                                     true,
                                                     {"Brightness", "Sharpness"},
                                                     {"DayNightEnabled", "Brightness",
                                                      "DayNightEnabled", "Rotation", "Sharpness"},
                                                     "'on'",
                                                     "{'valid_values': <['off', 'on', 'auto']>}"}),
                         [](const auto &info) { return std::string(info.param.name); });

// The names of one request come from that request's own reply: a camera that stops or
// starts reporting a property between requests is asked for exactly its new set, also
// when an earlier request asked for the same list.
TEST_F(CameraTest, AsksEachRequestForTheNamesItsOwnReplyHolds)
{
    struct Step {
        const char *reported;
        // Must be written sorted, as the names are sorted before the comparison.
        std::vector<std::string> asked;
    };
    // The order of steps is the point: the same list twice, one name gone, nothing reported, the
    // first list again, then a new name. A list kept from an earlier request would give a wrong
    // answer at one of the changes. With nothing reported a GetRanges call is still made, with an
    // empty list.
    const Step steps[] = {
        {"{'Brightness': <50>, 'Sharpness': <40>}", {"Brightness", "Sharpness"}},
        {"{'Brightness': <50>, 'Sharpness': <40>}", {"Brightness", "Sharpness"}},
        {"{'Sharpness': <40>}", {"Sharpness"}},
        {"@a{sv} {}", {}},
        {"{'Brightness': <50>, 'Sharpness': <40>}", {"Brightness", "Sharpness"}},
        {"{'Brightness': <50>, 'Contrast': <3>, 'Sharpness': <40>}",
         {"Brightness", "Contrast", "Sharpness"}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.reported);
        camera().set_properties(1, LEGACY, dict(step.reported).get());
        // Without this the second step would find two legacy GetRanges calls and fail the count
        // below.
        camera().clear_calls();
        // A new record for each step, freed at the end of the iteration, so no dictionary carries
        // over to the next.
        Snapshot snapshot;
        ASSERT_TRUE(ws_imaging_get_ranges(&snapshot.props));
        std::vector<sim::CallRecord> legacy =
            camera().calls(sim::CallMatch{"GetRanges", "", "", LEGACY});
        ASSERT_EQ(legacy.size(), 1u);
        std::vector<std::string> asked = names_asked(legacy[0]);
        std::sort(asked.begin(), asked.end()); // the mapping's order carries no meaning
        EXPECT_EQ(asked, step.asked);
    }
}

// ---- Retries and what a failed fetch leaves ----------------------------------------

enum class Field { Untouched, Null, Fetched };

// Makes a mismatch between two states print as words in the test report.
std::ostream &operator<<(std::ostream &os, Field f)
{
    return os << (f == Field::Untouched ? "untouched" : f == Field::Null ? "NULL" : "fetched");
}

// The member and interface_arg together pick which of the fetch's calls fails; the remaining
// fields say how often, and what the caller must then see.
struct FailureCase {
    const char *name;
    bool fetch_ranges; // ws_imaging_get_ranges, else ws_imaging_get_properties
    const char *member;
    const char *interface_arg;
    // How many matching calls in a row fail. Twelve is more than the ten attempts allowed, so no
    // attempt succeeds; after two failures the third succeeds.
    int failures;
    gboolean result;
    // One more than the failures, capped at ten: 2 failures give 3 attempts, 12 give 10.
    size_t attempts;
    Field legacy_props, stream_props, legacy_ranges, stream_ranges;
};

class AFetchThatFails : public CameraTest, public ::testing::WithParamInterface<FailureCase> {};

// @before: what the field held before the fetch, null when it held nothing.
Field state_of(GVariant *field, GVariant *before)
{
    // With a null @before an unchanged null field counts as Null, so Untouched is reported just
    // for fields that were filled beforehand.
    if (before && field == before)
        return Field::Untouched;
    return field ? Field::Fetched : Field::Null;
}

// The test makes one of the fetch's calls fail, times the retries from the camera's call records,
// then compares each dictionary field with its expected state and checks that the test's own range
// dictionaries were not released.
TEST_P(AFetchThatFails, RetriesTenTimesWithAPauseAfterEachFailureAndKeepsWhatItGot)
{
    const FailureCase &c = GetParam();
    camera().fail_next(sim::CallMatch{c.member, "", "", c.interface_arg}, c.failures);
    // Range fields that hold something already: a property fetch leaves them, a range
    // fetch resets them without releasing them (the test still owns these).
    bool legacy_released = false;
    bool stream_released = false;
    VariantPtr old_legacy_ranges = watched_dict("{'Old': <1>}", &legacy_released);
    VariantPtr old_stream_ranges = watched_dict("{'Old': <2>}", &stream_released);
    Snapshot snapshot;
    // The record merely borrows these pointers; the test's VariantPtrs keep the references. They
    // must be taken out again before the record is destroyed, as done at the end.
    snapshot.props.legacy_ranges = old_legacy_ranges.get();
    snapshot.props.stream_ranges = old_stream_ranges.get();

    const gint64 start = g_get_monotonic_time();
    gboolean result = c.fetch_ranges ? ws_imaging_get_ranges(&snapshot.props)
                                     : ws_imaging_get_properties(&snapshot.props);
    // Taken right after the return, so that the pause following a final failed attempt is still
    // part of the measured time.
    const gint64 end = g_get_monotonic_time();

    EXPECT_EQ(result, c.result);
    std::vector<sim::CallRecord> attempts =
        camera().calls(sim::CallMatch{c.member, "", "", c.interface_arg});
    EXPECT_EQ(attempts.size(), c.attempts);
    // A pause of 20 ms follows every failed attempt, the last one included; checked
    // loosely, as a lower bound on the time to the next attempt or to the return.
    const size_t failed = std::min<size_t>(static_cast<size_t>(c.failures), attempts.size());
    // With 2 failures and 3 attempts both pauses are measured up to the next attempt. With 10
    // failed attempts the last one has no successor and is measured up to the return. Times are in
    // microseconds, so the bound is 18 ms for a nominal 20 ms.
    for (size_t i = 0; i < failed; i++) {
        const gint64 next = i + 1 < attempts.size() ? attempts[i + 1].monotonic_us : end;
        EXPECT_GE(next - attempts[i].monotonic_us, 18000) << "after attempt " << i + 1;
    }
    // Ten pauses of at least 18 ms each: 180 ms for a nominal 200.
    if (failed == 10) {
        EXPECT_GE(end - start, 180000);
    }

    // The record started without a mapping, so the fetch fills it in even when the values or
    // ranges never arrive.
    EXPECT_NE(snapshot.props.timg_mapping, nullptr);
    // The value fields started out null, so there is no earlier pointer to compare with.
    EXPECT_EQ(state_of(snapshot.props.legacy_props, nullptr), c.legacy_props);
    EXPECT_EQ(state_of(snapshot.props.stream_props, nullptr), c.stream_props);
    EXPECT_EQ(state_of(snapshot.props.legacy_ranges, old_legacy_ranges.get()), c.legacy_ranges);
    EXPECT_EQ(state_of(snapshot.props.stream_ranges, old_stream_ranges.get()), c.stream_ranges);
    EXPECT_FALSE(legacy_released);
    EXPECT_FALSE(stream_released);
    // The expectations above do not end the test. If the last reference is already gone, the
    // VariantPtr has to give up its pointer or it would release the dictionary a second time.
    if (legacy_released)
        (void)old_legacy_ranges.release(); // gone already
    if (stream_released)
        (void)old_stream_ranges.release();
    EXPECT_THAT(log().criticals(), IsEmpty());

    // The record's destructor frees whatever its fields hold. A borrowed dictionary left here
    // would be released by the record and again by its VariantPtr; a fetched one stays for the
    // destructor to free.
    if (snapshot.props.legacy_ranges == old_legacy_ranges.get())
        snapshot.props.legacy_ranges = nullptr;
    if (snapshot.props.stream_ranges == old_stream_ranges.get())
        snapshot.props.stream_ranges = nullptr;
}

using F = Field;
// A call that uses up its ten attempts ends the fetch: later fields stay NULL and earlier ones are
// kept. When the legacy values fail, the stream values are NULL too; when the stream ranges fail,
// the other three dictionaries remain. The range fields are reset before the values are fetched,
// which is why the range rows show them as NULL even when the values fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, AFetchThatFails,
    ::testing::Values(FailureCase{"ValuesFailTwice", false, "GetAll", LEGACY, 2, TRUE, 3,
                                  F::Fetched, F::Fetched, F::Untouched, F::Untouched},
                      FailureCase{"LegacyValuesNeverCome", false, "GetAll", LEGACY, 12, FALSE, 10,
                                  F::Null, F::Null, F::Untouched, F::Untouched},
                      FailureCase{"StreamValuesNeverCome", false, "GetAll", STREAM, 12, FALSE, 10,
                                  F::Fetched, F::Null, F::Untouched, F::Untouched},
                      FailureCase{"LegacyValuesNeverComeForRanges", true, "GetAll", LEGACY, 12,
                                  FALSE, 10, F::Null, F::Null, F::Null, F::Null},
                      FailureCase{"StreamValuesNeverComeForRanges", true, "GetAll", STREAM, 12,
                                  FALSE, 10, F::Fetched, F::Null, F::Null, F::Null},
                      FailureCase{"RangesFailTwice", true, "GetRanges", LEGACY, 2, TRUE, 3,
                                  F::Fetched, F::Fetched, F::Fetched, F::Fetched},
                      FailureCase{"LegacyRangesNeverCome", true, "GetRanges", LEGACY, 12, FALSE, 10,
                                  F::Fetched, F::Fetched, F::Null, F::Null},
                      FailureCase{"StreamRangesNeverCome", true, "GetRanges", STREAM, 12, FALSE, 10,
                                  F::Fetched, F::Fetched, F::Fetched, F::Null}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- dbus_get_properties_ranges called directly --------------------------------------

struct ListCase {
    const char *name;
    const char *legacy_props; // null: not fetched
    const char *stream_props;
    // Selects the dictionary and mapping rows that supply the names. The value 2 stands for a kind
    // the function does not know.
    gint kind;
    bool daynight_in_optics;
    // Sorted, because it is compared with the sorted request and with the sorted keys of the
    // reply.
    std::vector<std::string> names;
    size_t daynight_questions; // "IrCutParamInOpticsd" reads
};

// Here the record is filled by hand and no fetch runs, so a row can combine dictionaries that a
// real fetch would not leave behind.
class ARangeListRequest : public CameraTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ARangeListRequest, ListsReportedNamesOfItsKindAndAsksAboutDayNightAtMostOnce)
{
    const ListCase &c = GetParam();
    daynight_in_optics(1, c.daynight_in_optics);
    Snapshot snapshot;
    // Normally the fetch sets this; the direct call requires it and would otherwise return early
    // with a critical message.
    snapshot.props.timg_mapping = mapping();
    // release() passes the reference to the record, whose destructor frees it.
    if (c.legacy_props)
        snapshot.props.legacy_props = dict(c.legacy_props).release();
    if (c.stream_props)
        snapshot.props.stream_props = dict(c.stream_props).release();
    // The unknown kind goes out with the legacy interface, which shows that the names depend on
    // the kind and not on this string.
    const char *param = c.kind == TIMG_KIND_STREAM ? STREAM : LEGACY;

    VariantPtr ranges(dbus_get_properties_ranges(
        &snapshot.props, "com.quvo.ImageControl", "/com/quvo/ImageControl/0/0",
        "com.quvo.ImageControl.Properties", param, c.kind));

    // Matches GetRanges for either interface, so the count of one also rules out a second request
    // for the other.
    std::vector<sim::CallRecord> calls = camera().calls(sim::CallMatch{"GetRanges"});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first_string(), param);
    EXPECT_THAT(names_asked(calls[0]), ElementsAreArray(c.names));
    // The camera has a range for every mapped name, and the reply is handed back.
    EXPECT_THAT(sorted(keys(ranges.get())), ElementsAreArray(c.names));
    EXPECT_EQ(camera().count("Get", "", STREAM), c.daynight_questions);
    // The optics service is read just when the question was asked and the answer was yes. In
    // "NoDayNightValueNoQuestion" the flag is set, yet nothing was asked, so the expected count is
    // 0.
    EXPECT_EQ(camera().count(sim::CallMatch{"Get", "com.quvo.Optics2"}),
              c.daynight_questions && c.daynight_in_optics ? 1u : 0u);
    EXPECT_THAT(log().criticals(), IsEmpty());
}

constexpr const char *WITH_DAYNIGHT =
    "{'Brightness': <50>, 'DayNightEnabled': <'yes'>, 'Sharpness': <40>}";

// The day/night question depends on the reported values of the requested kind: without
// "DayNightEnabled" among them it is not asked. In "NoValuesOfTheKind" that name sits in the
// stream dictionary, which a legacy request does not consult, so the list is empty and the count
// 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ARangeListRequest,
    ::testing::Values(
        ListCase{"DayNightLeftToTheOpticsService",
                 WITH_DAYNIGHT,
                 nullptr,
                 TIMG_KIND_LEGACY,
                 true,
                 {"Brightness", "Sharpness"},
                 1},
        ListCase{"DayNightKeptByTheControlService",
                 WITH_DAYNIGHT,
                 nullptr,
                 TIMG_KIND_LEGACY,
                 false,
                 {"Brightness", "DayNightEnabled", "Sharpness"},
                 1},
        ListCase{"NoDayNightValueNoQuestion",
                 "{'Brightness': <50>}",
                 nullptr,
                 TIMG_KIND_LEGACY,
                 true,
                 {"Brightness"},
                 0},
        ListCase{"NoValuesOfTheKind", nullptr, WITH_DAYNIGHT, TIMG_KIND_LEGACY, true, {}, 0},
        ListCase{"StreamKindUnderAllLegacyTables",
                 WITH_DAYNIGHT,
                 WITH_DAYNIGHT,
                 TIMG_KIND_STREAM,
                 true,
                 {},
                 0},
        ListCase{"UnknownKind", WITH_DAYNIGHT, WITH_DAYNIGHT, 2, true, {}, 0}),
    [](const auto &info) { return std::string(info.param.name); });

struct PreconditionCase {
    const char *name;
    int null_argument; // 0 props, 1 props->timg_mapping, 2 busname, 3 object, 4 intf_name, 5 param
    // The checked expression exactly as GLib quotes it in its message, so renaming a parameter of
    // the function changes this text.
    const char *report;
};

class ARangeListRequestWithoutAnArgument : public CameraTest,
                                           public ::testing::WithParamInterface<PreconditionCase> {
};

// One argument is null per row and the others are valid, so the single message expected must come
// from the check for that argument.
TEST_P(ARangeListRequestWithoutAnArgument, ReportsItAndMakesNoBusCall)
{
    const PreconditionCase &c = GetParam();
    Snapshot snapshot;
    snapshot.props.timg_mapping = c.null_argument == 1 ? nullptr : mapping();
    snapshot.props.legacy_props = dict(WITH_DAYNIGHT).release();
    // The process's first mapping() detects the control service on the bus; that
    // traffic is not the call's.
    monitor().clear();
    // In the order of the function's parameters after the record. null_argument counts the record
    // and its mapping first, hence the offset of 2: 4 clears args[2], the interface name.
    const char *args[] = {"com.quvo.ImageControl", "/com/quvo/ImageControl/0/0",
                          "com.quvo.ImageControl.Properties", LEGACY};
    if (c.null_argument >= 2)
        args[c.null_argument - 2] = nullptr;

    GVariant *ranges =
        dbus_get_properties_ranges(c.null_argument == 0 ? nullptr : &snapshot.props, args[0],
                                   args[1], args[2], args[3], TIMG_KIND_LEGACY);

    EXPECT_EQ(ranges, nullptr);
    // Exactly one message: the failed check returns at once, before any further check or bus call.
    EXPECT_THAT(log().criticals(),
                ElementsAre(std::string("dbus_get_properties_ranges: assertion '") + c.report +
                            "' failed"));
    EXPECT_THAT(monitor().calls(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ARangeListRequestWithoutAnArgument,
    ::testing::Values(PreconditionCase{"Record", 0, "props != NULL"},
                      PreconditionCase{"Mapping", 1, "props->timg_mapping != NULL"},
                      PreconditionCase{"BusName", 2, "busname != NULL"},
                      PreconditionCase{"Object", 3, "object != NULL"},
                      PreconditionCase{"Interface", 4, "intf_name != NULL"},
                      PreconditionCase{"PropertyInterface", 5, "param != NULL"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- A record without values --------------------------------------------------------

class ARecordWithoutValues : public CameraTest {};

// The mapping of this world but no fetched dictionary: the lookup finds nothing, says
// nothing and leaves the slot as it was. (A property that a fetched dictionary lacks
// would set the slot to NULL instead.)
TEST_F(ARecordWithoutValues, FindsNoValueOfItsKindAndLeavesTheSlotAlone)
{
    Snapshot snapshot;
    snapshot.props.timg_mapping = mapping();
    // Makes sure that the FALSE below is due to the missing dictionary and not to a missing
    // mapping.
    ASSERT_NE(snapshot.props.timg_mapping, nullptr);
    // Non-null, so that a NULL written by the lookup would be noticed.
    auto *const sentinel = reinterpret_cast<GVariant *>(&snapshot); // never dereferenced
    GVariant *value = sentinel;

    EXPECT_FALSE(ws_imaging_lookup_value(&snapshot.props, TIMG_BRIGHTNESS, &value));

    EXPECT_EQ(value, sentinel);
    // Looks at the whole captured log and not just at critical messages, since the lookup must
    // stay silent here.
    EXPECT_THAT(log().entries(), IsEmpty());
}

} // namespace
} // namespace ws::fetch_test
