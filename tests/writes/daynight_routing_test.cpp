// SPDX-License-Identifier: LGPL-2.1-or-later
// Where a commit sends a day/night value when the question "is day/night in the optics
// service?" is answered, refused or left unanswered; and video source numbers at the
// ends of the int range.
#include <gmock/gmock.h>

#include <climits>

#include "support.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ws::test::held;
using ws::test::LEGACY_IFACE;
using ws::test::writes_received;

namespace {

constexpr const char *SOURCE1 = "/com/quvo/ImageControl/0/0";

std::string legacy_write(const char *entries)
{
    return std::string("com.quvo.ImageControl ") + SOURCE1 +
           " com.quvo.ImageControl.Properties.SetProperties ('" + LEGACY_IFACE + "', " + entries +
           ")";
}

std::string optics_write(const char *mode)
{
    return std::string("com.quvo.Optics2 /com/quvo/Optics0 com.quvo.DayNight1.SetDayNightMode ('") +
           mode + "',)";
}

// The two reads behind the question, as the simulator logs them.
const ws::sim::CallMatch IN_OPTICSD_READ{"Get", "com.quvo.ImageControl", SOURCE1,
                                         "com.quvo.ImageControlStream"};
const ws::sim::CallMatch CONTROLLABLE_READ{"Get", "com.quvo.Optics2", "/com/quvo/Optics0",
                                           "com.quvo.DayNight1"};

class DayNightRouting : public ws::test::WorldTest {
protected:
    void SetUp() override
    {
        WorldTest::SetUp();
        // Day/night lives in the optics service, and the control service holds an old
        // legacy value of its own.
        sim().clear_scripts();
        sim().set_ir_cut_param_in_opticsd(1, true);
        sim().set_optics(1, true, "auto");
        sim().set_value(1, LEGACY_IFACE, "DayNightEnabled", g_variant_new_string("auto"));
        sim().clear_calls();
    }
    void TearDown() override
    {
        sim().clear_scripts();
        WorldTest::TearDown();
    }

    // Stages IR cut filter off and brightness 40, and commits for source 1.
    bool commit_daynight_and_brightness()
    {
        TimgSaveSet set{};
        EXPECT_TRUE(
            ws_imaging_save_properties_add(&set, TIMG_IR_CUT_FILTER, g_variant_new_string("off")));
        EXPECT_TRUE(ws_imaging_save_properties_add(&set, TIMG_BRIGHTNESS, g_variant_new_int32(40)));
        bool committed = ws_imaging_save_properties(&set, 1);
        EXPECT_EQ(set.legacy_builder, nullptr);
        EXPECT_EQ(set.stream_builder, nullptr);
        ws_imaging_save_properties_free(&set, nullptr);
        log().clear(); // the release's report of the NULL snapshot
        return committed;
    }
};

// Errors that mean the service was not reached: the value cannot be routed, so nothing
// is sent and the commit fails.
TEST_F(DayNightRouting, SendsNothingWhenTheQuestionCouldNotBeAsked)
{
    const struct {
        const ws::sim::CallMatch *read;
        const char *error;
    } cases[] = {
        {&IN_OPTICSD_READ, "org.freedesktop.DBus.Error.NoReply"},
        {&IN_OPTICSD_READ, "org.freedesktop.DBus.Error.TimedOut"},
        {&IN_OPTICSD_READ, "org.freedesktop.DBus.Error.Disconnected"},
        {&CONTROLLABLE_READ, "org.freedesktop.DBus.Error.NoReply"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.read->service << " answers " << c.error);
        sim().clear_calls();
        sim().fail_next(*c.read, 1, c.error);

        EXPECT_FALSE(commit_daynight_and_brightness());

        EXPECT_THAT(writes_received(sim()), IsEmpty());
        EXPECT_EQ(sim().daynight_mode(1), "auto");
        EXPECT_EQ(held(sim(), 1, LEGACY_IFACE, "DayNightEnabled"), "'auto'");
        sim().clear_scripts();
    }
    EXPECT_THAT(log().entries(), IsEmpty());
}

// Without a day/night value there is nothing to misroute: the batch goes as it would
// with day/night kept in the control service.
TEST_F(DayNightRouting, SendsABatchWithoutDayNightWhenTheQuestionCouldNotBeAsked)
{
    sim().fail_next(IN_OPTICSD_READ, 1, "org.freedesktop.DBus.Error.NoReply");
    TimgSaveSet set{};
    ASSERT_TRUE(ws_imaging_save_properties_add(&set, TIMG_BRIGHTNESS, g_variant_new_int32(40)));

    EXPECT_TRUE(ws_imaging_save_properties(&set, 1));

    EXPECT_THAT(writes_received(sim()), ElementsAre(legacy_write("[('Brightness', <40>)]")));
}

// An error reply is an answer: "not here". This is how a camera without the
// image-control service answers, and its day/night value stays in the legacy batch.
TEST_F(DayNightRouting, KeepsDayNightInTheLegacyBatchWhenTheServiceAnswersWithAnError)
{
    const struct {
        const ws::sim::CallMatch *read;
        const char *error;
    } cases[] = {
        {&IN_OPTICSD_READ, ws::sim::ERROR_UNKNOWN_PROPERTY},
        {&IN_OPTICSD_READ, ws::sim::ERROR_UNKNOWN_INTERFACE},
        {&IN_OPTICSD_READ, ws::sim::ERROR_UNKNOWN_OBJECT},
        {&IN_OPTICSD_READ, ws::sim::ERROR_INVALID_ARGS},
        {&IN_OPTICSD_READ, "org.freedesktop.DBus.Error.ServiceUnknown"},
        {&IN_OPTICSD_READ, ws::sim::ERROR_FAILED}, // an error no list names
        {&CONTROLLABLE_READ, ws::sim::ERROR_UNKNOWN_PROPERTY},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.read->service << " answers " << c.error);
        sim().clear_calls();
        sim().fail_next(*c.read, 1, c.error);

        EXPECT_TRUE(commit_daynight_and_brightness());

        EXPECT_THAT(
            writes_received(sim()),
            ElementsAre(legacy_write("[('DayNightEnabled', <'off'>), ('Brightness', <40>)]")));
        EXPECT_EQ(sim().daynight_mode(1), "auto");
        sim().clear_scripts();
    }
    EXPECT_THAT(log().entries(), IsEmpty());
}

