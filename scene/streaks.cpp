#include "scene/streaks.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace korvale {
namespace {

int trunc_to_int(double v) { return static_cast<int>(v); }  // toward zero

std::uint32_t argb(const StreakLine& line, int a) {
  return (static_cast<std::uint32_t>(a) << 24) | (line.r << 16) | (line.g << 8) | line.b;
}

// A line walked along its major axis (the one it runs further along):
// step i, from 0 to major, lies at major0 + major_step i on that axis and
// at minor0 + minor_step offset(i) on the other. The offset is the
// midpoint rule (2 i minor + major) / (2 major), the same pixels as
// Bresenham's, and never decreases with i.
struct LineWalk {
  // All 64-bit: the line's ends may lie anywhere an int reaches, and a
  // pixel store (32 bits) cannot alias these fields.
  std::int64_t major, minor;
  std::int64_t major0, minor0;
  std::int64_t major_step, minor_step;  // -1 or 1
  std::int64_t major_size, minor_size;  // the view along each axis
  std::int64_t extra;                   // 1 for width 2: one more pixel along the minor axis
  bool across;                          // the major axis is x

  LineWalk(const PixelView& view, int x0, int y0, int x1, int y1, int width) {
    const std::int64_t dx = std::int64_t{x1} - x0, dy = std::int64_t{y1} - y0;
    across = std::llabs(dx) >= std::llabs(dy);
    major = across ? std::llabs(dx) : std::llabs(dy);
    minor = across ? std::llabs(dy) : std::llabs(dx);
    major0 = across ? x0 : y0;
    minor0 = across ? y0 : x0;
    major_step = (across ? dx : dy) < 0 ? -1 : 1;
    minor_step = (across ? dy : dx) < 0 ? -1 : 1;
    major_size = across ? view.width : view.height;
    minor_size = across ? view.height : view.width;
    extra = width > 1 ? 1 : 0;
  }

  std::int64_t offset(std::int64_t i) const { return major == 0 ? 0 : (2 * i * minor + major) / (2 * major); }
};

// Steps lo to hi, both included; none when lo > hi.
struct Steps {
  std::int64_t lo, hi;
};

// The first step of [lo, hi] at which `reached` holds, or hi + 1 when it
// never does. `reached` must stay true once it holds.
template <typename Reached>
std::int64_t first_step(std::int64_t lo, std::int64_t hi, Reached reached) {
  std::int64_t a = lo, b = hi + 1;
  while (a < b) {
    const std::int64_t m = a + (b - a) / 2;
    if (reached(m)) b = m; else a = m + 1;
  }
  return a;
}

// The steps that can put a pixel inside the view: the ones whose major
// coordinate lies inside, narrowed by search to the ones whose minor
// coordinate (or its thickened neighbour) lies inside too.
Steps visible_steps(const LineWalk& w) {
  Steps s{0, w.major};
  if (w.major_step > 0) {
    s.lo = std::max(s.lo, -w.major0);
    s.hi = std::min(s.hi, w.major_size - 1 - w.major0);
  } else {
    s.lo = std::max(s.lo, w.major0 - (w.major_size - 1));
    s.hi = std::min(s.hi, w.major0);
  }
  // The offsets that land inside; as the offset never decreases, they
  // are one run of steps. (A line whose ends both lie inside keeps all
  // its steps without a search.)
  const std::int64_t want_lo = w.minor_step > 0 ? -w.extra - w.minor0 : w.minor0 - (w.minor_size - 1);
  const std::int64_t want_hi = w.minor_step > 0 ? w.minor_size - 1 - w.minor0 : w.minor0 + w.extra;
  if (s.lo <= s.hi && (w.offset(s.lo) < want_lo || w.offset(s.hi) > want_hi)) {
    s.lo = first_step(s.lo, s.hi, [&](std::int64_t i) { return w.offset(i) >= want_lo; });
    s.hi = first_step(s.lo, s.hi, [&](std::int64_t i) { return w.offset(i) > want_hi; }) - 1;
  }
  return s;
}

// Step i's pixel along the major axis (a) and the minor one (b).
struct StepPixel {
  std::int64_t a, b;
};
StepPixel pixel_of(const LineWalk& w, std::int64_t i) {
  return StepPixel{w.major0 + w.major_step * i, w.minor0 + w.minor_step * w.offset(i)};
}

// The box of the pixels that the steps from the one at `from` to the one
// at `to` may set, clipped to the view.
Box steps_box(const LineWalk& w, StepPixel from, StepPixel to) {
  std::int64_t mx0 = std::min(from.a, to.a), mx1 = std::max(from.a, to.a) + 1;
  std::int64_t nx0 = std::min(from.b, to.b), nx1 = std::max(from.b, to.b) + 1 + w.extra;
  mx0 = std::max<std::int64_t>(mx0, 0), mx1 = std::min(mx1, w.major_size);
  nx0 = std::max<std::int64_t>(nx0, 0), nx1 = std::min(nx1, w.minor_size);
  return w.across ? Box{int(mx0), int(nx0), int(mx1), int(nx1)} : Box{int(nx0), int(mx0), int(nx1), int(mx1)};
}

}  // namespace

