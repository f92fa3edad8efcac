// The painting file: where the runs find it and how it is read.
#pragma once

#include "app/large_pages.h"
#include "app/png_direct.h"
#include "scene/plate.h"
#include "scene/sdl.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <cstddef>
#include <string>

namespace korvale {

// plate.png in `program_dir`, when anything of that name is there.
std::optional<std::filesystem::path> find_plate_beside(const std::filesystem::path& program_dir);

// The painting beside the program's own executable: nothing when there is
// none or the executable cannot be found.
std::optional<std::filesystem::path> find_plate();

// The painting found with find_plate; throws PlateMissing when there is none.
std::filesystem::path plate_or_missing();

// Paintings larger than this are refused before anything is decoded.
inline constexpr std::int64_t MAX_PLATE_SIDE = 65535;
inline constexpr std::int64_t MAX_PLATE_PIXELS = std::int64_t{1} << 28;

// Reads and decodes the painting at `path` into an opaque XRGB8888 image
// of its stored colours (transparency is dropped). Throws Failure naming
// the file and why it cannot be used.
SurfacePtr read_painting(const std::filesystem::path& path);

// read_painting's work up to where nothing more can fail; finish_png
// (app/png_direct.h) gives the image.
CheckedPng check_painting(const std::filesystem::path& path);

// Painting files larger than this are refused before they are read whole:
// a PNG of the largest painting accepted takes far less.
inline constexpr std::int64_t MAX_PLATE_FILE_BYTES = std::int64_t{1} << 30;

// The painting file's bytes, read whole once. A saver run fits its scenes
// again from these when the monitors change or its window is resized,
// whatever has become of the file since: replaced or removed by an upgrade,
// rewritten in place.
struct PaintingBytes {
  std::string name;  // the path it was read from, for messages
  LargeBlock bytes;  // in large pages: megabytes touched once, in few faults
  std::size_t size = 0;
};

// Reads the painting at `path` whole, refusing at once what check_painting
// would refuse by its kind or its header. Throws Failure naming the file
// and why.
PaintingBytes read_painting_bytes(const std::filesystem::path& path);

// check_painting's work on the bytes read before.
CheckedPng check_painting(const PaintingBytes& painting);

// The painting beside the program, read and fitted to a w x h screen in
// the display's format. The decoded painting is let go once fitted.
// Throws PlateMissing or Failure.
RidePlate fitted_plate(int w, int h, Uint32 display_format);

}  // namespace korvale
