#include "app/x11/monitor_layout.h"

#include <algorithm>

namespace korvale {

namespace {

bool lies_within(const Rect& inner, const Rect& outer) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
         inner.y + inner.h <= outer.y + outer.h;
}

// Whether `outer` holds two or more other monitors with area, of
// different rectangles: a span over them, such as an output's own monitor
// beside the monitors a user split it into.
bool spans_others(const std::vector<Rect>& monitors, const Rect& outer) {
  std::vector<Rect> held;
  for (const Rect& m : monitors)
    if (m.w > 0 && m.h > 0 && m != outer && lies_within(m, outer) &&
        std::find(held.begin(), held.end(), m) == held.end())
      held.push_back(m);
  return held.size() >= 2;
}

}  // namespace

std::vector<std::size_t> monitors_to_cover(const std::vector<Rect>& monitors) {
  std::vector<std::size_t> covered;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const Rect& m = monitors[i];
    if (m.w <= 0 || m.h <= 0 || spans_others(monitors, m)) continue;
    const bool mirrored = std::any_of(covered.begin(), covered.end(), [&](std::size_t j) { return monitors[j] == m; });
    if (!mirrored) covered.push_back(i);
  }
  return covered;
}

const std::vector<Rect>& monitors_to_go_by(const std::vector<Rect>& randr, const std::vector<Rect>& heads) {
  const bool heads_reach_beyond = std::any_of(heads.begin(), heads.end(), [&](const Rect& head) {
    return std::none_of(randr.begin(), randr.end(), [&](const Rect& m) { return lies_within(head, m); });
  });
  return randr.empty() || heads_reach_beyond ? heads : randr;
}

}  // namespace korvale
