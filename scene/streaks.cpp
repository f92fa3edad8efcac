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

}  // namespace

Box draw_line(const AlphaView& view, int x0, int y0, int x1, int y1, int width, std::uint32_t colour) {
  // Walk the major axis; the minor coordinate of step i is the midpoint
  // rule (2 i minor + major) / (2 major), the same pixels as Bresenham's.
  const std::int64_t dx = std::int64_t{x1} - x0, dy = std::int64_t{y1} - y0;
  const bool across = std::llabs(dx) >= std::llabs(dy);
  const std::int64_t major = across ? std::llabs(dx) : std::llabs(dy);
  const std::int64_t minor = across ? std::llabs(dy) : std::llabs(dx);
  const std::int64_t major0 = across ? x0 : y0, minor0 = across ? y0 : x0;
  const std::int64_t major_step = (across ? dx : dy) < 0 ? -1 : 1;
  const std::int64_t minor_step = (across ? dy : dx) < 0 ? -1 : 1;
  const std::int64_t major_size = across ? view.width : view.height;
  const std::int64_t minor_size = across ? view.height : view.width;
  const int extra = width > 1 ? 1 : 0;

  auto offset = [&](std::int64_t i) { return major == 0 ? 0 : (2 * i * minor + major) / (2 * major); };

  // Steps whose major coordinate lies inside the view.
  std::int64_t lo = 0, hi = major;
  if (major_step > 0) {
    lo = std::max(lo, -major0);
    hi = std::min(hi, major_size - 1 - major0);
  } else {
    lo = std::max(lo, major0 - (major_size - 1));
    hi = std::min(hi, major0);
  }
  // Narrow further to the steps whose minor coordinate (or its thickened
  // neighbour) lies inside; the offset never decreases with i.
  const std::int64_t want_lo = minor_step > 0 ? -extra - minor0 : minor0 - (minor_size - 1);
  const std::int64_t want_hi = minor_step > 0 ? minor_size - 1 - minor0 : minor0 + extra;
  // (A line whose ends both lie inside keeps all its steps.)
  if (lo <= hi && (offset(lo) < want_lo || offset(hi) > want_hi)) {
    std::int64_t a = lo, b = hi + 1;  // first step with offset >= want_lo
    while (a < b) {
      const std::int64_t m = a + (b - a) / 2;
      if (offset(m) >= want_lo) b = m; else a = m + 1;
    }
    lo = a;
    a = lo, b = hi + 1;  // first step with offset > want_hi
    while (a < b) {
      const std::int64_t m = a + (b - a) / 2;
      if (offset(m) > want_hi) b = m; else a = m + 1;
    }
    hi = a - 1;
  }
  if (lo > hi) return Box{0, 0, 0, 0};

  // The view's fields as locals: a pixel store could alias them, which
  // would make the compiler reload them after every store.
  std::uint32_t* const pixels = view.pixels;
  const std::int64_t width_px = view.width, height_px = view.height, pitch = view.pitch;
  auto put = [=](std::int64_t x, std::int64_t y) {
    if (x >= 0 && y >= 0 && x < width_px && y < height_px) pixels[y * pitch + x] = colour;
  };
  // offset(i) step by step, without a division: the remainder grows by
  // 2 minor a step and carries at most once, as minor <= major. (With
  // major 0 there is one step, and the carry after it is never used.)
  std::int64_t q = offset(lo);
  std::int64_t r = 2 * lo * minor + major - q * 2 * major;
  for (std::int64_t i = lo; i <= hi; ++i) {
    const std::int64_t a = major0 + major_step * i;
    const std::int64_t b = minor0 + minor_step * q;
    if (across) {
      put(a, b);
      if (extra) put(a, b + 1);
    } else {
      put(b, a);
      if (extra) put(b + 1, a);
    }
    r += 2 * minor;
    if (r >= 2 * major) r -= 2 * major, ++q;
  }

  // The box of the drawn part, clipped to the view.
  const std::int64_t a_lo = major0 + major_step * lo, a_hi = major0 + major_step * hi;
  const std::int64_t b_lo = minor0 + minor_step * offset(lo), b_hi = minor0 + minor_step * offset(hi);
  std::int64_t mx0 = std::min(a_lo, a_hi), mx1 = std::max(a_lo, a_hi) + 1;
  std::int64_t nx0 = std::min(b_lo, b_hi), nx1 = std::max(b_lo, b_hi) + 1 + extra;
  mx0 = std::max<std::int64_t>(mx0, 0), mx1 = std::min(mx1, major_size);
  nx0 = std::max<std::int64_t>(nx0, 0), nx1 = std::min(nx1, minor_size);
  return across ? Box{int(mx0), int(nx0), int(mx1), int(nx1)} : Box{int(nx0), int(mx0), int(nx1), int(mx1)};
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

void SpeedStreaks::step(const AlphaView& layer, double dt) {
  const double W = W_, H = H_;
  const double cx = DASH.cx * W, cy = DASH.cy * H, rx = DASH.rx * W, ry = DASH.ry * H;
  drawn_count_ = 0;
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
                                STREAK_OUTER.width, argb(STREAK_OUTER, a));
    const Box core =
        draw_line(layer, trunc_to_int(s.x - ex * ln * CORE_SHARE), trunc_to_int(s.y - ey * ln * CORE_SHARE), hx,
                  hy, STREAK_CORE.width, argb(STREAK_CORE, std::min(CORE_ALPHA_MAX, a + CORE_ALPHA_LIFT)));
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
