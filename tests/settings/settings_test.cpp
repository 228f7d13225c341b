// SPDX-License-Identifier: LGPL-2.1-or-later
// Tests of the ImagingSettings20 record built from hand-made snapshots, in both
// control-service worlds, with the focus library stand-in.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "log_capture.h"
#include "snapshot_fixture.h"

namespace settings_test {
namespace {

using ws::test::LogCapture;
using ws::test::LogEntry;
using ws::test::precondition_report;
using Logs = std::vector<LogEntry>;

enum class World { ImageControl, VideoControl, Wider };

// The image-control table with rows for the ids that neither service maps, so that
// the members filled from them can be seen.
Rows wider_rows()
{
    // This copies the shared table, so the rows added below never reach the other worlds.
    Rows rows = imagecontrol_rows();
    // The entries spell out their type because the loop variable gives no type to a bare nested
    // brace list. with_row() replaces a row that has the same id and appends otherwise, so an id
    // that gained a row in the base table would be overridden here, not doubled.
    for (const TimgMappingEntry &row : {
             TimgMappingEntry{"BacklightCompensation", TIMG_BACKLIGHT_COMPENSATION,
                              TIMG_KIND_LEGACY},
             TimgMappingEntry{"MinIris", TIMG_MIN_IRIS, TIMG_KIND_LEGACY},
             TimgMappingEntry{"MaxIris", TIMG_MAX_IRIS, TIMG_KIND_LEGACY},
             TimgMappingEntry{"Gain", TIMG_GAIN, TIMG_KIND_LEGACY},
             TimgMappingEntry{"Iris", TIMG_IRIS, TIMG_KIND_LEGACY},
             TimgMappingEntry{"AutoFocus", TIMG_AUTO_FOCUS_MODE, TIMG_KIND_LEGACY},
             TimgMappingEntry{"FocusNearLimit", TIMG_FOCUS_NEAR_LIMIT, TIMG_KIND_LEGACY},
             TimgMappingEntry{"FocusFarLimit", TIMG_FOCUS_FAR_LIMIT, TIMG_KIND_LEGACY},
             TimgMappingEntry{"FocusDefaultSpeed", TIMG_FOCUS_DEFAULT_SPEED, TIMG_KIND_LEGACY},
         })
        rows = with_row(std::move(rows), row);
    return rows;
}

// Returns a copy that the caller may extend and move into a Snapshot, while the static tables
// behind the first two worlds stay as they are.
Rows rows_of(World world)
{
    // There is no default label, so a compiler that checks switches over enums can point at a
    // World added later. Wider leaves by break, which gives the function a return on its last
    // line.
    switch (world) {
    case World::ImageControl:
        return imagecontrol_rows();
    case World::VideoControl:
        return videocontrol_rows();
    case World::Wider:
        break;
    }
    return wider_rows();
}

// Every test starts with the focus library reporting no autofocus and no logs pending.
class SettingsTest : public testing::Test {
protected:
    // Runs before each parameterised case as well, since that fixture derives from this one.
    void SetUp() override
    {
        // The arguments are the focus answer, the motorized focus answer, the result of the
        // autofocus query and the state it yields. With the first two at zero the record gets no
        // Focus member, which is why the expected texts in the record table never mention one.
        host_focus_set(0, 0, 0, 0);
        // The returned entries are dropped on purpose; taking them empties the queue, so a later
        // comparison sees only what its own test logged.
        LogCapture::instance().take();
    }
};

// One row of the record table. Both texts are compared or parsed literally, so the member order in
// the expected text must follow the order in which describe() prints, not the order of the
// dictionary.
struct RecordCase {
    const char *name;
    World world;
    // A dictionary in GVariant text form, parsed as a{sv}. Text that does not parse aborts the
    // test program instead of failing one case.
    const char *legacy;
    // The exact output of describe(); an empty string means that no member was set.
    const char *expected;
};

// The rows come in pairs that pin a boundary or a condition. A priority of 50 gives Priority=1
// while 49 gives 0; a shutter of 100 appears as ExposureTime under 'hold' but not under 'AUTO'; a
// local contrast of 75 becomes level 0.75, whereas a stabilizer margin of 20 stays 20. Names must
// be unique and made of letters, digits or underscores, because they become part of the GoogleTest
// names.
const RecordCase record_cases[] = {
    {"NothingReported", World::ImageControl, "{}", ""},
    {"PlainFloats", World::ImageControl,
     "{'Brightness': <50>, 'ColorLevel': <-3>, 'Contrast': <100>, 'Sharpness': <7>}",
     "Brightness=50 ColorSaturation=-3 Contrast=100 Sharpness=7"},
    {"HeldExposureKeepsTheShutter", World::ImageControl,
     "{'Exposure': <'hold'>, 'ManualShutter': <100>}", "Exposure{Mode=1 ExposureTime=100}"},
    {"AutoExposureLeavesTheShutterOut", World::ImageControl,
     "{'Exposure': <'AUTO'>, 'ManualShutter': <100>}", "Exposure{Mode=0}"},
    {"ShutterAloneGivesAutoExposure", World::ImageControl, "{'ManualShutter': <100>}",
     "Exposure{Mode=0}"},
    {"MaxGainAloneGivesAutoExposure", World::ImageControl, "{'MaxGain': <30>}",
     "Exposure{Mode=0 MaxGain=30}"},
    {"ExposureLimitsAndPriority", World::ImageControl,
     "{'Exposure': <'manual'>, 'ExposurePriorityNormal': <50>, 'MinExposureTime': <1>, "
     "'MaxExposureTime': <2>, 'MinGain': <3>, 'MaxGain': <4>}",
     "Exposure{Mode=1 Priority=1 MinExposureTime=1 MaxExposureTime=2 MinGain=3 MaxGain=4}"},
    {"PriorityBelowFiftyIsLowNoise", World::ImageControl, "{'ExposurePriorityNormal': <49>}",
     "Exposure{Mode=0 Priority=0}"},
    {"IncludedWindowInAnyCase", World::ImageControl,
     "{'Exposure': <'auto'>, 'CustomExposureWindow_C0_WindowType': <'InClUdE'>, "
     "'CustomExposureWindow_C0_Left': <1>, 'CustomExposureWindow_C0_Right': <2>, "
     "'CustomExposureWindow_C0_Top': <3>, 'CustomExposureWindow_C0_Bottom': <4>}",
     "Exposure{Mode=0 Window{left=1 right=2 top=3 bottom=4}}"},
    {"WindowTypeAsBytestring", World::ImageControl,
     "{'Exposure': <'auto'>, 'CustomExposureWindow_C0_WindowType': <b'include'>, "
     "'CustomExposureWindow_C0_Left': <5>}",
     "Exposure{Mode=0 Window{left=5}}"},
    {"ExcludedWindowIsNotReported", World::ImageControl,
     "{'Exposure': <'auto'>, 'CustomExposureWindow_C0_WindowType': <'exclude'>, "
     "'CustomExposureWindow_C0_Left': <1>, 'CustomExposureWindow_C0_Right': <2>, "
     "'CustomExposureWindow_C0_Top': <3>, 'CustomExposureWindow_C0_Bottom': <4>}",
     "Exposure{Mode=0}"},
    {"WindowAloneMakesNoExposure", World::ImageControl,
     "{'CustomExposureWindow_C0_WindowType': <'include'>, 'CustomExposureWindow_C0_Left': <1>}",
     ""},
    {"DayNightWdrAndWhiteBalance", World::ImageControl,
     "{'WDR': <'on'>, 'WhiteBalance': <'auto_outdoor'>, 'DayNightEnabled': <'Auto'>}",
     "IrCutFilter=2 WideDynamicRange{Mode=1} WhiteBalance{Mode=0}"},
    {"ManualWhiteBalanceAndNoWdr", World::ImageControl,
     "{'WDR': <'auto'>, 'WhiteBalance': <'manual'>, 'DayNightEnabled': <'no'>}",
     "IrCutFilter=1 WideDynamicRange{Mode=0} WhiteBalance{Mode=1}"},
    {"StabilizerMarginIsNotScaled", World::ImageControl,
     "{'Stabilizer': <'on'>, 'StabilizerMargin': <20>}",
     "Extension{ImageStabilization{Mode=1 Level=20}}"},
    {"StabilizerMarginAloneIsIgnored", World::ImageControl, "{'StabilizerMargin': <20>}", ""},
    {"LocalContrastZeroIsOff", World::ImageControl, "{'LocalContrast': <0>}",
     "Extension{Extension{Extension{ToneCompensation{Mode=OFF Level=0}}}}"},
    {"LocalContrastIsScaled", World::ImageControl, "{'LocalContrast': <75>}",
     "Extension{Extension{Extension{ToneCompensation{Mode=ON Level=0.75}}}}"},
    {"DefogWithItsEffect", World::ImageControl, "{'Defog': <'on'>, 'DefogEffect': <40>}",
     "Extension{Extension{Extension{Defogging{Mode=ON Level=0.4}}}}"},
    {"DefogOfAnUnknownWord", World::ImageControl, "{'Defog': <'foggy'>, 'DefogEffect': <40>}",
     "Extension{Extension{Extension{Defogging{Mode=null Level=0.4}}}}"},
    {"DefogEffectAloneIsIgnored", World::ImageControl, "{'DefogEffect': <40>}", ""},
    {"ToneAndDefogShareOneLink", World::ImageControl, "{'LocalContrast': <75>, 'Defog': <'AUTO'>}",
     "Extension{Extension{Extension{ToneCompensation{Mode=ON Level=0.75} Defogging{Mode=AUTO}}}}"},
    {"EveryExtension", World::ImageControl,
     "{'Defog': <'off'>, 'LocalContrast': <10>, 'Stabilizer': <'off'>}",
     "Extension{ImageStabilization{Mode=0} Extension{Extension{ToneCompensation{Mode=ON Level=0.1} "
     "Defogging{Mode=OFF}}}}"},
    {"ImageControlHasNoNoiseReduction", World::ImageControl,
     "{'NoiseReduction': <'on'>, 'NoiseReductionTuning': <60>}", ""},
    {"FirstEntryOfANameWins", World::ImageControl,
     "{'Brightness': <10>, 'Exposure': <'hold'>, 'Brightness': <90>, 'Exposure': <'auto'>, "
     "'ManualShutter': <5>, 'ManualShutter': <6>}",
     "Brightness=10 Exposure{Mode=1 ExposureTime=5}"},
    // Values of a type the rule does not expect: texts read as empty, integer rules take
    // their last row, floats and the levels scaled from them stay unset.
    {"FloatsOfOtherTypesStayUnset", World::ImageControl,
     "{'Brightness': <'50'>, 'ColorLevel': <int64 5>, 'Contrast': <2.5>, 'Sharpness': <uint32 7>}",
     ""},
    {"ExposureOfOtherTypes", World::ImageControl,
     "{'Exposure': <42>, 'ManualShutter': <'100'>, 'ExposurePriorityNormal': <'high'>, "
     "'MaxGain': <true>}",
     "Exposure{Mode=1 Priority=0}"},
    {"ExposureBytestringWithoutNul", World::ImageControl,
     "{'Exposure': <@ay [0x61, 0x75, 0x74, 0x6f]>, 'ManualShutter': <100>}",
     "Exposure{Mode=1 ExposureTime=100}"},
    {"ModesOfOtherTypes", World::ImageControl,
     "{'DayNightEnabled': <true>, 'WDR': <1>, 'WhiteBalance': <0>, 'Stabilizer': <true>, "
     "'StabilizerMargin': <'20'>}",
     "IrCutFilter=1 WideDynamicRange{Mode=0} WhiteBalance{Mode=1} "
     "Extension{ImageStabilization{Mode=0}}"},
    {"WindowTypeOfAnotherType", World::ImageControl,
     "{'Exposure': <'auto'>, 'CustomExposureWindow_C0_WindowType': <1>, "
     "'CustomExposureWindow_C0_Left': <1>}",
     "Exposure{Mode=0}"},
    {"WindowEdgeOfAnotherType", World::ImageControl,
     "{'Exposure': <'auto'>, 'CustomExposureWindow_C0_WindowType': <'include'>, "
     "'CustomExposureWindow_C0_Left': <'1'>, 'CustomExposureWindow_C0_Top': <3>}",
     "Exposure{Mode=0 Window{top=3}}"},
    {"ToneAndDefogOfOtherTypes", World::ImageControl,
     "{'LocalContrast': <'75'>, 'Defog': <1>, 'DefogEffect': <'40'>}",
     "Extension{Extension{Extension{ToneCompensation{Mode=OFF} Defogging{Mode=null}}}}"},
    // The video-control world.
    {"VideoControlNoiseReductionOn", World::VideoControl,
     "{'NoiseReductionTuning': <60>, 'NoiseReduction': <'on'>}",
     "Extension{Extension{Extension{NoiseReduction{Level=0.6}}}}"},
    {"VideoControlNoiseReductionOff", World::VideoControl,
     "{'NoiseReductionTuning': <60>, 'NoiseReduction': <'OFF'>}",
     "Extension{Extension{Extension{NoiseReduction{Level=0}}}}"},
    {"VideoControlNoiseReductionOffAsBytestring", World::VideoControl,
     "{'NoiseReductionTuning': <60>, 'NoiseReduction': <b'off'>}",
     "Extension{Extension{Extension{NoiseReduction{Level=0}}}}"},
    {"VideoControlNoiseReductionWithoutMode", World::VideoControl, "{'NoiseReductionTuning': <60>}",
     "Extension{Extension{Extension{NoiseReduction{Level=0.6}}}}"},
    {"VideoControlNoiseReductionModeAlone", World::VideoControl, "{'NoiseReduction': <'off'>}", ""},
    {"VideoControlNoiseReductionOfOtherTypes", World::VideoControl,
     "{'NoiseReductionTuning': <'60'>, 'NoiseReduction': <'on'>}",
     "Extension{Extension{Extension{NoiseReduction{Level=0}}}}"},
    {"VideoControlNoiseReductionModeOfAnotherType", World::VideoControl,
     "{'NoiseReductionTuning': <60>, 'NoiseReduction': <0>}",
     "Extension{Extension{Extension{NoiseReduction{Level=0.6}}}}"},
    {"VideoControlLacksImageControlOnlyRows", World::VideoControl,
     "{'ExposurePriorityNormal': <50>, 'MinExposureTime': <1>, 'MinGain': <3>, "
     "'LocalContrast': <75>, 'ManualShutter': <100>, "
     "'CustomExposureWindow_C0_WindowType': <'include'>, 'CustomExposureWindow_C0_Left': <1>}",
     ""},
    {"VideoControlExposure", World::VideoControl,
     "{'Exposure': <'hold'>, 'ExposureValue': <100>, 'ManualShutter': <5>, 'MinGain': <3>, "
     "'MaxGain': <4>, 'ExposurePriorityNormal': <50>, "
     "'CustomExposureWindow_C0_WindowType': <'include'>, 'CustomExposureWindow_C0_Left': <1>}",
     "Exposure{Mode=1 MaxGain=4 ExposureTime=100}"},
    // Rows for the ids that neither service maps.
    {"BacklightCompensationOn", World::Wider, "{'BacklightCompensation': <'on'>}",
     "BacklightCompensation{Mode=1 Level=null}"},
    {"BacklightCompensationOff", World::Wider, "{'BacklightCompensation': <'off'>}",
     "BacklightCompensation{Mode=0 Level=null}"},
    {"IrisLimitsAloneMakeNoExposure", World::Wider, "{'MinIris': <1>, 'MaxIris': <2>}", ""},
    {"GainGivesAutoExposure", World::Wider, "{'Gain': <5>, 'MinIris': <1>, 'MaxIris': <2>}",
     "Exposure{Mode=0 MinIris=1 MaxIris=2 Gain=5}"},
    {"IrisAloneGivesAutoExposure", World::Wider, "{'Iris': <6>}", "Exposure{Mode=0 Iris=6}"},
    {"FocusLimitsWithoutAutofocus", World::Wider,
     "{'FocusNearLimit': <1>, 'FocusFarLimit': <2>, 'FocusDefaultSpeed': <3>, 'AutoFocus': <1>}",
     ""},
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of RecordCase. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const RecordCase &c, std::ostream *os)
{
    *os << c.name;
}

// The record must come out the same whether the values are read in one pass over the
// dictionary or looked up id by id; a stream row whose dictionary was not fetched makes
// the function take the lookups.
enum class Reading { OnePass, ById };

// Together with the overload for RecordCase this makes the whole parameter tuple readable in a
// failure message.
void PrintTo(Reading r, std::ostream *os)
{
    *os << (r == Reading::OnePass ? "one pass" : "by id");
}

// Pairs a table row with a way of reading, so that both ways are held to the same expected text
// and not merely to each other.
class ASettingsRecord : public SettingsTest,
                        public testing::WithParamInterface<std::tuple<RecordCase, Reading>> {};

TEST_P(ASettingsRecord, HoldsWhatTheSnapshotReports)
{
    const auto &[c, reading] = GetParam();
    Rows rows = rows_of(c.world);
    // The Snapshot below gets no stream dictionary, so this extra row changes how the values are
    // read but adds no value of its own. The expected record and the empty log therefore hold for
    // both readings.
    if (reading == Reading::ById)
        rows = with_row(std::move(rows), {"Unassigned16", 16, TIMG_KIND_STREAM});
    // The Snapshot takes over the rows, because its mapping table points into them for as long as
    // it lives.
    Snapshot snap(std::move(rows), c.legacy);

    // The function returns 1 even when nothing is reported, as the NothingReported row shows; 0 is
    // kept for a null argument. The checks do not stop at the first failure, so a wrong record
    // still gets its allocations and logs examined.
    EXPECT_EQ(1, snap.get_settings());
    // One side is a std::string, so this compares characters and not pointers.
    EXPECT_EQ(c.expected, describe(snap.settings));
    // An empty result means that each block met its rules and that the number of allocations
    // matches the blocks reachable from the record.
    EXPECT_EQ("", audit_allocations(snap.props.s, snap.settings));
    EXPECT_EQ(Logs{}, LogCapture::instance().take());
    // Neither kind of autofocus is reported after SetUp(), so the function must not go on to ask
    // for the autofocus state.
    EXPECT_EQ(0u, host_focus_calls().get_auto_calls);
}

// Combine() forms the cross product, so one new table row yields two tests.
INSTANTIATE_TEST_SUITE_P(Cases, ASettingsRecord,
                         testing::Combine(testing::ValuesIn(record_cases),
                                          testing::Values(Reading::OnePass, Reading::ById)),
                         [](const testing::TestParamInfo<ASettingsRecord::ParamType> &info) {
                             // Builds names such as PlainFloats_OnePass and PlainFloats_ById. The
                             // suffix is what keeps the two readings of a row apart, since
                             // GoogleTest requires distinct names within a suite.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Reading::OnePass ? "_OnePass"
                                                                                 : "_ById");
                         });

// The one-pass reading agrees with the per-id lookups on every form a dictionary can
// arrive in: serialised, with corrupted serialised data, with other value types, and
// under mappings where two rows share a name or a row's name is empty.
TEST_F(SettingsTest, OnePassReadsEveryFormOfDictionaryAsTheLookupsDo)
{
    // Packs the awkward entries into one dictionary: a repeated key with different values (50,
    // then 9), an empty key, a number given as text, a bytestring, and a variant boxed inside
    // another. The two readings must resolve each of them alike.
    const char *plain = "{'Brightness': <50>, 'Exposure': <'hold'>, 'ManualShutter': <5>, "
                        "'WDR': <b'on'>, 'Brightness': <9>, 'LocalContrast': <75>, "
                        "'': <3>, 'Contrast': <'7'>, 'Defog': <<'on'>>, 'DefogEffect': <40>}";
    // One form of the dictionary. The byte range given by at and count is overwritten with a
    // single value, and only when serialise is set; a count of zero leaves the serialised bytes
    // unchanged.
    struct Form {
        const char *label;
        const char *text;
        bool serialise;
        long at; // from the end when negative
        gsize count;
        guchar with;
        // Added to the mapping when its name is not null. An empty name is not null, so the rows
        // for the empty key do take effect.
        TimgMappingEntry extra_row;
    };
    // The null name marks the absence of an extra row.
    const TimgMappingEntry none{nullptr, 0, 0};
    // GVariant stores the end offsets of an array's variable-sized entries behind the entries, so
    // negative positions reach the offsets and small positive ones reach the first entry. Zeroing
    // the last offset also disturbs the entry count, which is worked out from it. In the form with
    // two rows of one name, the new row takes the place of the contrast row, so brightness and
    // contrast are both read from 'Brightness'.
    const Form forms[] = {
        {"tree form", plain, false, 0, 0, 0, none},
        {"serialised", plain, true, 0, 0, 0, none},
        {"framing offsets overwritten", plain, true, -4, 4, 0xff, none},
        {"last framing offset zero", plain, true, -1, 1, 0x00, none},
        {"a framing offset out of order", plain, true, -5, 1, 0x02, none},
        {"first key overwritten", plain, true, 0, 4, 'B', none},
        {"a value overwritten", plain, true, 12, 4, 0xff, none},
        {"two rows of one name",
         plain,
         false,
         0,
         0,
         0,
         {"Brightness", TIMG_CONTRAST, TIMG_KIND_LEGACY}},
        {"a row of the empty name", plain, false, 0, 0, 0, {"", TIMG_SHARPNESS, TIMG_KIND_LEGACY}},
        {"the empty name, serialised",
         plain,
         true,
         0,
         0,
         0,
         {"", TIMG_SHARPNESS, TIMG_KIND_LEGACY}},
        {"values not boxed", "@a{si} {'Brightness': 5, 'Contrast': 6}", false, 0, 0, 0, none},
    };
    for (const Form &form : forms) {
        SCOPED_TRACE(form.label);
        GError *error = nullptr;
        // No type is demanded, because the last form is an a{si} and not an a{sv}. The parser
        // returns a full reference, which the pointer adopts without sinking.
        VariantPtr dict(g_variant_parse(nullptr, form.text, nullptr, nullptr, &error));
        // The message is evaluated only if the assertion fails, and that is the only case in which
        // error has been set.
        ASSERT_TRUE(dict) << error->message;
        if (form.serialise) {
            const gsize size = g_variant_get_size(dict.get());
            // The data returned by GLib belongs to the variant and must not be written to, so the
            // bytes are changed in a copy.
            auto *bytes = static_cast<guchar *>(g_memdup2(g_variant_get_data(dict.get()), size));
            // Turns a negative position into an offset from the start; with a size of 225, for
            // instance, -4 becomes 221.
            const gsize at = form.at < 0 ? size - static_cast<gsize>(-form.at) : form.at;
            // Stops before the loop could write past the copy if the dictionary text is shortened
            // one day.
            ASSERT_LE(at + form.count, size);
            for (gsize i = at; i < at + form.count; i++)
                bytes[i] = form.with;
            // FALSE keeps GLib from assuming that the bytes are in normal form, which the altered
            // ones need not be. The variant takes over the copy and releases it through g_free.
            // The new reference is floating and has to be sunk before the pointer adopts it. The
            // argument is complete before reset() drops the old variant, so the type borrowed from
            // that one is still valid when it is used.
            dict.reset(g_variant_ref_sink(g_variant_new_from_data(
                g_variant_get_type(dict.get()), bytes, size, FALSE, g_free, bytes)));
        }
        // Index 0 holds the one-pass text and index 1 the text from the lookups.
        std::string described[2];
        // Both rounds share the same dict, so any difference comes from the way of reading and not
        // from the data.
        for (Reading reading : {Reading::OnePass, Reading::ById}) {
            Rows rows = rows_of(World::ImageControl);
            if (form.extra_row.dbus_name)
                rows = with_row(std::move(rows), form.extra_row);
            if (reading == Reading::ById)
                rows = with_row(std::move(rows), {"Unassigned16", 16, TIMG_KIND_STREAM});
            // The constructor can only take text of type a{sv}, so the snapshot starts with an
            // empty dictionary that is then exchanged for the prepared one.
            Snapshot snap(std::move(rows), "{}");
            // The destructor releases whatever props holds at that time. The parsed dictionary
            // must therefore be released here, and the replacement needs a reference of its own
            // beside the one in dict.
            g_variant_unref(snap.props.legacy_props);
            snap.props.legacy_props = g_variant_ref(dict.get());
            EXPECT_EQ(1, snap.get_settings());
            described[reading == Reading::ById] = describe(snap.settings);
            EXPECT_EQ("", audit_allocations(snap.props.s, snap.settings));
        }
        // No literal is expected here, only agreement; the meaning of single values is pinned by
        // the record table.
        EXPECT_EQ(described[1], described[0]);
        EXPECT_EQ(Logs{}, LogCapture::instance().take());
    }
}

TEST_F(SettingsTest, FocusComesFromTheFocusLibrary)
{
    // The motorized answer is asked for only when the plain one is no, hence its call count of 0
    // or 1. Both saying no means that the state is never queried, and a failed query leaves Focus
    // out altogether. State 1 gives AutoFocusMode=0, while 0 and 7 both give 1, so the test is for
    // equality with 1 and not for being nonzero.
    struct {
        int focus_auto;
        int motorized_auto;
        int get_result;
        int state;
        const char *expected;
        unsigned motorized_calls;
        unsigned get_calls;
    } cases[] = {
        {1, 0, 1, 1, "Focus{AutoFocusMode=0 DefaultSpeed=3 NearLimit=1 FarLimit=2}", 0, 1},
        {1, 0, 1, 0, "Focus{AutoFocusMode=1 DefaultSpeed=3 NearLimit=1 FarLimit=2}", 0, 1},
        {0, 1, 1, 1, "Focus{AutoFocusMode=0 DefaultSpeed=3 NearLimit=1 FarLimit=2}", 1, 1},
        {0, 1, 1, 7, "Focus{AutoFocusMode=1 DefaultSpeed=3 NearLimit=1 FarLimit=2}", 1, 1},
        {1, 1, 0, 1, "", 0, 1},
        {0, 0, 1, 1, "", 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "focus " << c.focus_auto << ", motorized " << c.motorized_auto << ", get "
                     << c.get_result << ", state " << c.state);
        // The snapshot's own autofocus entry says automatic; only the library counts.
        Snapshot snap(wider_rows(), "{'FocusNearLimit': <1>, 'FocusFarLimit': <2>, "
                                    "'FocusDefaultSpeed': <3>, 'AutoFocus': <1>}");
        // Differs from the value 1 that the constructor sets, so the check of the last source
        // shows that the number was passed on from props.
        snap.props.video_source = 3;
        // Must be repeated for each case: the exact call counts below rely on the counters
        // starting afresh.
        host_focus_set(c.focus_auto, c.motorized_auto, c.get_result, c.state);

        EXPECT_EQ(1, snap.get_settings());
        EXPECT_EQ(c.expected, describe(snap.settings));
        EXPECT_EQ("", audit_allocations(snap.props.s, snap.settings));
        HostFocusCalls calls = host_focus_calls();
        EXPECT_EQ(1u, calls.focus_auto_calls);
        EXPECT_EQ(c.motorized_calls, calls.motorized_focus_auto_calls);
        EXPECT_EQ(c.get_calls, calls.get_auto_calls);
        EXPECT_EQ(3, calls.last_video_source);
        EXPECT_EQ(Logs{}, LogCapture::instance().take());
    }
}

TEST_F(SettingsTest, ReportsAMissingArgumentAndWritesNothing)
{
    // The library would report autofocus if asked, so the zero counts at the end show that the
    // function returned before reaching it.
    host_focus_set(1, 1, 1, 1);
    Snapshot snap(imagecontrol_rows(), "{'Brightness': <50>}");
    // Kept aside because props.s is cleared further down, while the statistics and the destructor
    // still need the context.
    struct soap *s = snap.props.s;

    // A null argument makes the function return 0 after one critical message that names the failed
    // expression.
    EXPECT_EQ(0, ws_imaging_get_settings(nullptr, &snap.settings));
    EXPECT_EQ(Logs{precondition_report("ws_imaging_get_settings", "props != NULL")},
              LogCapture::instance().take());

    EXPECT_EQ(0, ws_imaging_get_settings(&snap.props, nullptr));
    EXPECT_EQ(Logs{precondition_report("ws_imaging_get_settings", "settings != NULL")},
              LogCapture::instance().take());

    // Both the context and the record pointer are null in this call, yet only the context is
    // reported. This pins the order of the checks: props->s comes before settings.
    snap.props.s = nullptr;
    EXPECT_EQ(0, ws_imaging_get_settings(&snap.props, nullptr));
    EXPECT_EQ(Logs{precondition_report("ws_imaging_get_settings", "props->s != NULL")},
              LogCapture::instance().take());
    // Without this the destructor would be handed a null context and the real one would never be
    // released.
    snap.props.s = s;

    EXPECT_EQ("", describe(snap.settings));
    SoapCtxStats stats = soap_ctx_stats(s);
    // Even the calls with a usable context must not have allocated anything.
    EXPECT_EQ(0u, stats.malloc_calls + stats.malloc0_calls + stats.strdup_calls);
    HostFocusCalls calls = host_focus_calls();
    EXPECT_EQ(0u, calls.focus_auto_calls + calls.motorized_focus_auto_calls + calls.get_auto_calls);
}

TEST_F(SettingsTest, WithoutAMappingEveryLookupReportsInStepOrder)
{
    const LogEntry lookup =
        precondition_report("ws_imaging_lookup_value", "props->timg_mapping != NULL");
    const LogEntry supported =
        precondition_report("ws_imaging_property_supported", "props->timg_mapping != NULL");
    // The list holds 4 + 9 + 3 + 8 = 24 entries. The comparison is ordered, so moving a step in
    // the function means moving its group here. The nine in the middle come from the test for the
    // presence of any exposure property, which tries its next id whenever one is not found.
    Logs expected;
    expected.insert(expected.end(), 4, lookup);    // backlight, brightness, saturation, contrast
    expected.insert(expected.end(), 9, supported); // the exposure test, no id found
    expected.insert(expected.end(), 3, lookup);    // the focus limits, with or without Focus
    expected.insert(expected.end(), 8, lookup);    // ids 19, 20, 22, 21, 23, 31, 25, 40

    // One list of messages serves both cases, because the focus limits are looked up whether or
    // not a Focus record results.
    struct {
        int focus_auto;
        const char *expected;
    } cases[] = {{1, "Focus{AutoFocusMode=0}"}, {0, ""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.focus_auto);
        host_focus_set(c.focus_auto, 0, 1, 1);
        Snapshot snap(imagecontrol_rows(), "{'Brightness': <50>, 'Exposure': <'hold'>}");
        // Only the view in props is cleared. The Snapshot releases the table through its own
        // member, so nothing leaks and nothing needs restoring.
        snap.props.timg_mapping = nullptr;

        EXPECT_EQ(1, snap.get_settings());
        EXPECT_EQ(expected, LogCapture::instance().take());
        // The focus library still answers.
        EXPECT_EQ(c.expected, describe(snap.settings));
        EXPECT_EQ("", audit_allocations(snap.props.s, snap.settings));
    }
}

TEST_F(SettingsTest, WithoutTheLegacyDictionaryTheExposureTestReportsEachMappedId)
{
    // Unlike the case without a mapping, an id with no row is passed over in silence, so the count
    // depends on the world: 7 of the nine ids under image control, 4 under video control. The
    // plain lookups log nothing about the absent dictionary.
    struct {
        World world;
        size_t reports; // mapped ids among 4, 5, 7, 8, 9, 10, 13, 15, 17
    } cases[] = {{World::ImageControl, 7}, {World::VideoControl, 4}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reports);
        // Null text stands for a dictionary that was not fetched, which differs from the empty one
        // written as "{}".
        Snapshot snap(rows_of(c.world), nullptr);
        EXPECT_EQ(1, snap.get_settings());
        // The parentheses select the vector constructor that makes the given number of copies of
        // one entry.
        EXPECT_EQ(Logs(c.reports, precondition_report("ws_imaging_property_supported",
                                                      "props->legacy_props != NULL")),
                  LogCapture::instance().take());
        EXPECT_EQ("", describe(snap.settings));
    }
}

