// The common kind of PNG decoded without libpng, in less time and memory:
// libdeflate inflates the whole image data in one call, into the tail of
// the image's own pixels, and the rows are unfiltered from there to their
// places. Anything out of the ordinary is left to libpng, which then also
// gives the reason a damaged file is refused.
#pragma once

#include "scene/sdl.h"

#include <cstdio>

namespace korvale {

// Decodes the PNG that `file` holds, from its current position, into the
// opaque XRGB8888 image read_png gives, when it is 8-bit RGB, not
// interlaced, and holds nothing but its header, ancillary chunks and one
// run of image data, with every chunk's CRC and the data's checksum good.
// Otherwise returns nothing, having read some of the file.
SurfacePtr read_png_directly(std::FILE* file);

}  // namespace korvale
