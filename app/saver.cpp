#include "app/saver.h"

#include "app/large_pages.h"
#include "app/painting.h"
#include "app/platform.h"
#include "app/beside.h"
#include "app/failure.h"
#include "app/rides.h"
#include "app/stop_signals.h"
#include "app/run_watch.h"
#include "app/test_switches.h"
#include "app/wayland/compositor.h"
#include "app/window_id.h"
#include "app/x11/driver.h"
#include "app/x11/error_trap.h"
#include "app/x11/given_window.h"
#include "app/x11/monitors.h"
#include "app/x11/own_windows.h"
#include "app/x11/present.h"
#include "app/x11/x_server.h"
#include "scene/scene.h"

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

namespace korvale {

namespace {
// How often the full-screen run looks for monitors come or gone: about once
// a second. The X server sends no notice when a user splits a screen into
// monitors or joins them again, so the run asks.
constexpr int MONITOR_LOOK_FRAMES = FPS;
// How long the windows a monitor change replaced may wait for a new one to
// get the keyboard before they go: a second.
constexpr int LEAVING_FRAMES_AT_MOST = FPS;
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
  if (sdl_runs_on_x11()) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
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

// SDL 2's Wayland driver crashes inside SDL_Init on a compositor without
// a seat (a headless one, say), and without the globals a window needs.
// So before SDL comes to it, the compositor's globals are looked at on a
// connection of our own; where one is missing the run fails, naming it.
// Where no compositor answers, SDL fails as it would.
void check_compositor_for_sdl(const std::vector<std::string>& drivers, bool x_answers) {
  if (!sdl_reaches_wayland(drivers, x_answers)) return;
  const std::optional<std::vector<std::string>> globals = compositor_globals();
  if (!globals) return;
  const std::vector<std::string> missing = missing_globals(*globals);
  if (missing.empty()) return;
  const char* name = std::getenv("WAYLAND_DISPLAY");
  throw Failure("cannot show the saver on the Wayland display '" + std::string(name ? name : "wayland-0") +
                "': its compositor offers no " + spoken_list(missing) + ", which SDL's Wayland driver needs");
}

// SDL_VIDEODRIVER's comma-separated list, in order.
std::vector<std::string> drivers_named(std::string_view list) {
  std::vector<std::string> drivers;
  for (std::size_t from = 0; from <= list.size();) {
    const std::size_t comma = std::min(list.find(',', from), list.size());
    drivers.emplace_back(list.substr(from, comma - from));
    from = comma + 1;
  }
  return drivers;
}

// Brings SDL's video up. Left to itself, SDL falls back to its off-screen
// driver when no display opens, and the saver would run on unseen, deaf to
// any input. So unless the user names a driver in SDL_VIDEODRIVER, SDL
// chooses only among the drivers that show something, and when none opens
// a display the run fails, naming the displays tried. `x_answers`: the X
// server DISPLAY names took a connection of ours, so SDL's x11 driver met a
// server there and failed for want of something else, memory above all.
void start_video(bool x_answers) {
  // No decorations on Wayland: libdecor's shadow subsurface, still attached
  // when the saver's first frame maps the window, moves a full-screen
  // window off its output's corner (Weston centres the box of all its
  // surfaces), and its title bar belongs on no saver window. Its plugins
  // (cairo, fontconfig, pango) also crash short of address space or under
  // a file-size limit, and talk on stderr.
  SDL_SetHintWithPriority(SDL_HINT_VIDEO_WAYLAND_ALLOW_LIBDECOR, "0", SDL_HINT_OVERRIDE);
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  if (asked && asked[0] != '\0') {
    check_compositor_for_sdl(drivers_named(asked), x_answers);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) throw sdl_failure("cannot initialise SDL");
    return;
  }
  const char* wayland_display = std::getenv("WAYLAND_DISPLAY");
  std::vector<std::string> available;
  for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) available.emplace_back(SDL_GetVideoDriver(i));
  const std::vector<std::string> drivers = drivers_that_show(available, wayland_display && wayland_display[0] != '\0');
  check_compositor_for_sdl(drivers, x_answers);
  std::string list;
  for (const std::string& d : drivers) list += (list.empty() ? "" : ",") + d;
  // Over an empty SDL_VIDEODRIVER too, which SDL reads as "any driver".
  if (drivers.empty() || SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, list.c_str(), SDL_HINT_OVERRIDE) != SDL_TRUE ||
      SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    if (x_answers && std::find(drivers.begin(), drivers.end(), X11_DRIVER) != drivers.end())
      throw Failure("cannot open the X display '" + std::string(std::getenv("DISPLAY")) +
                    "' through SDL although its server answers, most likely for want of memory (SDL: " +
                    sdl_reason() + ")");
    throw Failure("cannot open a display to show the saver on: " +
                  displays_named(std::getenv("DISPLAY"), wayland_display) + " (tried SDL's " +
                  (drivers.empty() ? std::string("no") : spoken_list(drivers)) + " video drivers)");
  }
}