TEST_F(DayNightRouting, SendsDayNightToTheOpticsServiceWhenItAnswersYes)
{
    EXPECT_TRUE(commit_daynight_and_brightness());

    EXPECT_THAT(writes_received(sim()),
                ElementsAre(optics_write("off"), legacy_write("[('Brightness', <40>)]")));
    EXPECT_EQ(sim().daynight_mode(1), "off");
}

// A real time-out, as a stalled control service gives it: the library's own 10 s call
// time-out runs out.
TEST_F(DayNightRouting, SlowSendsNothingWhenTheControlServiceStalls)
{
    sim().delay_next(IN_OPTICSD_READ, 1, 11000);

    EXPECT_FALSE(commit_daynight_and_brightness());

    EXPECT_THAT(writes_received(sim()), IsEmpty());
    EXPECT_EQ(sim().daynight_mode(1), "auto");
}

// A video source number of INT_MIN (what the token "2147483647" yields) or 0 gives an
// index and paths that no service can have: every operation fails like a refused call,
// with no overflow on the way, and nothing reaches the camera.
TEST_F(DayNightRouting, RefusesVideoSourcesOutsideTheIndexRange)
{
    for (int source : {INT_MIN, 0}) {
        SCOPED_TRACE(source);
        sim().clear_calls();
        TimgProps props{};
        props.video_source = source;
        EXPECT_FALSE(ws_imaging_get_properties(&props));
        ws_imaging_free_properties(&props);
        TimgProps ranged{};
        ranged.video_source = source;
        EXPECT_FALSE(ws_imaging_get_ranges(&ranged));
        ws_imaging_free_properties(&ranged);

        TimgSaveSet set{};
        ASSERT_TRUE(
            ws_imaging_save_properties_add(&set, TIMG_IR_CUT_FILTER, g_variant_new_string("on")));
        EXPECT_FALSE(ws_imaging_save_properties(&set, source));

        EXPECT_FALSE(daynight_in_opticsd(source == INT_MIN ? INT_MIN : source - 1));
        EXPECT_THAT(writes_received(sim()), IsEmpty());
        log().clear();
    }
}

} // namespace

int main(int argc, char **argv)
{
    ws::test::World world;
    world.camera = ws::sim::imagecontrol_model(1, true);
    return ws::test::run_world(argc, argv, std::move(world));
}
