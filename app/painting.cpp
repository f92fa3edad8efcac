#include "app/painting.h"

#include "app/failure.h"
#include "app/png.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

namespace korvale {

std::optional<std::filesystem::path> find_plate_beside(const std::filesystem::path& program_dir) {
  if (program_dir.empty()) return std::nullopt;
  const std::filesystem::path candidate = program_dir / "plate.png";
  std::error_code ec;
  if (std::filesystem::exists(candidate, ec) && !ec) return candidate;
  return std::nullopt;
}

std::optional<std::filesystem::path> find_plate() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return find_plate_beside(exe.parent_path());
}

std::filesystem::path plate_or_missing() {
  const auto found = find_plate();
  if (!found) throw PlateMissing();
  return *found;
}

namespace {

// Refuses a painting that is no PNG at all, in plainer words than the
// decoder's, or whose header claims a size we will not allocate.
void check_png_header(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return;  // opening it again will say why
  std::array<unsigned char, 24> head{};
  in.read(reinterpret_cast<char*>(head.data()), head.size());
  const auto got = static_cast<std::size_t>(in.gcount());
  if (got < PNG_SIGNATURE.size() || !std::equal(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end(), head.begin()))
    throw Failure("cannot decode painting '" + path.string() + "': it is not a PNG file");
  if (got < head.size()) return;  // the decoder will say why
  const std::int64_t w = big_endian32(&head[16]);
  const std::int64_t h = big_endian32(&head[20]);
  if (w > MAX_PLATE_SIDE || h > MAX_PLATE_SIDE || w * h > MAX_PLATE_PIXELS)
    throw Failure("cannot use painting '" + path.string() + "': " + std::to_string(w) + " x " + std::to_string(h) +
                  " pixels is too large");
}

}  // namespace

SurfacePtr read_painting(const std::filesystem::path& path) { return finish_png(check_painting(path)); }

CheckedPng check_painting(const std::filesystem::path& path) {
  const std::string name = path.string();
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (std::filesystem::is_directory(status)) throw Failure("cannot read painting '" + name + "': it is a directory");
  // Opening a FIFO would wait for a writer, deaf to the stop signals.
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
    throw Failure("cannot read painting '" + name + "': it is not a regular file");
  check_png_header(path);
  const FilePtr file(std::fopen(name.c_str(), "rb"));
  if (!file) throw Failure("cannot open painting '" + name + "': " + std::strerror(errno));
  // Fewer, larger reads: the painting is megabytes, read a chunk at a time.
  std::setvbuf(file.get(), nullptr, _IOFBF, std::size_t{1} << 16);
  std::string why;
  std::optional<CheckedPng> checked = check_png(file.get(), why);
  if (!checked) throw Failure("cannot decode painting '" + name + "': " + why);
  return std::move(*checked);
}

RidePlate fitted_plate(int w, int h, Uint32 display_format) {
  const SurfacePtr painting = read_painting(plate_or_missing());
  return RidePlate(w, h, display_format, pixel_view(painting.get()));
}

}  // namespace korvale
