// The least a full-screen saver costs that rewrites the whole screen each
// frame: a canvas-sized image, shifted as the ride shakes it, is copied
// onto the window's image and presented, 30 times a second, on the saver's
// present path. No streaks, no blending. bench/cpu_use.sh runs it beside
// the saver to show how much of the saver's CPU use is this floor.
// Ends on a key or a button, on the window's close, or on SIGTERM.
#include "app/failure.h"
#include "app/platform.h"
#include "app/stop_signals.h"
#include "app/saver.h"
#include "scene/plate.h"
#include "scene/scene.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace korvale::bench {
namespace {

// The saver's choice: X11's shared-memory image rather than SDL's
// software OpenGL, unless the environment says otherwise.
void prefer_native_framebuffer() {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver && std::strcmp(driver, "x11") == 0) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
}

// Rows of `canvas` from (x, y) onto the whole of `screen`; same format.
void show(SDL_Surface* canvas, int x, int y, SDL_Surface* screen) {
  const std::size_t row = static_cast<std::size_t>(screen->w) * 4;
  for (int r = 0; r < screen->h; ++r)
    std::memcpy(static_cast<std::uint8_t*>(screen->pixels) + std::ptrdiff_t{r} * screen->pitch,
                static_cast<const std::uint8_t*>(canvas->pixels) + std::ptrdiff_t{y + r} * canvas->pitch +
                    std::ptrdiff_t{x} * 4,
                row);
}

bool ends_run(const SDL_Event& e) {
  return e.type == SDL_KEYDOWN || e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_QUIT ||
         (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE);
}

int run() {
  catch_stop_signals();
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  Platform platform(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_TIMER);
  prefer_native_framebuffer();
  SDL_DisplayMode mode;
  if (SDL_GetDesktopDisplayMode(0, &mode) != 0) throw sdl_failure("cannot read the desktop's display mode");
  const WindowPtr window(SDL_CreateWindow("present floor", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, mode.w,
                                          mode.h, SDL_WINDOW_FULLSCREEN_DESKTOP));
  if (!window) throw sdl_failure("cannot open the display");
  SDL_Surface* screen = SDL_GetWindowSurface(window.get());
  if (!screen || screen->format->BytesPerPixel != 4) throw sdl_failure("cannot get a 4-byte display image");
  const SurfacePtr canvas = make_surface(mode.w + 2 * RidePlate::MARGIN, mode.h + 2 * RidePlate::MARGIN,
                                         screen->format->format, "the canvas");
  for (int y = 0; y < canvas->h; ++y)
    for (int x = 0; x < canvas->w; ++x)
      reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(canvas->pixels) + y * canvas->pitch)[x] =
          static_cast<std::uint32_t>(x * 7 + y * 3);

  FrameClock clock([] { return SDL_GetTicks64(); }, [](std::uint32_t ms) { SDL_Delay(ms); }, wall_seconds);
  for (bool running = true; running;) {
    const FrameTimes times = clock.next();
    SDL_Event event;
    while (SDL_PollEvent(&event))
      if (ends_run(event)) running = false;
    if (stop_requested()) running = false;
    screen = SDL_GetWindowSurface(window.get());
    if (!screen) throw sdl_failure("cannot get the display's image");
    const Offset o = ride_vibration(times.t);
    if (screen->w == mode.w && screen->h == mode.h)
      show(canvas.get(), RidePlate::MARGIN - o.x, RidePlate::MARGIN - o.y, screen);
    if (SDL_UpdateWindowSurface(window.get()) != 0) throw sdl_failure("cannot present the frame");
  }
  return 0;
}

}  // namespace
}  // namespace korvale::bench

int main() {
  try {
    return korvale::bench::run();
  } catch (const korvale::Failure& failure) {
    std::fprintf(stderr, "korvale_present_floor: %s\n", failure.what());
    return korvale::STATUS_FAILURE;
  }
}
