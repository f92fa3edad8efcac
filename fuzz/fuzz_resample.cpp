// The painting's fit: cover_crop over the whole range of screens and
// paintings the program accepts, and resample_window over small and
// extreme shapes into buffers of exactly the size asked for, so that any
// read or write outside them is caught. Every canvas pixel must be
// written, opaque, and lie between the darkest and brightest source value
// of its channel (the filters only average); a flat painting stays flat.
// The vector kernels must give the plain kernels' pixels bit for bit.
#include "app/painting.h"
#include "scene/plate.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The program's own limits: screens up to 16384 a side, paintings up to
// 65535 a side and 2^28 pixels.
constexpr int MAX_SCREEN_SIDE = 16384;
constexpr int MAX_PAINTING_SIDE = static_cast<int>(korvale::MAX_PLATE_SIDE);

// Sizes actually resampled here stay small enough for thousands of runs
// a second; the shapes still reach 1 x N and N x 1.
constexpr int MAX_FUZZ_SIDE = 4000;
constexpr std::int64_t MAX_FUZZ_PIXELS = 1 << 17;
constexpr int MAX_LONG_ROW = 40000;  // a row for steep shrinking

// A pixel no filter can produce: alpha 0 where every output is opaque.
constexpr std::uint32_t SENTINEL = 0x00A5A5A5u;

void require(bool condition, const char* what, std::int64_t a = 0, std::int64_t b = 0) {
  if (!condition) {
    std::fprintf(stderr, "broken: %s (%lld, %lld)\n", what, static_cast<long long>(a), static_cast<long long>(b));
    std::abort();
  }
}

// A side: mostly tiny or small, sometimes anything up to `most`.
int pick_side(FuzzedDataProvider& in, int most) {
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return in.ConsumeIntegralInRange(1, std::min(most, 4));
    case 1:
      return in.ConsumeIntegralInRange(1, std::min(most, 64));
    case 2:
      return in.ConsumeIntegralInRange(1, std::min(most, 600));
    default:
      return in.ConsumeIntegralInRange(1, most);
  }
}

void check_cover_crop(const korvale::CoverCrop& fit, int w, int h) {
  require(fit.canvas_w == w + 2 * korvale::RidePlate::MARGIN, "canvas width", fit.canvas_w, w);
  require(fit.canvas_h == h + 2 * korvale::RidePlate::MARGIN, "canvas height", fit.canvas_h, h);
  require(fit.crop_x >= 0 && fit.crop_y >= 0, "crop before the image", fit.crop_x, fit.crop_y);
  require(fit.crop_x + fit.canvas_w <= fit.resampled_w, "crop past the right edge", fit.crop_x, fit.resampled_w);
  require(fit.crop_y + fit.canvas_h <= fit.resampled_h, "crop past the bottom edge", fit.crop_y, fit.resampled_h);
}

struct Image {
  int width, height;
  std::vector<std::uint32_t> pixels;  // exactly width x height, pitch = width
  korvale::PixelView view() { return {pixels.data(), width, height, width}; }
};

enum class Look { Flat, Spots, Pattern };

// A source of exactly w x h pixels from the input; alpha is random too,
// since the painting's alpha must never reach the canvas. Spots on a flat
// ground show a filter that gives one pixel too much or too little weight.
Image make_source(FuzzedDataProvider& in, int w, int h, Look look) {
  Image src{w, h, std::vector<std::uint32_t>(static_cast<std::size_t>(w) * static_cast<std::size_t>(h))};
  const std::uint32_t ground = in.ConsumeIntegral<std::uint32_t>();
  std::fill(src.pixels.begin(), src.pixels.end(), ground);
  if (look == Look::Spots) {
    const int spots = in.ConsumeIntegralInRange(1, 16);
    for (int i = 0; i < spots; ++i)
      src.pixels[in.ConsumeIntegralInRange<std::size_t>(0, src.pixels.size() - 1)] =
          in.ConsumeIntegral<std::uint32_t>();
  } else if (look == Look::Pattern) {
    // A short pattern from the input, repeated with a step so rows differ.
    std::vector<std::uint32_t> pattern{ground};
    while (pattern.size() < 64 && in.remaining_bytes() >= 4) pattern.push_back(in.ConsumeIntegral<std::uint32_t>());
    for (std::size_t i = 0; i < src.pixels.size(); ++i) src.pixels[i] = pattern[(i * 7 + i / 13) % pattern.size()];
  }
  return src;
}

// The darkest and brightest value of each of the source's colour channels.
struct Range {
  std::array<int, 3> lo{255, 255, 255}, hi{0, 0, 0};
};
Range channel_range(const Image& src) {
  Range r;
  for (std::uint32_t p : src.pixels)
    for (std::size_t c = 0; c < 3; ++c) {
      const int v = static_cast<int>((p >> (8 * c)) & 0xFFu);
      r.lo[c] = std::min(r.lo[c], v);
      r.hi[c] = std::max(r.hi[c], v);
    }
  return r;
}

// What is wrong with one canvas pixel, or nothing.
const char* pixel_fault(std::uint32_t p, const Range& range, bool flat, std::uint32_t flat_colour) {
  if (p >> 24 != 0xFFu) return "a canvas pixel left unwritten or not opaque";
  if (flat && p != flat_colour) return "a flat painting came out uneven";
  for (std::size_t c = 0; c < 3; ++c) {
    const int v = static_cast<int>((p >> (8 * c)) & 0xFFu);
    if (v < range.lo[c] || v > range.hi[c]) return "a canvas value outside the painting's range";
  }
  return nullptr;
}

