// The common kind of PNG decoded without libpng, in less time and memory:
// libdeflate inflates the whole image data in one call, into the tail of
// the image's own pixels, and the rows are unfiltered from there to their
// places. Anything out of the ordinary is left to libpng, which then also
// gives the reason a damaged file is refused.
#pragma once

#include "scene/sdl.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>

namespace korvale {

// The eight bytes every PNG file begins with.
inline constexpr std::array<unsigned char, 8> PNG_SIGNATURE{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The 32-bit word at p, stored most significant byte first, as PNG stores
// every number.
inline std::uint32_t big_endian32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// A PNG read and checked whole: `image` in its final size and format, and
// where `filtered_rows` is set, the rows still filtered in the image's
// tail, to be put in place by finish_png. Nothing can fail after the check.
struct CheckedPng {
  SurfacePtr image;
  const unsigned char* filtered_rows = nullptr;
};

// Reads the PNG that `file` holds, from its current position, when it is
// 8-bit RGB, not interlaced, and holds nothing but its header, ancillary
// chunks and one run of image data, with every chunk's CRC, the data's
// checksum and every row's filter type good. Otherwise returns nothing,
// having read some of the file.
std::optional<CheckedPng> check_png_directly(std::FILE* file);

// The opaque XRGB8888 image read_png gives: `png`'s rows unfiltered, each
// to its place.
SurfacePtr finish_png(CheckedPng png);

// Both steps; nothing where check_png_directly gives nothing.
SurfacePtr read_png_directly(std::FILE* file);

}  // namespace korvale
