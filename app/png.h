// PNG files in and out, through libpng with handlers of our own: every
// failure (a damaged file, a read or write that fails, memory running out)
// comes back as one reason, and libpng itself prints nothing.
#pragma once

#include "app/png_direct.h"
#include "scene/sdl.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace korvale {

// Closes a C library file with its owner.
struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileClose>;

// Decodes the PNG that `file` holds, from its current position, into an
// opaque XRGB8888 image of its stored colours: a 16-bit sample keeps its
// high byte, grey becomes equal red, green and blue, a palette entry its
// colour, and transparency (an alpha channel or a tRNS chunk) is dropped.
// Returns nothing, with the reason in `why`, when it cannot.
SurfacePtr read_png(std::FILE* file, std::string& why);

// What read_png gives, decoded by libpng alone whatever the PNG's kind:
// the slower way, which the direct one is held to.
SurfacePtr read_png_with_libpng(std::FILE* file, std::string& why);

// read_png's work up to where nothing more can fail: for the common kind
// of PNG the rows are left to finish_png (app/png_direct.h), to be put in
// place elsewhere or later. Nothing, with the reason in `why`, when the
// file cannot be decoded.
std::optional<CheckedPng> check_png(std::FILE* file, std::string& why);

// Writes `image` (any format without a palette) to `file` as an 8-bit RGB
// PNG, libpng's default compression and filters. Returns "" when the whole
// image went out, otherwise why not: a failed or short write (with errno's
// text), memory running out, or anything else libpng or SDL refused.
std::string write_png(SDL_Surface* image, std::FILE* file);

}  // namespace korvale
