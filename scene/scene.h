// One frame of the ride: the canvas, the streak overlay and the vibration.
#pragma once

#include "scene/plate.h"
#include "scene/sdl.h"
#include "scene/streak_blend.h"
#include "scene/streaks.h"

#include <array>
#include <cstddef>

namespace korvale {

// The picture's offset on screen at time t: an engine's tremble on each
// axis and a slow nine-second sway, rounded half to even.
struct Offset {
  int x, y;
};
Offset ride_vibration(double t);
int round_half_even(double v);

class Scene {
 public:
  // Builds the scene around a plate that is already fitted.
  explicit Scene(RidePlate fitted);

  // Draws one whole frame onto `screen` (w x h, the display's format).
  void step(SDL_Surface* screen, double t, double dt);

  RidePlate plate;
  SpeedStreaks streaks;
  SurfacePtr layer;         // canvas plus this frame's overlay
  SurfacePtr streak_layer;  // ARGB; fully transparent between frames

 private:
  StreakBlend blend_;  // SDL's blend of the streaks, four pixels at a time
  // `layer` differs from the canvas only inside these boxes.
  std::array<Box, SpeedStreaks::COUNT> dirty_{};
  std::size_t dirty_count_ = 0;
};

}  // namespace korvale
