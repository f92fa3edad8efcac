// The speed streaks: short bright lines of passing scenery that fly out of
// the vanishing point through the left and right bands of the view.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <span>

namespace korvale {

// Where the road vanishes, as fractions of the field's width and height.
struct FieldPoint {
  double x, y;
};
inline constexpr FieldPoint VP{0.52, 0.14};

// The painted dash: centre and radii, as fractions of width and height.
struct FieldEllipse {
  double cx, cy, rx, ry;
};
inline constexpr FieldEllipse DASH{0.5, 0.8, 0.31, 0.32};

struct Streak {
  double x, y;    // the head, in canvas pixels
  double vx, vy;  // pixels per second, fixed at birth

  bool operator==(const Streak&) const = default;
};

// A view of ARGB8888 pixels (alpha in the top byte); pitch in pixels.
struct AlphaView {
  std::uint32_t* pixels;
  int width;
  int height;
  int pitch;
};

// A rectangle of pixels, [x0, x1) x [y0, y1).
struct Box {
  int x0, y0, x1, y1;
};

// Sets every pixel of the straight line from (x0, y0) to (x1, y1), both
// ends included, to `argb`; width 2 adds the neighbour below (lines that
// run mostly across) or to the right (lines that run mostly down). Pixels
// outside the view are skipped, and only the visible part costs time.
// Returns the box of what it may have touched, clipped to the view.
Box draw_line(const AlphaView& view, int x0, int y0, int x1, int y1, int width, std::uint32_t argb);

class SpeedStreaks {
 public:
  static constexpr int COUNT = 110;
  static constexpr std::uint32_t SEED = 142;

  SpeedStreaks(int W, int H);

  // Moves every streak by its velocity x dt, gives the ones that left the
  // field a new birth, and draws the rest into `layer` unless their heads
  // lie over the dash. Does not clear the layer.
  void step(const AlphaView& layer, double dt);

  // What the last step drew, one box per drawn streak.
  std::span<const Box> drawn() const { return {boxes_.data(), drawn_count_}; }

  int width() const { return W_; }
  int height() const { return H_; }

  // The records, in drawing order; rebirths overwrite them in place.
  std::array<Streak, COUNT> streaks;

 private:
  Streak _spawn(bool anywhere = false);
  double uniform(double a, double b);
  double unit();
  int side_pick();

  int W_, H_;
  std::mt19937 rng_;
  std::array<Box, COUNT> boxes_{};
  std::size_t drawn_count_ = 0;
};

}  // namespace korvale
