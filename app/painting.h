// Where the runs find the painting.
#pragma once

#include <filesystem>
#include <optional>

namespace korvale {

// The painting file: plate.png beside the program, else in the package's
// unpack directory when there is one. Nothing when neither exists.
std::optional<std::filesystem::path> find_plate();
std::optional<std::filesystem::path> find_plate_in(const std::filesystem::path& program_dir,
                                                   const std::filesystem::path& unpack_dir);

// The painting found with find_plate; throws PlateMissing when there is none.
std::filesystem::path plate_or_missing();

}  // namespace korvale
