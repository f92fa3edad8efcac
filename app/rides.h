// The saver's rides: a window, the output that shows frames in it and
// the scene drawn there, one for each monitor covered (or the one window).
// They are opened one way, from a painting read and checked, at the run's
// start, when the monitors change and when the given window is resized.
#pragma once

#include "app/display/output.h"
#include "app/outputs.h"
#include "app/png_direct.h"
#include "app/x11/monitors.h"
#include "app/x11/own_windows.h"
#include "scene/scene.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace korvale {

class XErrorTrap;

// The title of the saver's own windows.
inline constexpr std::string_view TITLE = "Korvale \u2014 Brevisto";

// A window the saver draws into, and the size its scene is built for.
struct Target {
  std::shared_ptr<const void> hold;  // what the display keeps for the window: goes after it
  SaverWindow window;
  int w = 0, h = 0;
  bool full_screen = false;  // one of the saver's own, covering its monitor
};

// A window, its size and the scene drawn into it.
struct Ride {
  std::shared_ptr<const void> hold;  // goes after its window
  SaverWindow window;
  std::unique_ptr<Output> output;  // goes before its window
  int w = 0, h = 0;
  Scene scene;  // goes first: its layer may be in the output's memory
};

// The windowed run's window, or the full-screen window on SDL's first
// display, with no cursor; hidden until its ride opens.
Target open_own_window(bool windowed);

// The full-screen run's windows, one on each monitor, hidden until their
// rides open.
std::vector<Target> open_monitor_windows(const std::vector<Monitor>& monitors);

// The window another program gave us, at its own size, left as it is.
Target open_given(std::uint32_t id, XErrorTrap& x_errors);

// The target a ride was opened on, its window taken back, at a new size.
Target target_of(Ride ride, int w, int h);

// What a ride needs besides its window and its painting.
struct RideContext {
  XErrorTrap& x_errors;
  const OutputSwitches& switches;
  FocusReturn* focus;  // the saver's own windows: they show, and the focus comes back
};

// Rides on `targets`, with scenes fitted from `painting`. The scenes are
// built beside the rest: while the saver's own windows show (SDL waits
// there up to 100 ms for a window manager to take a full-screen window)
// and the outputs make room in the display. The decoded painting is let
// go once every scene's plate is fitted.
std::vector<Ride> open_rides(std::vector<Target> targets, CheckedPng painting, const RideContext& context);

}  // namespace korvale