Box draw_line(const PixelView& view, int x0, int y0, int x1, int y1, int width, std::uint32_t colour,
              LinePieces* pieces) {
  const LineWalk w(view, x0, y0, x1, y1, width);
  const Steps steps = visible_steps(w);
  if (pieces) pieces->count = 0;
  if (steps.lo > steps.hi) return Box{0, 0, 0, 0};
  const std::int64_t most = LinePieces::MOST;
  const std::int64_t per = std::max<std::int64_t>(LinePieces::STEPS, (steps.hi - steps.lo + most) / most);
  std::int64_t piece_end = steps.lo - 1;  // the current piece's last step
  StepPixel piece_start{};                // its first pixel

  // The view's fields as locals: a pixel store could alias them, which
  // would make the compiler reload them after every store.
  std::uint32_t* const pixels = view.data;
  const std::int64_t width_px = view.width, height_px = view.height, pitch = view.pitch;
  auto put = [=](std::int64_t x, std::int64_t y) {
    if (x >= 0 && y >= 0 && x < width_px && y < height_px) pixels[y * pitch + x] = colour;
  };
  // offset(i) step by step, without a division: the remainder grows by
  // 2 minor a step and carries at most once, as minor <= major. (With
  // major 0 there is one step, and the carry after it is never used.)
  std::int64_t q = w.offset(steps.lo);
  std::int64_t r = 2 * steps.lo * w.minor + w.major - q * 2 * w.major;
  for (std::int64_t i = steps.lo; i <= steps.hi; ++i) {
    const std::int64_t a = w.major0 + w.major_step * i;
    const std::int64_t b = w.minor0 + w.minor_step * q;
    if (pieces) {
      if (i > piece_end) piece_end = std::min(steps.hi, i + per - 1), piece_start = StepPixel{a, b};
      if (i == piece_end) pieces->boxes[pieces->count++] = steps_box(w, piece_start, StepPixel{a, b});
    }
    if (w.across) {
      put(a, b);
      if (w.extra) put(a, b + 1);
    } else {
      put(b, a);
      if (w.extra) put(b + 1, a);
    }
    r += 2 * w.minor;
    if (r >= 2 * w.major) r -= 2 * w.major, ++q;
  }
  return steps_box(w, pixel_of(w, steps.lo), pixel_of(w, steps.hi));
}

SpeedStreaks::SpeedStreaks(int W, int H) : streaks{}, W_(W), H_(H), rng_(SEED) {
  for (Streak& s : streaks) s = _spawn(true);
}

// 53 random bits from two outputs, in [0, 1); the same on every library.
double SpeedStreaks::unit() {
  constexpr double TWO_26 = static_cast<double>(std::uint64_t{1} << 26);  // room for b's 26 bits
  constexpr double TWO_53 = static_cast<double>(std::uint64_t{1} << 53);  // a double's whole mantissa
  const std::uint32_t a = static_cast<std::uint32_t>(rng_());
  const std::uint32_t b = static_cast<std::uint32_t>(rng_());
  return (static_cast<double>(a >> 5) * TWO_26 + static_cast<double>(b >> 6)) / TWO_53;
}