// Resamples `src` to vw x vh and checks the dst_w x dst_h window at (x0, y0).
void check_resample(Image& src, std::int64_t vw, std::int64_t vh, std::int64_t x0, std::int64_t y0, int dst_w,
                    int dst_h, bool flat) {
  Image dst{dst_w, dst_h,
            std::vector<std::uint32_t>(static_cast<std::size_t>(dst_w) * static_cast<std::size_t>(dst_h), SENTINEL)};
  korvale::resample_window(src.view(), vw, vh, x0, y0, dst.view(), korvale::ResampleKernels::Plain);

  // Every vector kernel set the processor has gives the plain kernels' bits.
  for (const korvale::ResampleKernels kernels : {korvale::ResampleKernels::Sse2, korvale::ResampleKernels::Avx2}) {
    if (!korvale::resample_kernels_available(kernels)) continue;
    Image fast{dst_w, dst_h, std::vector<std::uint32_t>(dst.pixels.size(), SENTINEL)};
    korvale::resample_window(src.view(), vw, vh, x0, y0, fast.view(), kernels);
    require(fast.pixels == dst.pixels, "vector kernels differ from the plain ones", static_cast<std::int64_t>(kernels));
  }

  const Range range = channel_range(src);
  const std::uint32_t flat_colour = src.pixels.front() | 0xFF000000u;
  for (std::size_t i = 0; i < dst.pixels.size(); ++i) {
    if (const char* fault = pixel_fault(dst.pixels[i], range, flat, flat_colour)) {
      std::fprintf(stderr, "resampling %d x %d to %lld x %lld, window %d x %d at (%lld, %lld): pixel %zu is %08x\n",
                   src.width, src.height, static_cast<long long>(vw), static_cast<long long>(vh), dst_w, dst_h,
                   static_cast<long long>(x0), static_cast<long long>(y0), i, dst.pixels[i]);
      require(false, fault);
    }
  }
}

// The fit at the program's full range; cheap, no pixels.
void fuzz_fit_only(FuzzedDataProvider& in) {
  const int w = pick_side(in, MAX_SCREEN_SIDE), h = pick_side(in, MAX_SCREEN_SIDE);
  int pw = pick_side(in, MAX_PAINTING_SIDE), ph = pick_side(in, MAX_PAINTING_SIDE);
  if (static_cast<std::int64_t>(pw) * ph > korvale::MAX_PLATE_PIXELS)
    ph = static_cast<int>(korvale::MAX_PLATE_PIXELS / pw);
  check_cover_crop(korvale::cover_crop(w, h, pw, ph), w, h);
}

// The fit and the resample as the program does them, at small sizes.
void fuzz_fit_and_resample(FuzzedDataProvider& in) {
  const int w = pick_side(in, MAX_FUZZ_SIDE), h = pick_side(in, MAX_FUZZ_SIDE);
  const int pw = pick_side(in, MAX_FUZZ_SIDE), ph = pick_side(in, MAX_FUZZ_SIDE);
  const std::int64_t cw = w + 2 * korvale::RidePlate::MARGIN, ch = h + 2 * korvale::RidePlate::MARGIN;
  if (cw * ch > MAX_FUZZ_PIXELS || static_cast<std::int64_t>(pw) * ph > MAX_FUZZ_PIXELS) return;
  const korvale::CoverCrop fit = korvale::cover_crop(w, h, pw, ph);
  check_cover_crop(fit, w, h);
  const Look look = in.PickValueInArray({Look::Flat, Look::Spots, Look::Pattern});
  Image src = make_source(in, pw, ph, look);
  check_resample(src, fit.resampled_w, fit.resampled_h, fit.crop_x, fit.crop_y, fit.canvas_w, fit.canvas_h,
                 look == Look::Flat);
}

// Any window inside any resampled size, from a long thin source: shrink
// ratios far beyond what a small painting gives.
void fuzz_window(FuzzedDataProvider& in) {
  const bool across = in.ConsumeBool();
  const int long_side = pick_side(in, MAX_LONG_ROW);
  const int short_side = in.ConsumeIntegralInRange(1, 3);
  const int pw = across ? long_side : short_side, ph = across ? short_side : long_side;
  // The long side shrinks by a chosen ratio or goes to any size.
  const std::int64_t long_to = in.ConsumeBool() ? std::max(1, long_side / pick_side(in, 1000))
                                                : in.ConsumeIntegralInRange<std::int64_t>(1, 4 * MAX_LONG_ROW);
  const std::int64_t short_to = in.ConsumeIntegralInRange<std::int64_t>(1, 64);
  const std::int64_t vw = across ? long_to : short_to, vh = across ? short_to : long_to;
  const int dst_w = static_cast<int>(in.ConsumeIntegralInRange<std::int64_t>(1, std::min<std::int64_t>(vw, 256)));
  const int dst_h = static_cast<int>(in.ConsumeIntegralInRange<std::int64_t>(1, std::min<std::int64_t>(vh, 256)));
  const std::int64_t x0 = in.ConsumeIntegralInRange<std::int64_t>(0, vw - dst_w);
  const std::int64_t y0 = in.ConsumeIntegralInRange<std::int64_t>(0, vh - dst_h);
  const Look look = in.PickValueInArray({Look::Flat, Look::Spots, Look::Pattern});
  Image src = make_source(in, pw, ph, look);
  check_resample(src, vw, vh, x0, y0, dst_w, dst_h, look == Look::Flat);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0:
      fuzz_fit_only(in);
      break;
    case 1:
      fuzz_fit_and_resample(in);
      break;
    default:
      fuzz_window(in);
      break;
  }
  return 0;
}
