#include "app/painting.h"

#include "app/failure.h"

#include <array>
#include <cstddef>
#include <system_error>

namespace korvale {

std::optional<std::filesystem::path> find_plate_in(const std::filesystem::path& program_dir,
                                                   const std::filesystem::path& unpack_dir) {
  std::array<std::filesystem::path, 2> candidates;
  std::size_t n = 0;
  if (!program_dir.empty()) candidates[n++] = program_dir / "plate.png";
  if (!unpack_dir.empty()) candidates[n++] = unpack_dir / "plate.png";
  for (std::size_t i = 0; i < n; ++i) {
    std::error_code ec;
    if (std::filesystem::exists(candidates[i], ec) && !ec) return candidates[i];
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_plate() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::filesystem::path program_dir = ec ? std::filesystem::path() : exe.parent_path();
  // A self-unpacking package would name its unpack directory here; this
  // build is not shipped as one.
  const std::filesystem::path unpack_dir;
  return find_plate_in(program_dir, unpack_dir);
}

std::filesystem::path plate_or_missing() {
  const auto found = find_plate();
  if (!found) throw PlateMissing();
  return *found;
}

}  // namespace korvale
