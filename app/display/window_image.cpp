/*
 * Shows a scene by copying its layer into SDL's surface for the window, which SDL then presents.
 * The format is read once, at construction, and attach() holds the scene to it. attach() keeps
 * only a pointer, so it must come before show(), and the scene must outlive the frames shown.
 */
#include "app/display/window_image.h"

#include "scene/failure.h"

#include <string>

namespace korvale {
namespace {

SDL_Surface* window_surface(SDL_Window* window) {
  // Asked for at each use and not kept: SDL owns the surface and may replace it when the window is
  // resized.
  SDL_Surface* screen = SDL_GetWindowSurface(window);
  if (!screen) throw sdl_failure("cannot get the display's image");
  return screen;
}

}  // namespace

void check_attached(const Scene& scene, Uint32 format, const LayerPixels& pixels) {
  const SDL_Surface* layer = scene.layer();
  if (layer->format->format != format)
    throw Failure(std::string(DRAW_FAILED) + ": the scene is built in " +
                  SDL_GetPixelFormatName(layer->format->format) + ", the display shows " +
                  SDL_GetPixelFormatName(format));
  // Null `pixels` skips this test. The pitch counts too, since another row length at the same
  // address would misplace the rows.
  if (pixels.pixels && (layer->pixels != pixels.pixels || layer->pitch != pixels.pitch))
    throw Failure(std::string(DRAW_FAILED) + ": the scene's layer is not in the memory the display shares");
}

WindowImage::WindowImage(SDL_Window* window) : window_(window), format_(window_surface(window)->format->format) {}

WindowSize WindowImage::size() const {
  const SDL_Surface* screen = window_surface(window_);
  return WindowSize{screen->w, screen->h};
}

void WindowImage::show(const Scene& scene, Offset offset) const {
  SDL_Surface* screen = window_surface(window_);
  scene.show(screen, offset);
  if (SDL_UpdateWindowSurface(window_) != 0) throw sdl_failure("cannot present the frame");
}

bool window_shown(SDL_Window* window) {
  return (SDL_GetWindowFlags(window) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) == 0;
}

void WindowImageOutput::attach(const Scene& scene) {
  // No address is demanded, as show() copies from wherever the layer lies.
  check_attached(scene, image_.format(), {});
  scene_ = &scene;
}

bool WindowImageOutput::visible() { return window_shown(window_); }

}  // namespace korvale
