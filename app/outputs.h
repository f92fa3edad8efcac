// Which display backend shows a window: picked once per window, from one
// ordered list.
#pragma once

#include "app/display/output.h"
#include "app/wayland/wayland_output.h"
#include "app/x11/x11_output.h"

#include <memory>

struct SDL_Window;

namespace korvale {

class XErrorTrap;

// What the tests and benchmarks take away from each backend.
struct OutputSwitches {
  X11Switches x11;
  WaylandSwitches wayland;
};

// A window to show the saver in, and what the choice depends on.
struct OutputRequest {
  SDL_Window* window = nullptr;
  int layer_w = 0, layer_h = 0;  // the scene's layer: the window two margins larger
  bool full_screen = false;      // one of the saver's own, covering its monitor
  bool several = false;          // the run has a window on each of several monitors
};

// The output of the first backend that shows the window: X11, Wayland, or
// else SDL's window image. Throws a Failure where the window's display
// cannot show the frames.
std::unique_ptr<Output> make_output(const OutputRequest& request, XErrorTrap& x_errors, const OutputSwitches& switches);

}  // namespace korvale