// The painting as the start reads it: the file's bytes, and the image
// checked from them.
struct ReadPainting {
  PaintingBytes bytes;
  CheckedPng checked;
};

// Whether SDL last heard the keyboard's focus go to one of the rides' windows.
bool keyboard_on(const std::vector<Ride>& rides) {
  SDL_Window* focus = SDL_GetKeyboardFocus();
  return focus && std::any_of(rides.begin(), rides.end(), [&](const Ride& r) { return r.window.get() == focus; });
}

// What the frame loop keeps from one frame to the next.
struct SaverState {
  std::vector<Ride> rides;
  RideContext context;
  PaintingBytes painting;  // read once: the file may change or go while the run lasts
  std::optional<MonitorFinder> finder;  // the full-screen run: it follows the monitors
  std::vector<Monitor> monitors;
  bool given = false;  // the daemon's window: its size is followed, the input is the daemon's
  // Windows replaced on a monitor change, their scenes gone. They stay
  // until a new window has the keyboard: a window manager gives it a moment
  // after the new window maps, and a key that came meanwhile reached them.
  std::vector<Target> leaving;
  int leaving_frames = 0;  // at most this many frames more
};

// A monitor added, removed or moved: the windows are opened anew for the
// monitors there are now, each with a fresh scene. With none left (all of
// them switched off, say) the windows stay as they are. The old windows
// stay up until the new ones show, so that at no moment has the saver no
// window for a key to reach; their scenes go first, which keeps the peak
// of memory where it was.
void follow_monitors(SaverState& saver) {
  std::vector<Monitor> now = saver.finder->find();
  if (now.empty() || now == saver.monitors) return;
  for (Ride& ride : saver.rides) {
    const int w = ride.w, h = ride.h;
    saver.leaving.push_back(target_of(std::move(ride), w, h));
  }
  saver.leaving_frames = LEAVING_FRAMES_AT_MOST;
  saver.rides.clear();
  saver.monitors = std::move(now);
  std::vector<Target> targets = open_monitor_windows(saver.monitors);
  saver.rides = open_rides(std::move(targets), check_painting(saver.painting), saver.context);
}

// The given window resized: its ride is opened anew at the window's size.
void follow_given_size(SaverState& saver) {
  Ride& ride = saver.rides.front();
  const WindowSize size = ride.presenter->size();
  if (size == WindowSize{ride.w, ride.h}) return;
  std::vector<Target> targets;
  targets.push_back(target_of(std::move(ride), size.w, size.h));  // its presenter goes now
  saver.rides.clear();
  saver.rides = open_rides(std::move(targets), check_painting(saver.painting), saver.context);
}

