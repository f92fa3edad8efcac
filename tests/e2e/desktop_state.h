// What a screensaver may change on the desktop, read (and set, to arrange a
// test) on an X connection of the test's own: the keyboard's focus, the
// server's own screen saver, and the X resources each client holds. X's
// headers stay in desktop_state.cpp; their macros clash with GoogleTest's.
#pragma once

#include "harness.h"

#include <sys/types.h>

#include <map>
#include <optional>
#include <memory>
#include <string>

namespace korvale::e2e {

// The focus when no window holds it, and when it follows the pointer.
inline constexpr WindowId NO_FOCUS = 0;
inline constexpr WindowId POINTER_ROOT = 1;

class DesktopState {
 public:
  // On the X screen `display_name` names (":5", or ":5.1").
  explicit DesktopState(const std::string& display_name);
  ~DesktopState();
  DesktopState(const DesktopState&) = delete;
  DesktopState& operator=(const DesktopState&) = delete;

  // The window that has the keyboard's focus, NO_FOCUS or POINTER_ROOT.
  WindowId focus();
  // Gives `window` the focus, to revert to the pointer's window.
  void set_focus(WindowId window);
  // The process id a window states as its own (_NET_WM_PID); nothing for
  // a window that states none, or is gone.
  std::optional<pid_t> pid_of(WindowId window);

  // Whether the server's own screen saver is on now.
  bool screen_saver_on();

  // How many X resources of each type ("COLORMAP", "WINDOW", ...) the
  // server's client with process id `pid` holds; empty when it has none.
  std::map<std::string, int> resources_of(pid_t pid);

 private:
  class Connection;
  std::unique_ptr<Connection> connection_;
};

}  // namespace korvale::e2e
