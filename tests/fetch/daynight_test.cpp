// SPDX-License-Identifier: LGPL-2.1-or-later
// Day/night through the optics service: the question, the two merges and the write.
#include <gmock/gmock.h>

#include "camera_test.h"

namespace ws::fetch_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Checks how day/night is handled when the optics service may own it. daynight_in_opticsd decides
// who owns it, daynight_get_properties and daynight_get_ranges put the optics entry in front of a
// snapshot's dictionaries, and set_daynight writes a mode. Each test sets up the fixture's own
// two-source camera, makes the library call, then compares the calls that the camera or the bus
// monitor recorded with the resulting data. The simulator's helpers count video sources from 1,
// while daynight_in_opticsd, set_daynight and the object paths count from 0.
constexpr const char *OPTICS = "com.quvo.Optics2";
constexpr const char *IMAGE_CONTROL = "com.quvo.ImageControl";

// ---- daynight_in_opticsd ---------------------------------------------------------

struct QuestionCase {
    // Becomes the suffix of the generated test name, so it may hold only letters and digits and
    // must be unique within the suite.
    const char *name;
    bool ir_cut_param_in_opticsd;
    bool controllable;
    bool optics_on_bus;
    gboolean expected;
    // Whether a request to the optics service goes out at all, even if nobody is there to answer
    // it.
    bool optics_asked;
};

// The fixture's SetUp has already started a default camera; the test replaces it, because the
// presence of the optics service is part of the model.
class TheDayNightQuestion : public CameraTest,
                            public ::testing::WithParamInterface<QuestionCase> {};

TEST_P(TheDayNightQuestion, AsksTheControlServiceFirstAndTheOpticsServiceOnlyWhenItSaysSo)
{
    const QuestionCase &c = GetParam();
    sim::CameraModel model = sim::imagecontrol_model(2);
    model.optics = c.optics_on_bus;
    // Video source 1 says the opposite of source 2, so a wrong index shows.
    model.sources[0].ir_cut_param_in_opticsd = !c.ir_cut_param_in_opticsd;
    // For the case true/true, source 1 is false/false, so a library that read source 1 would
    // answer FALSE instead of TRUE.
    model.optics_units[0].controllable = !c.controllable;
    model.sources[1].ir_cut_param_in_opticsd = c.ir_cut_param_in_opticsd;
    model.optics_units[1].controllable = c.controllable;
    // The model is moved into the new camera, so every change to it has to come before this line.
    start(std::move(model));

    // Index 1 is the second source: sources[1] in the model, and /com/quvo/ImageControl/1/0 and
    // /com/quvo/Optics1 on the bus.
    EXPECT_EQ(daynight_in_opticsd(1), c.expected);

    EXPECT_THAT(describe(camera().calls(sim::CallMatch{"", IMAGE_CONTROL})),
                ElementsAre("com.quvo.ImageControl /com/quvo/ImageControl/1/0 "
                            "org.freedesktop.DBus.Properties.Get "
                            "('com.quvo.ImageControlStream', 'IrCutParamInOpticsd')"));
    // Counted at the monitor and not at the camera: with the optics service absent the request
    // still crosses the bus, but no simulator receives it.
    EXPECT_EQ(monitor().count("Get", OPTICS), c.optics_asked ? 1u : 0u);
    if (c.optics_on_bus && c.optics_asked) {
        EXPECT_THAT(describe(camera().calls(sim::CallMatch{"", OPTICS})),
                    ElementsAre("com.quvo.Optics2 /com/quvo/Optics1 "
                                "org.freedesktop.DBus.Properties.Get "
                                "('com.quvo.DayNight1', 'ControllableDayNight')"));
    }
    EXPECT_THAT(log().criticals(), IsEmpty());
}

