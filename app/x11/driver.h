// Whether SDL runs on X: the X11 paths apply only then.
#pragma once

#include "scene/sdl.h"

#include <cstring>

namespace korvale {

// SDL's name for its X11 video driver.
inline constexpr const char* X11_DRIVER = "x11";

// Whether SDL's video runs on its X11 driver.
inline bool sdl_runs_on_x11() {
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver && std::strcmp(driver, X11_DRIVER) == 0;
}

}  // namespace korvale
