// The painting: how it is read and fitted once to the canvas.
#pragma once

#include "scene/fit.h"
#include "scene/resample.h"
#include "scene/sdl.h"

#include <cstdint>
#include <filesystem>

namespace korvale {

// Paintings larger than this are refused before anything is decoded.
inline constexpr std::int64_t MAX_PLATE_SIDE = 65535;
inline constexpr std::int64_t MAX_PLATE_PIXELS = std::int64_t{1} << 28;

class RidePlate {
 public:
  static constexpr int MARGIN = CANVAS_MARGIN;

  // Fits the painting to the canvas of a w x h screen, in the display's
  // pixel format. Throws SceneFailure.
  RidePlate(int w, int h, Uint32 display_format, const std::filesystem::path& painting);

  // The canvas: (w + 2 MARGIN) x (h + 2 MARGIN), opaque, never changed.
  SDL_Surface* base() const { return canvas_.get(); }

 private:
  SurfacePtr canvas_;
};

}  // namespace korvale
