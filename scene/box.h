// A rectangle of pixels, and its clip: the one unit in which the scene
// tells what a frame changed and displays copy it.
#pragma once

#include <algorithm>

namespace korvale {

// A rectangle of pixels, [x0, x1) x [y0, y1).
struct Box {
  int x0, y0, x1, y1;

  bool empty() const { return x0 >= x1 || y0 >= y1; }
};

// The part of `box` inside `bounds`; empty() when they do not meet.
inline Box clip(const Box& box, const Box& bounds) {
  return Box{std::max(box.x0, bounds.x0), std::max(box.y0, bounds.y0), std::min(box.x1, bounds.x1),
             std::min(box.y1, bounds.y1)};
}

}  // namespace korvale
