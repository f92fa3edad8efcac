#include "app/saver.h"

#include "app/given_window.h"
#include "app/large_pages.h"
#include "app/painting.h"
#include "app/platform.h"
#include "app/startup.h"
#include "app/x_server.h"
#include "scene/scene.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace korvale {

namespace {
// The windowed run's window: where it opens and its size.
constexpr int WINDOW_X = 60, WINDOW_Y = 40;
constexpr int WINDOW_W = 1100, WINDOW_H = 640;
}  // namespace

std::vector<std::string> drivers_that_show(const std::vector<std::string>& available, bool wayland_named) {
  static constexpr std::string_view SHOW_NOTHING[] = {"offscreen", "dummy", "evdev"};
  std::vector<std::string> drivers;
  for (const std::string& name : available) {
    if (std::find(std::begin(SHOW_NOTHING), std::end(SHOW_NOTHING), name) != std::end(SHOW_NOTHING)) continue;
    if (name == "wayland" && !wayland_named) continue;
    drivers.push_back(name);
  }
  return drivers;
}

std::string displays_named(const char* display, const char* wayland_display) {
  const auto named = [](std::string_view variable, const char* value) {
    std::string text(variable);
    if (!value) return text.append(" unset");
    return text.append("='").append(value).append("'");
  };
  return named("DISPLAY", display) + ", " + named("WAYLAND_DISPLAY", wayland_display);
}

namespace {

InputEvent input_of(const SDL_Event& e) {
  switch (e.type) {
    case SDL_KEYDOWN:
      return {InputKind::KeyDown};
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEWHEEL:
      return {InputKind::ButtonDown};
    case SDL_MOUSEMOTION:
      return {InputKind::Motion, e.motion.x, e.motion.y};
    case SDL_QUIT:
      return {InputKind::Quit};
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) return {InputKind::Quit};
      break;
    default:
      break;
  }
  return {InputKind::Other};
}

// Without a GPU, SDL's default window framebuffer on X11 goes through
// software OpenGL; X11's own shared-memory image costs almost nothing.
// Elsewhere (Wayland) SDL's default is the only path, so it stays. The
// user's environment still wins over this hint.
void prefer_native_framebuffer() {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver && std::strcmp(driver, "x11") == 0) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
}

// "a, b and c".
std::string spoken_list(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
    text += items[i];
  }
  return text;
}

// Brings SDL's video up. Left to itself, SDL falls back to its off-screen
// driver when no display opens, and the saver would run on unseen, deaf to
// any input. So unless the user names a driver in SDL_VIDEODRIVER, SDL
// chooses only among the drivers that show something, and when none opens
// a display the run fails, naming the displays tried.
void start_video() {
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  if (asked && asked[0] != '\0') {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) throw sdl_failure("cannot initialise SDL");
    return;
  }
  const char* wayland_display = std::getenv("WAYLAND_DISPLAY");
  std::vector<std::string> available;
  for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) available.emplace_back(SDL_GetVideoDriver(i));
  const std::vector<std::string> drivers = drivers_that_show(available, wayland_display && wayland_display[0] != '\0');
  std::string list;
  for (const std::string& d : drivers) list += (list.empty() ? "" : ",") + d;
  // Over an empty SDL_VIDEODRIVER too, which SDL reads as "any driver".
  if (drivers.empty() || SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, list.c_str(), SDL_HINT_OVERRIDE) != SDL_TRUE ||
      SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
    throw Failure("cannot open a display to show the saver on: " +
                  displays_named(std::getenv("DISPLAY"), wayland_display) + " (tried SDL's " +
                  (drivers.empty() ? std::string("no") : spoken_list(drivers)) + " video drivers)");
}

// The window the saver draws into, and the size its scene is built for.
struct Target {
  WindowPtr window;
  int w = 0, h = 0;
};

// The saver's own window, full screen or the fixed window, with no cursor;
// still hidden.
Target open_own_window(bool windowed) {
  if (SDL_ShowCursor(SDL_DISABLE) < 0) throw sdl_failure("cannot hide the mouse cursor");
  // SDL's X11 layer drops a button press it reads within 10 ms of reading
  // the window's focus, taking it for the click that gave the focus. The
  // saver reads its events once a frame, the first time after the scene is
  // built, so a click in its first moments comes in the same batch as the
  // focus: every press must count, that one too.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  const std::string title(TITLE);
  Target target;
  if (windowed) {
    // SDL reads no position from the environment; the variable is set for
    // whatever else does, and the position goes to the window directly.
    const std::string position = std::to_string(WINDOW_X) + "," + std::to_string(WINDOW_Y);
    if (setenv("SDL_VIDEO_WINDOW_POS", position.c_str(), 1) != 0) throw Failure("cannot set SDL_VIDEO_WINDOW_POS");
    target.w = WINDOW_W;
    target.h = WINDOW_H;
    target.window.reset(SDL_CreateWindow(title.c_str(), WINDOW_X, WINDOW_Y, target.w, target.h, SDL_WINDOW_HIDDEN));
  } else {
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) != 0) throw sdl_failure("cannot read the desktop's display mode");
    target.w = mode.w;
    target.h = mode.h;
    target.window.reset(SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED_DISPLAY(0),
                                         SDL_WINDOWPOS_UNDEFINED_DISPLAY(0), target.w, target.h,
                                         SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_HIDDEN));
  }
  if (!target.window) throw sdl_failure("cannot open the display");
  SDL_SetWindowTitle(target.window.get(), title.c_str());
  // SDL gives a new window the hidden cursor only once the pointer is
  // seen to enter it, which it reads with the first frame's events, after
  // the scene is built: until then the desktop's cursor showed. Forcing
  // the cursor anew gives the still unmapped window the empty cursor, so
  // none shows from the moment it appears. The caller shows the window.
  SDL_SetCursor(nullptr);
  return target;
}