TEST_F(SettingsTest, StreamRowsReadTheStreamDictionary)
{
    // The shutter lives on the stream interface; a row of an unknown kind has no
    // dictionary at all.
    Rows rows =
        with_row(imagecontrol_rows(), {"ManualShutter", TIMG_EXPOSURE_TIME, TIMG_KIND_STREAM});
    // Kind 5 is neither legacy nor stream. The first case offers 'ColorLevel' in both dictionaries
    // and still expects no ColorSaturation.
    rows = with_row(std::move(rows), {"ColorLevel", TIMG_COLOR_SATURATION, 5});
    const LogEntry no_stream =
        precondition_report("ws_imaging_property_supported", "props->stream_props != NULL");
    // The last two cases differ only in the 'Exposure' entry. When it is present the exposure test
    // succeeds before it gets to the shutter, so nothing is logged; without it the test goes on to
    // the shutter row and reports the stream dictionary.
    struct {
        const char *legacy;
        const char *stream;
        const char *expected;
        Logs logs;
    } cases[] = {
        {"{'Exposure': <'hold'>, 'ManualShutter': <5>, 'ColorLevel': <9>}",
         "{'ManualShutter': <100>, 'ColorLevel': <9>}",
         "Exposure{Mode=1 ExposureTime=100}",
         {}},
        {"{}", "{'ManualShutter': <100>}", "Exposure{Mode=0}", {}},
        {"{'ManualShutter': <5>}", "{}", "", {}},
        // Without the stream dictionary the shutter is simply absent...
        {"{'Exposure': <'hold'>, 'ManualShutter': <5>}", nullptr, "Exposure{Mode=1}", {}},
        // ...and the exposure test, reaching the shutter, reports it.
        {"{'ManualShutter': <5>}", nullptr, "", {no_stream}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.legacy << " / " << (c.stream ? c.stream : "none"));
        // The rows are passed as a copy, not moved, because each case needs them again.
        Snapshot snap(rows, c.legacy, c.stream);
        EXPECT_EQ(1, snap.get_settings());
        EXPECT_EQ(c.expected, describe(snap.settings));
        EXPECT_EQ("", audit_allocations(snap.props.s, snap.settings));
        EXPECT_EQ(c.logs, LogCapture::instance().take());
    }
}

TEST_F(SettingsTest, LeavesTheCallersMembersWhereNothingIsReported)
{
    Snapshot snap(imagecontrol_rows(), "{'Brightness': <'50'>, 'Contrast': <5>}");
    // These objects live on the stack and not on the SOAP context, so audit_allocations() would
    // object to them and is left out of this test.
    float brightness = 0.5f;
    Exposure20 exposure{};
    snap.settings.Brightness = &brightness;
    snap.settings.Exposure = &exposure;

    EXPECT_EQ(1, snap.get_settings());
    // The addresses are compared: a member for which no usable value exists must be neither
    // replaced nor cleared. Brightness covers a value of the wrong type, Exposure an absent one.
    EXPECT_EQ(&brightness, snap.settings.Brightness);
    EXPECT_EQ(&exposure, snap.settings.Exposure);
    // This has to be a fatal assertion, since the next check dereferences the pointer.
    ASSERT_NE(nullptr, snap.settings.Contrast);
    EXPECT_EQ(5.0f, *snap.settings.Contrast);
    EXPECT_EQ(Logs{}, LogCapture::instance().take());
}

} // namespace
} // namespace settings_test
