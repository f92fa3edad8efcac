// How a window's pixels are made from the scene's layer, decided from its
// visual alone: no server is asked, so every case is tested without one.
#pragma once

#include "app/x11/pixel_conversion.h"
#include "scene/sdl.h"

#include <cstdint>
#include <optional>
#include <string>

namespace korvale {

// What the server says of a window's visual.
struct VisualTraits {
  int visual_class = 0;  // X's: StaticGray 0 ... DirectColor 5; -1 unknown
  int depth = 0;
  int bits_per_pixel = 0;  // of the server's images at `depth`; 0 unknown
  std::uint32_t red_mask = 0, green_mask = 0, blue_mask = 0;
  bool native_byte_order = true;  // the server's images in this machine's order
};

// The window's pixels: the layer's own bytes (depth 24 in 32-bit words,
// whole-byte masks: the layer is built in that format), the layer
// converted into the visual's masks (images of 8, 16 or 32 bits a pixel in
// this machine's byte order; the layer is XRGB8888), or else SDL's window
// image, in SDL's format (layer_format unknown).
struct VisualPlan {
  Uint32 layer_format = SDL_PIXELFORMAT_UNKNOWN;
  std::optional<PixelConversion> conversion;  // none: the layer's own bytes
};

// The plan for a visual. Throws a Failure naming the window's depth and
// visual class where its pixels cannot show the frame (a visual with a
// colormap, such as PseudoColor).
VisualPlan plan_for(const VisualTraits& visual);

// "a window of depth 8 with a PseudoColor visual".
std::string window_named(const VisualTraits& visual);

}  // namespace korvale
