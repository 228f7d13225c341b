// SPDX-License-Identifier: LGPL-2.1-or-later
// Staged writes against an image-control camera with two video sources and an optics service.
#include <gmock/gmock.h>

#include <functional>

#include "support.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ws::VariantPtr;
using ws::test::held;
using ws::test::LEGACY_IFACE;
using ws::test::STREAM_IFACE;
using ws::test::writes_received;

namespace {

// Callers number video sources from 1 while the object paths count from 0, so a commit for source
// 1 must show up under /0/0 and one for source 2 under /1/0.
constexpr const char *SOURCE1 = "/com/quvo/ImageControl/0/0";
constexpr const char *SOURCE2 = "/com/quvo/ImageControl/1/0";

// The line writes_received() gives for a SetProperties call on the image-control service.
std::string set_properties(const char *path, const char *interface, const char *entries)
{
    // The result is compared with the logged call as plain text, so @entries has to be written
    // exactly as GVariant prints it, quotes and angle brackets included, for example
    // "[('Brightness', <70>)]".
    return std::string("com.quvo.ImageControl ") + path +
           " com.quvo.ImageControl.Properties.SetProperties ('" + interface + "', " + entries + ")";
}

// The comma before the closing parenthesis is how GVariant prints a tuple of one element; without
// it the comparison with the logged call would fail.
std::string set_daynight_mode(const char *path, const char *mode)
{
    return std::string("com.quvo.Optics2 ") + path + " com.quvo.DayNight1.SetDayNightMode ('" +
           mode + "',)";
}

// Both batches go out through the same method on the same object and differ in the interface named
// in the arguments, so the last field is what lets a test refuse or count one batch without
// touching the other.
const ws::sim::CallMatch LEGACY_WRITE{"SetProperties", "", "", LEGACY_IFACE};
const ws::sim::CallMatch STREAM_WRITE{"SetProperties", "", "", STREAM_IFACE};

// Every test starts with day/night kept in the control service for both sources. A test that wants
// the diversion to the optics service has to ask for it with place_daynight().
class ImageControlWrite : public ws::test::WorldTest {
protected:
    void SetUp() override
    {
        WorldTest::SetUp();
        for (int source = 1; source <= 2; source++)
            place_daynight(source, false, false);
    }

    // Where the camera keeps day/night for @video_source: in the optics service only
    // when the image-control service says so and the optics service controls it.
    void place_daynight(int video_source, bool in_opticsd, bool controllable)
    {
        // The two flags are set separately because the diversion needs both to be true. The mode
        // goes back to "auto", so an "on" or "off" found there later must come from the commit
        // under test.
        sim().set_ir_cut_param_in_opticsd(video_source, in_opticsd);
        sim().set_optics(video_source, controllable, "auto");
    }

