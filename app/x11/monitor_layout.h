// Which monitors get a window of their own. Pure: no SDL, no X, so that the
// rules are tested without a display.
#pragma once

#include <cstddef>
#include <vector>

namespace korvale {

// A monitor's place on the desktop, in root-window pixels.
struct Rect {
  int x = 0, y = 0;
  int w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};

// The monitors of `monitors` that each get a window, as indices in the
// order given:
// - a monitor with no area gets none;
// - of monitors with identical rectangles (mirrored ones) only the first
//   gets one, which both show;
// - a monitor that holds two or more other monitors whole gets none: it
//   spans them (an output's own monitor left beside the monitors a user
//   split it into), and they get theirs;
// - other monitors that overlap without being identical each get their own, so
//   that each shows the ride framed to itself; where they meet, the window
//   opened later (the later index) covers the earlier.
std::vector<std::size_t> monitors_to_cover(const std::vector<Rect>& monitors);

// Which of the server's two lists of monitors to go by: RandR's monitors
// (`randr`), unless one of Xinerama's heads (`heads`) lies outside all of
// them, or RandR lists none. Where Xinerama joins several X screens into
// one desktop, RandR knows only the first screen's monitors; elsewhere the
// heads are RandR's monitors over again.
const std::vector<Rect>& monitors_to_go_by(const std::vector<Rect>& randr, const std::vector<Rect>& heads);

}  // namespace korvale
