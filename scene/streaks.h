// The speed streaks: short bright lines of passing scenery that fly out of
// the vanishing point through the left and right bands of the view.
#pragma once

#include "scene/box.h"
#include "scene/landmarks.h"
#include "scene/pixels.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>

namespace korvale {

// A stretch of one axis, as fractions of the field's width or height.
struct FieldSpan {
  double lo, hi;
};

// Births. A rebirth lands in a narrow band on either side of the
// vanishing point; the initial scatter fills the outer bands, from the
// field's edge to SCATTER_LEFT_END W on the left and from
// SCATTER_RIGHT_START W on the right, at the height
// H (SCATTER_Y_TOP + SCATTER_Y_DEPTH u^SCATTER_Y_CROWDING), which crowds
// toward the top of the view.
inline constexpr FieldSpan REBIRTH_LEFT{0.24, 0.31}, REBIRTH_RIGHT{0.69, 0.76}, REBIRTH_Y{0.08, 0.3};
inline constexpr double SCATTER_LEFT_END = 0.3, SCATTER_RIGHT_START = 0.7;
inline constexpr double SCATTER_Y_TOP = 0.06, SCATTER_Y_DEPTH = 0.74, SCATTER_Y_CROWDING = 1.4;

// Birth speeds, in pixels per second: BIRTH_SPEED, plus up to REACH_SPEED
// as the distance d from the vanishing point grows to FULL_REACH W, plus
// up to SPEED_JITTER. d counts as at least SLOW_RADIUS pixels, so a birth
// closer than that moves slower in proportion to its distance.
inline constexpr double BIRTH_SPEED = 420.0, REACH_SPEED = 620.0, FULL_REACH = 0.62, SPEED_JITTER = 130.0;
inline constexpr double SLOW_RADIUS = 40.0;

// The cull bounds: a head more than CULL_SIDE pixels beyond the left or
// right edge, more than CULL_TOP pixels above the top, or below
// CULL_BOTTOM H is reborn.
inline constexpr double CULL_SIDE = 70.0, CULL_TOP = 40.0, CULL_BOTTOM = 0.86;

// The look grows with the speed s up to LOOK_FULL_SPEED: with
// f = min(1, s / LOOK_FULL_SPEED), the length is LENGTH_MIN + LENGTH_GAIN f
// pixels and the alpha ALPHA_MIN + ALPHA_GAIN f.
inline constexpr double LOOK_FULL_SPEED = 1050.0;
inline constexpr double LENGTH_MIN = 20.0, LENGTH_GAIN = 52.0;
inline constexpr double ALPHA_MIN = 30.0, ALPHA_GAIN = 62.0;

// Each streak is two lines ending at its head: the wide outer line, and
// over its front CORE_SHARE the brighter core, CORE_ALPHA_LIFT more
// opaque (at most CORE_ALPHA_MAX).
struct StreakLine {
  int width;
  std::uint32_t r, g, b;
};
inline constexpr StreakLine STREAK_OUTER{2, 208, 214, 220}, STREAK_CORE{1, 226, 231, 236};
inline constexpr double CORE_SHARE = 0.45;
inline constexpr int CORE_ALPHA_LIFT = 34, CORE_ALPHA_MAX = 150;

struct Streak {
  double x, y;    // the head, in canvas pixels
  double vx, vy;  // pixels per second, fixed at birth

  bool operator==(const Streak&) const = default;
};

// Sets every pixel of the straight line from (x0, y0) to (x1, y1), both
// ends included, to `argb`; width 2 adds the neighbour below (lines that
// run mostly across) or to the right (lines that run mostly down). Pixels
// outside the view are skipped, and only the visible part costs time.
// Returns the box of what it may have touched, clipped to the view.
Box draw_line(const PixelView& view, int x0, int y0, int x1, int y1, int width, std::uint32_t argb);

// What the streaks are drawn with: each line as draw_line would draw it
// into a view of the field's size (the same pixels), returning the same
// box.
class StreakPen {
 public:
  virtual Box line(int x0, int y0, int x1, int y1, int width, std::uint32_t argb) = 0;

 protected:
  ~StreakPen() = default;
};

class SpeedStreaks {
 public:
  static constexpr int COUNT = 110;
  static constexpr std::uint32_t SEED = 142;

  SpeedStreaks(int W, int H);

  // Moves every streak by its velocity x dt, gives the ones that left the
  // field a new birth, and draws the rest with `pen` unless their heads
  // lie over the dash: each streak's outer line, then its core.
  void step(StreakPen& pen, double dt);
  // The same, drawn into `layer` with draw_line. Does not clear the layer.
  void step(const PixelView& layer, double dt);

  // What the last step drew, one box per drawn streak.
  std::span<const Box> drawn() const { return {boxes_.data(), drawn_count_}; }

  int width() const { return width_; }
  int height() const { return height_; }

  // The records, in drawing order; rebirths overwrite them in place.
  std::array<Streak, COUNT> streaks;

 private:
  Streak _spawn(bool anywhere = false);
  double uniform(double a, double b);
  double unit();
  int side_pick();

  int width_, height_;
  std::mt19937 rng_;
  std::array<Box, COUNT> boxes_{};
  std::size_t drawn_count_ = 0;
};

}  // namespace korvale
