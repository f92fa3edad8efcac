// A view of 32-bit pixels, SDL-free so that pure logic can take it.
#pragma once

#include <cstdint>

namespace korvale {

// 32-bit pixels of four 8-bit channels (in ARGB8888, alpha is the top
// byte); pitch in pixels.
struct PixelView {
  std::uint32_t* data;
  int width;
  int height;
  int pitch;
};

}  // namespace korvale
