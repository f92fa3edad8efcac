/*
 * Builds a 256-entry table per colour channel from a visual's masks, then makes each pixel by
 * three lookups and an OR. Masks should pass convertible() before a PixelConversion is made from
 * them, as channel_in relies on unbroken runs.
 */
#include "app/x11/pixel_conversion.h"

#include <bit>
#include <cstring>

namespace korvale {
namespace {

constexpr int CHANNEL_BITS = 8;

bool one_run(std::uint32_t mask) {
  if (mask == 0) return false;
  // With the run moved down to bit 0, adding one carries past all of it: 0x7E0 becomes 0x3F, and
  // 0x3F & 0x40 is 0. A gap stops the carry: 0x5 & 0x6 leaves 0x4. Zero is turned away first, as
  // it would shift by 32.
  const std::uint32_t low = mask >> std::countr_zero(mask);
  return (low & (low + 1)) == 0;
}

// Converts one row of `width` pixels into pixels of type P.
template <typename P>
void convert_row(const PixelConversion& conversion, const std::uint8_t* from, std::uint8_t* to, int width) {
  for (int x = 0; x < width; ++x) {
    std::uint32_t xrgb;
    std::memcpy(&xrgb, from + 4 * static_cast<std::size_t>(x), sizeof xrgb);
    const auto value = static_cast<P>(conversion.pixel(xrgb));
    std::memcpy(to + sizeof(P) * static_cast<std::size_t>(x), &value, sizeof value);
  }
}

}  // namespace

ChannelMasks visual_masks(int depth, std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  // Shifting a 32-bit one by 32 is undefined, hence the separate case for depth 32.
  const std::uint32_t all = depth >= 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << depth) - 1;
  return ChannelMasks{red, green, blue, all & ~(red | green | blue)};
}

bool convertible(const ChannelMasks& m) {
  return one_run(m.red) && one_run(m.green) && one_run(m.blue) && (m.red & m.green) == 0 && (m.red & m.blue) == 0 &&
         (m.green & m.blue) == 0 && ((m.red | m.green | m.blue) & m.alpha) == 0;
}

std::uint32_t channel_in(std::uint8_t c, std::uint32_t mask) {
  const int bottom = std::countr_zero(mask);
  const int n = std::popcount(mask);
  // For c = 0x80 and mask 0x3FF00000, n is 10 and the shifts are 2 and -6: 0x200 | 0x2 = 0x202,
  // moved up 20 bits to 0x20200000.
  std::uint32_t value = 0;
  // c placed at the top of the n bits, then again below it, until the
  // bits run out.
  for (int shift = n - CHANNEL_BITS; shift > -CHANNEL_BITS; shift -= CHANNEL_BITS)
    value |= shift >= 0 ? std::uint32_t{c} << shift : std::uint32_t{c} >> -shift;
  return value << bottom;
}

PixelConversion::PixelConversion(const ChannelMasks& masks, int bytes_per_pixel)
    : alpha_(masks.alpha), bytes_(bytes_per_pixel) {
  // The counter is wider than a byte, which would wrap at 255 and never end the loop.
  for (unsigned c = 0; c < 256; ++c) {
    const auto value = static_cast<std::uint8_t>(c);
    red_[c] = channel_in(value, masks.red);
    green_[c] = channel_in(value, masks.green);
    blue_[c] = channel_in(value, masks.blue);
  }
}

void PixelConversion::convert(const std::uint8_t* from, int from_pitch, std::uint8_t* to, int to_pitch, int width,
                              int height) const {
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = from + static_cast<std::ptrdiff_t>(y) * from_pitch;
    std::uint8_t* out = to + static_cast<std::ptrdiff_t>(y) * to_pitch;
    if (bytes_ == 4)
      convert_row<std::uint32_t>(*this, row, out, width);
    else if (bytes_ == 2)
      convert_row<std::uint16_t>(*this, row, out, width);
    else
      convert_row<std::uint8_t>(*this, row, out, width);
  }
}

}  // namespace korvale
