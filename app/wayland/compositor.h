// What the saver checks of a Wayland compositor around SDL's driver: that
// SDL's window image can have its buffers under the process's file-size
// limit. Where Mesa would crash, the run ends with one line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct SDL_Window;

namespace korvale {

// Mesa's EGL gives SDL's window image on Wayland buffers in memory files
// of the window's 32-bit pixels, and crashes where a file-size limit keeps
// one from its size. The reason the window image cannot be had under
// `file_size_limit` bytes for a w x h window, or nothing when it can.
std::optional<std::string> window_image_refusal(std::uintmax_t file_size_limit, int w, int h);

// Throws a Failure when the process's file-size limit refuses SDL's window
// image on Wayland for `window`; nothing off Wayland.
void check_window_image_fits(SDL_Window* window);

}  // namespace korvale
