/*
 * Reduces a compositor's hints to one scale in 120ths and converts between surface units and
 * pixels with it. preferred_scale chooses the scale, pixel_side applies it, scale_filling finds it
 * back from two sizes, and units_covering goes from pixels to units. Lengths are multiplied in 64
 * bits, and no state is kept between calls.
 */
#include "app/wayland/surface_scale.h"

#include <algorithm>

namespace korvale {
namespace {

constexpr std::uint32_t MOST_IN_120THS = MOST_SCALE * SCALE_DENOMINATOR;

// `a` / `b` for a >= 0, rounded down and up.
std::int64_t divided_down(std::int64_t a, std::int64_t b) { return a / b; }
std::int64_t divided_up(std::int64_t a, std::int64_t b) { return (a + b - 1) / b; }

}  // namespace

std::optional<SurfaceScale> preferred_scale(const ScaleHints& hints) {
  if (hints.fraction && *hints.fraction >= SCALE_DENOMINATOR) {
    // 150 gives a fractional 1.25, 240 a whole 2 that needs no viewport, and 1200 is cut to 960. A
    // fraction below 120 falls through to the next hint.
    const std::uint32_t n = std::min(*hints.fraction, MOST_IN_120THS);
    return SurfaceScale{n, n % SCALE_DENOMINATOR != 0};
  }
  // Checked before the cast, which would turn a negative scale into a huge one.
  if (hints.buffer_scale && *hints.buffer_scale >= 1)
    return SurfaceScale::whole(std::min(static_cast<std::uint32_t>(*hints.buffer_scale), MOST_SCALE));
  std::int32_t largest = 0;
  for (const std::int32_t scale : hints.entered) largest = std::max(largest, scale);
  if (largest < 1) return std::nullopt;
  return SurfaceScale::whole(std::min(static_cast<std::uint32_t>(largest), MOST_SCALE));
}

int pixel_side(int units, SurfaceScale scale) {
  const std::int64_t scaled = std::int64_t{units} * scale.in_120ths;
  const std::int64_t half = SCALE_DENOMINATOR / 2;
  // Division truncates toward zero, so negatives are mirrored: at 150, 2 units are 2.5 pixels and
  // give 3, and -2 gives -3.
  const std::int64_t rounded = scaled >= 0 ? (scaled + half) / SCALE_DENOMINATOR
                                           : -((-scaled + half) / SCALE_DENOMINATOR);
  return static_cast<int>(rounded);
}

WindowSize pixel_size(WindowSize units, SurfaceScale scale) {
  return {pixel_side(units.w, scale), pixel_side(units.h, scale)};
}

std::optional<SurfaceScale> scale_filling(WindowSize units, WindowSize pixels) {
  if (units.w <= 0 || units.h <= 0 || pixels.w <= 0 || pixels.h <= 0) return std::nullopt;
  // The nearest scale of the width; the rounding is checked on both sides.
  const std::int64_t n = (std::int64_t{pixels.w} * SCALE_DENOMINATOR * 2 + units.w) / (std::int64_t{units.w} * 2);
  if (n < SCALE_DENOMINATOR || n > MOST_IN_120THS) return std::nullopt;
  const SurfaceScale scale{static_cast<std::uint32_t>(n), n % SCALE_DENOMINATOR != 0};
  // n came from the width alone. 1536 x 864 units on 1920 x 1080 give 150 and pass; on 1920 x 1200
  // the height comes out as 1080, so none.
  if (pixel_size(units, scale) != pixels) return std::nullopt;
  return scale;
}

Box units_covering(const Box& pixels, SurfaceScale scale) {
  // Rounding outward would make a unit of nothing: at 150, an empty 3 to 3 would become 2 to 3.
  if (pixels.empty()) return Box{0, 0, 0, 0};
  const auto down = [&](int p) {
    return static_cast<int>(divided_down(std::int64_t{std::max(p, 0)} * SCALE_DENOMINATOR, scale.in_120ths));
  };
  const auto up = [&](int p) {
    return static_cast<int>(divided_up(std::int64_t{std::max(p, 0)} * SCALE_DENOMINATOR, scale.in_120ths));
  };
  // At 150, pixels 3 to 7 are units 2.4 to 5.6, so 2 to 6. Negative edges count as 0.
  return Box{down(pixels.x0), down(pixels.y0), up(pixels.x1), up(pixels.y1)};
}

bool moves_by_whole_pixels(SurfaceScale scale) { return scale.is_one(); }

}  // namespace korvale
