# Our own code is held to warnings-as-errors; system headers are not.
# Included by the main tree and by the painter when it builds on its own.
include_guard(GLOBAL)

add_library(korvale_warnings INTERFACE)
target_compile_options(korvale_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wconversion -Wsign-conversion -Werror)
