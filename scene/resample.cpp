#include "scene/resample.h"

#include "scene/resample_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvale {

namespace {

using resample::ONE;

// For each output index of one axis: the first source index it reads and
// its weights, stored one after the other.
struct AxisFilter {
  std::vector<std::int64_t> first;
  std::vector<int> count;
  std::vector<int> offset;
  std::vector<std::int32_t> weights;
};

void add_tap_set(AxisFilter& f, std::int64_t first, const std::vector<double>& w) {
  std::vector<std::int32_t> q(w.size());
  std::int32_t sum = 0;
  std::size_t largest = 0;
  for (std::size_t k = 0; k < w.size(); ++k) {
    q[k] = static_cast<std::int32_t>(std::lround(w[k] * ONE));
    sum += q[k];
    if (q[k] > q[largest]) largest = k;
  }
  // The rounding's leftover goes to the largest weight. When many taps
  // rounded up, the excess can outweigh it: then each tap gives back one
  // unit in turn, since a negative weight lets one pixel swing the average
  // out of the painting's range (and past zero).
  std::int32_t rest = ONE - sum;
  if (q[largest] + rest >= 0) {
    q[largest] += rest;
  } else {
    for (std::size_t k = 0; rest < 0; k = (k + 1) % q.size())
      if (q[k] > 0) --q[k], ++rest;
  }
  // Drop zero weights at either end; they would only cost reads.
  std::size_t lo = 0, hi = q.size();
  while (hi - lo > 1 && q[lo] == 0) ++lo;
  while (hi - lo > 1 && q[hi - 1] == 0) --hi;
  f.first.push_back(first + static_cast<std::int64_t>(lo));
  f.count.push_back(static_cast<int>(hi - lo));
  f.offset.push_back(static_cast<int>(f.weights.size()));
  f.weights.insert(f.weights.end(), q.begin() + static_cast<std::ptrdiff_t>(lo),
                   q.begin() + static_cast<std::ptrdiff_t>(hi));
}

// The filter taking `src` samples to `dst`, for outputs first_out onward.
AxisFilter axis_filter(std::int64_t src, std::int64_t dst, std::int64_t first_out, int n_out) {
  AxisFilter f;
  f.first.reserve(static_cast<std::size_t>(n_out));
  std::vector<double> w;
  const double s = static_cast<double>(src);
  const double d = static_cast<double>(dst);
  for (std::int64_t o = first_out; o < first_out + n_out; ++o) {
    w.clear();
    if (src == dst) {
      w.push_back(1.0);
      add_tap_set(f, o, w);
    } else if (src > dst) {
      // Area average: output o covers [lo, hi) of the source.
      const double ratio = s / d;
      const double lo = static_cast<double>(o) * ratio;
      const double hi = static_cast<double>(o + 1) * ratio;
      const std::int64_t j0 = static_cast<std::int64_t>(std::floor(lo));
      const std::int64_t j1 = std::min(src, static_cast<std::int64_t>(std::ceil(hi)));
      for (std::int64_t j = j0; j < j1; ++j) {
        const double a = std::max(lo, static_cast<double>(j));
        const double b = std::min(hi, static_cast<double>(j + 1));
        w.push_back((b - a) / ratio);
      }
      add_tap_set(f, j0, w);
    } else {
      // Linear interpolation between the two nearest source centres.
      double pos = (static_cast<double>(o) + 0.5) * s / d - 0.5;
      pos = std::clamp(pos, 0.0, s - 1.0);
      const std::int64_t j0 = static_cast<std::int64_t>(std::floor(pos));
      if (j0 >= src - 1) {
        w.push_back(1.0);
        add_tap_set(f, src - 1, w);
      } else {
        const double frac = pos - static_cast<double>(j0);
        w.push_back(1.0 - frac);
        w.push_back(frac);
        add_tap_set(f, j0, w);
      }
    }
  }
  return f;
}

// The filter `f` with as many taps for every output as its widest output
// has, rounded up to even; extra taps weigh 0.
resample::EvenTaps even_taps(const AxisFilter& f) {
  resample::EvenTaps e;
  const int most = *std::max_element(f.count.begin(), f.count.end());
  e.taps = most + most % 2;
  const std::size_t n = f.first.size();
  e.index.reserve(n * static_cast<std::size_t>(e.taps));
  e.weight.reserve(n * static_cast<std::size_t>(e.taps));
  for (std::size_t o = 0; o < n; ++o) {
    const std::int32_t* w = &f.weights[static_cast<std::size_t>(f.offset[o])];
    for (int k = 0; k < e.taps; ++k) {
      const bool real = k < f.count[o];
      e.index.push_back(static_cast<std::int32_t>(f.first[o] + (real ? k : f.count[o] - 1)));
      e.weight.push_back(static_cast<std::int16_t>(real ? w[k] : 0));
    }
  }
  return e;
}

}  // namespace

bool resample_kernels_available(ResampleKernels kernels) { return resample::available(kernels); }

void resample_window(const PixelView& src, std::int64_t vw, std::int64_t vh, std::int64_t x0, std::int64_t y0,
                     const PixelView& dst, ResampleKernels kernels) {
  const resample::RowKernels pass = resample::row_kernels(kernels);
  if (dst.width < 1 || dst.height < 1) return;
  resample::EvenTaps fx = even_taps(axis_filter(src.width, vw, x0, dst.width));
  const resample::EvenTaps fy = even_taps(axis_filter(src.height, vh, y0, dst.height));

  // The vertical pass covers only the source columns the window reads;
  // the horizontal pass counts its indices from the first of them.
  const std::int32_t col_lo = *std::min_element(fx.index.begin(), fx.index.end());
  const std::int32_t col_hi = *std::max_element(fx.index.begin(), fx.index.end()) + 1;
  for (std::int32_t& i : fx.index) i -= col_lo;
  const std::size_t bytes = static_cast<std::size_t>(col_hi - col_lo) * resample::CHANNELS;
  std::vector<std::int16_t> row(bytes + resample::CHANNELS);  // and the spare pixel
  std::vector<const std::uint8_t*> lines(static_cast<std::size_t>(fy.taps));

  for (int y = 0; y < dst.height; ++y) {
    const std::size_t o = static_cast<std::size_t>(y) * lines.size();
    for (std::size_t k = 0; k < lines.size(); ++k)
      lines[k] = reinterpret_cast<const std::uint8_t*>(src.data + std::int64_t{fy.index[o + k]} * src.pitch + col_lo);
    pass.vertical(lines.data(), &fy.weight[o], fy.taps, bytes, row.data());
    pass.horizontal(row.data(), fx, dst.width, reinterpret_cast<std::uint8_t*>(dst.data + std::int64_t{y} * dst.pitch));
  }
}

}  // namespace korvale
