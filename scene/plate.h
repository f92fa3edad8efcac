// The painting fitted once to the canvas.
#pragma once

#include "scene/fit.h"
#include "scene/resample.h"
#include "scene/sdl.h"

namespace korvale {

class RidePlate {
 public:
  static constexpr int MARGIN = CANVAS_MARGIN;

  // Fits the decoded painting (XRGB, at least 1 x 1; channel 3 is not
  // read) to the canvas of a w x h screen, in the display's pixel format.
  // Throws Failure.
  RidePlate(int w, int h, Uint32 display_format, const PixelView& painting);

  // The canvas: (w + 2 MARGIN) x (h + 2 MARGIN), opaque, never changed.
  SDL_Surface* base() const { return canvas_.get(); }

 private:
  SurfacePtr canvas_;
};

}  // namespace korvale
