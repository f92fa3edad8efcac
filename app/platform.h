// The platform for one run: SDL, and the stop signals.
#pragma once

#include "app/failure.h"
#include "scene/sdl.h"

#include <csignal>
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
