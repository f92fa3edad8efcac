#include "app/rides.h"

#include "app/painting.h"
#include "app/beside.h"
#include "app/x11/given_window.h"
#include "scene/failure.h"

#include <cstddef>
#include <cstdlib>
#include <string>
#include <utility>

namespace korvale {
namespace {

// The windowed run's window: where it opens and its size.
constexpr int WINDOW_X = 60, WINDOW_Y = 40;
constexpr int WINDOW_W = 1100, WINDOW_H = 640;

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

}  // namespace

Target open_own_window(bool windowed) {
  hide_cursor();
  const std::string title(TITLE);
  Target target;
  target.full_screen = !windowed;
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

// X's monitors get a window made to their measure, also when there is one:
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
      targets.push_back(
          {nullptr, open_monitor_window(monitor, std::string(TITLE)), monitor.area.w, monitor.area.h, true});
  }
  return targets;
}

namespace {

// The scenes' plates, fitted from the one decoded painting at each
// window's size, in its output's pixel format; the painting is let go once
// every plate is fitted, before the scenes' own images are made, which
// keeps the peak of memory down. Each scene's layer is built where its
// output asks.
std::vector<Scene> scenes_for(SurfacePtr painting, const std::vector<Target>& targets,
                              const std::vector<const Output*>& outputs) {
  std::vector<RidePlate> plates;
  plates.reserve(targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i)
    plates.emplace_back(targets[i].w, targets[i].h, outputs[i]->format(), pixel_view(painting.get()));
  painting.reset();
  std::vector<Scene> scenes;
  scenes.reserve(plates.size());
  for (std::size_t i = 0; i < plates.size(); ++i) {
    outputs[i]->populate();
    scenes.emplace_back(std::move(plates[i]), outputs[i]->layer_pixels());
  }
  return scenes;
}

// An output for each window, picked before the scenes are built: their
// format and memory are the output's.
std::vector<std::unique_ptr<Output>> outputs_for(const std::vector<Target>& targets, const RideContext& context) {
  std::vector<std::unique_ptr<Output>> outputs;
  outputs.reserve(targets.size());
  for (const Target& target : targets) {
    const OutputRequest request{target.window.get(), canvas_side(target.w), canvas_side(target.h), target.full_screen,
                                targets.size() > 1};
    outputs.push_back(make_output(request, context.x_errors, context.switches));
  }
  return outputs;
}

// The rides on the windows, each output showing its scene.
std::vector<Ride> rides_on(std::vector<Target> targets, std::vector<std::unique_ptr<Output>> outputs,
                           std::vector<Scene> scenes) {
  std::vector<Ride> rides;
  rides.reserve(targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    std::shared_ptr<const void> hold = outputs[i]->window_hold();
    if (!hold) hold = std::move(targets[i].hold);
    rides.push_back({std::move(hold), std::move(targets[i].window), std::move(outputs[i]), targets[i].w, targets[i].h,
                     std::move(scenes[i])});
    rides.back().output->attach(rides.back().scene);  // where it now lives
  }
  return rides;
}

}  // namespace

Target open_given(std::uint32_t id, XErrorTrap& x_errors) {
  Target target;
  target.window.reset(open_given_window(id, x_errors).release());
  SDL_GetWindowSize(target.window.get(), &target.w, &target.h);
  return target;
}

Target target_of(Ride ride, int w, int h) { return Target{std::move(ride.hold), std::move(ride.window), w, h}; }

std::vector<Ride> open_rides(std::vector<Target> targets, CheckedPng painting, const RideContext& context) {
  std::vector<std::unique_ptr<Output>> outputs = outputs_for(targets, context);
  // Where the display scales the window, the scene is the output's pixels.
  for (std::size_t i = 0; i < targets.size(); ++i)
    if (const std::optional<WindowSize> pixels = outputs[i]->scaled_size()) {
      targets[i].w = pixels->w;
      targets[i].h = pixels->h;
    }
  std::vector<const Output*> shown_by;
  shown_by.reserve(outputs.size());
  for (const auto& output : outputs) shown_by.push_back(output.get());
  // The building reads the targets' sizes and the outputs, which outlive it.
  Beside<std::vector<Scene>> building([painting = std::move(painting), &targets, shown_by]() mutable {
    return scenes_for(finish_png(std::move(painting)), targets, shown_by);
  });
  if (context.focus) show_windows(targets, *context.focus);
  for (const auto& output : outputs) output->prepare();
  std::vector<Scene> scenes = building.take();
  return rides_on(std::move(targets), std::move(outputs), std::move(scenes));
}

}  // namespace korvale