// The window another program gave us, at its own size, left as it is.
Target open_given(std::uint32_t id, const XErrorTrap& x_errors) {
  Target target;
  target.window = open_given_window(id, x_errors);
  SDL_GetWindowSize(target.window.get(), &target.w, &target.h);
  return target;
}

}  // namespace

int run_saver(bool windowed) {
  // Before SDL allocates anything. Without it the run is only slower.
  sdl_uses_large_pages();
  StopSignals stop;
  // A display that goes away must end the run through the X error trap's
  // handler, not by SIGPIPE on the next request.
  std::signal(SIGPIPE, SIG_IGN);
  // A screen locker sends its saver SIGUSR1 to start afresh (when its
  // password prompt closes); the ride has nothing to reset and carries on.
  std::signal(SIGUSR1, SIG_IGN);
  // Keeps the X server from resetting until SDL has connected to it.
  XServerHold x_server;
  // A bad id is reported before SDL could meet it.
  const std::optional<std::uint32_t> given = given_window_id();
  if (given) check_given_window(*given);
  // A missing painting is known at once; the painting is read and checked
  // while SDL starts and the window is made.
  Beside<CheckedPng> decoding([plate = plate_or_missing()] { return check_painting(plate); });
  // Set before SDL starts: SDL hands X errors on to the handler it finds,
  // until its display is closed, which is after the window has gone.
  const XErrorTrap x_errors;
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // the stop signals are ours
  Platform platform(SDL_INIT_EVENTS | SDL_INIT_TIMER);
  start_video();
  x_server.release();
  prefer_native_framebuffer();

  Target target = given ? open_given(*given, x_errors) : open_own_window(windowed);
  // The window's image is made before the window shows, so that its pages
  // are touched beside the map wait (or, in a given window, beside the
  // building of the scene) rather than by the first frame.
  SDL_Surface* screen = SDL_GetWindowSurface(target.window.get());
  if (!screen) throw sdl_failure("cannot get the display's image");
  // A painting that cannot be decoded ends the run before the window shows.
  // The rest of its decoding and the scene are done while it maps: SDL
  // waits there up to 100 ms for a window manager to take the full-screen
  // window.
  Beside<Scene> building([painting = decoding.take(), screen, w = target.w, h = target.h, given]() mutable {
    if (!given) touch_pixels(screen);
    return fitted_scene(finish_png(std::move(painting)), w, h, screen->format->format);
  });
  if (given) {
    touch_pixels(screen);
  } else {
    SDL_ShowWindow(target.window.get());
  }
  // The daemon that gave us its window owns the keyboard and the mouse.
  const bool input_ends_run = !given;
  // Taken first: showing may have renewed the image under the thread.
  Scene scene = building.take();
  screen = SDL_GetWindowSurface(target.window.get());
  if (!screen) throw sdl_failure("cannot get the display's image");
  scene = scene_for_screen(std::move(scene), screen);
  FrameClock clock([] { return SDL_GetTicks64(); }, [](std::uint32_t ms) { SDL_Delay(ms); }, wall_seconds);
  std::optional<Anchor> anchor;
  bool running = true;

  while (running) {
    const FrameTimes times = clock.next();
    SDL_Event event;
    while (SDL_PollEvent(&event))
      if (input_ends_run && judge_event(input_of(event), times.t, anchor)) running = false;
    if (stop.requested()) running = false;
    // Once stopped, the window may be gone already; that is no failure.
    if (running) x_errors.check("cannot draw into the window");

    // The window's image is renewed when the window changes size; a given
    // window's new size also gets a scene fitted to it.
    screen = SDL_GetWindowSurface(target.window.get());
    if (!screen) throw sdl_failure("cannot get the display's image");
    if (given && (screen->w != target.w || screen->h != target.h)) {
      target.w = screen->w;
      target.h = screen->h;
      scene = Scene(fitted_plate(target.w, target.h, screen->format->format));
    }
    scene.step(screen, times.t, times.dt);
    if (SDL_UpdateWindowSurface(target.window.get()) != 0) throw sdl_failure("cannot present the frame");
  }
  return 0;
}

}  // namespace korvale
