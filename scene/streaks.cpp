/*
 * Moves a set of streaks away from one point of the field and draws each as two lines sharing a
 * head, through a pen that decides how pixels are set. A step empties the list of boxes, then
 * takes the streaks in turn: move, replace or hide, draw, record one box. All spawning uses one
 * generator, so changing the order of its draws changes every later streak.
 */
#include "scene/streaks.h"

#include "scene/line_walk.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace korvale {
namespace {

int trunc_to_int(double v) { return static_cast<int>(v); }  // toward zero

// `a` must stay within 0 to 255: 256 would shift out of the word and leave a fully transparent
// colour.
std::uint32_t argb(const StreakLine& line, int a) {
  return (static_cast<std::uint32_t>(a) << 24) | (line.r << 16) | (line.g << 8) | line.b;
}

}  // namespace

Box draw_line(const PixelView& view, int x0, int y0, int x1, int y1, int width, std::uint32_t colour) {
  std::uint32_t* const pixels = view.data;
  const std::int64_t pitch = view.pitch;
  return walk_line(view.width, view.height, x0, y0, x1, y1, width,
                   [=](std::int64_t x, std::int64_t y) { pixels[y * pitch + x] = colour; });
}

namespace {

// Draws into a view with draw_line.
class ViewPen final : public StreakPen {
 public:
  explicit ViewPen(const PixelView& view) : view_(view) {}
  Box line(int x0, int y0, int x1, int y1, int width, std::uint32_t argb) override {
    return draw_line(view_, x0, y0, x1, y1, width, argb);
  }

 private:
  PixelView view_;
};

}  // namespace

SpeedStreaks::SpeedStreaks(int W, int H) : streaks{}, width_(W), height_(H), rng_(SEED) {
  for (Streak& s : streaks) s = _spawn(true);
}

// 53 random bits from two outputs, in [0, 1); the same on every library.
double SpeedStreaks::unit() {
  constexpr double TWO_26 = static_cast<double>(std::uint64_t{1} << 26);  // room for b's 26 bits
  constexpr double TWO_53 = static_cast<double>(std::uint64_t{1} << 53);  // a double's whole mantissa
  // Separate statements fix which output supplies the high bits; within one expression the
  // compiler could choose the order. With a = 2^31 and b = 0, a >> 5 is 2^26, giving 2^52 / 2^53 =
  // 0.5.
  const std::uint32_t a = static_cast<std::uint32_t>(rng_());
  const std::uint32_t b = static_cast<std::uint32_t>(rng_());
  return (static_cast<double>(a >> 5) * TWO_26 + static_cast<double>(b >> 6)) / TWO_53;
}

double SpeedStreaks::uniform(double a, double b) { return a + (b - a) * unit(); }

int SpeedStreaks::side_pick() { return (static_cast<std::uint32_t>(rng_()) >> 31) == 0 ? -1 : 1; }

Streak SpeedStreaks::_spawn(bool anywhere) {
  const double W = width_, H = height_;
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
  // Inside SLOW_RADIUS the divisor stops shrinking, so (ux, uy) is shorter than one and the streak
  // starts slower: at half that radius its length is 0.5. Farther out it is a unit direction.
  const double d = std::max(SLOW_RADIUS, r);
  const double ux = dx / d, uy = dy / d;
  const double speed = BIRTH_SPEED + REACH_SPEED * std::min(1.0, d / (FULL_REACH * W)) + uniform(0.0, SPEED_JITTER);
  return Streak{x, y, ux * speed, uy * speed};
}

void SpeedStreaks::step(const PixelView& layer, double dt) {
  ViewPen pen(layer);
  step(pen, dt);
}

void SpeedStreaks::step(StreakPen& pen, double dt) {
  const double W = width_, H = height_;
  const double cx = DASH.cx * W, cy = DASH.cy * H, rx = DASH.rx * W, ry = DASH.ry * H;
  drawn_count_ = 0;
  for (Streak& s : streaks) {
    s.x = s.x + s.vx * dt;
    s.y = s.y + s.vy * dt;
    // A streak replaced here is first moved and drawn in the next step.
    if (s.x < -CULL_SIDE || s.x > W + CULL_SIDE || s.y > CULL_BOTTOM * H || s.y < -CULL_TOP) {
      s = _spawn();
      continue;
    }
    const double ex0 = (s.x - cx) / rx, ey0 = (s.y - cy) / ry;
    // Already moved but not drawn inside the ellipse, so it can emerge elsewhere. Halfway along rx
    // on the centre row the sum is 0.25.
    if (ex0 * ex0 + ey0 * ey0 < 1.0) continue;

    const double speed = std::hypot(s.vx, s.vy);
    const double f = std::min(1.0, speed / LOOK_FULL_SPEED);
    const double ln = LENGTH_MIN + LENGTH_GAIN * f;
    const double ex = s.vx / speed, ey = s.vy / speed;
    const int a = trunc_to_int(ALPHA_MIN + ALPHA_GAIN * f);

    const int hx = trunc_to_int(s.x), hy = trunc_to_int(s.y);
    const Box outer = pen.line(trunc_to_int(s.x - ex * ln), trunc_to_int(s.y - ey * ln), hx, hy, STREAK_OUTER.width,
                               argb(STREAK_OUTER, a));
    // Drawn after the outer line because the later line wins where they overlap.
    const Box core = pen.line(trunc_to_int(s.x - ex * ln * CORE_SHARE), trunc_to_int(s.y - ey * ln * CORE_SHARE), hx,
                              hy, STREAK_CORE.width, argb(STREAK_CORE, std::min(CORE_ALPHA_MAX, a + CORE_ALPHA_LIFT)));
    Box both = outer;
    // An empty box must stay out of the union, or its corners would stretch the result.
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
