// How the scene says it cannot go on: one line naming what failed and why.
// What that means for the program (its message, its exit status) is the
// runs' business, not the scene's.
#pragma once

#include <stdexcept>
#include <string>

namespace korvale {

struct SceneFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// "what: SDL's own error text".
SceneFailure sdl_failure(const std::string& what);

}  // namespace korvale