    // A commit leaves no batch behind and the rest of the set as it was.
    static void expect_spent(const TimgSaveSet &set, gint32 legacy_count, gint32 stream_count,
                             GHashTable *mapping)
    {
        // The counts tell what was staged, not what was sent: a day/night value that was diverted
        // still counts as a legacy entry. Counts that outlive their builders are also what sets a
        // spent set apart from an untouched one, which commits successfully with both counts at 0.
        EXPECT_EQ(set.legacy_builder, nullptr);
        EXPECT_EQ(set.stream_builder, nullptr);
        EXPECT_EQ(set.legacy_count, legacy_count);
        EXPECT_EQ(set.stream_count, stream_count);
        EXPECT_EQ(set.timg_mapping, mapping);
    }
};

// ---- Order of effects and the day/night diversion ----------------------------------

TEST_F(ImageControlWrite, SendsDayNightToTheOpticsServiceThenTheLegacyThenTheStreamBatch)
{
    // Source 2 is used so that a wrong index shows: the writes must reach Optics1 and
    // ImageControl/1/0, and source 1 must keep its values.
    place_daynight(2, true, true);
    const std::string legacy_daynight = held(sim(), 2, LEGACY_IFACE, "DayNightEnabled");
    const std::string other_brightness = held(sim(), 1, LEGACY_IFACE, "Brightness");
    // A mapping placed in the set before the first staging call is the one used; a set without one
    // gets the default map. The added row makes FRAME_RATE a stream property. The set holds a
    // plain pointer, so the mapping has to outlive its use.
    ws::test::ExtendedMapping mapping({&ws::test::FRAME_RATE_ROW});
    TimgSaveSet set{};
    set.timg_mapping = mapping.get();

    // The kinds are mixed on purpose: legacy, day/night, stream, legacy. The order of the writes
    // below therefore comes from the commit and not from the order of staging.
    EXPECT_TRUE(ws_imaging_save_properties_add(&set, TIMG_BRIGHTNESS, g_variant_new_int32(70)));
    EXPECT_TRUE(
        ws_imaging_save_properties_add(&set, TIMG_IR_CUT_FILTER, g_variant_new_string("on")));
    EXPECT_TRUE(
        ws_imaging_save_properties_add(&set, ws::test::FRAME_RATE, g_variant_new_int32(15)));
    EXPECT_TRUE(ws_imaging_save_properties_add(&set, TIMG_CONTRAST, g_variant_new_int32(30)));

    EXPECT_TRUE(ws_imaging_save_properties(&set, 2));

    // Day/night leaves the legacy batch although it was staged in the middle of it.
    EXPECT_THAT(writes_received(sim()),
                ElementsAre(set_daynight_mode("/com/quvo/Optics1", "on"),
                            set_properties(SOURCE2, LEGACY_IFACE,
                                           "[('Brightness', <70>), ('Contrast', <30>)]"),
                            set_properties(SOURCE2, STREAM_IFACE, "[('FrameRate', <15>)]")));
    EXPECT_EQ(sim().daynight_mode(2), "on");
    EXPECT_EQ(sim().daynight_mode(1), "auto");
    EXPECT_EQ(held(sim(), 2, LEGACY_IFACE, "Brightness"), "70");
    EXPECT_EQ(held(sim(), 2, LEGACY_IFACE, "Contrast"), "30");
    // The control service has its own day/night value, and a diverted write must leave that one
    // alone.
    EXPECT_EQ(held(sim(), 2, LEGACY_IFACE, "DayNightEnabled"), legacy_daynight);
    EXPECT_EQ(held(sim(), 2, STREAM_IFACE, "FrameRate"), "15");
    EXPECT_EQ(held(sim(), 1, LEGACY_IFACE, "Brightness"), other_brightness);
    // Three legacy entries were staged (brightness, day/night, contrast) although the batch that
    // was sent held two.
    expect_spent(set, 3, 1, mapping.get());
    EXPECT_THAT(log().entries(), IsEmpty());
}

// Taking day/night out can leave the legacy batch with no entries. The call is still made, and its
// array is printed with the type prefix "@a(sv)" because an empty array has no element to show its
// type.
TEST_F(ImageControlWrite, SendsALegacyBatchThatHeldOnlyDayNightAsAnEmptyArray)
{
    place_daynight(1, true, true);
    TimgSaveSet set{};
    ASSERT_TRUE(
        ws_imaging_save_properties_add(&set, TIMG_IR_CUT_FILTER, g_variant_new_string("off")));

    EXPECT_TRUE(ws_imaging_save_properties(&set, 1));

    EXPECT_THAT(writes_received(sim()),
                ElementsAre(set_daynight_mode("/com/quvo/Optics0", "off"),
                            set_properties(SOURCE1, LEGACY_IFACE, "@a(sv) []")));
    EXPECT_EQ(sim().daynight_mode(1), "off");
    expect_spent(set, 1, 0, set.timg_mapping);
    EXPECT_THAT(log().entries(), IsEmpty());
}

TEST_F(ImageControlWrite, KeepsDayNightInTheLegacyBatchUnlessTheOpticsServiceHoldsIt)
{
    // These are the three combinations in which at least one flag is false; the tests above cover
    // the one with both true.
    const struct {
        bool in_opticsd, controllable;
    } placements[] = {
        {false, false},
        {false, true}, // the optics service is not asked
        {true, false},
    };
    for (const auto &placement : placements) {
        SCOPED_TRACE(testing::Message() << "IrCutParamInOpticsd " << placement.in_opticsd
                                        << ", ControllableDayNight " << placement.controllable);
        place_daynight(1, placement.in_opticsd, placement.controllable);
        // The round before left 'yes' in the control service. Without this reset the check for
        // 'yes' below could pass on that old value.
        sim().set_value(1, LEGACY_IFACE, "DayNightEnabled", g_variant_new_string("auto"));
        sim().clear_calls();
        TimgSaveSet set{};
        // The text "yes" is neither a mode used elsewhere here nor turned into one: staging and
        // commit pass the string on unchanged.
        ASSERT_TRUE(
            ws_imaging_save_properties_add(&set, TIMG_IR_CUT_FILTER, g_variant_new_string("yes")));
        ASSERT_TRUE(ws_imaging_save_properties_add(&set, TIMG_SHARPNESS, g_variant_new_int32(61)));

        EXPECT_TRUE(ws_imaging_save_properties(&set, 1));

        EXPECT_THAT(
            writes_received(sim()),
            ElementsAre(set_properties(SOURCE1, LEGACY_IFACE,
                                       "[('DayNightEnabled', <'yes'>), ('Sharpness', <61>)]")));
        EXPECT_EQ(held(sim(), 1, LEGACY_IFACE, "DayNightEnabled"), "'yes'");
        EXPECT_EQ(sim().daynight_mode(1), "auto");
        expect_spent(set, 2, 0, set.timg_mapping);
    }
    EXPECT_THAT(log().entries(), IsEmpty());
}

// ---- Refusals and retries ------------------------------------------------------------

TEST_F(ImageControlWrite, LeavesTheStreamBatchUnsentWhenTheLegacyBatchIsRefused)
{
    // With the diversion on and a stream entry staged, a full commit would make three writes.
    // Refusing the second shows both what has already happened and what is held back.
    place_daynight(1, true, true);
    const std::string brightness = held(sim(), 1, LEGACY_IFACE, "Brightness");
    const std::string frame_rate = held(sim(), 1, STREAM_IFACE, "FrameRate");
    ws::test::ExtendedMapping mapping({&ws::test::FRAME_RATE_ROW});
    TimgSaveSet set{};
    set.timg_mapping = mapping.get();
    ASSERT_TRUE(
        ws_imaging_save_properties_add(&set, TIMG_IR_CUT_FILTER, g_variant_new_string("on")));
    ASSERT_TRUE(ws_imaging_save_properties_add(&set, TIMG_BRIGHTNESS, g_variant_new_int32(81)));
    ASSERT_TRUE(
        ws_imaging_save_properties_add(&set, ws::test::FRAME_RATE, g_variant_new_int32(12)));
    // One refusal is enough to fail the commit, because the legacy batch is sent once. Only the
    // stream batch is retried, as RetriesTheWholeStreamBatchUpToTenTimes shows.
    sim().fail_next(LEGACY_WRITE, 1);

    EXPECT_FALSE(ws_imaging_save_properties(&set, 1));

    // The day/night mode went first and is not taken back.
    EXPECT_THAT(writes_received(sim()),
                ElementsAre(set_daynight_mode("/com/quvo/Optics0", "on"),
                            set_properties(SOURCE1, LEGACY_IFACE, "[('Brightness', <81>)]")));
    EXPECT_EQ(sim().daynight_mode(1), "on");
    EXPECT_EQ(held(sim(), 1, LEGACY_IFACE, "Brightness"), brightness);
    EXPECT_EQ(held(sim(), 1, STREAM_IFACE, "FrameRate"), frame_rate);
    // A failed commit uses up the batches too, the unsent stream batch included, so a caller who
    // wants to try again has to stage the values anew.
    expect_spent(set, 2, 1, mapping.get());
    EXPECT_THAT(log().entries(), IsEmpty());
}

// The optics service's answer to the day/night write is not examined: the batches are
// sent all the same, and they alone decide the result.
TEST_F(ImageControlWrite, SendsTheRestOfTheBatchWhenTheDayNightWriteFails)
{
    const struct {
        const char *label;
        const char *error;    // SetDayNightMode's error reply
        bool with_brightness; // a legacy entry beside day/night
        bool legacy_refused;
        gboolean result;
    } rows[] = {
        {"mode refused", ws::sim::ERROR_FAILED, true, false, TRUE},
        {"mode refused, day/night alone in the legacy batch", ws::sim::ERROR_FAILED, false, false,
         TRUE},
        {"no such method", ws::sim::ERROR_UNKNOWN_METHOD, true, false, TRUE},
        {"mode and legacy batch refused", ws::sim::ERROR_FAILED, true, true, FALSE},
    };
    ws::test::ExtendedMapping mapping({&ws::test::FRAME_RATE_ROW});
    // The row number goes into the staged values so that no row can pass on what an earlier one
    // left behind: the first row sends brightness 61 and frame rate 11, the third 63 and 13.
    gint32 n = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.label);
        n++;
        place_daynight(1, true, true);
        sim().clear_calls();
        sim().clear_scripts();
        // The values held are read again for each row because accepted rows change them. The last
        // row, whose legacy batch is refused, must find the 63 and 13 of the third row still in
        // place.
        const std::string brightness = held(sim(), 1, LEGACY_IFACE, "Brightness");
        const std::string frame_rate = held(sim(), 1, STREAM_IFACE, "FrameRate");
        TimgSaveSet set{};
        set.timg_mapping = mapping.get();
        ASSERT_TRUE(
            ws_imaging_save_properties_add(&set, TIMG_IR_CUT_FILTER, g_variant_new_string("on")));
        if (row.with_brightness) {
            ASSERT_TRUE(
                ws_imaging_save_properties_add(&set, TIMG_BRIGHTNESS, g_variant_new_int32(60 + n)));
        }
        ASSERT_TRUE(ws_imaging_save_properties_add(&set, ws::test::FRAME_RATE,
                                                   g_variant_new_int32(10 + n)));
        // The refusal is scripted for the optics call alone. The legacy refusal below is a
        // separate script, which lets the last row fail both.
        sim().fail_next(ws::sim::CallMatch{"SetDayNightMode"}, 1, row.error);
        if (row.legacy_refused)
            sim().fail_next(LEGACY_WRITE, 1);

