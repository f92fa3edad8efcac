#include "app/wallpaper.h"

#include "app/beside.h"
#include "app/display_session.h"
#include "app/large_pages.h"
#include "app/painting.h"
#include "app/run_watch.h"
#include "app/stop_signals.h"
#include "app/test_switches.h"
#include "app/wayland/layer_desktop.h"
#include "scene/failure.h"
#include "scene/scene.h"

#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace korvale {
namespace {

// How long the run sleeps at most, while no output wants a frame, before
// it looks for a stop signal that came just before the sleep.
constexpr int IDLE_WAIT_MS = 250;

// A ride on one output's background.
struct WallRide {
  std::unique_ptr<Output> output;
  WindowSize size;
  bool alone = false;  // opened on the only output there was
  Scene scene;         // goes first: its layer may be in the output's memory
};

// What the frame loop keeps from one frame to the next.
struct WallpaperState {
  PaintingBytes painting;             // read once: the file may change or go while the run lasts
  std::optional<CheckedPng> checked;  // the first check of it, for the first rides
  std::map<LayerDesktop::PlaceId, std::unique_ptr<WallRide>> rides;
};

// Rides on the places of `sizes` that have none, each with a scene fitted
// from the one painting, decoded once for them all.
void open_rides(WallpaperState& state, LayerDesktop& desktop,
                const std::map<LayerDesktop::PlaceId, WindowSize>& sizes) {
  std::optional<SurfacePtr> painting;
  for (const auto& [id, size] : sizes) {
    if (state.rides.contains(id)) continue;
    if (!painting) {
      CheckedPng checked = state.checked ? std::move(*state.checked) : check_painting(state.painting);
      state.checked.reset();
      painting = finish_png(std::move(checked));
    }
    const bool alone = sizes.size() == 1;
    std::unique_ptr<Output> output = desktop.output_on(id, canvas_side(size.w), canvas_side(size.h), alone);
    RidePlate plate(size.w, size.h, output->format(), pixel_view(painting->get()));
    output->populate();
    auto ride =
        std::make_unique<WallRide>(WallRide{nullptr, size, alone, Scene(std::move(plate), output->layer_pixels())});
    ride->output = std::move(output);
    ride->output->prepare();
    ride->output->attach(ride->scene);
    state.rides[id] = std::move(ride);
  }
}

// Outputs come and go, and change size or scale: a ride whose place went
// or was asked for another size or scale goes (a scale and size may change
// together and leave the size in pixels as it was), and so does every ride
// when an output joins the only one or leaves one alone, which changes how
// the frames may be moved; every place without a ride gets one. Says
// whether a ride went.
bool follow_places(WallpaperState& state, LayerDesktop& desktop) {
  const std::map<LayerDesktop::PlaceId, WindowSize> sizes = desktop.sizes();
  const std::size_t erased = std::erase_if(state.rides, [&](const auto& entry) {
    const auto found = sizes.find(entry.first);
    return found == sizes.end() || found->second != entry.second->size || entry.second->output->rescaled() ||
           entry.second->alone != (sizes.size() == 1);
  });
  // Its outputs gone first.
  desktop.forget_gone();
  open_rides(state, desktop, sizes);
  return erased > 0;
}

// Shows the frame for `times` on every ride the compositor wants one for,
// and says whether there was one.
bool show_frame(WallpaperState& state, const RunWatch& watch, const FrameTimes& times) {
  bool seen = false;
  for (auto& [id, ride] : state.rides) {
    watch.pace(*ride->output);
    if (!ride->output->visible()) continue;
    seen = true;
    ride->output->begin_frame();
    ride->output->show(ride->scene.step(times.t, times.dt));
  }
  return seen;
}

}  // namespace

int run_wallpaper() {
  // Before anything allocates the frames' memory. Without it the run is
  // only slower.
  sdl_uses_large_pages();
  const TestSwitches switches = read_test_switches();
  // A compositor that goes away ends the run through the connection's
  // error, not by SIGPIPE on the next request.
  std::signal(SIGPIPE, SIG_IGN);
  // Under a file-size limit, sizing the buffers' memory files past it must
  // fail as any write does, not kill us.
  std::signal(SIGXFSZ, SIG_IGN);
  // Read before connecting: libwayland-client takes WAYLAND_SOCKET out of
  // the environment as it connects.
  const DisplayNames names = DisplayNames::from_environment();
  const std::filesystem::path plate = plate_or_missing();
  Beside<std::pair<PaintingBytes, CheckedPng>> decoding([plate] {
    PaintingBytes bytes = read_painting_bytes(plate);
    CheckedPng checked = check_painting(bytes);
    return std::pair{std::move(bytes), std::move(checked)};
  });
  // X11 has no layer for it: there the desktop's background belongs to the
  // desktop manager's own window, which another desktop window would fight.
  std::unique_ptr<LayerDesktop> desktop =
      names.name_wayland() ? LayerDesktop::connect({switches.outputs.wayland.window_picture}) : nullptr;
  if (!desktop) throw Failure("cannot open a Wayland display to show the wallpaper on: " + displays_named(names));
  auto [bytes, checked] = decoding.take();
  WallpaperState state{std::move(bytes), std::move(checked), {}};

  RunWatch watch(switches);
  for (;;) {
    const FrameTimes times = watch.next_times();
    if (stop_requested()) break;
    // The compositor ended the connection, or wants no wallpaper: done.
    if (!desktop->read(0) || desktop->refused()) break;
    if (follow_places(state, *desktop) && !state.rides.empty()) watch.opened_anew(state.rides.begin()->second->size);
    const bool seen = show_frame(state, watch, times);
    if (!state.rides.empty()) watch.after_frame(seen, *state.rides.begin()->second->output);
    // Where every output is covered, the compositor calls back for no
    // frame: the run sleeps until it says something, rather than waking
    // at the frame rate to find nothing to do.
    if (!seen) desktop->read(IDLE_WAIT_MS);
  }
  if (!state.rides.empty()) watch.finish(*state.rides.begin()->second->output);
  return 0;
}

}  // namespace korvale
