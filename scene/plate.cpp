/*
 * Fits the painting to the canvas once, at construction: crop arithmetic, then resampling, then a
 * conversion if the display's format differs.
 */
#include "scene/plate.h"

#include "scene/failure.h"

#include <utility>

namespace korvale {

RidePlate::RidePlate(int w, int h, Uint32 display_format, const PixelView& painting) {
  const CoverCrop fit = cover_crop(w, h, painting.width, painting.height);
  // The resampler writes four bytes a pixel, so the canvas starts as XRGB8888 whatever the
  // display's format.
  canvas_ = make_surface(fit.canvas_w, fit.canvas_h, SDL_PIXELFORMAT_XRGB8888, "the canvas");
  resample_window(painting, fit.resampled_w, fit.resampled_h, fit.crop_x, fit.crop_y, pixel_view(canvas_.get()));
  if (display_format != SDL_PIXELFORMAT_XRGB8888) {
    SurfacePtr converted(SDL_ConvertSurfaceFormat(canvas_.get(), display_format, 0));
    if (!converted) throw sdl_failure("cannot convert the canvas to the display's format");
    canvas_ = std::move(converted);
  }
}

}  // namespace korvale
