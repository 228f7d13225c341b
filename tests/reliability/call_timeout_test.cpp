// SPDX-License-Identifier: LGPL-2.1-or-later
// An image-control service that answers after the library's 10 s call time-out: it
// waits the time-out out, so it runs in the slow suite.
#include "hostile_support.h"
#include "onvif_records.h"

namespace ws::reliability {
namespace {

using ::testing::IsEmpty;

float value_of(const float *f)
{
    return f ? *f : -1000.0f;
}

using ALateService = HostileTest;

// The reply that comes after the time-out reaches the library's connection while the
// next request waits on the same connection; it must be dropped, not taken for that
// request's answer.
TEST_F(ALateService, PastTheTimeOutCostsOneAttemptAndItsReplyIsDropped)
{
    camera().set_value(1, LEGACY, "Brightness", g_variant_new_int32(11));
    camera().delay_next(sim::CallMatch{"GetAll", "", "", LEGACY}, 1, 10500);
    Snapshot first;

    const gint64 start = g_get_monotonic_time();
    ASSERT_TRUE(ws_imaging_get_properties(&first.props));
    const gint64 elapsed = g_get_monotonic_time() - start;
    EXPECT_EQ(camera().count(sim::CallMatch{"GetAll", "", "", LEGACY}), 2u);
    EXPECT_GE(elapsed, 10 * G_USEC_PER_SEC - 50000);

    // Answered after the late reply has gone out.
    camera().set_value(1, LEGACY, "Brightness", g_variant_new_int32(22));
    camera().delay_next(sim::CallMatch{"GetAll", "", "", LEGACY}, 1, 1500);
    Snapshot second;
    ASSERT_TRUE(ws_imaging_get_properties(&second.props));

    ImagingSettings20 a = {};
    ImagingSettings20 b = {};
    ws_imaging_get_settings(&first.props, &a);
    ws_imaging_get_settings(&second.props, &b);
    EXPECT_EQ(value_of(a.Brightness), 11.0f);
    EXPECT_EQ(value_of(b.Brightness), 22.0f);
    EXPECT_EQ(camera().count(sim::CallMatch{"GetAll", "", "", LEGACY}), 3u);
    EXPECT_THAT(log().criticals(), IsEmpty());
}

} // namespace
} // namespace ws::reliability
