// PNG fixtures written by hand, so that they come from no decoder's own
// library: stored (uncompressed) deflate blocks, every checksum computed.
#pragma once

#include <cstdint>
#include <string>

namespace korvale::e2e {

enum ColourType : std::uint8_t { GREY = 0, RGB = 2, PALETTE = 3, GREY_ALPHA = 4, RGBA = 6 };

struct Rgb8 {
  std::uint8_t r, g, b;
};

// A painting of one colour; `alpha` for the types that carry it, `key`
// adds a tRNS chunk that makes the colour itself transparent.
struct FlatPng {
  std::uint32_t width, height;
  ColourType type;
  int depth;  // 8 or 16
  bool interlaced;
  Rgb8 colour;
  std::uint8_t alpha = 0xFF;
  bool key = false;
};

// The whole PNG file of `p`.
std::string encode(const FlatPng& p);

// A PNG that says it is w x h and holds no pixels.
std::string header_only(std::uint32_t w, std::uint32_t h);

}  // namespace korvale::e2e
