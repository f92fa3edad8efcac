#include "app/monitor_layout.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

using namespace korvale;

TEST(MonitorLayout, GivesEachDistinctMonitorOneWindow) {
  struct Case {
    const char* name;
    std::vector<Rect> monitors;
    std::vector<std::size_t> covered;
  };
  const Rect left{0, 0, 1920, 1080}, right{1920, 0, 1280, 1024};
  const Case cases[] = {
      {"none", {}, {}},
      {"one", {left}, {0}},
      {"side by side, mixed sizes", {left, right}, {0, 1}},
      {"portrait beside landscape", {{0, 0, 1080, 1920}, {1080, 420, 1920, 1080}}, {0, 1}},
      {"left of the origin", {{-1280, 0, 1280, 1024}, left}, {0, 1}},
      {"mirrored", {left, left}, {0}},
      {"mirrored beside another", {left, right, left}, {0, 1}},
      {"mirrored twice, listed apart", {right, left, right, left, right}, {0, 1}},
      {"same place, another size", {left, {0, 0, 1280, 1024}}, {0, 1}},
      {"same size, another place", {left, {1, 0, 1920, 1080}}, {0, 1}},
      {"one inside another", {{0, 0, 3200, 1080}, left, right}, {0, 1, 2}},
      {"overlapping in part", {left, {1000, 500, 1920, 1080}}, {0, 1}},
      {"no width", {{0, 0, 0, 1080}, left}, {1}},
      {"no height", {left, {1920, 0, 1280, 0}}, {0}},
      {"negative size", {{0, 0, -1920, -1080}}, {}},
      {"an empty one before its twin with area", {{0, 0, 0, 0}, {0, 0, 0, 0}, left}, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(monitors_to_cover(c.monitors), c.covered);
  }
}
