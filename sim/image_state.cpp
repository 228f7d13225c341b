// SPDX-License-Identifier: LGPL-2.1-or-later
// Image states from frame measurements: the measurements themselves, and the hysteresis
// and hold time that turn them into states which do not flap.
#include "image_state.h"

#include <cmath>
#include <cstdlib>

namespace ws::sim {

namespace {

constexpr int GRID_X = 16, GRID_Y = 12; // the signature's blocks
// A frame whose luma spreads less than this shows no edges to judge focus by.
constexpr double FLAT_SPREAD = 4;

// Block means of a plane of @w x @h on the GRID_X x GRID_Y grid, appended to @out.
void block_means(const std::uint8_t *p, int stride, int w, int h, std::vector<std::uint8_t> &out)
{
    for (int by = 0; by < GRID_Y; by++) {
        const int r0 = by * h / GRID_Y, r1 = std::max(r0 + 1, (by + 1) * h / GRID_Y);
        for (int bx = 0; bx < GRID_X; bx++) {
            const int c0 = bx * w / GRID_X, c1 = std::max(c0 + 1, (bx + 1) * w / GRID_X);
            std::uint64_t sum = 0, n = 0;
            for (int r = r0; r < r1 && r < h; r++) {
                for (int c = c0; c < c1 && c < w; c++) {
                    sum += p[std::size_t(r) * std::size_t(stride) + std::size_t(c)];
                    n++;
                }
            }
            out.push_back(std::uint8_t(n ? (sum + n / 2) / n : 0));
        }
    }
}

} // namespace

ImageMeasure measure_i420(const std::uint8_t *y, int y_stride, const std::uint8_t *u,
                          int u_stride, const std::uint8_t *v, int v_stride, int width,
                          int height)
{
    ImageMeasure m;
    if (width < 3 || height < 3)
        return m;
    double sum = 0, squares = 0, laplacian = 0;
    std::uint64_t n = 0, ln = 0;
    for (int r = 0; r < height; r++) {
        const std::uint8_t *row = y + std::size_t(r) * std::size_t(y_stride);
        for (int c = 0; c < width; c++) {
            const double value = row[c];
            sum += value;
            squares += value * value;
        }
        n += std::uint64_t(width);
        if (r == 0 || r == height - 1)
            continue;
        const std::uint8_t *up = row - y_stride, *down = row + y_stride;
        for (int c = 1; c < width - 1; c++)
            laplacian += std::abs(4 * int(row[c]) - row[c - 1] - row[c + 1] - up[c] - down[c]);
        ln += std::uint64_t(width - 2);
    }
    m.luma = sum / double(n);
    const double spread = std::sqrt(std::max(0.0, squares / double(n) - m.luma * m.luma));
    if (spread >= FLAT_SPREAD)
        m.sharpness = 100.0 * (laplacian / double(ln)) / spread;
    m.signature.reserve(3 * GRID_X * GRID_Y);
    block_means(y, y_stride, width, height, m.signature);
    block_means(u, u_stride, (width + 1) / 2, (height + 1) / 2, m.signature);
    block_means(v, v_stride, (width + 1) / 2, (height + 1) / 2, m.signature);
    return m;
}

double signature_change(const std::vector<std::uint8_t> &a, const std::vector<std::uint8_t> &b)
{
    if (a.empty() || a.size() != b.size())
        return 0;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); i++)
        sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(a.size());
}

ImageState ImageStateTracker::update(const ImageMeasure &m, std::int64_t now_us)
{
    // Each state turns on past its threshold and off only once back past the
    // hysteresis band, so a value on the threshold keeps the state it has.
    if (state_.too_dark ? m.luma > t_.dark_luma + t_.luma_hysteresis : m.luma < t_.dark_luma)
        state_.too_dark = !state_.too_dark;
    if (state_.too_bright ? m.luma < t_.bright_luma - t_.luma_hysteresis
                          : m.luma > t_.bright_luma)
        state_.too_bright = !state_.too_bright;
    // A frame too flat to judge keeps the state as it is.
    if (m.sharpness >= 0 &&
        (state_.too_blurry ? m.sharpness > t_.blurry_sharpness + t_.sharpness_hysteresis
                           : m.sharpness < t_.blurry_sharpness))
        state_.too_blurry = !state_.too_blurry;
    change_ = signature_change(last_, m.signature);
    if (change_ > t_.scene_change)
        change_until_us_ = now_us + std::int64_t(t_.scene_change_hold_ms) * 1000;
    state_.scene_change = now_us < change_until_us_;
    last_ = m.signature;
    return state_;
}

} // namespace ws::sim
