// Writes an opaque Cairo image as an 8-bit RGB PNG with no time stamp or
// other varying chunk, so the same pixels always give the same bytes.
#pragma once

#include <cairo.h>

namespace korvale::painter {

bool write_png_rgb(cairo_surface_t* surface, const char* path);

}  // namespace korvale::painter
