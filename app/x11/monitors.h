// The monitors the full-screen saver covers, and its windows on them.
#pragma once

#include "app/x11/monitor_layout.h"
#include "app/x11/own_windows.h"
#include "scene/sdl.h"

#include <string>
#include <vector>

struct _XDisplay;  // Xlib's Display

namespace korvale {

// One monitor: its place on the desktop and, when the place comes from
// SDL's list of displays, that display's index.
struct Monitor {
  Rect area;
  int sdl_display = -1;
  bool operator==(const Monitor&) const = default;
};

// Finds the monitors, on a connection of its own to the X server while SDL
// runs on X11: RandR 1.5's monitors where the server has them, else the
// Xinerama heads (monitors_to_go_by), else SDL's displays. The first two
// know the monitors a user split a screen into (`xrandr --setmonitor`),
// which SDL's displays (one per RandR output) do not.
class MonitorFinder {
 public:
  MonitorFinder();
  ~MonitorFinder();
  MonitorFinder(const MonitorFinder&) = delete;
  MonitorFinder& operator=(const MonitorFinder&) = delete;

  // The monitors that each get a window (monitors_to_cover), in the order
  // the source lists them; none when even SDL knows no display.
  std::vector<Monitor> find() const;

 private:
  _XDisplay* display_ = nullptr;  // none unless SDL runs on X11
};

// Whether one window covering SDL's first display, today's full-screen
// window, covers `monitors` exactly.
bool one_display_covers(const std::vector<Monitor>& monitors);

// A window of `title` placed and sized exactly on `monitor`, not shown
// yet: full-screen on the SDL display it stands for, else borderless at
// its place and marked full-screen for a window manager, which then keeps
// it above the other windows on that monitor. Throws a failure naming SDL's
// error.
SaverWindow open_monitor_window(const Monitor& monitor, const std::string& title);

}  // namespace korvale
