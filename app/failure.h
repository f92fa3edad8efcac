// The ways a run ends early, and the exit status each one gives: a Failure
// (scene/failure.h) ends it with status 2, a missing painting with 1.
#pragma once

#include "scene/failure.h"

#include <stdexcept>

namespace korvale {

// The painting is nowhere to be found: its own message and status 1.
struct PlateMissing : std::runtime_error {
  PlateMissing() : std::runtime_error("plate.png not found beside the program") {}
};

inline constexpr int STATUS_PLATE_MISSING = 1;
// A run ended by a Failure, or by the display going away.
inline constexpr int STATUS_FAILURE = 2;

}  // namespace korvale
