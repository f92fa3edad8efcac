/*
 * Lets pixman scale the same window of a painting that the bench's own resampler scales, so both
 * can be timed and their pixels compared. Source and destination are wrapped as pixman images over
 * the callers' memory, the source gets a transform, an edge rule and a filter, and one composite
 * call does the work. The transform and the filter are built from the same two scales, source
 * pixels per output pixel, and have to be set before that call.
 */
#include "bench/pixman_resample.h"

#include <pixman.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace korvale::bench {
namespace {

struct ImageUnref {
  void operator()(pixman_image_t* image) const { pixman_image_unref(image); }
};
using ImagePtr = std::unique_ptr<pixman_image_t, ImageUnref>;

// pixman hands the filter's values over as a malloc'd array, so they go back through free.
struct FreeParams {
  void operator()(pixman_fixed_t* params) const { std::free(params); }
};
using FilterParams = std::unique_ptr<pixman_fixed_t, FreeParams>;

constexpr int SUBSAMPLE_BITS = 4;  // 16 filter phases per axis

// 16.16 fixed point, cut toward zero: 1.5 becomes 98304. The value must stay below 32768 to fit.
pixman_fixed_t to_fixed(double v) { return static_cast<pixman_fixed_t>(v * 65536.0); }

// The image borrows p.data, which must outlive it; pixman wants the stride in bytes, while pitch
// counts pixels.
ImagePtr wrap(const PixelView& p) {
  ImagePtr image(pixman_image_create_bits(PIXMAN_x8r8g8b8, p.width, p.height, p.data,
                                          p.pitch * static_cast<int>(sizeof(std::uint32_t))));
  if (!image) throw std::runtime_error("pixman cannot wrap the pixels");
  return image;
}

// Box for area averaging where the axis shrinks, tent for linear
// interpolation where it grows; `scale` is source pixels per output pixel.
pixman_kernel_t reconstruct_kernel(double scale) { return scale > 1.0 ? PIXMAN_KERNEL_BOX : PIXMAN_KERNEL_LINEAR; }
pixman_kernel_t sample_kernel(double scale) { return scale > 1.0 ? PIXMAN_KERNEL_BOX : PIXMAN_KERNEL_IMPULSE; }

void set_filter(pixman_image_t* image, double sx, double sy) {
  if (sx <= 1.0 && sy <= 1.0) {
    if (!pixman_image_set_filter(image, PIXMAN_FILTER_BILINEAR, nullptr, 0))
      throw std::runtime_error("pixman refuses the bilinear filter");
    return;
  }
  int n_values = 0;
  const FilterParams params(pixman_filter_create_separable_convolution(&n_values, to_fixed(sx), to_fixed(sy),
                                                                       reconstruct_kernel(sx), reconstruct_kernel(sy),
                                                                       sample_kernel(sx), sample_kernel(sy),
                                                                       SUBSAMPLE_BITS, SUBSAMPLE_BITS));
  if (!params) throw std::runtime_error("pixman cannot build the convolution filter");
  // pixman copies the values, so params may go when this returns.
  if (!pixman_image_set_filter(image, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params.get(), n_values))
    throw std::runtime_error("pixman refuses the convolution filter");
}

}  // namespace

void pixman_resample_window(const PixelView& src, std::int64_t vw, std::int64_t vh, std::int64_t x0, std::int64_t y0,
                            const PixelView& dst) {
  const ImagePtr from = wrap(src);
  const ImagePtr to = wrap(dst);
  // pixman's transform maps output to source: 3840 pixels shown as 1920 give 2.0.
  const double sx = static_cast<double>(src.width) / static_cast<double>(vw);
  const double sy = static_cast<double>(src.height) / static_cast<double>(vh);
  pixman_transform_t scale;
  pixman_transform_init_scale(&scale, to_fixed(sx), to_fixed(sy));
  if (!pixman_image_set_transform(from.get(), &scale)) throw std::runtime_error("pixman refuses the scale");
  pixman_image_set_repeat(from.get(), PIXMAN_REPEAT_PAD);
  set_filter(from.get(), sx, sy);
  // x0 and y0 count scaled pixels, since the transform applies after them.
  pixman_image_composite32(PIXMAN_OP_SRC, from.get(), nullptr, to.get(), static_cast<std::int32_t>(x0),
                           static_cast<std::int32_t>(y0), 0, 0, 0, 0, dst.width, dst.height);
}

}  // namespace korvale::bench
