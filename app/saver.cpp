#include "app/saver.h"

#include "app/given_window.h"
#include "app/large_pages.h"
#include "app/monitors.h"
#include "app/own_windows.h"
#include "app/painting.h"
#include "app/platform.h"
#include "app/present.h"
#include "app/startup.h"
#include "app/stop_signals.h"
#include "app/test_drive.h"
#include "app/test_switches.h"
#include "app/wayland_present.h"
#include "app/x_server.h"
#include "scene/scene.h"

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace korvale {

namespace {
// The windowed run's window: where it opens and its size.
constexpr int WINDOW_X = 60, WINDOW_Y = 40;
constexpr int WINDOW_W = 1100, WINDOW_H = 640;
// How often the full-screen run looks for monitors come or gone: about once
// a second. The X server sends no notice when a user splits a screen into
// monitors or joins them again, so the run asks.
constexpr int MONITOR_LOOK_FRAMES = FPS;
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
    case SDL_MOUSEMOTION: {
      // In root coordinates, so that the pointer crossing from one window
      // onto the next does not jump.
      int x = 0, y = 0;
      if (SDL_Window* window = SDL_GetWindowFromID(e.motion.windowID)) SDL_GetWindowPosition(window, &x, &y);
      return {InputKind::Motion, x + e.motion.x, y + e.motion.y};
    }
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
// a display the run fails, naming the displays tried. `x_answers`: the X
// server DISPLAY names took a connection of ours, so SDL's x11 driver met a
// server there and failed for want of something else, memory above all.
void start_video(bool x_answers) {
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
      SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    if (x_answers && std::find(drivers.begin(), drivers.end(), "x11") != drivers.end())
      throw Failure("cannot open the X display '" + std::string(std::getenv("DISPLAY")) +
                    "' through SDL although its server answers, most likely for want of memory (SDL: " +
                    sdl_reason() + ")");
    throw Failure("cannot open a display to show the saver on: " +
                  displays_named(std::getenv("DISPLAY"), wayland_display) + " (tried SDL's " +
                  (drivers.empty() ? std::string("no") : spoken_list(drivers)) + " video drivers)");
  }
}

// A window the saver draws into, and the size its scene is built for.
struct Target {
  std::unique_ptr<OutputsUnheard> outputs_unheard;  // goes after its window
  SaverWindow window;
  int w = 0, h = 0;
};

// A window, its size and the scene drawn into it; one per monitor covered.
struct Ride {
  std::unique_ptr<OutputsUnheard> outputs_unheard;  // goes after its window
  SaverWindow window;
  std::unique_ptr<Presenter> presenter;  // goes before its window
  int w = 0, h = 0;
  Scene scene;
};

// No cursor over the saver's own windows, which are opened next.
void hide_cursor() {
  if (SDL_ShowCursor(SDL_DISABLE) < 0) throw sdl_failure("cannot hide the mouse cursor");
  // SDL's X11 layer drops a button press it reads within 10 ms of reading
  // the window's focus, taking it for the click that gave the focus. The
  // saver reads its events once a frame, the first time after the scene is
  // built, so a click in its first moments comes in the same batch as the
  // focus: every press must count, that one too.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
}

// Shows the saver's own windows, opened hidden, with their title; the
// focus SDL gives them goes back when they go.
void show_windows(const std::vector<Target>& targets, FocusReturn& focus) {
  const std::string title(TITLE);
  for (const Target& target : targets) SDL_SetWindowTitle(target.window.get(), title.c_str());
  // SDL gives a new window the hidden cursor only once the pointer is
  // seen to enter it, which it reads with the first frame's events, after
  // the scene is built: until then the desktop's cursor showed. Forcing
  // the cursor anew gives the still unmapped windows the empty cursor, so
  // none shows from the moment they appear.
  SDL_SetCursor(nullptr);
  std::vector<SDL_Window*> windows;
  for (const Target& target : targets) {
    SDL_ShowWindow(target.window.get());
    windows.push_back(target.window.get());
  }
  focus.taken_by(windows);
}

// The saver's own window, full screen or the fixed window, with no cursor.
Target open_own_window(bool windowed) {
  hide_cursor();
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
  return target;
}

// The full-screen run's windows, one on each monitor, still hidden. X's
// monitors get a window made to their measure, also when there is one:
// SDL's own full-screen window costs a wait of 100 ms at every start when
// no window manager answers. A single display known only to SDL gets
// SDL's full-screen window, and so does a desktop where no monitor was
// found.
std::vector<Target> open_monitor_windows(const std::vector<Monitor>& monitors) {
  std::vector<Target> targets;
  if (monitors.empty() || (one_display_covers(monitors) && monitors.front().sdl_display >= 0)) {
    targets.push_back(open_own_window(false));
  } else {
    hide_cursor();
    for (const Monitor& monitor : monitors)
      targets.push_back({nullptr, open_monitor_window(monitor, std::string(TITLE)), monitor.area.w, monitor.area.h});
  }
  return targets;
}

using Segments = std::vector<std::shared_ptr<SharedSegment>>;

// A scene for each window, from the one decoded painting, in the pixel
// format its window is made in, with its layer in the window's segment
// where there is one. The painting is let go once every plate is fitted,
// before the scenes' own images are made, which keeps the peak of memory
// down.
std::vector<Scene> scenes_for(SurfacePtr painting, const std::vector<WindowSize>& sizes, Uint32 format,
                              const Segments& segments) {
  std::vector<RidePlate> plates;
  plates.reserve(sizes.size());
  for (const WindowSize& size : sizes) plates.emplace_back(size.w, size.h, format, pixel_view(painting.get()));
  painting.reset();
  std::vector<Scene> scenes;
  scenes.reserve(sizes.size());
  for (std::size_t i = 0; i < plates.size(); ++i) {
    const std::shared_ptr<SharedSegment> segment = i < segments.size() ? segments[i] : nullptr;
    if (segment) segment->populate();
    scenes.emplace_back(std::move(plates[i]), layer_pixels_in(segment, canvas_side(sizes[i].w)));
  }
  return scenes;
}

// Memory the X server can share for each window's layer, made before the
// scenes so that each layer is built in it; none off X11, nor where the
// system refuses it (the presenter then makes its own, or goes without).
Segments segments_for(const std::vector<Target>& targets) {
  Segments segments(targets.size());
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || std::strcmp(driver, "x11") != 0) return segments;
  for (std::size_t i = 0; i < targets.size(); ++i)
    segments[i] = SharedSegment::make(layer_bytes(canvas_side(targets[i].w), canvas_side(targets[i].h)));
  return segments;
}

