#include "app/wayland/compositor.h"

#include "scene/failure.h"

#include <sys/resource.h>
#include <wayland-client.h>

#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>

namespace korvale {
namespace {

constexpr std::uintmax_t PIXEL_BYTES = 4;

wl_display* wayland_display_of(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_WAYLAND) return nullptr;
  return info.info.wl.display;
}

}  // namespace

std::optional<std::string> window_image_refusal(std::uintmax_t file_size_limit, int w, int h) {
  const std::uintmax_t bytes = PIXEL_BYTES * static_cast<std::uintmax_t>(std::max(w, 0)) *
                               static_cast<std::uintmax_t>(std::max(h, 0));
  if (bytes <= file_size_limit) return std::nullopt;
  return "SDL's window image needs files of " + std::to_string(bytes) + " bytes, and the file-size limit is " +
         std::to_string(file_size_limit) + " bytes";
}

void check_window_image_fits(SDL_Window* window) {
  if (!wayland_display_of(window)) return;
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
  int w = 0, h = 0;
  SDL_GetWindowSizeInPixels(window, &w, &h);
  if (const std::optional<std::string> refusal = window_image_refusal(limit.rlim_cur, w, h))
    throw Failure("cannot draw into the window: " + *refusal);
}

}  // namespace korvale
