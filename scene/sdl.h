// Small owners for SDL objects, and the two ways a run can fail.
#pragma once

#include <SDL.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace korvale {

// A failure that ends the program with a one-line diagnostic and status 2.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The painting is nowhere to be found: its own message and status 1.
struct PlateMissing : std::runtime_error {
  PlateMissing() : std::runtime_error("plate.png not found beside the program") {}
};

// "what: SDL's own error text".
inline Failure sdl_failure(const std::string& what) {
  return Failure(what + ": " + SDL_GetError());
}

struct SurfaceFree {
  void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceFree>;

struct WindowDestroy {
  void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
};
using WindowPtr = std::unique_ptr<SDL_Window, WindowDestroy>;

// A surface of the given size and pixel format, or a Failure naming it.
SurfacePtr make_surface(int width, int height, Uint32 format, const char* what);

}  // namespace korvale
