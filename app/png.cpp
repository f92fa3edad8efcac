#include "app/png.h"

#include "scene/failure.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

namespace korvale {
namespace {

// What libpng's handlers report back. They run inside libpng, so the
// reason goes into a fixed buffer: nothing is allocated or thrown there.
struct PngState {
  std::FILE* file;
  char reason[160] = "";
};

constexpr const char* OUT_OF_MEMORY = "out of memory";

// libpng's error: keeps the first reason and goes back to the setjmp of
// the step that failed; it must not return. The steps that set a jump
// point (read_layout, read_rows, write_rows) hold no C++ object that a
// jump could skip.
[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngState*>(png_get_error_ptr(png));
  if (state->reason[0] == '\0') std::snprintf(state->reason, sizeof state->reason, "%s", message);
  png_longjmp(png, 1);
}

// Warnings are about what libpng reads past (a damaged ancillary chunk,
// an odd colour profile); the pixels alone decide whether a file serves.
void on_png_warning(png_structp, png_const_charp) {}

void read_from_file(png_structp png, png_bytep data, std::size_t length) {
  auto* state = static_cast<PngState*>(png_get_io_ptr(png));
  errno = 0;
  if (std::fread(data, 1, length, state->file) == length) return;
  png_error(png, std::ferror(state->file) ? std::strerror(errno != 0 ? errno : EIO) : "the file ends early");
}

void write_to_file(png_structp png, png_bytep data, std::size_t length) {
  auto* state = static_cast<PngState*>(png_get_io_ptr(png));
  errno = 0;
  if (std::fwrite(data, 1, length, state->file) != length) png_error(png, std::strerror(errno != 0 ? errno : EIO));
}

// The caller flushes and syncs the whole file once it is written.
void flush_nothing(png_structp) {}

class PngReader {
 public:
  explicit PngReader(PngState& state)
      : png(png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, on_png_error, on_png_warning)) {
    if (png) info = png_create_info_struct(png);
  }
  ~PngReader() { png_destroy_read_struct(&png, &info, nullptr); }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  bool created() const { return png && info; }

  png_structp png;
  png_infop info = nullptr;
};

class PngWriter {
 public:
  explicit PngWriter(PngState& state)
      : png(png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, on_png_error, on_png_warning)) {
    if (png) info = png_create_info_struct(png);
  }
  ~PngWriter() { png_destroy_write_struct(&png, &info); }
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  bool created() const { return png && info; }

  png_structp png;
  png_infop info = nullptr;
};

// Reads the header and asks for 8-bit samples, red, green and blue, and a
// filler of 0xFF in XRGB8888's place, whatever the colour type; 16-bit
// samples are cut to their high byte. Gives the size; false when libpng
// stopped.
bool read_layout(png_structp png, png_infop info, png_uint_32& width, png_uint_32& height) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  const int type = png_get_color_type(png, info);
  png_set_strip_16(png);
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (type == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) png_set_expand_gray_1_2_4_to_8(png);
  if ((type & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
  png_set_strip_alpha(png);
#if SDL_BYTEORDER == SDL_LIL_ENDIAN
  png_set_bgr(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
#else
  png_set_filler(png, 0xFF, PNG_FILLER_BEFORE);
#endif
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_bit_depth(png, info) != 8 || png_get_channels(png, info) != 4)
    png_error(png, "the pixels do not decode to 8-bit RGB");
  width = png_get_image_width(png, info);
  height = png_get_image_height(png, info);
  return true;
}

bool read_rows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  return true;
}

// Writes the header, then the image one row at a time through `row`, a
// buffer of width x 3 bytes, so no second copy of the image is made.
bool write_rows(png_structp png, png_infop info, SDL_Surface* image, png_bytep row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, static_cast<png_uint_32>(image->w), static_cast<png_uint_32>(image->h), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const auto* pixels = static_cast<const Uint8*>(image->pixels);
  for (int y = 0; y < image->h; ++y) {
    if (SDL_ConvertPixels(image->w, 1, image->format->format, pixels + static_cast<std::ptrdiff_t>(y) * image->pitch,
                          image->pitch, SDL_PIXELFORMAT_RGB24, row, image->w * 3) != 0)
      png_error(png, sdl_reason());
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

SurfacePtr read_png_with_libpng(std::FILE* file, std::string& why) {
  PngState state{file};
  PngReader reader(state);
  if (!reader.created()) {
    why = OUT_OF_MEMORY;
    return nullptr;
  }
  png_set_read_fn(reader.png, &state, read_from_file);
  png_uint_32 width = 0, height = 0;
  if (!read_layout(reader.png, reader.info, width, height)) {
    why = state.reason;
    return nullptr;
  }
  // libpng refuses sides above a million, so both fit an int.
  SurfacePtr image(SDL_CreateRGBSurfaceWithFormat(0, static_cast<int>(width), static_cast<int>(height), 32,
                                                  SDL_PIXELFORMAT_XRGB8888));
  if (!image) {
    why = sdl_reason();
    return nullptr;
  }
  std::vector<png_bytep> rows(height);
  for (png_uint_32 y = 0; y < height; ++y)
    rows[y] = static_cast<png_bytep>(image->pixels) + static_cast<std::ptrdiff_t>(y) * image->pitch;
  if (!read_rows(reader.png, rows.data())) {
    why = state.reason;
    return nullptr;
  }
  return image;
}

SurfacePtr read_png(std::FILE* file, std::string& why) {
  std::optional<CheckedPng> checked = check_png(file, why);
  return checked ? finish_png(std::move(*checked)) : nullptr;
}

std::optional<CheckedPng> check_png(std::FILE* file, std::string& why) {
  // The common kind goes the direct way; libpng begins afresh on the rest.
  const long start = std::ftell(file);
  if (start >= 0) {
    if (std::optional<CheckedPng> checked = check_png_directly(file)) return checked;
    if (std::fseek(file, start, SEEK_SET) != 0) {
      why = std::strerror(errno);
      return std::nullopt;
    }
    std::clearerr(file);
  }
  SurfacePtr image = read_png_with_libpng(file, why);
  if (!image) return std::nullopt;
  return CheckedPng{std::move(image)};
}

std::string write_png(SDL_Surface* image, std::FILE* file) {
  if (image->format->palette) return "a palette image cannot be written as RGB";
  PngState state{file};
  PngWriter writer(state);
  if (!writer.created()) return OUT_OF_MEMORY;
  std::vector<png_byte> row;
  try {
    row.resize(static_cast<std::size_t>(image->w) * 3);
  } catch (const std::bad_alloc&) {
    return OUT_OF_MEMORY;
  }
  png_set_write_fn(writer.png, &state, write_to_file, flush_nothing);
  if (!write_rows(writer.png, writer.info, image, row.data())) return state.reason;
  return "";
}

}  // namespace korvale
