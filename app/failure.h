// The two ways a run ends early, and the exit status each one gives.
#pragma once

#include "scene/failure.h"

#include <stdexcept>

namespace korvale {

// A failure that ends the program with a one-line diagnostic and status 2
// (as does a SceneFailure from the scene).
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The painting is nowhere to be found: its own message and status 1.
struct PlateMissing : std::runtime_error {
  PlateMissing() : std::runtime_error("plate.png not found beside the program") {}
};

inline constexpr int STATUS_PLATE_MISSING = 1;
inline constexpr int STATUS_FAILURE = 2;

}  // namespace korvale