// A FALSE from the control service settles the matter without a second question. An optics service
// that is absent counts as FALSE, the same as one that cannot control day/night.
INSTANTIATE_TEST_SUITE_P(
    Cases, TheDayNightQuestion,
    ::testing::Values(QuestionCase{"ControlServiceKeepsIt", false, true, true, FALSE, false},
                      QuestionCase{"OpticsServiceNotControllable", true, false, true, FALSE, true},
                      QuestionCase{"OpticsServiceKeepsIt", true, true, true, TRUE, true},
                      QuestionCase{"OpticsServiceAbsent", true, true, false, FALSE, true}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- daynight_get_properties -------------------------------------------------------

struct MergeCase {
    const char *name;
    const char *mode;
    const char *old_dict;
    const char *merged;
};

class TheDayNightValueMerge : public CameraTest, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(TheDayNightValueMerge, PutsTheOpticsModeInFrontOfEveryOldEntry)
{
    const MergeCase &c = GetParam();
    // Source 2 is the one behind /com/quvo/Optics1, the path expected below.
    camera().set_optics(2, true, c.mode);
    Snapshot snapshot(2);
    snapshot.props.timg_mapping = mapping();
    // release() passes ownership to the snapshot, because the merge puts another dictionary in
    // this field.
    snapshot.props.legacy_props = dict(c.old_dict).release();

    daynight_get_properties(&snapshot.props);

    // The expected text goes through the same parse and print as the result, so differences in
    // spacing or type notation cannot fail the test.
    EXPECT_EQ(text(snapshot.props.legacy_props), text(dict(c.merged).get()));
    EXPECT_THAT(
        describe(camera().calls()),
        ElementsAre("com.quvo.Optics2 /com/quvo/Optics1 com.quvo.DayNight1.GetDayNightMode ()"));
    // The optics entry comes first, so it is the one a lookup finds.
    GVariant *value = nullptr;
    // In the first case the dictionary holds both 'on' and 'yes' under DayNightEnabled; the lookup
    // has to yield 'on'.
    EXPECT_TRUE(ws_imaging_lookup_value(&snapshot.props, TIMG_IR_CUT_FILTER, &value));
    EXPECT_EQ(text(value), std::string("'") + c.mode + "'");
    // The lookup hands out a reference that the caller has to drop.
    if (value)
        g_variant_unref(value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TheDayNightValueMerge,
    ::testing::Values(
        MergeCase{"KeepsTheControlServicesOwnEntryBehind", "on",
                  "{'Brightness': <50>, 'DayNightEnabled': <'yes'>, 'Contrast': <10>}",
                  "{'DayNightEnabled': <'on'>, 'Brightness': <50>, 'DayNightEnabled': <'yes'>, "
                  "'Contrast': <10>}"},
        MergeCase{"EmptyDictionary", "off", "@a{sv} {}", "{'DayNightEnabled': <'off'>}"}),
    [](const auto &info) { return std::string(info.param.name); });

// A TEST_F on a parameterized fixture runs once and has no parameter, so GetParam must not be
// called in it.
TEST_F(TheDayNightValueMerge, LeavesTheSnapshotAloneWhenTheModeCannotBeRead)
{
    camera().fail_next("GetDayNightMode", 1);
    Snapshot snapshot;
    GVariant *old = dict("{'DayNightEnabled': <'yes'>}").release();
    snapshot.props.legacy_props = old;

    daynight_get_properties(&snapshot.props);

    // Compares pointers, not contents: after a failed read the field must still hold the very same
    // dictionary.
    EXPECT_EQ(snapshot.props.legacy_props, old);
    EXPECT_EQ(text(old), "{'DayNightEnabled': <'yes'>}");
    // One failed read is final here; the mode is not asked for a second time.
    EXPECT_EQ(camera().count("GetDayNightMode"), 1u);
    EXPECT_THAT(log().criticals(), IsEmpty());
}

// ---- daynight_get_ranges -----------------------------------------------------------

constexpr const char *OPTICS_RANGE =
    "'DayNightEnabled': <{'valid_values': <['off', 'on', 'auto']>}>";

struct RangeMergeCase {
    const char *name;
    const char *old_dict;
    // A std::string and not a pointer, because the cases build this text by joining pieces at run
    // time.
    std::string merged;
};

class TheDayNightRangeMerge : public CameraTest,
                              public ::testing::WithParamInterface<RangeMergeCase> {};

TEST_P(TheDayNightRangeMerge, PutsTheOpticsValuesInFrontWithoutAskingTheBus)
{
    const RangeMergeCase &c = GetParam();
    Snapshot snapshot;
    snapshot.props.legacy_ranges = dict(c.old_dict).release();

    daynight_get_ranges(&snapshot.props);

    EXPECT_EQ(text(snapshot.props.legacy_ranges), text(dict(c.merged.c_str()).get()));
    // The optics range is a fixed list of words, so the merge needs no answer from any service.
    EXPECT_THAT(monitor().calls(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TheDayNightRangeMerge,
    ::testing::Values(
        RangeMergeCase{"KeepsEveryOldRangeInOrder",
                       "{'DayNightEnabled': <{'valid_values': <['yes', 'no', 'auto']>}>, "
                       "'Brightness': <{'min': <0>, 'max': <100>}>}",
                       std::string("{") + OPTICS_RANGE +
                           ", 'DayNightEnabled': <{'valid_values': <['yes', 'no', 'auto']>}>, "
                           "'Brightness': <{'min': <0>, 'max': <100>}>}"},
        RangeMergeCase{"EmptyDictionary", "@a{sv} {}", std::string("{") + OPTICS_RANGE + "}"}),
    [](const auto &info) { return std::string(info.param.name); });

// The merge does not look for an entry it made earlier. One range plus two calls gives three
// entries, which is why a fetch should merge only once.
TEST_F(TheDayNightRangeMerge, MadeTwiceGivesTwoEqualEntriesInFront)
{
    Snapshot snapshot;
    snapshot.props.legacy_ranges = dict("{'Brightness': <{'min': <0>, 'max': <100>}>}").release();

    daynight_get_ranges(&snapshot.props);
    daynight_get_ranges(&snapshot.props);

    EXPECT_EQ(text(snapshot.props.legacy_ranges),
              text(dict((std::string("{") + OPTICS_RANGE + ", " + OPTICS_RANGE +
                         ", 'Brightness': <{'min': <0>, 'max': <100>}>}")
                            .c_str())
                       .get()));
}

// A record or dictionary that is not there: no caller passes one, and nothing may break.
TEST_F(TheDayNightRangeMerge, AMissingRecordOrDictionaryIsLeftAlone)
{
    daynight_get_properties(nullptr);
    daynight_get_ranges(nullptr);

    Snapshot snapshot;
    VariantPtr values = dict("{'Brightness': <50>}");
    VariantPtr ranges = dict("{'Brightness': <{'min': <0>, 'max': <100>}>}");
    // Both dictionaries are only lent to the snapshot through get(), so each field has to be null
    // again before the snapshot is destroyed.
    snapshot.props.legacy_ranges = ranges.get();
    // legacy_props is null while legacy_ranges is set, so this shows that the value merge goes by
    // its own field only; the block below tests the reverse.
    daynight_get_properties(&snapshot.props);
    EXPECT_EQ(snapshot.props.legacy_props, nullptr);
    EXPECT_EQ(snapshot.props.legacy_ranges, ranges.get());

    snapshot.props.legacy_ranges = nullptr;
    snapshot.props.legacy_props = values.get();
    daynight_get_ranges(&snapshot.props);
    EXPECT_EQ(snapshot.props.legacy_ranges, nullptr);
    EXPECT_EQ(snapshot.props.legacy_props, values.get());
    // Takes back the lent pointer; otherwise the snapshot and values would both drop the same
    // reference.
    snapshot.props.legacy_props = nullptr;

    EXPECT_EQ(text(values.get()), "{'Brightness': <50>}");
    // With no dictionary to merge into, the mode is not even read.
    EXPECT_EQ(camera().count("GetDayNightMode"), 0u);
    EXPECT_THAT(log().criticals(), IsEmpty());
}

// ---- set_daynight ------------------------------------------------------------------

struct WriteCase {
    const char *name;
    const char *mode;
    const char *mode_after; // the optics service refuses words it does not speak
};

class TheDayNightWrite : public CameraTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(TheDayNightWrite, SendsTheModeStringUnchanged)
{
    const WriteCase &c = GetParam();
    // The two sources start in different modes, so a write to the wrong one changes a value
    // checked below.
    camera().set_optics(1, true, "auto");
    camera().set_optics(2, true, "on");
    VariantPtr value = sink(g_variant_new_string(c.mode));

    set_daynight(value.get(), 1);

    EXPECT_THAT(describe(camera().calls()),
                ElementsAre(std::string("com.quvo.Optics2 /com/quvo/Optics1 "
                                        "com.quvo.DayNight1.SetDayNightMode ('") +
                            c.mode + "',)"));
    // For "Auto" the camera keeps the "on" set above: the word travels with its capital letter and
    // the optics service refuses it.
    EXPECT_EQ(camera().daynight_mode(2), c.mode_after);
    EXPECT_EQ(camera().daynight_mode(1), "auto");
    EXPECT_THAT(log().criticals(), IsEmpty());
}

// The second case guards against the library lowering the case, which would turn the refused
// "Auto" into the valid "auto".
INSTANTIATE_TEST_SUITE_P(Cases, TheDayNightWrite,
                         ::testing::Values(WriteCase{"Accepted", "off", "off"},
                                           WriteCase{"LetterCaseKept", "Auto", "on"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TheDayNightWrite, SendsNothingForAValueThatHoldsNoString)
{
    // An integer, a boolean and a null pointer are tried; a value has to hold a string before
    // anything is sent.
    VariantPtr number = sink(g_variant_new_int32(2));
    VariantPtr flag = sink(g_variant_new_boolean(TRUE));

    set_daynight(number.get(), 0);
    set_daynight(flag.get(), 0);
    set_daynight(nullptr, 0);

    EXPECT_EQ(monitor().count("SetDayNightMode"), 0u);
    // Source 1 is the target of index 0 and still has its starting mode.
    EXPECT_EQ(camera().daynight_mode(1), "auto");
    EXPECT_THAT(log().criticals(), IsEmpty());
}

} // namespace
} // namespace ws::fetch_test
