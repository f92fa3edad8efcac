// The platform for one run: SDL with PNG support, and the stop signals.
#pragma once

#include "scene/sdl.h"

#include <SDL_image.h>

#include <csignal>
#include <string>

namespace korvale {

// Brings SDL and SDL_image up for one run and shuts them down with it, so
// every way out of a run gives the display and the cursor back.
class Platform {
 public:
  explicit Platform(Uint32 subsystems) {
    if (SDL_Init(subsystems) != 0) throw sdl_failure("cannot initialise SDL");
    if ((IMG_Init(IMG_INIT_PNG) & IMG_INIT_PNG) == 0) {
      const Failure failure = Failure(std::string("cannot initialise PNG support: ") + IMG_GetError());
      SDL_Quit();
      throw failure;
    }
  }
  ~Platform() {
    IMG_Quit();
    SDL_Quit();
  }
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;
};

// Turns SIGTERM, SIGINT and SIGHUP into a request that the frame loop
// reads between frames, so a frame or a file is never cut off halfway.
// The previous handlers come back when it goes.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  bool requested() const;
  int signal_number() const;

 private:
  struct sigaction old_[3];
};

}  // namespace korvale
