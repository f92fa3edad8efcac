// The platform for one run: SDL.
#pragma once

#include "scene/failure.h"
#include "scene/sdl.h"

#include <string>

namespace korvale {

// Brings SDL up for one run and shuts it down with it, so every way out
// of a run gives the display and the cursor back. PNG files go through
// libpng directly (app/png.h).
//
// A screensaver is a guest on the desktop: SDL is told to leave the
// X server's own screen saver and the monitor's power saving alone (SDL
// holds both off by default, as a game wants), and to start no session bus
// where none runs.
class Platform {
 public:
  explicit Platform(Uint32 subsystems);
  ~Platform() { SDL_Quit(); }
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;
};

// Where no session bus runs, libdbus would start one for SDL that stays
// bound to the X display after the run: the session bus address is then
// set to one that names no bus. A bus that runs is used as it is.
void start_no_session_bus();

}  // namespace korvale
