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
#include <new>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace korvale {

namespace {
// The signature and the header chunk, which holds the size.
constexpr std::size_t PNG_HEADER_BYTES = 24;
constexpr std::size_t READ_CHUNK = std::size_t{1} << 16;
}  // namespace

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
// decoder's, or whose header claims a size we will not allocate; `head`
// holds the file's first bytes, as many as it has up to 24.
void check_png_header(const std::string& name, const unsigned char* head, std::size_t got) {
  if (got < PNG_SIGNATURE.size() || !std::equal(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end(), head))
    throw Failure("cannot decode painting '" + name + "': it is not a PNG file");
  if (got < PNG_HEADER_BYTES) return;  // the decoder will say why
  const std::int64_t w = big_endian32(&head[16]);
  const std::int64_t h = big_endian32(&head[20]);
  if (w > MAX_PLATE_SIDE || h > MAX_PLATE_SIDE || w * h > MAX_PLATE_PIXELS)
    throw Failure("cannot use painting '" + name + "': " + std::to_string(w) + " x " + std::to_string(h) +
                  " pixels is too large");
}

void check_png_header(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return;  // opening it again will say why
  std::array<unsigned char, PNG_HEADER_BYTES> head{};
  in.read(reinterpret_cast<char*>(head.data()), head.size());
  check_png_header(path.string(), head.data(), static_cast<std::size_t>(in.gcount()));
}

// A directory or anything but a regular file is refused by name; opening a
// FIFO would wait for a writer, deaf to the stop signals.
void check_painting_kind(const std::filesystem::path& path) {
  const std::string name = path.string();
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (std::filesystem::is_directory(status)) throw Failure("cannot read painting '" + name + "': it is a directory");
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
    throw Failure("cannot read painting '" + name + "': it is not a regular file");
}

CheckedPng checked_or_failure(std::FILE* file, const std::string& name) {
  std::string why;
  std::optional<CheckedPng> checked = check_png(file, why);
  if (!checked) throw Failure("cannot decode painting '" + name + "': " + why);
  return std::move(*checked);
}

}  // namespace

SurfacePtr read_painting(const std::filesystem::path& path) { return finish_png(check_painting(path)); }

CheckedPng check_painting(const std::filesystem::path& path) {
  const std::string name = path.string();
  check_painting_kind(path);
  check_png_header(path);
  const FilePtr file(std::fopen(name.c_str(), "rb"));
  if (!file) throw Failure("cannot open painting '" + name + "': " + std::strerror(errno));
  // Fewer, larger reads: the painting is megabytes, read a chunk at a time.
  std::setvbuf(file.get(), nullptr, _IOFBF, READ_CHUNK);
  return checked_or_failure(file.get(), name);
}

PaintingBytes read_painting_bytes(const std::filesystem::path& path) {
  PaintingBytes painting{path.string(), {}};
  const std::string& name = painting.name;
  check_painting_kind(path);
  const FilePtr file(std::fopen(name.c_str(), "rb"));
  if (!file) throw Failure("cannot open painting '" + name + "': " + std::strerror(errno));
  struct stat info {};
  if (fstat(fileno(file.get()), &info) != 0)
    throw Failure("cannot read painting '" + name + "': " + std::strerror(errno));
  if (info.st_size > MAX_PLATE_FILE_BYTES)
    throw Failure("cannot use painting '" + name + "': " + std::to_string(info.st_size) + " bytes is too large");
  // Straight into the bytes, with no buffer between: one copy of megabytes.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  const auto size = static_cast<std::size_t>(info.st_size);
  painting.bytes.reset(static_cast<unsigned char*>(large_alloc(std::max<std::size_t>(size, 1))));
  if (!painting.bytes) throw std::bad_alloc();
  unsigned char* data = painting.bytes.get();
  // The header first: a file that is no PNG, or claims a size we will not
  // allocate, is refused before the rest is read, as the file itself would be.
  const std::size_t head = std::fread(data, 1, std::min(size, PNG_HEADER_BYTES), file.get());
  check_png_header(name, data, head);
  // A file cut short meanwhile keeps what it had; the decoder says why.
  painting.size = head + std::fread(data + head, 1, size - head, file.get());
  if (std::ferror(file.get())) throw Failure("cannot read painting '" + name + "': " + std::strerror(errno));
  return painting;
}

CheckedPng check_painting(const PaintingBytes& painting) {
  const std::string& name = painting.name;
  check_png_header(name, painting.bytes.get(), std::min(painting.size, PNG_HEADER_BYTES));
  // The bytes are only read; fmemopen's mode asks for no more.
  const FilePtr file(fmemopen(painting.bytes.get(), painting.size, "rb"));
  if (!file) throw Failure("cannot read painting '" + name + "' again from memory: " + std::strerror(errno));
  return checked_or_failure(file.get(), name);
}

RidePlate fitted_plate(int w, int h, Uint32 display_format) {
  const SurfacePtr painting = read_painting(plate_or_missing());
  return RidePlate(w, h, display_format, pixel_view(painting.get()));
}

}  // namespace korvale
