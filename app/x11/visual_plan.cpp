#include "app/x11/visual_plan.h"

#include "scene/failure.h"

#include <X11/X.h>

namespace korvale {
namespace {

// The depth whose 32-bit pixels are the layer's XRGB bytes.
constexpr int LAYER_DEPTH = 24;
constexpr int LAYER_BITS = 32;
// The layer's format where the window's pixels are converted.
constexpr Uint32 CONVERTED_LAYER_FORMAT = SDL_PIXELFORMAT_XRGB8888;

const char* class_name(int visual_class) {
  switch (visual_class) {
    case StaticGray:
      return "StaticGray";
    case GrayScale:
      return "GrayScale";
    case StaticColor:
      return "StaticColor";
    case PseudoColor:
      return "PseudoColor";
    case TrueColor:
      return "TrueColor";
    case DirectColor:
      return "DirectColor";
    default:
      return "unknown";
  }
}

// The layer's own format, where the window's pixels take exactly its
// bytes; SDL_PIXELFORMAT_UNKNOWN where they do not. SDL's window image
// puts the same bytes into a TrueColor or a DirectColor window, and so
// does a pixmap.
Uint32 own_bytes_format(const VisualTraits& v) {
  if (v.depth != LAYER_DEPTH || v.bits_per_pixel != LAYER_BITS || !v.native_byte_order) return SDL_PIXELFORMAT_UNKNOWN;
  const Uint32 format = SDL_MasksToPixelFormatEnum(LAYER_BITS, v.red_mask, v.green_mask, v.blue_mask, 0);
  return SDL_BYTESPERPIXEL(format) == 4 ? format : Uint32{SDL_PIXELFORMAT_UNKNOWN};
}

}  // namespace

std::string window_named(const VisualTraits& visual) {
  return "a window of depth " + std::to_string(visual.depth) + " with a " + class_name(visual.visual_class) + " visual";
}

VisualPlan plan_for(const VisualTraits& v) {
  if (v.visual_class != TrueColor && v.visual_class != DirectColor)
    throw Failure("cannot show the saver in " + window_named(v) + ": it needs TrueColor or DirectColor");
  if (const Uint32 format = own_bytes_format(v); format != SDL_PIXELFORMAT_UNKNOWN)
    return VisualPlan{format, std::nullopt};
  const ChannelMasks masks = visual_masks(v.depth, v.red_mask, v.green_mask, v.blue_mask);
  const int bits = v.bits_per_pixel;
  const bool sized = bits == 8 || bits == 16 || bits == LAYER_BITS;
  if (!sized || !convertible(masks) || (bits > 8 && !v.native_byte_order)) return VisualPlan{};
  return VisualPlan{CONVERTED_LAYER_FORMAT, PixelConversion(masks, bits / 8)};
}

}  // namespace korvale
