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

// SDL's own error text, never empty nor null: SDL reports an error with no
// text at all when it could not get the memory to write one.
const char* sdl_reason();

// "what: SDL's own error text".
SceneFailure sdl_failure(const std::string& what);

}  // namespace korvale
