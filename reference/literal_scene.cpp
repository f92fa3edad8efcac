/*
 * Builds each frame in full: canvas, then streaks blended over it, then the result shifted onto
 * the screen.
 */
#include "reference/literal_scene.h"

namespace korvale::reference {

// The canvas is only borrowed and is read at every step, so it must outlive this object.
LiteralScene::LiteralScene(SDL_Surface* canvas)
    : canvas_(canvas),
      streaks_(canvas->w, canvas->h),
      layer_(make_surface(canvas->w, canvas->h, canvas->format->format, "layer")),
      streak_layer_(make_surface(canvas->w, canvas->h, SDL_PIXELFORMAT_ARGB8888, "streak layer")) {
  SDL_SetSurfaceBlendMode(layer_.get(), SDL_BLENDMODE_NONE);
  SDL_SetSurfaceBlendMode(streak_layer_.get(), SDL_BLENDMODE_BLEND);
}

void LiteralScene::step(SDL_Surface* screen, double t, double dt) {
  SDL_BlitSurface(canvas_, nullptr, layer_.get(), nullptr);
  // Zero is fully transparent, so the canvas shows wherever no streak is drawn.
  SDL_FillRect(streak_layer_.get(), nullptr, 0);
  streaks_.step(pixel_view(streak_layer_.get()), dt);
  SDL_BlitSurface(streak_layer_.get(), nullptr, layer_.get(), nullptr);
  const Offset o = ride_vibration(t);
  SDL_Rect at{-RidePlate::MARGIN + o.x, -RidePlate::MARGIN + o.y, 0, 0};
  SDL_BlitSurface(layer_.get(), nullptr, screen, &at);
}

}  // namespace korvale::reference
