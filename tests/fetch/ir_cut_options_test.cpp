// SPDX-License-Identifier: LGPL-2.1-or-later
// The IR-cut filter's option list, whose value table depends on where day/night lives.
#include <gmock/gmock.h>

#include <utility>

#include "camera_test.h"
#include "ws_imaging_host.h"

namespace ws::fetch_test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Pair = std::pair<std::string, gint32>;

struct IrCutCase {
    const char *name;
    int video_source;
    // Counted from 1 like video_source; 0 matches neither comparison in the test, so both sources
    // then keep day/night out of the optics service.
    int source_in_optics; // the video source that keeps day/night in the optics service, or 0
    std::vector<Pair> entries;
};

class AnIrCutFilterOptionList : public CameraTest, public ::testing::WithParamInterface<IrCutCase> {
protected:
    void SetUp() override
    {
        CameraTest::SetUp();
        soap_ = soap_ctx_new();
    }
    void TearDown() override
    {
        // The test's snapshot points to this context but is local to the test body, so it is
        // destroyed before the context is freed here.
        soap_ctx_free(soap_);
        CameraTest::TearDown();
    }

    struct soap *soap_ = nullptr;
};

TEST_P(AnIrCutFilterOptionList, TakesTheOpticsWordsOnlyWhenTheOpticsServiceKeepsDayNight)
{
    const IrCutCase &c = GetParam();
    // Both sources are set in every case, so a row such as OtherSourceInOptics can have source 2
    // in optics while source 1 is not.
    daynight_in_optics(1, c.source_in_optics == 1);
    daynight_in_optics(2, c.source_in_optics == 2);
    Snapshot snapshot(c.video_source);
    snapshot.props.s = soap_;
    snapshot.props.timg_mapping = mapping();
    // The offered words are the same in every case, so only the place of day/night can change the
    // resulting list.
    VariantPtr range = sink(sim::range_values({"auto", "on", "off"}));
    TimgEnumRange list{};

    ws_imaging_get_enum_range(&snapshot.props, TIMG_IR_CUT_FILTER, range.get(), &list);

    std::vector<Pair> entries;
    // The two arrays run in parallel: entry i pairs a D-Bus word with its ONVIF number.
    for (guint32 i = 0; i < list.count; i++)
        entries.emplace_back(list.dbus_values[i], list.onvif_values[i]);
    EXPECT_THAT(entries, ElementsAreArray(c.entries));
    // Image-control paths count sources from 0, so source 2 is looked up at
    // /com/quvo/ImageControl/1/0, and just once.
    EXPECT_EQ(camera().count("Get",
                             "/com/quvo/ImageControl/" + std::to_string(c.video_source - 1) + "/0"),
              1u);
    EXPECT_THAT(log().criticals(), IsEmpty());
}

// Without optics for the queried source, "on" and "off" are dropped and only "auto" remains. Row
// names become test name suffixes, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnIrCutFilterOptionList,
    ::testing::Values(IrCutCase{"DayNightInOptics", 1, 1, {{"auto", 2}, {"on", 0}, {"off", 1}}},
                      IrCutCase{"DayNightInControl", 1, 0, {{"auto", 2}}},
                      IrCutCase{"OtherSourceInOptics", 1, 2, {{"auto", 2}}},
                      IrCutCase{
                          "SecondSourceInOptics", 2, 2, {{"auto", 2}, {"on", 0}, {"off", 1}}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace ws::fetch_test
