#include "app/startup.h"

#include "app/painting.h"

namespace korvale {

Scene fitted_scene(SurfacePtr painting, int w, int h, Uint32 format) {
  RidePlate plate(w, h, format, pixel_view(painting.get()));
  painting.reset();
  return Scene(std::move(plate));
}

Uint32 likely_format(SDL_Window* window) {
  const Uint32 format = SDL_GetWindowPixelFormat(window);
  return format == SDL_PIXELFORMAT_UNKNOWN ? Uint32{SDL_PIXELFORMAT_XRGB8888} : format;
}

Scene scene_for_screen(Scene scene, const SDL_Surface* screen) {
  if (scene.plate.base()->format->format == screen->format->format) return scene;
  return Scene(fitted_plate(screen->w, screen->h, screen->format->format));
}

}  // namespace korvale