        EXPECT_EQ(ws_imaging_save_properties(&set, 1), row.result);

        // When day/night was the sole legacy entry, the batch is sent empty, just as it is when
        // the mode write succeeds.
        const std::string legacy_batch = row.with_brightness
                                             ? "[('Brightness', <" + std::to_string(60 + n) + ">)]"
                                             : "@a(sv) []";
        const std::string stream_batch = "[('FrameRate', <" + std::to_string(10 + n) + ">)]";
        std::vector<std::string> expected = {
            set_daynight_mode("/com/quvo/Optics0", "on"),
            set_properties(SOURCE1, LEGACY_IFACE, legacy_batch.c_str()),
        };
        // The stream batch depends on the legacy batch being accepted and not on the day/night
        // write.
        if (!row.legacy_refused)
            expected.push_back(set_properties(SOURCE1, STREAM_IFACE, stream_batch.c_str()));
        EXPECT_EQ(writes_received(sim()), expected);
        // A refused call is still in the list of writes received, so the mode has to be read as
        // well to show that the refusal changed nothing.
        EXPECT_EQ(sim().daynight_mode(1), "auto");
        EXPECT_EQ(held(sim(), 1, LEGACY_IFACE, "Brightness"),
                  row.with_brightness && !row.legacy_refused ? std::to_string(60 + n) : brightness);
        EXPECT_EQ(held(sim(), 1, STREAM_IFACE, "FrameRate"),
                  row.legacy_refused ? frame_rate : std::to_string(10 + n));
        expect_spent(set, row.with_brightness ? 2 : 1, 1, mapping.get());
    }
    EXPECT_THAT(log().entries(), IsEmpty());
}

