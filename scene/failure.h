// How any part of the program says it cannot go on: one line naming what
// failed and why, which the program prints before it ends.
#pragma once

#include <stdexcept>
#include <string>

namespace korvale {

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// SDL's own error text, never empty nor null: SDL reports an error with no
// text at all when it could not get the memory to write one.
const char* sdl_reason();

// "what: SDL's own error text".
Failure sdl_failure(const std::string& what);

}  // namespace korvale