double SpeedStreaks::uniform(double a, double b) { return a + (b - a) * unit(); }

int SpeedStreaks::side_pick() { return (static_cast<std::uint32_t>(rng_()) >> 31) == 0 ? -1 : 1; }

Streak SpeedStreaks::_spawn(bool anywhere) {
  const double W = W_, H = H_;
  const int side = side_pick();
  double x, y;
  if (anywhere) {
    x = side < 0 ? uniform(0.0, SCATTER_LEFT_END * W) : uniform(SCATTER_RIGHT_START * W, W);
    y = H * (SCATTER_Y_TOP + SCATTER_Y_DEPTH * std::pow(unit(), SCATTER_Y_CROWDING));
  } else {
    const FieldSpan band = side < 0 ? REBIRTH_LEFT : REBIRTH_RIGHT;
    x = uniform(band.lo * W, band.hi * W);
    y = uniform(REBIRTH_Y.lo * H, REBIRTH_Y.hi * H);
  }
  const double dx = x - VP.x * W, dy = y - VP.y * H;
  const double r = std::hypot(dx, dy);
  const double d = std::max(SLOW_RADIUS, r);
  const double ux = dx / d, uy = dy / d;
  const double speed =
      BIRTH_SPEED + REACH_SPEED * std::min(1.0, d / (FULL_REACH * W)) + uniform(0.0, SPEED_JITTER);
  return Streak{x, y, ux * speed, uy * speed};
}

void SpeedStreaks::step(const PixelView& layer, double dt) {
  const double W = W_, H = H_;
  const double cx = DASH.cx * W, cy = DASH.cy * H, rx = DASH.rx * W, ry = DASH.ry * H;
  drawn_count_ = 0;
  piece_count_ = 0;
  LinePieces outer_pieces, core_pieces;
  for (Streak& s : streaks) {
    s.x = s.x + s.vx * dt;
    s.y = s.y + s.vy * dt;
    if (s.x < -CULL_SIDE || s.x > W + CULL_SIDE || s.y > CULL_BOTTOM * H || s.y < -CULL_TOP) {
      s = _spawn();
      continue;
    }
    const double ex0 = (s.x - cx) / rx, ey0 = (s.y - cy) / ry;
    if (ex0 * ex0 + ey0 * ey0 < 1.0) continue;

    const double speed = std::hypot(s.vx, s.vy);
    const double f = std::min(1.0, speed / LOOK_FULL_SPEED);
    const double ln = LENGTH_MIN + LENGTH_GAIN * f;
    const double ex = s.vx / speed, ey = s.vy / speed;
    const int a = trunc_to_int(ALPHA_MIN + ALPHA_GAIN * f);

    const int hx = trunc_to_int(s.x), hy = trunc_to_int(s.y);
    const Box outer = draw_line(layer, trunc_to_int(s.x - ex * ln), trunc_to_int(s.y - ey * ln), hx, hy,
                                STREAK_OUTER.width, argb(STREAK_OUTER, a), &outer_pieces);
    const Box core =
        draw_line(layer, trunc_to_int(s.x - ex * ln * CORE_SHARE), trunc_to_int(s.y - ey * ln * CORE_SHARE), hx,
                  hy, STREAK_CORE.width, argb(STREAK_CORE, std::min(CORE_ALPHA_MAX, a + CORE_ALPHA_LIFT)), &core_pieces);
    for (const LinePieces* line : {&outer_pieces, &core_pieces})
      for (std::size_t i = 0; i < line->count; ++i) pieces_[piece_count_++] = line->boxes[i];
    Box both = outer;
    if (core.x1 > core.x0 && core.y1 > core.y0) {
      if (both.x1 <= both.x0 || both.y1 <= both.y0) {
        both = core;
      } else {
        both = Box{std::min(both.x0, core.x0), std::min(both.y0, core.y0), std::max(both.x1, core.x1),
                   std::max(both.y1, core.y1)};
      }
    }
    if (both.x1 > both.x0 && both.y1 > both.y0) boxes_[drawn_count_++] = both;
  }
}

}  // namespace korvale