// The stream batch is sent again after a refusal until it is accepted or ten attempts have been
// made. Each attempt carries the complete batch, since a refused one leaves no entry applied.
TEST_F(ImageControlWrite, RetriesTheWholeStreamBatchUpToTenTimes)
{
    // The number of attempts is the refusals plus one, with a ceiling of ten. Nine refusals still
    // succeed on the tenth attempt; ten use up all the attempts and the commit fails.
    const struct {
        int refusals;
        bool accepted;
        size_t attempts;
    } rows[] = {
        {0, true, 1},
        {2, true, 3},
        {9, true, 10},
        {10, false, 10},
    };
    ws::test::ExtendedMapping mapping({&ws::test::FRAME_RATE_ROW, &ws::test::MIRROR_ROW});
    gint32 frame_rate = 20;
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << row.refusals << " refusals");
        sim().clear_calls();
        sim().clear_scripts();
        // Accepted rows leave Mirror at 'on', so it is put back to 'off' for the last row to prove
        // that its refused batch changed nothing.
        sim().set_value(1, STREAM_IFACE, "Mirror", g_variant_new_string("off"));
        const std::string held_frame_rate = held(sim(), 1, STREAM_IFACE, "FrameRate");
        // Each row stages a new rate, from 21 to 24. In the last row the camera must therefore
        // still hold the 23 of the third row and not the refused 24.
        frame_rate++;
        TimgSaveSet set{};
        set.timg_mapping = mapping.get();
        ASSERT_TRUE(ws_imaging_save_properties_add(&set, ws::test::FRAME_RATE,
                                                   g_variant_new_int32(frame_rate)));
        // A legacy entry is staged between the two stream entries to show that each batch keeps
        // its own entries in staging order.
        ASSERT_TRUE(ws_imaging_save_properties_add(&set, TIMG_BRIGHTNESS, g_variant_new_int32(44)));
        ASSERT_TRUE(
            ws_imaging_save_properties_add(&set, ws::test::MIRROR, g_variant_new_string("on")));
        sim().fail_next(STREAM_WRITE, row.refusals);

        EXPECT_EQ(ws_imaging_save_properties(&set, 1), row.accepted ? TRUE : FALSE);
        // The clock is read before any checks run, so that their time is not counted in the pause
        // after the last refusal. It is the monotonic clock in microseconds, to be compared with
        // the times of the logged calls.
        const gint64 returned_us = g_get_monotonic_time();

        // The legacy batch goes once; every stream attempt carries both stream entries.
        EXPECT_EQ(sim().count(LEGACY_WRITE), 1u);
        const std::vector<ws::sim::CallRecord> attempts = sim().calls(STREAM_WRITE);
        // This has to stop the test on a mismatch, because attempts.back() below needs at least
        // one element.
        ASSERT_THAT(attempts, SizeIs(row.attempts));
        const std::string batch =
            "[('FrameRate', <" + std::to_string(frame_rate) + ">), ('Mirror', <'on'>)]";
        for (size_t n = 0; n < attempts.size(); n++) {
            SCOPED_TRACE(testing::Message() << "attempt " << n + 1);
            EXPECT_EQ(ws::test::describe(attempts[n]),
                      set_properties(SOURCE1, STREAM_IFACE, batch.c_str()));
            // A pause of 20 ms follows each refusal.
            if (n > 0) {
                // 20000 microseconds are the 20 ms pause. It is checked as a lower bound only,
                // since a busy machine can stretch the gap.
                EXPECT_GE(attempts[n].monotonic_us - attempts[n - 1].monotonic_us, 20000);
            }
        }
        if (row.accepted) {
            EXPECT_EQ(held(sim(), 1, STREAM_IFACE, "FrameRate"), std::to_string(frame_rate));
            EXPECT_EQ(held(sim(), 1, STREAM_IFACE, "Mirror"), "'on'");
        } else {
            // ... the tenth included.
            EXPECT_GE(returned_us - attempts.back().monotonic_us, 20000);
            EXPECT_EQ(held(sim(), 1, STREAM_IFACE, "FrameRate"), held_frame_rate);
            EXPECT_EQ(held(sim(), 1, STREAM_IFACE, "Mirror"), "'off'");
        }
        expect_spent(set, 1, 2, mapping.get());
    }
    EXPECT_THAT(log().entries(), IsEmpty());
}

