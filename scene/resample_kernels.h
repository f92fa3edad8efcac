// The arithmetic of resample_window for one output row: the vertical pass
// into a row of 16-bit values, then the horizontal pass into pixels. The
// plain kernels state the rules; the SIMD kernels give the same bits.
#pragma once

#include "scene/resample.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvale::resample {

// Weights are fixed point with 14 fraction bits and sum exactly to ONE for
// every output pixel, so flat areas stay exactly flat. None is negative.
inline constexpr int WEIGHT_BITS = 14;
inline constexpr std::int32_t ONE = 1 << WEIGHT_BITS;

// The two passes' rules:
//   vertical    v = (sum of w * p + 2^5) >> 6: 8 fraction bits, at most
//               255 << 8, kept as v - BIAS in 16 signed bits;
//   horizontal  c = min(255, (sum of w * v + 2^21) >> 22).
// With BIAS = 255 << 7, v - BIAS fits 16 signed bits, so SIMD can weigh
// it in 16-bit lanes, pairwise into 32 bits, without losing a bit.
inline constexpr int VERTICAL_SHIFT = WEIGHT_BITS - 8;
inline constexpr std::int32_t VERTICAL_HALF = 1 << (VERTICAL_SHIFT - 1);
inline constexpr int HORIZONTAL_SHIFT = WEIGHT_BITS + 8;
inline constexpr std::int32_t HORIZONTAL_HALF = 1 << (HORIZONTAL_SHIFT - 1);
inline constexpr std::int32_t BIAS = 255 << 7;
inline constexpr int CHANNELS = 4;

// One axis's filter with the same, even, number of taps for every output;
// a missing tap weighs 0 and repeats the output's last real index.
struct EvenTaps {
  int taps = 0;
  std::vector<std::int32_t> index;   // `taps` source indices per output
  std::vector<std::int16_t> weight;  // `taps` weights per output
};

// row[i] = v - BIAS for bytes i < n of the output row whose `taps` source
// lines (already at the first column in use) have these weights.
using VerticalPass = void (*)(const std::uint8_t* const* lines, const std::int16_t* weights, int taps, std::size_t n,
                              std::int16_t* row);
// Pixels 0 to n - 1 of an output row from `row` (v - BIAS, four channels
// a pixel), with fx's indices counted in pixels of `row`. Channel 3 is
// written as 0xFF. `row` has one spare pixel past fx's last index, so that
// a pair of taps can be read as neighbours even where the second weighs 0.
using HorizontalPass = void (*)(const std::int16_t* row, const EvenTaps& fx, int n, std::uint8_t* out);

struct RowKernels {
  VerticalPass vertical;
  HorizontalPass horizontal;
};

// Whether this build and this processor can run `kernels`; Best and Plain
// always can.
bool available(ResampleKernels kernels);

// The kernels asked for; Best is the fastest available. Throws Failure for
// kernels that are not available.
RowKernels row_kernels(ResampleKernels kernels);

}  // namespace korvale::resample
