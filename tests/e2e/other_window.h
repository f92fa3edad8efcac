// A window that another X client owns, as the screensaver daemon owns the
// window it hands a display mode: made, resized and destroyed by the test
// on a connection of its own. X's headers stay in other_window.cpp; their
// macros (None, Status) clash with GoogleTest's names.
#pragma once

#include "harness.h"

#include <memory>

namespace korvale::e2e {

// Whether the screen of `x` has a TrueColor visual of `depth`.
bool has_true_color_visual(const Xvfb& x, int depth);

class OtherClientWindow {
 public:
  // A mapped `width` x `height` window at (0, 0) on the screen of `x`,
  // filled with `background` (0xRRGGBB on the server's 24-bit visual).
  OtherClientWindow(const Xvfb& x, int width, int height, unsigned long background);
  // The same on a TrueColor visual of `depth` (32: the ARGB visual a
  // compositing desktop offers), with a colormap of its own.
  OtherClientWindow(const Xvfb& x, int width, int height, unsigned long background, int depth);
  ~OtherClientWindow();
  OtherClientWindow(const OtherClientWindow&) = delete;
  OtherClientWindow& operator=(const OtherClientWindow&) = delete;

  WindowId id() const { return id_; }

  // Each returns once the server has done it.
  void resize(int width, int height);
  void unmap();
  void map();
  void destroy();

 private:
  friend bool has_true_color_visual(const Xvfb& x, int depth);
  class Client;
  std::unique_ptr<Client> client_;
  WindowId id_ = 0;
};

}  // namespace korvale::e2e