// ---- What a batch holds ----------------------------------------------------------------

TEST_F(ImageControlWrite, SendsAnIdStagedTwiceTwiceInStagingOrder)
{
    // Staging appends and does not replace: the count goes to 2 for a single id, and both entries
    // are sent. The camera ends with 87 because the later entry is applied last.
    TimgSaveSet set{};
    ASSERT_TRUE(ws_imaging_save_properties_add(&set, TIMG_SHARPNESS, g_variant_new_int32(12)));
    ASSERT_TRUE(ws_imaging_save_properties_add(&set, TIMG_SHARPNESS, g_variant_new_int32(87)));
    EXPECT_EQ(set.legacy_count, 2);

    EXPECT_TRUE(ws_imaging_save_properties(&set, 1));

    EXPECT_THAT(writes_received(sim()),
                ElementsAre(set_properties(SOURCE1, LEGACY_IFACE,
                                           "[('Sharpness', <12>), ('Sharpness', <87>)]")));
    EXPECT_EQ(held(sim(), 1, LEGACY_IFACE, "Sharpness"), "87");
    EXPECT_THAT(log().entries(), IsEmpty());
}

TEST_F(ImageControlWrite, StagesNothingForAnIdWithoutAMappingRowAndCommitsNothing)
{
    // This is the default map. The set below starts without one and must end up pointing to this
    // same table.
    GHashTable *map = nullptr;
    quvo_onvif_get_map(&map);
    ASSERT_NE(map, nullptr);
    // Ids of the enumeration that the image-control table leaves out, and one past its end.
    const gint32 ids[] = {TIMG_BACKLIGHT_COMPENSATION, TIMG_GAIN, 16, TIMG_NOISE_REDUCTION_MODE,
                          41};
    // With the diversion on, a stray day/night write would show up as a SetDayNightMode call,
    // which is counted below.
    place_daynight(1, true, true);
    for (gint32 id : ids) {
        SCOPED_TRACE(testing::Message() << "id " << id);
        sim().clear_calls();
        TimgSaveSet set{};
        // Staging does not take a value it refuses, so the test holds a reference of its own; a
        // floating value would leak here.
        VariantPtr value = ws::sink(g_variant_new_int32(5));

        EXPECT_FALSE(
            ws_imaging_save_properties_add(&set, static_cast<TimgProperty>(id), value.get()));
        EXPECT_EQ(set.legacy_builder, nullptr);
        EXPECT_EQ(set.stream_builder, nullptr);
        EXPECT_EQ(set.legacy_count, 0);
        EXPECT_EQ(set.stream_count, 0);
        // The map is looked up before the id is, so the set gets its mapping even though nothing
        // is staged.
        EXPECT_EQ(set.timg_mapping, map);

        EXPECT_TRUE(ws_imaging_save_properties(&set, 1));
        EXPECT_EQ(sim().count("SetProperties"), 0u);
        EXPECT_EQ(sim().count("SetDayNightMode"), 0u);
    }

    // A set that was never staged into commits nothing either.
    TimgSaveSet untouched{};
    EXPECT_TRUE(ws_imaging_save_properties(&untouched, 1));
    expect_spent(untouched, 0, 0, nullptr);
    EXPECT_EQ(sim().count("SetProperties"), 0u);
    EXPECT_THAT(log().entries(), IsEmpty());
}

