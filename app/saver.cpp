#include "app/saver.h"

#include "app/beside.h"
#include "app/display_session.h"
#include "app/large_pages.h"
#include "app/painting.h"
#include "app/rides.h"
#include "app/run_watch.h"
#include "app/stop_signals.h"
#include "app/test_switches.h"
#include "app/window_id.h"
#include "app/x11/monitors.h"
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
  PaintingBytes painting;               // read once: the file may change or go while the run lasts
  std::optional<MonitorFinder> finder;  // the full-screen run: it follows the monitors
  std::vector<Monitor> monitors;
  bool given = false;     // the daemon's window: its size is followed, the input is the daemon's
  bool windowed = false;  // the saver's own window, not full screen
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
  const WindowSize size = ride.output->size();
  if (size == WindowSize{ride.w, ride.h}) return;
  std::vector<Target> targets;
  targets.push_back(target_of(std::move(ride), size.w, size.h));  // its output goes now
  saver.rides.clear();
  saver.rides = open_rides(std::move(targets), check_painting(saver.painting), saver.context);
}

// A window's scale changed (a Wayland output's), or its size with it: the
// rides are opened anew on their windows, each for its size in the
// display's pixels now, as the outputs made anew say.
void follow_scales(SaverState& saver, RunWatch& watch) {
  if (std::none_of(saver.rides.begin(), saver.rides.end(), [](const Ride& r) { return r.output->rescaled(); })) return;
  std::vector<Target> targets;
  for (Ride& ride : saver.rides) {
    const bool full_screen = !saver.given && !saver.windowed;
    int w = 0, h = 0;
    SDL_GetWindowSize(ride.window.get(), &w, &h);
    Target target = target_of(std::move(ride), w, h);  // its output goes now
    target.full_screen = full_screen;
    targets.push_back(std::move(target));
  }
  saver.rides.clear();
  RideContext context = saver.context;
  context.focus = nullptr;  // the windows show already
  saver.rides = open_rides(std::move(targets), check_painting(saver.painting), context);
  watch.opened_anew(WindowSize{saver.rides.front().w, saver.rides.front().h});
}

// Shows the frame for `times` on every ride somebody could see, and says
// whether there was one. Nothing is drawn that nobody could see.
bool show_frame(SaverState& saver, RunWatch& watch, const FrameTimes& times) {
  bool seen = false;
  for (std::size_t i = 0; i < saver.rides.size(); ++i) {
    watch.pace(*saver.rides[i].output);
    if (!saver.rides[i].output->visible()) continue;
    seen = true;
    if (saver.given) follow_given_size(saver);  // its one ride, opened anew when resized
    Ride& ride = saver.rides[i];
    ride.output->begin_frame();
    ride.output->show(ride.scene.step(times.t, times.dt));
  }
  return seen;
}

// The frames, until input or a stop signal ends the run: each frame reads
// the input, follows the monitors or the given window's size, and shows
// the ride on every window somebody could see; input and the clock go on
// meanwhile. The frame in which the run is ended is still finished and
// shown.
void run_frames(SaverState& saver, RunWatch& watch) {
  std::optional<Anchor> anchor;
  int frames_to_monitor_look = MONITOR_LOOK_FRAMES;
  bool running = true;
  while (running) {
    const FrameTimes times = watch.next_times();
    SDL_Event event;
    while (SDL_PollEvent(&event))
      if (!saver.given && judge_event(input_of(event), times.t, anchor)) running = false;
    if (!saver.leaving.empty() && (keyboard_on(saver.rides) || --saver.leaving_frames == 0)) saver.leaving.clear();
    if (stop_requested()) running = false;
    // Once stopped, the window may be gone already; that is no failure.
    if (running)
      for (Ride& ride : saver.rides) ride.output->check_errors();

    if (running && saver.finder && --frames_to_monitor_look == 0) {
      frames_to_monitor_look = MONITOR_LOOK_FRAMES;
      follow_monitors(saver);
    }
    if (running) follow_scales(saver, watch);
    watch.after_frame(show_frame(saver, watch, times), *saver.rides.front().output);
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
  const std::optional<std::uint32_t> given = given_window_id();
  DisplaySession display(given);
  // A missing painting is known at once; the painting is read and checked
  // while SDL starts and the windows are made.
  const std::filesystem::path plate = plate_or_missing();
  Beside<ReadPainting> decoding([plate] {
    PaintingBytes bytes = read_painting_bytes(plate);
    CheckedPng checked = check_painting(bytes);
    return ReadPainting{std::move(bytes), std::move(checked)};
  });
  display.start();

  // The full-screen run covers each monitor and follows the monitors as
  // they come and go; the others have their one window.
  SaverState saver{{},       RideContext{display.x_errors(), switches.outputs, nullptr},
                   {},       std::nullopt,
                   {},       given.has_value(),
                   windowed, {},
                   0};
  std::vector<Target> targets;
  if (given) {
    targets.push_back(open_given(*given, display.x_errors()));
  } else if (windowed) {
    targets.push_back(open_own_window(true));
  } else {
    saver.finder.emplace();
    saver.monitors = saver.finder->find();
    targets = open_monitor_windows(saver.monitors);
  }
  // Noted before the saver's own windows show.
  if (!given) saver.context.focus = &display.return_focus_from(targets.front().window.get());
  RunWatch watch(switches);
  // A painting that cannot be decoded ends the run before a window shows.
  ReadPainting painting = decoding.take();
  saver.painting = std::move(painting.bytes);
  saver.rides = open_rides(std::move(targets), std::move(painting.checked), saver.context);

  run_frames(saver, watch);
  watch.finish(*saver.rides.front().output);
  return 0;
}

}  // namespace korvale
