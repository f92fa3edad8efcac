// The run's hold on its display: SDL's video brought up on the display
// the environment names, with what SDL must be told first; the X error
// trap; the keyboard focus given back at the end.
#pragma once

#include "app/platform.h"
#include "app/x11/error_trap.h"
#include "app/x11/own_windows.h"
#include "app/x11/x_server.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvale {

class DisplaySession {
 public:
  // Keeps the X server DISPLAY names from resetting until SDL has
  // connected to it, and checks the window a daemon gave (`given`) before
  // SDL could meet a bad id. Throws a Failure saying what is wrong with it.
  explicit DisplaySession(std::optional<std::uint32_t> given);

  // Brings SDL's video up on the first display that opens. Throws a
  // Failure naming the displays tried.
  void start();

  // Sees X's errors from start() on.
  XErrorTrap& x_errors() { return *x_errors_; }

  // Notes the keyboard focus before the saver's own windows (`first`
  // among them) show; it goes back when the session ends.
  FocusReturn& return_focus_from(SDL_Window* first);

 private:
  XServerHold x_server_;
  std::optional<XErrorTrap> x_errors_;
  std::optional<Platform> platform_;
  std::optional<FocusReturn> focus_;  // given back before SDL goes
};

// The variables that name the displays a run may open, as the environment
// has them; nothing where one is unset.
struct DisplayNames {
  std::optional<std::string> display;          // DISPLAY: an X server
  std::optional<std::string> wayland_display;  // WAYLAND_DISPLAY: a compositor's socket
  std::optional<std::string> wayland_socket;   // WAYLAND_SOCKET: an inherited connection's descriptor

  // Read before SDL starts: libwayland-client takes WAYLAND_SOCKET out of
  // the environment as it connects.
  static DisplayNames from_environment();

  // Whether a Wayland compositor is named, by either of the variables
  // libwayland-client connects by, set and not empty.
  bool name_wayland() const;
};

// Of SDL's video drivers (`available`, in SDL's order of preference), those
// a saver may run on when the user names none in SDL_VIDEODRIVER: not the
// ones that show nothing (offscreen, dummy, evdev), and Wayland only when
// the environment names a compositor (`wayland_named`).
std::vector<std::string> drivers_that_show(const std::vector<std::string>& available, bool wayland_named);

// The displays the environment names, for a diagnostic: a variable that is
// unset, "DISPLAY unset"; otherwise its value quoted, "DISPLAY=':89'".
std::string displays_named(const DisplayNames& names);

}  // namespace korvale