std::vector<WindowSize> sizes_of(const std::vector<Target>& targets) {
  std::vector<WindowSize> sizes;
  for (const Target& target : targets) sizes.push_back({target.w, target.h});
  return sizes;
}

// The pixel format the windows' scenes are built in; SDL makes the
// windows all alike.
Uint32 format_of(const std::vector<Target>& targets) { return layer_format_for(targets.front().window.get()); }

// A presenter for each window, shown, with room made for its scene's
// layer (in the window's segment, when it has one). Several windows on
// Wayland have their outputs kept from SDL (OutputsUnheard) before the
// first frame maps them, and after SDL last makes their surfaces anew: it
// does for its window image.
std::vector<std::unique_ptr<Presenter>> presenters_for(std::vector<Target>& targets, XErrorTrap& x_errors,
                                                       const TestSwitches& switches,
                                                       const Segments& segments) {
  const bool several = targets.size() > 1;
  std::vector<std::unique_ptr<Presenter>> presenters;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    SDL_Window* window = targets[i].window.get();
    presenters.push_back(std::make_unique<Presenter>(window, x_errors, switches));
    if (several) targets[i].outputs_unheard = OutputsUnheard::make(window);
    const PresentPath path = presenters.back()->path();
    presenters.back()->prepare(canvas_side(targets[i].w), canvas_side(targets[i].h),
                               i < segments.size() ? segments[i] : nullptr);
    // The saver's buffers refused for want of memory: SDL's window image.
    if (several && presenters.back()->path() != path) targets[i].outputs_unheard = OutputsUnheard::make(window);
  }
  return presenters;
}

// The rides on the windows. A presenter that shows another pixel format
// than the scene was built in (not met on X11) gets a scene fitted anew
// from the painting file.
std::vector<Ride> rides_on(std::vector<Target> targets, std::vector<std::unique_ptr<Presenter>> presenters,
                           std::vector<Scene> scenes) {
  std::vector<Ride> rides;
  rides.reserve(targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (presenters[i]->format() != scenes[i].plate.base()->format->format)
      scenes[i] = Scene(fitted_plate(targets[i].w, targets[i].h, presenters[i]->format()));
    rides.push_back({std::move(targets[i].outputs_unheard), std::move(targets[i].window), std::move(presenters[i]),
                     targets[i].w, targets[i].h, std::move(scenes[i])});
  }
  return rides;
}

// Opens the windows for `monitors` anew, with scenes from the painting file.
std::vector<Ride> rides_on_monitors(const std::vector<Monitor>& monitors, XErrorTrap& x_errors,
                                    const TestSwitches& switches, FocusReturn& focus) {
  std::vector<Target> targets = open_monitor_windows(monitors);
  show_windows(targets, focus);
  const Segments segments = segments_for(targets);
  std::vector<Scene> scenes =
      scenes_for(read_painting(plate_or_missing()), sizes_of(targets), format_of(targets), segments);
  std::vector<std::unique_ptr<Presenter>> presenters = presenters_for(targets, x_errors, switches, segments);
  return rides_on(std::move(targets), std::move(presenters), std::move(scenes));
}

// The window another program gave us, at its own size, left as it is.
Target open_given(std::uint32_t id, XErrorTrap& x_errors) {
  Target target;
  target.window.reset(open_given_window(id, x_errors).release());
  SDL_GetWindowSize(target.window.get(), &target.w, &target.h);
  return target;
}

}  // namespace

