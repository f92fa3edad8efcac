// The saver's rides: a window, the presenter that shows frames in it and
// the scene drawn there, one for each monitor covered (or the one window).
// They are opened one way, from a painting read and checked, at the run's
// start, when the monitors change and when the given window is resized.
#pragma once

#include "app/png_direct.h"
#include "app/test_switches.h"
#include "app/wayland/wayland_present.h"
#include "app/x11/monitors.h"
#include "app/x11/own_windows.h"
#include "app/x11/present.h"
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
  std::unique_ptr<OutputsUnheard> outputs_unheard;  // goes after its window
  SaverWindow window;
  int w = 0, h = 0;
  bool full_screen = false;  // one of the saver's own, covering its monitor
};

// A window, its size and the scene drawn into it.
struct Ride {
  std::unique_ptr<OutputsUnheard> outputs_unheard;  // goes after its window
  SaverWindow window;
  std::unique_ptr<Presenter> presenter;  // goes before its window
  int w = 0, h = 0;
  Scene scene;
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
  const TestSwitches& switches;
  FocusReturn* focus;  // the saver's own windows: they show, and the focus comes back
};

// Rides on `targets`, with scenes fitted from `painting`. The scenes are
// built beside the rest: while the saver's own windows show (SDL waits
// there up to 100 ms for a window manager to take a full-screen window)
// and the presenters make room in the display. The decoded painting is let
// go once every scene's plate is fitted.
std::vector<Ride> open_rides(std::vector<Target> targets, CheckedPng painting, const RideContext& context);

}  // namespace korvale
