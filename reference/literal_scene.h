// The frame composed the plain way, every pixel of every image each time:
// the reference that the scene's own step must match pixel for pixel.
#pragma once

#include "scene/scene.h"

namespace korvale::reference {

class LiteralScene {
 public:
  explicit LiteralScene(SDL_Surface* canvas);

  void step(SDL_Surface* screen, double t, double dt);

  SDL_Surface* layer() const { return layer_.get(); }

 private:
  SDL_Surface* canvas_;
  SpeedStreaks streaks_;
  SurfacePtr layer_;
  SurfacePtr streak_layer_;
};

}  // namespace korvale::reference
