// labwc, a second wlroots compositor with the layer shell, for the tests
// that run on it: headless, its pixman renderer, no input devices, one
// output of wlroots' default size, no background. Run as sway is (see
// sway.h). Not packaged in every Debian release: available() says whether
// it is installed.
#pragma once

#include "harness.h"

#include <memory>
#include <string>

namespace korvale::e2e {

class Labwc {
 public:
  static bool available();

  // Ready once constructed: its output can be read back. Stopped (SIGTERM,
  // then SIGKILL) when the owner goes.
  Labwc();
  ~Labwc();
  Labwc(const Labwc&) = delete;
  Labwc& operator=(const Labwc&) = delete;

  // `command` as a client of labwc and of no X display, run as its user.
  Command client(Command command) const;
  // What its output shows (grim).
  Image screenshot() const;

 private:
  TempDir runtime_;
  std::string socket_;
  std::unique_ptr<Child> server_;
};

}  // namespace korvale::e2e
