/*
 * Fits the decoded painting to the screen as a scene, and builds a scene anew when the screen's
 * pixel format differs from the plate's.
 */
#include "app/startup.h"

#include "app/painting.h"

#include <cstddef>
#include <cstring>
#include <utility>

namespace korvale {

Scene fitted_scene(SurfacePtr painting, int w, int h, Uint32 format) {
  RidePlate plate(w, h, format, pixel_view(painting.get()));
  // The decoded painting is freed first, so it does not take up memory while the scene is built.
  painting.reset();
  return Scene(std::move(plate));
}

void touch_pixels(SDL_Surface* image) {
  if (SDL_MUSTLOCK(image)) return;
  std::memset(image->pixels, 0, static_cast<std::size_t>(image->pitch) * static_cast<std::size_t>(image->h));
}

Scene scene_for_screen(Scene scene, const SDL_Surface* screen) {
  if (scene.plate.base()->format->format == screen->format->format) return scene;
  return Scene(fitted_plate(screen->w, screen->h, screen->format->format));
}

}  // namespace korvale
