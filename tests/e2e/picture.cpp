/*
 * Produces the picture a screen should show and measures screenshots against it.
 * expected_picture() copies the fitted plate's canvas without its margin, and picture_difference()
 * compares two such images loosely, through the mean colours of their blocks. The remaining
 * functions work on exact pixels: they count a colour, find the bounds of what differs from it,
 * cut out a part, or describe how a window departs from a drawn frame.
 */
#include "picture.h"

#include "app/painting.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace korvale::e2e {
namespace {

// The side of the blocks compared: large against the tremble's shift of a
// few pixels and the thin streaks, small against another picture.
constexpr int BLOCK = 32;

// Mean colour of each BLOCK x BLOCK block, row after row of blocks.
std::vector<std::array<double, 3>> block_means(const Image& image) {
  std::vector<std::array<double, 3>> means;
  // Only whole blocks are taken, so a strip at the right or bottom may go uncompared: a height of
  // 1080 gives 33 rows of blocks, which cover 1056 lines and leave out 24.
  for (int by = 0; by + BLOCK <= image.height; by += BLOCK)
    for (int bx = 0; bx + BLOCK <= image.width; bx += BLOCK) {
      std::array<double, 3> sum{};
      for (int y = by; y < by + BLOCK; ++y)
        for (int x = bx; x < bx + BLOCK; ++x) {
          const Rgb& c = image.at(x, y);
          sum[0] += c.r;
          sum[1] += c.g;
          sum[2] += c.b;
        }
      for (double& s : sum) s /= BLOCK * BLOCK;
      means.push_back(sum);
    }
  return means;
}

}  // namespace

korvale::RidePlate built_plate_fitted(int w, int h, Uint32 display_format) {
  const SurfacePtr painting = read_painting(built_plate_path());
  return korvale::RidePlate(w, h, display_format, pixel_view(painting.get()));
}

Image expected_picture(int w, int h) {
  const korvale::RidePlate plate = built_plate_fitted(w, h, SDL_PIXELFORMAT_RGB888);
  const SDL_Surface* canvas = plate.base();
  Image image;
  image.width = w;
  image.height = h;
  for (int y = 0; y < h; ++y) {
    // The pitch is in bytes and may include padding, so a quarter of it, not the width, is the
    // step between rows of 32-bit pixels. Adding MARGIN here and to x below skips the canvas's
    // border.
    const auto* row = static_cast<const Uint32*>(canvas->pixels) +
                      static_cast<std::ptrdiff_t>(y + korvale::RidePlate::MARGIN) * (canvas->pitch / 4);
    for (int x = 0; x < w; ++x) {
      const Uint32 p = row[x + korvale::RidePlate::MARGIN];
      // Red sits in bits 16 to 23, green in 8 to 15 and blue in 0 to 7; each cast drops the bits
      // above. 0x00FF8040 becomes 255, 128, 64.
      image.pixels.push_back(
          {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8), static_cast<std::uint8_t>(p)});
    }
  }
  return image;
}

double picture_difference(const Image& shown, const Image& expected) {
  // Equal sizes also guarantee equally long block lists, so the loop below can index both with one
  // counter.
  if (shown.width != expected.width || shown.height != expected.height) return std::numeric_limits<double>::infinity();
  const auto a = block_means(shown);
  const auto b = block_means(expected);
  double total = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t c = 0; c < 3; ++c) total += std::abs(a[i][c] - b[i][c]);
  // The average runs over blocks and channels: a single block that is 30 off in red alone gives 30
  // / 3 = 10. The images must hold at least one whole 32 x 32 block, or there is nothing to
  // average.
  return total / static_cast<double>(3 * a.size());
}

std::size_t count_colour(const Image& image, const Rgb& colour) {
  return static_cast<std::size_t>(std::count(image.pixels.begin(), image.pixels.end(), colour));
}

std::optional<Geometry> bounds_unlike(const Image& image, const Rgb& colour) {
  // The bounds start inside out, so the first differing pixel sets all four. right stays at -1
  // only when no pixel differs.
  int left = image.width, top = image.height, right = -1, bottom = -1;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      if (image.at(x, y) != colour) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  if (right < 0) return std::nullopt;
  // Both edges are inclusive, hence the added 1: columns 3 to 7 are 5 wide.
  return Geometry{left, top, right - left + 1, bottom - top + 1};
}

Image crop(const Image& image, const Geometry& area) {
  Image part;
  part.width = area.width;
  part.height = area.height;
  part.red_mask = image.red_mask;
  part.green_mask = image.green_mask;
  part.blue_mask = image.blue_mask;
  part.pixels.reserve(static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height));
  for (int y = area.y; y < area.y + area.height; ++y)
    for (int x = area.x; x < area.x + area.width; ++x) part.pixels.push_back(image.at(x, y));
  return part;
}

std::string frame_differences(const Image& shown, SDL_Surface* frame) {
  if (shown.width != frame->w || shown.height != frame->h)
    return "the window is " + std::to_string(shown.width) + "x" + std::to_string(shown.height);
  std::size_t count = 0;
  std::ostringstream first;
  for (int y = 0; y < frame->h; ++y)
    for (int x = 0; x < frame->w; ++x) {
      // The top byte of an XRGB8888 pixel carries no colour; the casts below drop it, so its value
      // cannot count as a difference.
      const std::uint32_t p = static_cast<const std::uint32_t*>(frame->pixels)[y * (frame->pitch / 4) + x];
      const Rgb drawn{static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                      static_cast<std::uint8_t>(p)};
      if (shown.at(x, y) == drawn) continue;
      // The old value of count is tested, so only the first mismatch is spelled out while all of
      // them are counted.
      if (count++ == 0) first << " first at (" << x << ", " << y << "): " << shown.at(x, y) << " for " << drawn;
    }
  return count == 0 ? "" : std::to_string(count) + " pixels differ;" + first.str();
}

}  // namespace korvale::e2e