int run_saver(bool windowed) {
  // Before SDL allocates anything. Without it the run is only slower.
  sdl_uses_large_pages();
  // Read once, here; off in normal use.
  const TestSwitches switches = read_test_switches();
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
  // while SDL starts and the windows are made.
  Beside<CheckedPng> decoding([plate = plate_or_missing()] { return check_painting(plate); });
  // Set before SDL starts: SDL hands X errors on to the handler it finds,
  // until its display is closed, which is after the window has gone.
  XErrorTrap x_errors;
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // the stop signals are ours
  // SDL lists the outputs of every X screen, the first screen's first, and
  // puts a window on the display its position falls in; every screen's
  // desktop starts at (0, 0), so the windows would land on the first
  // screen. Without RandR SDL knows the screen DISPLAY names alone, and the
  // monitors are still found through RandR on a connection of our own.
  if (x_server.names_a_later_screen()) SDL_SetHintWithPriority(SDL_HINT_VIDEO_X11_XRANDR, "0", SDL_HINT_OVERRIDE);
  Platform platform(SDL_INIT_EVENTS | SDL_INIT_TIMER);
  start_video(x_server.holds());
  x_server.release();
  prefer_native_framebuffer();

  // The full-screen run covers each monitor and follows the monitors as
  // they come and go; the others have their one window.
  const bool full_screen = !given && !windowed;
  std::optional<MonitorFinder> finder;
  std::vector<Monitor> monitors;
  std::vector<Target> targets;
  if (full_screen) {
    finder.emplace();
    monitors = finder->find();
    targets = open_monitor_windows(monitors);
  } else if (given) {
    targets.push_back(open_given(*given, x_errors));
  } else {
    targets.push_back(open_own_window(windowed));
  }
  // A painting that cannot be decoded ends the run before a window shows.
  // The rest of its decoding and the scenes are done while the windows
  // map: SDL waits there up to 100 ms for a window manager to take a
  // full-screen window.
  const Segments segments = segments_for(targets);
  Beside<std::vector<Scene>> building(
      [painting = decoding.take(), sizes = sizes_of(targets), format = format_of(targets), segments]() mutable {
        return scenes_for(finish_png(std::move(painting)), sizes, format, segments);
      });
  // Noted before the saver's own windows show; given back after they go.
  std::optional<FocusReturn> focus;
  if (!given) {
    focus.emplace(targets.front().window.get(), x_errors);
    show_windows(targets, *focus);
  }
  std::vector<std::unique_ptr<Presenter>> presenters = presenters_for(targets, x_errors, switches, segments);
  // The daemon that gave us its window owns the keyboard and the mouse.
  const bool input_ends_run = !given;
  TestDrive test(switches);
  std::vector<Ride> rides = rides_on(std::move(targets), std::move(presenters), building.take());

  FrameClock clock([] { return SDL_GetTicks64(); }, [](std::uint32_t ms) { SDL_Delay(ms); }, wall_seconds);
  std::optional<Anchor> anchor;
  bool running = true;
  int frames_to_monitor_look = MONITOR_LOOK_FRAMES;

  while (running) {
    const FrameTimes times = test.fixed_step() ? test.next_times() : clock.next();
    SDL_Event event;
    while (SDL_PollEvent(&event))
      if (input_ends_run && judge_event(input_of(event), times.t, anchor)) running = false;
    if (stop_requested()) running = false;
    // Once stopped, the window may be gone already; that is no failure.
    if (running) x_errors.check("cannot draw into the window");

    // A monitor added, removed or moved: the windows are opened anew for
    // the monitors there are now, each with a fresh scene. With none left
    // (all of them switched off, say) the windows stay as they are.
    if (finder && running && --frames_to_monitor_look == 0) {
      frames_to_monitor_look = MONITOR_LOOK_FRAMES;
      if (std::vector<Monitor> now = finder->find(); !now.empty() && now != monitors) {
        rides.clear();  // the old windows and scenes go first
        monitors = std::move(now);
        rides = rides_on_monitors(monitors, x_errors, switches, *focus);
      }
    }

    // Nothing is drawn that nobody could see; input and the clock go on.
    bool seen = false;
    for (Ride& ride : rides) {
      // A fixed step draws every frame: it waits for the compositor to
      // want the next one rather than skip it.
      if (test.fixed_step()) ride.presenter->wait();
      if (!ride.presenter->visible()) continue;
      seen = true;
      // A given window's new size gets a scene fitted to it.
      const WindowSize size = ride.presenter->size();
      if (given && size != WindowSize{ride.w, ride.h}) {
        ride.w = size.w;
        ride.h = size.h;
        ride.scene = Scene(fitted_plate(ride.w, ride.h, ride.presenter->format()));
      }
      ride.presenter->present(ride.scene, times.t, times.dt);
    }
    test.after_frame(seen, *rides.front().presenter);
  }
  test.finish(*rides.front().presenter);
  return 0;
}

}  // namespace korvale
