// What the saver checks of a Wayland compositor around SDL's driver: that
// SDL can start on it at all, that its connection still holds, and that
// SDL's window image can have its buffers under the process's file-size
// limit. Where SDL 2 or Mesa would crash, the run ends with one line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct SDL_Window;
struct wl_display;

namespace korvale {

// The globals without which SDL 2's Wayland driver crashes as it starts or
// opens a window (SDL 2.26 without a wl_seat: inside SDL_Init).
inline constexpr std::string_view GLOBALS_SDL_NEEDS[] = {"wl_compositor", "wl_shm", "wl_seat", "xdg_wm_base"};

// Those of GLOBALS_SDL_NEEDS that `offered` (interface names) lacks, in
// that order.
std::vector<std::string> missing_globals(const std::vector<std::string>& offered);

// Whether SDL, trying its video drivers in the order of `drivers`, comes
// to its wayland driver: an x11 driver before it opens a display when the
// X server answers (`x_answers`). Names are matched without regard to
// case, as SDL does.
bool sdl_reaches_wayland(const std::vector<std::string>& drivers, bool x_answers);

// The interfaces of the globals that the compositor WAYLAND_DISPLAY names
// offers, read on a connection of our own, closed again. Nothing when no
// compositor answers, or when WAYLAND_SOCKET hands over a connection:
// taking it would leave SDL none.
std::optional<std::vector<std::string>> compositor_globals();

// Throws a Failure when SDL's connection to its compositor (from
// wayland_display_of) has failed: the compositor went away. Nothing for
// nullptr, off Wayland.
void check_wayland_connection(wl_display* display);

// Mesa's EGL gives SDL's window image on Wayland buffers in memory files
// of the window's 32-bit pixels, and crashes where a file-size limit keeps
// one from its size. The reason the window image cannot be had under
// `file_size_limit` bytes for a w x h window, or nothing when it can.
std::optional<std::string> window_image_refusal(std::uintmax_t file_size_limit, int w, int h);

// Throws a Failure when the process's file-size limit refuses SDL's window
// image on Wayland for `window`; nothing off Wayland.
void check_window_image_fits(SDL_Window* window);

}  // namespace korvale
