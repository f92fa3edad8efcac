/*
 * Checks two steps of placing windows on X monitors, both on plain rectangles. One picks which of
 * two monitor lists to trust, RandR's or Xinerama's; the other reduces a list to the monitors that
 * each get a window, given as indices into it.
 */
#include "app/x11/monitor_layout.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

using namespace korvale;

// Rectangles without area are dropped, and of equal ones only the first stays. A rectangle is also
// dropped when it contains two or more different others, as a span over several monitors does:
// 3200x1080 over left and right leaves {1, 2}. Over left listed twice it contains only one
// distinct monitor, so it stays and the result is {0, 1}. Indices come out in ascending order.
TEST(MonitorLayout, GivesEachDistinctMonitorOneWindow) {
  struct Case {
    const char* name;
    std::vector<Rect> monitors;
    std::vector<std::size_t> covered;
  };
  // The right one ends at x = 3200 and is 1024 high, so the 3200x1080 spans below contain both.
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
      {"one inside another", {{0, 0, 3200, 1080}, left}, {0, 1}},
      {"a span over two, listed first", {{0, 0, 3200, 1080}, left, right}, {1, 2}},
      {"a span over two, listed last", {left, right, {0, 0, 3200, 1080}}, {0, 1}},
      {"a span over one mirrored", {{0, 0, 3200, 1080}, left, left}, {0, 1}},
      {"a span over a span", {{0, 0, 4000, 2000}, {0, 0, 3200, 1080}, left, right}, {2, 3}},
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

// Xinerama wins as soon as one head does not fit inside a single RandR monitor. The head from x =
// 1000 to 2920 is covered by left and right together but by neither alone, so it tips the choice.
// With both lists empty the Xinerama one is returned.
TEST(MonitorLayout, GoesByRandRUnlessXineramaReachesBeyondIt) {
  enum class Source { RandR, Xinerama };
  struct Case {
    const char* name;
    std::vector<Rect> randr, heads;
    Source chosen;
  };
  const Rect left{0, 0, 1920, 1080}, right{1920, 0, 1280, 1024}, screen{0, 0, 3200, 1080};
  const Case cases[] = {
      {"the same monitors", {left, right}, {left, right}, Source::RandR},
      {"the same, listed in another order", {left, right}, {right, left}, Source::RandR},
      {"no Xinerama", {left, right}, {}, Source::RandR},
      {"neither", {}, {}, Source::Xinerama},
      {"no RandR", {}, {left, right}, Source::Xinerama},
      {"RandR knows the first X screen only", {left}, {left, right}, Source::Xinerama},
      {"a head reaching past a monitor's edge", {left}, {{0, 0, 1921, 1080}}, Source::Xinerama},
      {"a head above the monitors", {left, right}, {{0, -1, 1920, 1080}}, Source::Xinerama},
      {"heads inside RandR's monitors", {left}, {left, {0, 0, 1280, 1024}}, Source::RandR},
      {"heads within one large monitor", {screen}, {left, right}, Source::RandR},
      {"a head across two monitors", {left, right}, {{1000, 0, 1920, 1024}}, Source::Xinerama},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The function returns a reference to one of its arguments, so the address tells which list
    // was picked even when both hold the same rectangles. The lists live in the table, which keeps
    // the pointer valid.
    const std::vector<Rect>* chosen = &monitors_to_go_by(c.randr, c.heads);
    EXPECT_EQ(chosen, c.chosen == Source::RandR ? &c.randr : &c.heads);
  }
}
