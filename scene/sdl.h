// Small owners for SDL objects.
#pragma once

#include "scene/pixels.h"

#include <SDL.h>

#include <memory>

namespace korvale {

struct SurfaceFree {
  void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceFree>;

struct WindowDestroy {
  void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
};
using WindowPtr = std::unique_ptr<SDL_Window, WindowDestroy>;

// The pixels of a 32-bit surface.
PixelView pixel_view(SDL_Surface* surface);

// A surface of the given size and pixel format, or a Failure naming it.
SurfacePtr make_surface(int width, int height, Uint32 format, const char* what);

}  // namespace korvale
