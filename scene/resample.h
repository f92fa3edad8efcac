// The resampler that fits the painting to the canvas: integer arithmetic,
// the same pixels whichever kernels run it.
#pragma once

#include "scene/pixels.h"

#include <cstdint>

namespace korvale {

// Resamples `src` to vw x vh and writes the window of dst's size whose
// top-left corner is (x0, y0) into `dst`. Each axis on its own: averaging
// by area where it shrinks, linear interpolation where it grows, a plain
// copy where it keeps its size. The whole resampled image is never built.
// Channel 3 is written as 0xFF (the canvas is opaque).
//
// The kernels only choose how the same integer arithmetic runs, so every
// choice gives the same pixels: plain C++, SSE2, or AVX2 where the
// processor has it; Best takes the fastest available. Throws Failure
// when the asked-for kernels cannot run here (see
// resample_kernels_available).
enum class ResampleKernels { Best, Plain, Sse2, Avx2 };
bool resample_kernels_available(ResampleKernels kernels);
void resample_window(const PixelView& src, std::int64_t vw, std::int64_t vh, std::int64_t x0, std::int64_t y0,
                     const PixelView& dst, ResampleKernels kernels = ResampleKernels::Best);

}  // namespace korvale
