/*
 * Decides by rectangle geometry alone which of two monitor lists to use and which entries of a
 * list to cover.
 */
#include "app/monitor_layout.h"

#include <algorithm>

namespace korvale {

// Gives indices, not rectangles; of equal rectangles the first counts, so A, A, B yields 0 and 2.
std::vector<std::size_t> monitors_to_cover(const std::vector<Rect>& monitors) {
  std::vector<std::size_t> covered;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const Rect& m = monitors[i];
    if (m.w <= 0 || m.h <= 0) continue;
    const bool mirrored = std::any_of(covered.begin(), covered.end(), [&](std::size_t j) { return monitors[j] == m; });
    if (!mirrored) covered.push_back(i);
  }
  return covered;
}

namespace {

bool lies_within(const Rect& inner, const Rect& outer) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
         inner.y + inner.h <= outer.y + outer.h;
}

}  // namespace

// Returns a reference to one of the arguments, which must outlive its use.
const std::vector<Rect>& monitors_to_go_by(const std::vector<Rect>& randr, const std::vector<Rect>& heads) {
  const bool heads_reach_beyond = std::any_of(heads.begin(), heads.end(), [&](const Rect& head) {
    // One rectangle must hold the whole head: 3840 wide across two of 1920 fits neither, so heads
    // is chosen.
    return std::none_of(randr.begin(), randr.end(), [&](const Rect& m) { return lies_within(head, m); });
  });
  return randr.empty() || heads_reach_beyond ? heads : randr;
}

}  // namespace korvale
