/*
 * Finds out whether SDL can draw on the Wayland compositor. A short connection of its own lists
 * the globals offered, which are compared with those SDL needs, and the driver order tells whether
 * SDL would get as far as Wayland. For a window already open, other checks throw when the
 * connection is lost or when the file-size limit is too small for the window image.
 */
#include "app/wayland/compositor.h"

#include "app/display/output.h"
#include "app/wayland/wayland_output.h"

#include "scene/failure.h"

#include <sys/resource.h>
#include <wayland-client.h>

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace korvale {
namespace {

constexpr std::uintmax_t PIXEL_BYTES = 4;

bool same_name(std::string_view a, std::string_view b) {
  // Names of unequal length differ. The casts matter because tolower is undefined for negative
  // char values.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

void note_global(void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t) {
  static_cast<std::vector<std::string>*>(data)->emplace_back(interface);
}
void forget_global(void*, wl_registry*, std::uint32_t) {}

struct DisplayCloser {
  void operator()(wl_display* display) const { wl_display_disconnect(display); }
};

}  // namespace

std::vector<std::string> missing_globals(const std::vector<std::string>& offered) {
  std::vector<std::string> missing;
  for (std::string_view needed : GLOBALS_SDL_NEEDS)
    if (std::find(offered.begin(), offered.end(), needed) == offered.end()) missing.emplace_back(needed);
  return missing;
}

// The order decides: with "x11" before "wayland" the answer is no if the X server answers, and yes
// if it does not. Other drivers are passed over.
bool sdl_reaches_wayland(const std::vector<std::string>& drivers, bool x_answers) {
  for (const std::string& driver : drivers) {
    if (same_name(driver, "wayland")) return true;
    if (same_name(driver, "x11") && x_answers) return false;
  }
  return false;
}

std::optional<std::vector<std::string>> compositor_globals() {
  const char* handed_over = std::getenv("WAYLAND_SOCKET");
  // Connecting here would use up the socket handed over, and leave none for SDL. No value means
  // the globals are unknown, which differs from an empty list.
  if (handed_over && handed_over[0] != '\0') return std::nullopt;
  const std::unique_ptr<wl_display, DisplayCloser> display(wl_display_connect(nullptr));
  if (!display) return std::nullopt;
  std::vector<std::string> globals;
  wl_registry* registry = wl_display_get_registry(display.get());
  // Static because libwayland keeps the pointer rather than a copy.
  static constexpr wl_registry_listener LISTENER{note_global, forget_global};
  wl_registry_add_listener(registry, &LISTENER, &globals);
  // The roundtrip returns once the compositor has handled the registry request, so the globals it
  // announced are in the list by then.
  const bool answered = wl_display_roundtrip(display.get()) >= 0;
  wl_registry_destroy(registry);
  if (!answered) return std::nullopt;
  return globals;
}

void check_wayland_connection(wl_display* display) {
  if (!display) return;
  if (const int error = wl_display_get_error(display); error != 0)
    throw Failure("lost the connection to the Wayland display (" + std::string(std::strerror(error)) + ")");
}

std::optional<std::string> window_image_refusal(std::uintmax_t file_size_limit, int w, int h) {
  // A 1920x1080 window needs 1920 * 1080 * 4 = 8294400 bytes; a limit of exactly that still fits.
  // Negative sides count as 0.
  const std::uintmax_t bytes =
      PIXEL_BYTES * static_cast<std::uintmax_t>(std::max(w, 0)) * static_cast<std::uintmax_t>(std::max(h, 0));
  if (bytes <= file_size_limit) return std::nullopt;
  return "SDL's window image needs files of " + std::to_string(bytes) + " bytes, and the file-size limit is " +
         std::to_string(file_size_limit) + " bytes";
}

void check_window_image_fits(SDL_Window* window) {
  if (!wayland_display_of(window)) return;
  rlimit limit{};
  // A limit that cannot be read is treated like none.
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
  int w = 0, h = 0;
  SDL_GetWindowSizeInPixels(window, &w, &h);
  if (const std::optional<std::string> refusal = window_image_refusal(limit.rlim_cur, w, h))
    throw Failure(std::string(DRAW_FAILED) + ": " + *refusal);
}

}  // namespace korvale
