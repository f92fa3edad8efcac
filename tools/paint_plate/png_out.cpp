/*
 * Encodes a Cairo surface with libpng and puts the result in place in one step. write_png_rgb owns
 * the temporary file and its descriptor, while write_png_to only fills the stream it is given and
 * leaves closing it to the caller.
 */
#include "png_out.h"

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace korvale::painter {

namespace {

bool write_png_to(cairo_surface_t* surface, FILE* fp) {
  cairo_surface_flush(surface);
  const int w = cairo_image_surface_get_width(surface);
  const int h = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);

  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  std::vector<png_byte> row(static_cast<size_t>(w) * 3);
  // libpng reports errors by jumping back here. The row buffer is built before this point, so the
  // jump skips no destructor and the return frees it.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, fp);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 9);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y) {
    const auto* src = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * static_cast<size_t>(stride));
    for (int x = 0; x < w; ++x) {
      const size_t at = 3 * static_cast<size_t>(x);
      // Shifts on the whole word work in either byte order: 0xffffd9a0 gives ff, d9, a0, and the
      // top byte is dropped.
      row[at + 0] = static_cast<png_byte>(src[x] >> 16);
      row[at + 1] = static_cast<png_byte>(src[x] >> 8);
      row[at + 2] = static_cast<png_byte>(src[x]);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

// The PNG goes to a temporary file beside `path`, renamed over it only once
// it is whole: a failed write leaves the old painting as it was.
bool write_png_rgb(cairo_surface_t* surface, const char* path) {
  std::string part = std::string(path) + ".part-XXXXXX";
  const int fd = mkstemp(part.data());
  if (fd < 0) return false;
  // mkstemp makes the file private; the painting gets the usual mode.
  const mode_t mask = umask(0);
  // umask can be read only by setting it, so the old value goes straight back; 022 gives mode
  // 0644.
  umask(mask);
  FILE* fp = fchmod(fd, 0666 & ~mask) == 0 ? fdopen(fd, "wb") : nullptr;
  if (!fp) {
    // Without a stream the descriptor is still ours to close; otherwise fclose does it.
    close(fd);
    std::remove(part.c_str());
    return false;
  }
  const bool written = write_png_to(surface, fp);
  // Buffered bytes may fail only at fclose, so its result counts too. It runs even after a failed
  // encode.
  const bool closed = std::fclose(fp) == 0;
  if (!written || !closed || std::rename(part.c_str(), path) != 0) {
    std::remove(part.c_str());
    return false;
  }
  return true;
}

}  // namespace korvale::painter
