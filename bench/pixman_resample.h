// The resample job done by pixman, as the yardstick for resample_window.
#pragma once

#include "scene/plate.h"

#include <cstdint>

namespace korvale::bench {

// Does what resample_window does (the same window of `src` scaled to
// vw x vh, into `dst`, 32-bit XRGB) with pixman: its bilinear filter when
// both axes grow, else its separable convolution with a box filter (area
// average) on a shrinking axis and a tent filter (linear interpolation) on
// a growing one. Edges are padded. Throws std::runtime_error on failure.
void pixman_resample_window(const PixelView& src, std::int64_t vw, std::int64_t vh, std::int64_t x0, std::int64_t y0,
                            const PixelView& dst);

}  // namespace korvale::bench