TEST_F(ImageControlWrite, RefusesASpentSetAsHavingNoBatch)
{
    // The count stays at 1 after the first commit while the builder is gone. The second commit
    // therefore still goes on to send a legacy batch and fails on the NULL one, where an untouched
    // set would succeed without sending anything.
    TimgSaveSet set{};
    ASSERT_TRUE(ws_imaging_save_properties_add(&set, TIMG_CONTRAST, g_variant_new_int32(66)));
    ASSERT_TRUE(ws_imaging_save_properties(&set, 1));
    sim().clear_calls();

    EXPECT_FALSE(ws_imaging_save_properties(&set, 1));

    EXPECT_THAT(log().criticals(),
                ElementsAre("dbus_set_properties: assertion 'properties != NULL' failed"));
    EXPECT_EQ(sim().count("SetProperties"), 0u);
    expect_spent(set, 1, 0, set.timg_mapping);
}

// ---- Reports ---------------------------------------------------------------------------

TEST_F(ImageControlWrite, ReportsMissingArgumentsFirstInArgumentOrder)
{
    // Each row leaves out one argument or both through its own call. With both missing, only the
    // set is reported, because the first failed check returns at once.
    const struct {
        const char *name;
        std::function<gboolean(TimgSaveSet *, GVariant *)> call;
        const char *report;
    } rows[] = {
        {"stage without a set",
         [](TimgSaveSet *, GVariant *v) {
             return ws_imaging_save_properties_add(nullptr, TIMG_BRIGHTNESS, v);
         },
         "ws_imaging_save_properties_add: assertion 'set != NULL' failed"},
        {"stage without a value",
         [](TimgSaveSet *set, GVariant *) {
             return ws_imaging_save_properties_add(set, TIMG_BRIGHTNESS, nullptr);
         },
         "ws_imaging_save_properties_add: assertion 'value != NULL' failed"},
        {"stage without either",
         [](TimgSaveSet *, GVariant *) {
             return ws_imaging_save_properties_add(nullptr, TIMG_BRIGHTNESS, nullptr);
         },
         "ws_imaging_save_properties_add: assertion 'set != NULL' failed"},
        {"commit without a set",
         [](TimgSaveSet *, GVariant *) { return ws_imaging_save_properties(nullptr, 1); },
         "ws_imaging_save_properties: assertion 'set != NULL' failed"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        log().clear();
        TimgSaveSet set{};
        VariantPtr value = ws::sink(g_variant_new_int32(9));

        EXPECT_FALSE(row.call(&set, value.get()));

        EXPECT_THAT(log().criticals(), ElementsAre(row.report));
        // The list of criticals alone would not show messages of other levels; the full log must
        // hold this single entry.
        EXPECT_THAT(log().entries(), SizeIs(1));
        // Nothing was looked up or created.
        EXPECT_EQ(set.timg_mapping, nullptr);
        EXPECT_EQ(set.legacy_builder, nullptr);
        EXPECT_EQ(set.stream_builder, nullptr);
    }
    // The checks come before any D-Bus traffic, so none of the rows may have caused a call, reads
    // included.
    EXPECT_THAT(sim().calls(), IsEmpty());
}

TEST_F(ImageControlWrite, ReportsARowOfAnUnknownKindAsUnreachable)
{
    // The last field is the kind that picks the batch, and 2 is neither legacy nor stream. The
    // default table has no row for TIMG_GAIN, so this one does not compete with another.
    static const TimgMappingEntry odd_row = {"Gain", TIMG_GAIN, 2};
    ws::test::ExtendedMapping mapping({&odd_row});
    TimgSaveSet set{};
    set.timg_mapping = mapping.get();

    // A value that is not staged stays the caller's.
    VariantPtr gain = ws::sink(g_variant_new_int32(3));

    EXPECT_FALSE(ws_imaging_save_properties_add(&set, TIMG_GAIN, gain.get()));

    const std::vector<std::string> reports = log().criticals();
    ASSERT_THAT(reports, SizeIs(1));
    // The file name and line number in the message change with the build, so they are matched by
    // pattern, while the function name is fixed. The call reports and returns FALSE; it does not
    // end the process.
    EXPECT_TRUE(g_regex_match_simple(
        R"(^file \S+: line [0-9]+ \(ws_imaging_save_properties_add\): should not be reached$)",
        reports[0].c_str(), G_REGEX_DEFAULT, G_REGEX_MATCH_DEFAULT))
        << reports[0];
    EXPECT_EQ(set.legacy_count, 0);
    EXPECT_EQ(set.stream_count, 0);

    // The set stays usable: what is staged next is sent alone.
    log().clear();
    ASSERT_TRUE(ws_imaging_save_properties_add(&set, TIMG_BRIGHTNESS, g_variant_new_int32(47)));
    EXPECT_TRUE(ws_imaging_save_properties(&set, 1));
    EXPECT_THAT(writes_received(sim()),
                ElementsAre(set_properties(SOURCE1, LEGACY_IFACE, "[('Brightness', <47>)]")));
    EXPECT_THAT(log().entries(), IsEmpty());
}

TEST_F(ImageControlWrite, ReleasesTheSnapshotAndTheBatchesWhicheverIsMissing)
{
    const char *props_report = "ws_imaging_free_properties: assertion 'props != NULL' failed";
    const char *set_report = "ws_imaging_save_properties_free: assertion 'set != NULL' failed";
    const struct {
        bool pass_props, pass_set, spent;
        std::vector<std::string> reports;
    } rows[] = {
        {true, true, false, {}},
        {true, true, true, {}}, // releasing a spent set is harmless
        {false, true, false, {props_report}},
        {true, false, false, {set_report}},
        // The snapshot is released first, then the set is looked at.
        {false, false, false, {props_report, set_report}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << "props " << row.pass_props << ", set " << row.pass_set
                                        << ", spent " << row.spent);
        TimgSaveSet set{};
        // Every row starts with a real batch, so that a release which skips the set can be told
        // from one that had nothing to free.
        ASSERT_TRUE(ws_imaging_save_properties_add(&set, TIMG_BRIGHTNESS, g_variant_new_int32(52)));
        if (row.spent) {
            ASSERT_TRUE(ws_imaging_save_properties(&set, 1));
        }
        GHashTable *mapping = set.timg_mapping;
        TimgProps props{};
        props.video_source = 1;
        // release() hands the references to the snapshot, which drops them in
        // ws_imaging_free_properties(). Each snapshot must therefore be freed exactly once, either
        // by the call under test or at the end of the row.
        props.legacy_props = ws::sim::vardict({{"Brightness", g_variant_new_int32(52)}}).release();
        props.stream_props = ws::sim::vardict({{"FrameRate", g_variant_new_int32(30)}}).release();
        // Reports from staging and committing are dropped here, so that what is compared below
        // comes from the release alone.
        log().clear();

        ws_imaging_save_properties_free(row.pass_set ? &set : nullptr,
                                        row.pass_props ? &props : nullptr);

        EXPECT_EQ(log().criticals(), row.reports);
        if (row.pass_set) {
            EXPECT_EQ(set.legacy_builder, nullptr);
            EXPECT_EQ(set.stream_builder, nullptr);
            // Releasing clears the builders but leaves the count and the mapping, the same state a
            // commit leaves behind.
            EXPECT_EQ(set.legacy_count, 1);
            EXPECT_EQ(set.timg_mapping, mapping);
        } else {
            // When no set was passed, its batch must still be there. It is freed here, after the
            // log was compared, because the NULL snapshot in this call adds a report of its own.
            EXPECT_NE(set.legacy_builder, nullptr);
            ws_imaging_save_properties_free(&set, nullptr);
        }
        // A row that withheld the snapshot still owns its two variants and has to free them
        // itself.
        if (!row.pass_props)
            ws_imaging_free_properties(&props);
    }
}

} // namespace

int main(int argc, char **argv)
{
    ws::test::World world;
    // Two sources are needed so that a commit for one can be checked for side effects on the
    // other. The camera is set up before the world is moved into run_world().
    world.camera = ws::sim::imagecontrol_model(2);
    return ws::test::run_world(argc, argv, std::move(world));
}
