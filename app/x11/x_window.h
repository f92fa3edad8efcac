// The X window behind an SDL window. Only for the .cpp files of app/x11/:
// it brings Xlib's headers, whose macros (None, Status, Bool) would clash
// with names elsewhere.
#pragma once

#include "scene/sdl.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <bit>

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

// The image byte order in which a 32-bit pixel is one native word.
inline int native_byte_order() { return std::endian::native == std::endian::little ? int{LSBFirst} : int{MSBFirst}; }

}  // namespace korvale
