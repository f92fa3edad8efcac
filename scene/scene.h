// One frame of the ride: the canvas, the streak overlay and the vibration.
#pragma once

#include "scene/plate.h"
#include "scene/sdl.h"
#include "scene/streak_blend.h"
#include "scene/streaks.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace korvale {

// The picture's offset on screen at time t: an engine's tremble on each
// axis and a slow nine-second sway, rounded half to even.
struct Offset {
  int x, y;
};
Offset ride_vibration(double t);

// The part of the layer a screen of w x h shows at `offset`: from
// (MARGIN - offset.x, MARGIN - offset.y), the screen's size.
Box shown_part(Offset offset, int w, int h);
int round_half_even(double v);

// Pixels for a scene's layer that the scene does not allocate itself
// (memory shared with a display server, say): `pitch` bytes a row, at
// least four a pixel, for as many rows as the layer has. Whoever gives
// them keeps them until the scene has gone. Without pixels the scene
// allocates its own.
struct LayerPixels {
  void* pixels = nullptr;
  int pitch = 0;
};

// What one frame changed: every box of the layer whose pixels may differ
// from the last frame's (restored to the canvas or newly blended; boxes
// may overlap), and where the screen shows the layer. A copy of the layer
// that takes these boxes each frame stays equal to it.
struct FrameChange {
  std::span<const Box> changed;
  std::size_t restored;  // the first ones: restored to the canvas; the rest blended
  Offset offset;
};

// The boxes a frame changed, as few and as small as the scene's pairing
// allows: a streak's box restored and its box blended anew mostly overlap
// and mostly share their place in the lists, so one box around both is
// taken where it is no larger than the two.
std::vector<Box> merged_changes(const FrameChange& change);

class Scene {
 public:
  // Builds the scene around a plate that is already fitted, its layer in
  // `layer_pixels` when they are given.
  explicit Scene(RidePlate fitted, LayerPixels layer_pixels = {});

  // Composes the frame for t and dt on the layer; the screen is left alone.
  FrameChange step(double t, double dt);

  // Copies the part of the layer that a screen shows at `offset` onto
  // `screen`: its pixel (x, y) gets layer pixel (x + MARGIN - offset.x,
  // y + MARGIN - offset.y), clipped.
  void show(SDL_Surface* screen, Offset offset) const;

  // Draws one whole frame onto `screen` (w x h, the display's format):
  // the frame composed, then shown.
  void step(SDL_Surface* screen, double t, double dt);

  // The canvas plus the last frame's streaks: what a display keeps a copy
  // of, or shows from.
  const SDL_Surface* layer() const { return layer_.get(); }
  const RidePlate& plate() const { return plate_; }

 private:
  class LayerPen;  // draws the streaks blended into `layer_`

  RidePlate plate_;
  SpeedStreaks streaks_;
  SurfacePtr layer_;  // canvas plus this frame's overlay
  // ARGB, fully transparent between frames: the streaks' overlay where
  // SDL must blend them (a layer format StreakBlend does not take). Made
  // on first need; elsewhere the streaks are blended into `layer_` as
  // they are drawn.
  SurfacePtr streak_layer_;

  // Puts the canvas back where the last frame's streaks were.
  void restore_canvas();

  StreakBlend blend_;  // SDL's blend of the streaks, four pixels at a time
  // A layer pixel under this frame's streaks, and the canvas's value there.
  struct Covered {
    std::uint32_t* pixel;
    std::uint32_t canvas;
  };
  std::vector<Covered> covered_;
  // One line's pixels, the canvas's pixels under them, and the values they
  // are blended over, kept for their room.
  std::vector<std::uint32_t*> line_pixels_;
  std::vector<const std::uint32_t*> line_canvas_;
  std::vector<std::uint32_t> line_under_;
  SurfacePtr dab_;  // 1 x 1 ARGB: a streak pixel for SDL to blend, made on first need
  // The last frame's boxes, one around each streak drawn, and whether its
  // streaks went through `streak_layer_`.
  std::array<Box, SpeedStreaks::COUNT> drawn_{};
  std::size_t drawn_count_ = 0;
  bool drawn_through_overlay_ = false;
  // The last frame's restored boxes, then its blended ones.
  std::array<Box, std::size_t{2} * SpeedStreaks::COUNT> changed_{};
};

}  // namespace korvale
