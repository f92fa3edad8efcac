// Whether a window on X could be seen, for the X11 output. It brings
// Xlib's headers: for the .cpp files of app/x11/ alone.
#pragma once

#include "scene/sdl.h"

#include <X11/Xlib.h>

#include <cstdint>

namespace korvale {

// Whether a frame shown in the window could be seen: the window is mapped
// and not fully covered, and the monitor is on. The window's mapping and
// covering come from SDL's copies of X's events (SDL reports neither for a
// window it did not make, nor covering at all); the monitor's state is
// asked for a few times a second at most.
class WindowWatch {
 public:
  WindowWatch(Display* display, Window window, const XWindowAttributes& attributes);
  ~WindowWatch();
  WindowWatch(const WindowWatch&) = delete;
  WindowWatch& operator=(const WindowWatch&) = delete;

  bool visible();

 private:
  static int note_window_event(void* self, SDL_Event* event);
  void poll_monitor();

  Display* display_;
  Window window_;
  bool mapped_ = false, covered_ = false, monitor_off_ = false, destroyed_ = false;
  bool dpms_ = false;
  bool screen_saver_ = false;  // the server's own, through MIT-SCREEN-SAVER
  std::uint64_t polled_at_ = 0;
};

}  // namespace korvale
