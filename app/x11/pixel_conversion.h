// The scene's 8-bit XRGB pixels turned into the pixels of a window whose
// visual keeps its channels elsewhere (10 bits a channel, 5 or 6, 2 or 3,
// or beside an alpha channel). Free of SDL and X, so that it is tested
// without a display.
#pragma once

#include <array>
#include <cstdint>

namespace korvale {

// Where a visual keeps each channel in a pixel value. `alpha` holds the
// bits of the visual's depth that carry no colour (a 32-bit ARGB visual's
// top byte): they are set in every pixel, so that the window is opaque.
struct ChannelMasks {
  std::uint32_t red = 0, green = 0, blue = 0, alpha = 0;
  bool operator==(const ChannelMasks&) const = default;
};

// The masks of a visual of `depth` (at most 32) with these colour masks.
ChannelMasks visual_masks(int depth, std::uint32_t red, std::uint32_t green, std::uint32_t blue);

// Whether pixels can be made for `masks`: each colour mask is one
// non-empty run of bits, and no two masks share a bit.
bool convertible(const ChannelMasks& masks);

// The rule: the 8-bit channel value c in a mask of n bits is c's bits
// repeated from the top of the mask down, cut off at its bottom: c itself
// for n = 8, (c << 2) | (c >> 6) for n = 10, c >> 3 for n = 5. So 0 stays
// the darkest value and 255 the brightest. `mask` is one run of bits.
std::uint32_t channel_in(std::uint8_t c, std::uint32_t mask);

class PixelConversion {
 public:
  // `masks` convertible; `bytes_per_pixel` 1, 2 or 4, enough for them.
  PixelConversion(const ChannelMasks& masks, int bytes_per_pixel);

  // The pixel value for one XRGB8888 pixel (its top byte ignored).
  std::uint32_t pixel(std::uint32_t xrgb) const {
    return red_[(xrgb >> 16) & 0xFF] | green_[(xrgb >> 8) & 0xFF] | blue_[xrgb & 0xFF] | alpha_;
  }

  // Converts a width x height box of XRGB8888 pixels, `from_pitch` bytes
  // a row, into pixels of bytes_per_pixel() bytes in this machine's byte
  // order, `to_pitch` bytes a row. Nothing else of `to` is written.
  void convert(const std::uint8_t* from, int from_pitch, std::uint8_t* to, int to_pitch, int width, int height) const;

  int bytes_per_pixel() const { return bytes_; }

 private:
  // Each 8-bit value of a channel, already in its mask.
  std::array<std::uint32_t, 256> red_{}, green_{}, blue_{};
  std::uint32_t alpha_;
  int bytes_;
};

}  // namespace korvale
