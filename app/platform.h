// The platform for one run: SDL.
#pragma once

#include "app/failure.h"
#include "scene/sdl.h"

#include <string>

namespace korvale {

// Brings SDL up for one run and shuts it down with it, so every way out
// of a run gives the display and the cursor back. PNG files go through
// libpng directly (app/png.h).
class Platform {
 public:
  explicit Platform(Uint32 subsystems) {
    if (SDL_Init(subsystems) != 0) throw sdl_failure("cannot initialise SDL");
  }
  ~Platform() { SDL_Quit(); }
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;
};

}  // namespace korvale
