// A private Wayland display for one test: Weston on its X11 backend, its
// output a window on the test's own Xvfb.
//
//   Xvfb x(1600, 1000);
//   Weston weston(x, 1400, 900);
//   Child saver({.args = {"--windowed"}, .env = weston.client_env()});
//   ... screenshot(x, weston.output()) shows what Weston composited ...
#pragma once

#include "harness.h"

#include <memory>
#include <string>
#include <vector>

namespace korvale::e2e {

struct WestonOptions {
  // Above 0: Weston blanks its outputs after that long without input and
  // shows nothing of its clients, until input comes again.
  int idle_seconds = 0;
  // Outputs, each width x height, their windows side by side along the
  // top of the Xvfb (which must be wide enough).
  int outputs = 1;
  // Each output's scale (--scale): its window on the Xvfb is width x
  // height times it.
  int scale = 1;
};

class Weston {
 public:
  // Weston with a width x height output at the Xvfb's upper-left corner,
  // the desktop shell with no panel and a NOT_PAINTED background, and its
  // socket in a runtime directory of its own. Ready once constructed: a
  // client on its socket hears of every output, its output windows show
  // the background, and it has seen the X pointer, left at the screen's
  // centre. The outputs must leave the screen's lower-right corner free.
  // Weston draws the pointer itself where the X pointer is over its
  // output. Stopped (SIGTERM, then SIGKILL) when the owner goes.
  Weston(const Xvfb& x, int width, int height, WestonOptions options = {});
  ~Weston();
  Weston(const Weston&) = delete;
  Weston& operator=(const Weston&) = delete;

  // The environment edits for a client of this compositor and of no X
  // display: WAYLAND_DISPLAY and XDG_RUNTIME_DIR set, SDL_VIDEODRIVER
  // "wayland", DISPLAY removed.
  EnvEdits client_env() const;

  // A new connection to the compositor's socket, closed at an exec unless
  // handed over, as a host hands its client one in WAYLAND_SOCKET. Throws
  // when it cannot connect.
  FileDescriptor connect_client() const;

  // Weston's (first) output window on the Xvfb.
  WindowId output() const { return outputs_.front(); }
  // Every output window, from the left.
  const std::vector<WindowId>& outputs() const { return outputs_; }

 private:
  TempDir runtime_;  // XDG_RUNTIME_DIR: mkdtemp makes it 0700, as Wayland wants
  std::unique_ptr<Child> server_;
  std::vector<WindowId> outputs_{0};
};

// Weston on its headless backend: a compositor with an output and no seat
// (no keyboard, no pointer), showing nothing anywhere. Ready once
// constructed: a client's roundtrip on its socket is answered. Stopped as
// Weston is.
class HeadlessWeston {
 public:
  HeadlessWeston(int width, int height);
  ~HeadlessWeston();
  HeadlessWeston(const HeadlessWeston&) = delete;
  HeadlessWeston& operator=(const HeadlessWeston&) = delete;

  // As Weston's.
  EnvEdits client_env() const;

 private:
  TempDir runtime_;
  std::unique_ptr<Child> server_;
};

}  // namespace korvale::e2e
