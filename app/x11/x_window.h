// The X window behind an SDL window. Only for the .cpp files of app/x11/:
// it brings Xlib's headers, whose macros (None, Status, Bool) would clash
// with names elsewhere.
#pragma once

#include "scene/sdl.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace korvale {

struct XWindowOf {
  Display* display = nullptr;  // none: the window is not on X
  Window window = 0;
};

// The X connection and window SDL draws `window` through; no display
// when SDL runs on another video driver.
inline XWindowOf x_window_of(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return {};
  return {info.info.x11.display, info.info.x11.window};
}

}  // namespace korvale
