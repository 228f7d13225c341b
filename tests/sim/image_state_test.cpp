// SPDX-License-Identifier: LGPL-2.1-or-later
// The image states from frame measurements: what a frame measures, and the hysteresis and
// hold time that keep the states from flapping.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "simulator.h"

namespace {

using ws::sim::ImageMeasure;
using ws::sim::ImageState;
using ws::sim::ImageStateTracker;
using ws::sim::ImageThresholds;

std::string text(const ImageState &s)
{
    std::string out;
    out += s.too_dark ? "D" : "-";
    out += s.too_bright ? "B" : "-";
    out += s.too_blurry ? "F" : "-";
    out += s.scene_change ? "S" : "-";
    return out;
}

ImageMeasure with_luma(double luma, double sharpness = 20, std::uint8_t level = 128)
{
    ImageMeasure m;
    m.luma = luma;
    m.sharpness = sharpness;
    m.signature.assign(16 * 12 * 3, level);
    return m;
}

// Each row feeds measurements 250 ms apart and expects the states after each.
TEST(ImageStateTracker, SetsPastAThresholdAndClearsOnlyPastItsHysteresis)
{
    ImageThresholds t; // dark 40, bright 210, luma hysteresis 8, blurry 6 (2), scene 20
    t.scene_change_hold_ms = 1000;
    const struct {
        const char *what;
        std::vector<ImageMeasure> frames;
        std::vector<std::string> states;
    } rows[] = {
        {"dark, held inside the band, cleared past it",
         {with_luma(100), with_luma(39), with_luma(40), with_luma(48), with_luma(48.5)},
         {"----", "D---", "D---", "D---", "----"}},
        {"on the dark threshold: never set",
         {with_luma(40), with_luma(40), with_luma(40)}, {"----", "----", "----"}},
        {"a value wavering across the dark threshold sets it once",
         {with_luma(39.9), with_luma(40.1), with_luma(39.9), with_luma(40.1), with_luma(47)},
         {"D---", "D---", "D---", "D---", "D---"}},
        {"bright, held inside the band, cleared past it",
         {with_luma(211), with_luma(203), with_luma(201.5)}, {"-B--", "-B--", "----"}},
        {"blurry, a flat frame keeps it, cleared past the band",
         {with_luma(100, 5.9), with_luma(100, -1), with_luma(100, 8), with_luma(100, 8.1)},
         {"--F-", "--F-", "--F-", "----"}},
        {"a flat frame sets nothing", {with_luma(100, -1)}, {"----"}},
        // 128 to 150 in every block is a change of 22; back to 150 none.
        {"a scene change holds, a later one extends it, then it ends",
         {with_luma(100, 20, 128), with_luma(100, 20, 150), with_luma(100, 20, 150),
          with_luma(100, 20, 150), with_luma(100, 20, 100), with_luma(100, 20, 100),
          with_luma(100, 20, 100), with_luma(100, 20, 100), with_luma(100, 20, 100)},
         {"----", "---S", "---S", "---S", "---S", "---S", "---S", "---S", "----"}},
        {"a change on the threshold is none",
         {with_luma(100, 20, 100), with_luma(100, 20, 120)}, {"----", "----"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        ImageStateTracker tracker(t);
        std::vector<std::string> got;
        std::int64_t now = 1000000;
        for (const ImageMeasure &m : row.frames) {
            got.push_back(text(tracker.update(m, now)));
            now += 250000;
        }
        EXPECT_EQ(got, row.states);
    }
}

// An I420 frame of @w x @h whose luma is @y(x, y) and whose chroma is @chroma.
struct Frame {
    int w, h;
    std::vector<std::uint8_t> y, u, v;
    template <typename F>
    Frame(int width, int height, F luma, std::uint8_t chroma = 128)
        : w(width), h(height), y(size_t(w * h)), u(size_t(w / 2 * h / 2), chroma),
          v(size_t(w / 2 * h / 2), chroma)
    {
        for (int r = 0; r < h; r++)
            for (int c = 0; c < w; c++)
                y[size_t(r * w + c)] = std::uint8_t(luma(c, r));
    }
    ImageMeasure measure() const
    {
        return ws::sim::measure_i420(y.data(), w, u.data(), w / 2, v.data(), w / 2, w, h);
    }
};

TEST(ImageMeasure, TellsLumaSharpnessAndChange)
{
    // Bars 8 wide, hard-edged or ramped over their width.
    const Frame hard(64, 48, [](int x, int) { return (x / 8) % 2 ? 200 : 40; });
    const Frame soft(64, 48, [](int x, int) {
        const int p = x % 16;
        return 40 + 160 * (p < 8 ? p : 16 - p) / 8;
    });
    const Frame flat(64, 48, [](int, int) { return 90; });
    const Frame grey_hard(64, 48, [](int x, int) { return (x / 8) % 2 ? 200 : 40; }, 60);

    const ImageMeasure h = hard.measure(), s = soft.measure(), f = flat.measure();
    EXPECT_DOUBLE_EQ(h.luma, 120);
    EXPECT_DOUBLE_EQ(f.luma, 90);
    EXPECT_GT(h.sharpness, 4 * s.sharpness) << h.sharpness << " against " << s.sharpness;
    EXPECT_LT(f.sharpness, 0) << "a flat frame cannot be judged";
    // The measure is the same with the bars' contrast halved: focus, not contrast.
    const Frame faint(64, 48, [](int x, int) { return (x / 8) % 2 ? 160 : 80; });
    EXPECT_NEAR(faint.measure().sharpness, h.sharpness, 0.01 * h.sharpness);

    EXPECT_EQ(ws::sim::signature_change(h.signature, h.signature), 0);
    // A change of colour alone is a change (day to night keeps the luma).
    EXPECT_NEAR(ws::sim::signature_change(h.signature, grey_hard.measure().signature),
                2.0 / 3 * 68, 0.5);
    EXPECT_EQ(ws::sim::signature_change({}, h.signature), 0);
    // Frames too small to measure measure nothing.
    EXPECT_LT(Frame(2, 2, [](int, int) { return 0; }).measure().sharpness, 0);
}

// A copied video source is the same source: the encoder, the picture and the thresholds
// go with it.
TEST(VideoSource, CopiesEverySetting)
{
    ws::sim::VideoSource source = ws::sim::imagecontrol_model(1).sources[0];
    source.encoder.width = 320;
    source.encoder.h264_profile = "High";
    source.picture = "/srv/scene.png";
    source.image_thresholds.dark_luma = 12;
    const ws::sim::VideoSource copy(source);
    ws::sim::VideoSource assigned;
    assigned = source;
    for (const ws::sim::VideoSource *s : {&copy, const_cast<const ws::sim::VideoSource *>(&assigned)}) {
        EXPECT_EQ(s->encoder.width, 320);
        EXPECT_EQ(s->encoder.h264_profile, "High");
        EXPECT_EQ(s->picture, "/srv/scene.png");
        EXPECT_EQ(s->image_thresholds.dark_luma, 12);
    }
}

} // namespace
