// SPDX-License-Identifier: LGPL-2.1-or-later
// The picture's own image states (too dark, too bright, too blurry, a global scene change),
// judged from small measurements of the frames a video source shows.
#pragma once

#include <cstdint>
#include <vector>

namespace ws::sim {

// When the states change, per video source. Luma is on the 0 to 255 scale of 8-bit video.
struct ImageThresholds {
    double dark_luma = 40;         // ImageTooDark once the mean luma is below this
    double bright_luma = 210;      // ImageTooBright once it is above this
    double luma_hysteresis = 8;    // a state set clears this far back on the other side
    double blurry_sharpness = 6;   // ImageTooBlurry once the sharpness is below this
    double sharpness_hysteresis = 2;
    double scene_change = 20;      // GlobalSceneChange once a frame differs this much from the last
    int scene_change_hold_ms = 2000; // and stays true this long after the last such frame
};

struct ImageState {
    bool too_dark = false;
    bool too_bright = false;
    bool too_blurry = false;
    bool scene_change = false;

    bool operator==(const ImageState &o) const
    {
        return too_dark == o.too_dark && too_bright == o.too_bright &&
               too_blurry == o.too_blurry && scene_change == o.scene_change;
    }
    bool operator!=(const ImageState &o) const { return !(*this == o); }
};

// What one frame shows.
struct ImageMeasure {
    double luma = 0;       // mean luma
    double sharpness = -1; // mean absolute Laplacian of the luma against its spread, x100;
                           // < 0 when the frame is too flat to tell
    std::vector<std::uint8_t> signature; // a coarse grid of Y, U and V block means
};

// Measures an I420 frame. The planes are read as they lie in memory (@*_stride bytes a row).
ImageMeasure measure_i420(const std::uint8_t *y, int y_stride, const std::uint8_t *u,
                          int u_stride, const std::uint8_t *v, int v_stride, int width,
                          int height);

// The mean absolute difference of two signatures, in luma and chroma levels; 0 when
// either is empty or they differ in size (a new frame size is no scene change).
double signature_change(const std::vector<std::uint8_t> &a, const std::vector<std::uint8_t> &b);

// The states of one video source, fed with one measurement after another. Not thread-safe:
// one feeder at a time.
class ImageStateTracker {
public:
    explicit ImageStateTracker(const ImageThresholds &thresholds) : t_(thresholds) {}

    // How much the last frame fed differed from the one before.
    double last_change() const { return change_; }
    // The states after @m, measured at @now_us (a monotonic time).
    ImageState update(const ImageMeasure &m, std::int64_t now_us);
    // Forgets the last frame, so that the next one is compared with nothing (a new stream).
    void restart() { last_.clear(); }
    const ImageState &state() const { return state_; }

private:
    ImageThresholds t_;
    ImageState state_;
    std::vector<std::uint8_t> last_;
    std::int64_t change_until_us_ = 0;
    double change_ = 0;
};

} // namespace ws::sim