// The frames, until input or a stop signal ends the run: each frame reads
// the input, follows the monitors or the given window's size, and shows
// the ride on every window somebody could see. The frame in which the run
// is ended is still finished and shown.
void run_frames(SaverState& saver, RunWatch& watch) {
  FrameClock clock([] { return SDL_GetTicks64(); }, [](std::uint32_t ms) { SDL_Delay(ms); }, wall_seconds);
  std::optional<Anchor> anchor;
  int frames_to_monitor_look = MONITOR_LOOK_FRAMES;
  bool running = true;
  while (running) {
    const FrameTimes times = watch.fixed_step() ? watch.next_times() : clock.next();
    SDL_Event event;
    while (SDL_PollEvent(&event))
      if (!saver.given && judge_event(input_of(event), times.t, anchor)) running = false;
    if (!saver.leaving.empty() && (keyboard_on(saver.rides) || --saver.leaving_frames == 0)) saver.leaving.clear();
    if (stop_requested()) running = false;
    // Once stopped, the window may be gone already; that is no failure.
    if (running) saver.context.x_errors.check("cannot draw into the window");

    if (running && saver.finder && --frames_to_monitor_look == 0) {
      frames_to_monitor_look = MONITOR_LOOK_FRAMES;
      follow_monitors(saver);
    }

    // Nothing is drawn that nobody could see; input and the clock go on.
    bool seen = false;
    for (std::size_t i = 0; i < saver.rides.size(); ++i) {
      // A fixed step draws every frame: it waits for the compositor to
      // want the next one rather than skip it.
      if (watch.fixed_step()) saver.rides[i].presenter->wait();
      if (!saver.rides[i].presenter->visible()) continue;
      seen = true;
      if (saver.given) follow_given_size(saver);  // its one ride, opened anew when resized
      Ride& ride = saver.rides[i];
      ride.presenter->present(ride.scene, times.t, times.dt);
    }
    watch.after_frame(seen, *saver.rides.front().presenter);
  }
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
  // Under a file-size limit, sizing the memory files of Wayland buffers
  // (ours, SDL's, Mesa's) past it must fail as any write does, not kill us.
  std::signal(SIGXFSZ, SIG_IGN);
  // A screen locker sends its saver SIGUSR1 to start afresh (when its
  // password prompt closes); the ride has nothing to reset and carries on.
  std::signal(SIGUSR1, SIG_IGN);
  // Keeps the X server from resetting until SDL has connected to it.
  XServerHold x_server;
  // A bad id is reported before SDL could meet it.
  const std::optional<std::uint32_t> given = given_window_id();
  if (given) check_given_window(*given, STATUS_FAILURE);
  // A missing painting is known at once; the painting is read and checked
  // while SDL starts and the windows are made.
  const std::filesystem::path plate = plate_or_missing();
  Beside<ReadPainting> decoding([plate] {
    PaintingBytes bytes = read_painting_bytes(plate);
    CheckedPng checked = check_painting(bytes);
    return ReadPainting{std::move(bytes), std::move(checked)};
  });
  // Set before SDL starts: SDL hands X errors on to the handler it finds,
  // until its display is closed, which is after the window has gone.
  XErrorTrap x_errors(STATUS_FAILURE);
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // the stop signals are ours
  // SDL lists the outputs of every X screen, the first screen's first, and
  // puts a window on the display its position falls in; every screen's
  // desktop starts at (0, 0), so the windows would land on the first
  // screen. Without RandR SDL knows the screen DISPLAY names alone, and the
  // monitors are still found through RandR on a connection of our own.
  if (x_server.names_a_later_screen()) SDL_SetHintWithPriority(SDL_HINT_VIDEO_X11_XRANDR, "0", SDL_HINT_OVERRIDE);
  Platform platform(SDL_INIT_EVENTS | SDL_INIT_TIMER);
  // SDL 2.26 loads Mesa's EGL for every Wayland window, even where the
  // saver's own buffers show it, and libxkbcommon for the keyboard; short
  // of memory both write errors of their own on stderr (Mesa's loader with
  // a blank line) before the run's own line says what failed. Their fatal
  // messages stay, and so does a level the user set.
  setenv("EGL_LOG_LEVEL", "fatal", 0);
  setenv("XKB_LOG_LEVEL", "critical", 0);
  start_video(x_server.holds());
  x_server.release();
  prefer_native_framebuffer();

  // The full-screen run covers each monitor and follows the monitors as
  // they come and go; the others have their one window.
  std::optional<FocusReturn> focus;  // declared before the rides: given back after they go
  SaverState saver{{}, RideContext{x_errors, switches, nullptr}, {}, std::nullopt, {}, given.has_value(), {}, 0};
  std::vector<Target> targets;
  if (given) {
    targets.push_back(open_given(*given, x_errors));
  } else if (windowed) {
    targets.push_back(open_own_window(true));
  } else {
    saver.finder.emplace();
    saver.monitors = saver.finder->find();
    targets = open_monitor_windows(saver.monitors);
  }
  // Noted before the saver's own windows show.
  if (!given) {
    focus.emplace(targets.front().window.get(), x_errors);
    saver.context.focus = &*focus;
  }
  RunWatch watch(switches);
  // A painting that cannot be decoded ends the run before a window shows.
  ReadPainting painting = decoding.take();
  saver.painting = std::move(painting.bytes);
  saver.rides = open_rides(std::move(targets), std::move(painting.checked), saver.context);

  run_frames(saver, watch);
  watch.finish(*saver.rides.front().presenter);
  return 0;
}

}  // namespace korvale
