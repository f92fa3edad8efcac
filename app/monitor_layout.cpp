#include "app/monitor_layout.h"

#include <algorithm>

namespace korvale {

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

}  // namespace korvale
