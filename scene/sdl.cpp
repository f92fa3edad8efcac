/*
 * Creates surfaces and reads their pixels for the scene, turning a failed creation into a thrown
 * Failure that carries SDL's reason.
 */
#include "scene/sdl.h"

#include "scene/failure.h"

#include <string>

namespace korvale {

const char* sdl_reason() {
  const char* reason = SDL_GetError();
  return reason && reason[0] != '\0' ? reason : "SDL gave no reason";
}

Failure sdl_failure(const std::string& what) { return Failure(what + ": " + sdl_reason()); }

PixelView pixel_view(SDL_Surface* surface) {
  // SDL counts pitch in bytes, the view in 32-bit pixels: 1024 bytes become 256.
  return PixelView{static_cast<std::uint32_t*>(surface->pixels), surface->w, surface->h, surface->pitch / 4};
}

SurfacePtr make_surface(int width, int height, Uint32 format, const char* what) {
  SurfacePtr surface(SDL_CreateRGBSurfaceWithFormat(0, width, height, 0, format));
  if (!surface) throw sdl_failure(std::string("cannot create ") + what);
  return surface;
}

}  // namespace korvale
