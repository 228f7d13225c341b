// SPDX-License-Identifier: LGPL-2.1-or-later
// Sixteen request threads build settings and options answers at the same moment from
// snapshots they share, each on a SOAP context of its own; every answer is the one a
// single thread builds. Built with -Db_sanitize=thread it is also a data-race check of
// the settings record, the option builders and the focus calls.
#include <gmock/gmock.h>

#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "onvif_records.h"
#include "start_line.h"
#include "world.h"
#include "ws_imaging.h"
#include "ws_imaging_host.h"

namespace ws::reliability {
namespace {

using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr int THREADS = 16;
constexpr int ROUNDS = 20;

using ws::test::StartLine;

// The ids of an options answer, by the builder that serves them. The IR cut filter's
// table depends on where day/night lives, which the builder asks the bus.
constexpr TimgProperty ENUM_IDS[] = {
    TIMG_EXPOSURE_MODE,           TIMG_EXPOSURE_PRIORITY,  TIMG_IR_CUT_FILTER,
    TIMG_WIDE_DYNAMIC_RANGE_MODE, TIMG_WHITE_BALANCE_MODE, TIMG_IMAGE_STABILIZATION_MODE,
};
constexpr TimgProperty FLOAT_IDS[] = {
    TIMG_BRIGHTNESS, TIMG_COLOR_SATURATION, TIMG_CONTRAST,  TIMG_MAX_EXPOSURE_TIME,
    TIMG_MAX_GAIN,   TIMG_EXPOSURE_TIME,    TIMG_SHARPNESS, TIMG_IMAGE_STABILIZATION_LEVEL,
};
constexpr TimgProperty STRING_IDS[] = {TIMG_TONE_COMPENSATION, TIMG_DEFOGGING_MODE};

void put(std::ostream &os, const char *name, const float *f)
{
    os << name << '=';
    if (f)
        os << *f;
    else
        os << '-';
    os << ' ';
}

// What ws_imaging_get_settings filled, as text.
std::string settings_text(TimgProps *props)
{
    ImagingSettings20 s = {};
    std::ostringstream os;
    os << "result=" << ws_imaging_get_settings(props, &s) << ' ';
    put(os, "Brightness", s.Brightness);
    put(os, "ColorSaturation", s.ColorSaturation);
    put(os, "Contrast", s.Contrast);
    put(os, "Sharpness", s.Sharpness);
    if (s.Exposure) {
        os << "Exposure.Mode=" << s.Exposure->Mode << ' ';
        put(os, "MaxExposureTime", s.Exposure->MaxExposureTime);
        put(os, "MaxGain", s.Exposure->MaxGain);
        put(os, "ExposureTime", s.Exposure->ExposureTime);
    }
    if (s.Focus)
        os << "Focus.AutoFocusMode=" << s.Focus->AutoFocusMode << ' ';
    if (s.IrCutFilter)
        os << "IrCutFilter=" << *s.IrCutFilter << ' ';
    if (s.WideDynamicRange)
        os << "WideDynamicRange=" << s.WideDynamicRange->Mode << ' ';
    if (s.WhiteBalance)
        os << "WhiteBalance=" << s.WhiteBalance->Mode << ' ';
    if (s.Extension && s.Extension->ImageStabilization) {
        os << "ImageStabilization=" << s.Extension->ImageStabilization->Mode << ' ';
        put(os, "Level", s.Extension->ImageStabilization->Level);
    }
    if (s.Extension && s.Extension->Extension && s.Extension->Extension->Extension) {
        const ImagingSettingsExtension203 *e = s.Extension->Extension->Extension;
        if (e->ToneCompensation) {
            os << "ToneCompensation=" << e->ToneCompensation->Mode << ' ';
            put(os, "Level", e->ToneCompensation->Level);
        }
        if (e->Defogging) {
            os << "Defogging=" << (e->Defogging->Mode ? e->Defogging->Mode : "-") << ' ';
            put(os, "Level", e->Defogging->Level);
        }
    }
    return os.str();
}

// What the option builders made of the snapshot's ranges, as text.
std::string options_text(TimgProps *props)
{
    std::ostringstream os;
    for (TimgProperty id : ENUM_IDS) {
        GVariant *dict = nullptr;
        if (!ws_imaging_get_range(props, id, &dict))
            continue;
        TimgEnumRange list = {};
        ws_imaging_get_enum_range(props, id, dict, &list);
        g_variant_unref(dict);
        os << id << ':';
        for (guint i = 0; i < list.count; i++)
            os << ' ' << list.dbus_values[i] << '=' << list.onvif_values[i];
        os << '\n';
    }
    for (TimgProperty id : FLOAT_IDS) {
        GVariant *dict = nullptr;
        if (!ws_imaging_get_range(props, id, &dict))
            continue;
        const FloatRange *range = ws_imaging_get_float_range(props, dict);
        g_variant_unref(dict);
        os << id << ": ";
        if (range)
            os << range->Min << ".." << range->Max;
        os << '\n';
    }
    for (TimgProperty id : STRING_IDS) {
        GVariant *dict = nullptr;
        if (!ws_imaging_get_range(props, id, &dict))
            continue;
        TimgEnumStringRange list = {};
        ws_imaging_get_string_enum_range(props, id, dict, &list);
        g_variant_unref(dict);
        os << id << ':';
        for (guint i = 0; i < list.count; i++)
            os << ' ' << list.dbus_values[i] << '=' << list.onvif_values[i];
        os << '\n';
    }
    return os.str();
}

// A request's answers from a shared snapshot: its dictionaries, the request's own
// record and SOAP context, as a daemon that fetched once would use them.
std::string answers(const TimgProps &shared)
{
    TimgProps props = shared;
    props.s = soap_ctx_new();
    std::string text = settings_text(&props) + '\n' + options_text(&props);
    soap_ctx_free(props.s);
    return text;
}

using SharedSnapshots = test::WorldTest;

TEST_F(SharedSnapshots, GiveSixteenThreadsAtOnceTheAnswersOfOne)
{
    // Source 1 keeps day/night in the control service, source 2 in the optics service,
    // so the two snapshots take different IR cut tables; their brightness differs too.
    // Autofocus is on.
    sim().set_ir_cut_param_in_opticsd(2, true);
    sim().set_optics(2, true, "on");
    sim().set_value(2, "com.quvo.Configuration.Legacy", "Brightness", g_variant_new_int32(70));
    host_focus_set(1, 0, 1, 1);
    TimgProps shared[2] = {};
    for (int i = 0; i < 2; i++) {
        shared[i].s = soap_ctx_new();
        shared[i].video_source = i + 1;
        ASSERT_TRUE(ws_imaging_get_ranges(&shared[i]));
    }
    const std::string expected[2] = {answers(shared[0]), answers(shared[1])};
    ASSERT_NE(expected[0], expected[1]);
    EXPECT_THAT(expected[0], HasSubstr("Focus.AutoFocusMode=0"));
    EXPECT_THAT(expected[1], HasSubstr("Brightness=70"));
    EXPECT_THAT(expected[1], HasSubstr("IrCutFilter=0"));
    const HostFocusCalls before = host_focus_calls();

    std::vector<int> mismatches(THREADS, 0);
    StartLine start(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++) {
        threads.emplace_back([&, t] {
            start.wait();
            for (int round = 0; round < ROUNDS; round++) {
                const int i = (t + round) % 2;
                if (answers(shared[i]) != expected[i])
                    mismatches[t]++;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();

    EXPECT_THAT(mismatches, Each(0));
    // Every settings record asked the focus library once; no call was lost.
    EXPECT_EQ(host_focus_calls().get_auto_calls - before.get_auto_calls,
              unsigned(THREADS * ROUNDS));
    for (TimgProps &props : shared) {
        ws_imaging_free_properties(&props);
        soap_ctx_free(props.s);
    }
    EXPECT_THAT(log().entries(), IsEmpty());
}

// Lookups share one index per dictionary across threads. Here every thread fetches and
// releases snapshots of its own while the others do the same, so indexes are made,
// pushed out (sixteen threads hold more dictionaries than are kept indexed) and dropped
// at once; every answer is still the one of its own snapshot.
TEST_F(SharedSnapshots, GiveThreadsThatFetchAndReleaseAtOnceTheirOwnAnswers)
{
    sim().set_value(2, "com.quvo.Configuration.Legacy", "Brightness", g_variant_new_int32(70));
    std::string expected[2];
    for (int i = 0; i < 2; i++) {
        TimgProps props = {};
        props.video_source = i + 1;
        ASSERT_TRUE(ws_imaging_get_ranges(&props));
        expected[i] = answers(props);
        ws_imaging_free_properties(&props);
    }
    ASSERT_NE(expected[0], expected[1]);

    constexpr int FETCH_ROUNDS = 6;
    std::vector<int> mismatches(THREADS, 0);
    StartLine start(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++) {
        threads.emplace_back([&, t] {
            start.wait();
            for (int round = 0; round < FETCH_ROUNDS; round++) {
                const int i = (t + round) % 2;
                TimgProps props = {};
                props.video_source = i + 1;
                if (!ws_imaging_get_ranges(&props) || answers(props) != expected[i])
                    mismatches[t]++;
                ws_imaging_free_properties(&props);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();

    EXPECT_THAT(mismatches, Each(0));
    EXPECT_THAT(log().entries(), IsEmpty());
}

} // namespace
} // namespace ws::reliability

int main(int argc, char **argv)
{
    ws::test::World world;
    world.camera = ws::sim::imagecontrol_model(2);
    return ws::test::run_world(argc, argv, std::move(world));
}
