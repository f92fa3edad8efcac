/*
 * Tests the moving streaks and the line drawing beneath them. SpeedStreaks::step moves the slots
 * by their velocity, gives a slot that left the field a new birth instead of a line, and draws the
 * others in slot order, save those hidden behind the dash. The tests write slots straight into
 * `streaks`, step onto a Layer with a chosen dt, then read its pixels, the slots and drawn(). The
 * draw_line tests compare its pixels with the same line in a larger view or with a plain per-pixel
 * reference.
 */
#include "scene/streaks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace korvale;

namespace {

// A cleared pixel buffer for the code under test to draw in. Rows follow one another without
// padding, so the stride given to PixelView is the width; the view points into `px` and must not
// outlive it. Zero means untouched, which holds as long as the colours drawn are not zero.
struct Layer {
  int w, h;
  std::vector<std::uint32_t> px;
  Layer(int width, int height) : w(width), h(height), px(std::size_t(width) * std::size_t(height), 0) {}
  PixelView view() { return PixelView{px.data(), w, h, w}; }
  std::uint32_t at(int x, int y) const { return px[std::size_t(y) * std::size_t(w) + std::size_t(x)]; }
  int alpha(int x, int y) const { return int(at(x, y) >> 24); }
  bool empty() const {
    for (std::uint32_t p : px)
      if (p) return false;
    return true;
  }
};

// Every streak parked motionless in the middle of the dash: never drawn,
// never culled, so a test can look at the one slot it sets up.
void park_all(SpeedStreaks& field) {
  for (Streak& s : field.streaks) s = Streak{0.5 * field.width(), 0.8 * field.height(), 0.0, 0.0};
}

bool in_rebirth_bands(const Streak& s, double W, double H) {
  const bool left = s.x >= 0.24 * W && s.x <= 0.31 * W;
  const bool right = s.x >= 0.69 * W && s.x <= 0.76 * W;
  return (left || right) && s.y >= 0.08 * H && s.y <= 0.3 * H;
}

}  // namespace

TEST(SpeedStreaks, SameSizeSameField) {
  SpeedStreaks a(1328, 768), b(1328, 768);
  EXPECT_TRUE(a.streaks == b.streaks);
  Layer la(1328, 768), lb(1328, 768);
  for (int i = 0; i < 60; ++i) {
    a.step(la.view(), 1.0 / 30);
    b.step(lb.view(), 1.0 / 30);
  }
  EXPECT_TRUE(a.streaks == b.streaks);
  EXPECT_EQ(la.px, lb.px);
  EXPECT_FALSE(SpeedStreaks(1329, 768).streaks == a.streaks);
}

TEST(SpeedStreaks, InitialScatterFliesAwayFromTheVanishingPoint) {
  const double W = 1328, H = 768;
  const SpeedStreaks field(1328, 768);
  int left = 0, right = 0;
  for (const Streak& s : field.streaks) {
    ASSERT_GE(s.y, 0.06 * H);
    ASSERT_LE(s.y, 0.8 * H);
    if (s.x <= 0.3 * W) {
      ++left;
      EXPECT_LT(s.vx, 0);
    } else {
      ASSERT_GE(s.x, 0.7 * W);
      ASSERT_LE(s.x, W);
      ++right;
      EXPECT_GT(s.vx, 0);
    }
    // Straight away from the vanishing point: the velocity is parallel to
    // the offset from it, and up when born above it.
    const double dx = s.x - 0.52 * W, dy = s.y - 0.14 * H;
    // The cross product is |d| |v| times the sine of the angle between them, so the bound holds
    // that sine to 1e-6 at any distance and speed. It cannot tell towards from away; the signs of
    // vx and vy do.
    EXPECT_NEAR(dx * s.vy - dy * s.vx, 0.0, 1e-6 * std::hypot(dx, dy) * std::hypot(s.vx, s.vy));
    EXPECT_EQ(s.vy < 0, dy < 0);
    const double speed = std::hypot(s.vx, s.vy);
    EXPECT_GE(speed, 420.0);
    EXPECT_LT(speed, 1170.0);
  }
  EXPECT_GT(left, 30);
  EXPECT_GT(right, 30);
}

TEST(SpeedStreaks, CulledSlotIsRebornAndNotDrawnThatStep) {
  const int W = 1328, H = 768;
  SpeedStreaks field(W, H);
  park_all(field);
  // Each starts inside its bound and is carried over it by this step: 100 * 0.05 = 5 pixels, so W
  // + 69 becomes W + 74, past W + 70. The cull therefore has to look at the moved position.
  const Streak leaving[] = {
      {W + 69.0, 200, 100, 0}, {-69.0, 200, -100, 0}, {300, 0.86 * H - 1, 0, 100}, {300, -39.0, 0, -100}};
  for (const Streak& s : leaving) {
    field.streaks[7] = s;
    Layer layer(W, H);
    field.step(layer.view(), 0.05);
    EXPECT_TRUE(layer.empty());
    EXPECT_TRUE(field.drawn().empty());
    EXPECT_TRUE(in_rebirth_bands(field.streaks[7], W, H));
    // The newborn shows in the next step, already moved once.
    const Streak born = field.streaks[7];
    field.step(layer.view(), 0.05);
    EXPECT_EQ(field.streaks[7].x, born.x + born.vx * 0.05);
    EXPECT_EQ(field.drawn().size(), 1u);
    EXPECT_FALSE(layer.empty());
  }
}

TEST(SpeedStreaks, BoundsAreInclusive) {
  const int W = 1000, H = 600;
  SpeedStreaks field(W, H);
  const double rx = 0.31 * W, ry = 0.32 * H, cx = 0.5 * W, cy = 0.8 * H;
  // The first four stand on the cull bounds, the last two on the dash's ellipse. With dt zero they
  // stay there, and the fast one at -70 still reaches into view, its 72 pixels of tail ending at
  // column 2.
  const Streak on_bounds[] = {
      {-70.0, 300, -1100, 0}, {W + 70.0, 300, 1100, 0}, {100, 0.86 * H, 300, 400},
      {100, -40.0, 0, -600},  {cx + rx, cy, 600, 0},    {cx, cy - ry, 0, -600},
  };
  for (const Streak& s : on_bounds) {
    const double ex = (s.x - cx) / rx, ey = (s.y - cy) / ry;
    // Rounding in cx + rx or cy - ry could put a point a hair inside the ellipse, where being
    // hidden would be right; this makes sure the point is on or outside it.
    ASSERT_GE(ex * ex + ey * ey, 1.0);
    park_all(field);
    field.streaks[3] = s;
    Layer layer(W, H);
    field.step(layer.view(), 0.0);
    EXPECT_TRUE(field.streaks[3] == s) << "culled at " << s.x << "," << s.y;
    EXPECT_EQ(field.drawn().size(), 1u) << "not drawn at " << s.x << "," << s.y;
  }
  // Just inside the dash: hidden, but alive.
  park_all(field);
  field.streaks[3] = Streak{cx + rx - 0.5, cy, 600, 0};
  Layer layer(W, H);
  field.step(layer.view(), 0.0);
  EXPECT_TRUE(field.drawn().empty());
  EXPECT_TRUE(layer.empty());
}

TEST(SpeedStreaks, FastStreakLook) {
  SpeedStreaks field(1328, 768);
  park_all(field);
  field.streaks[0] = Streak{1000.0, 150.5, 1100, 0};  // heading right, s >= 1050
  Layer layer(1328, 768);
  field.step(layer.view(), 0.0);
  const std::uint32_t outer = 0xD0D6DCu, core = 0xE2E7ECu;
  // Outer: 72 pixels back from the head, two rows; core: the front 45 %.
  EXPECT_EQ(layer.at(927, 150), 0u);
  EXPECT_EQ(layer.at(1001, 150), 0u);
  for (int x = 928; x <= 1000; ++x) {
    // Past a speed of 1050 the alpha stays at 92, where 30 + 62 * 1100 / 1050 would give 94. The
    // core starts 0.45 * 72 = 32.4 behind the head, at 967.6, so column 967 is its first; it is
    // one row thick and leaves row 151 to the outer line.
    const std::uint32_t expect_row = x >= 967 ? (126u << 24 | core) : (92u << 24 | outer);
    EXPECT_EQ(layer.at(x, 150), expect_row) << x;
    EXPECT_EQ(layer.at(x, 151), 92u << 24 | outer) << x;
    EXPECT_EQ(layer.at(x, 149), 0u) << x;
    EXPECT_EQ(layer.at(x, 152), 0u) << x;
  }
}

TEST(SpeedStreaks, HeadJustLeftOfZeroEndsInColumnZero) {
  SpeedStreaks field(400, 300);
  park_all(field);
  field.streaks[0] = Streak{-0.6, 60.0, -700, 0};
  Layer layer(400, 300);
  field.step(layer.view(), 0.0);
  EXPECT_NE(layer.at(0, 60), 0u);
  // Moving left, the line trails to the right of the head.
  EXPECT_NE(layer.at(30, 60), 0u);
}

TEST(SpeedStreaks, LaterSlotAloneStandsWhereLinesCross) {
  SpeedStreaks field(1328, 768);
  park_all(field);
  field.streaks[10] = Streak{1100.0, 100.0, 1100, 0};  // fast, horizontal, alpha 92/126
  // Heading down, it trails upward through row 100, which lies behind its core, so only its outer
  // line is met there.
  field.streaks[20] = Streak{1080.0, 130.0, 0, 500};   // slow, vertical, crosses it
  Layer layer(1328, 768);
  field.step(layer.view(), 0.0);
  // 30 + 62 * 500 / 1050 is 59.52, cut to 59.
  const int a = int(30 + 62 * (500.0 / 1050.0));
  // Slot 20's outer line, with its lower alpha, replaces slot 10's core.
  EXPECT_EQ(layer.at(1080, 100), std::uint32_t(a) << 24 | 0xD0D6DCu);
  EXPECT_EQ(layer.at(1081, 100), std::uint32_t(a) << 24 | 0xD0D6DCu);
  EXPECT_EQ(layer.at(1079, 100), 126u << 24 | 0xE2E7ECu);  // slot 10 where slot 20 is not
}

TEST(SpeedStreaks, ZeroDtMovesNothingAndRedraws) {
  SpeedStreaks field(1328, 768);
  Layer first(1328, 768), second(1328, 768);
  field.step(first.view(), 1.0 / 30);
  const auto before = field.streaks;
  field.step(first.view(), 0.0);
  // With the old lines wiped, only the next step can fill `first`, and it has to match what the
  // same slots draw on a layer never used.
  first.px.assign(first.px.size(), 0);
  field.step(first.view(), 0.0);
  field.step(second.view(), 0.0);
  EXPECT_TRUE(field.streaks == before);
  EXPECT_EQ(first.px, second.px);
  EXPECT_FALSE(first.empty());
}

TEST(SpeedStreaks, TinyFieldSlowsBirthsNearTheVanishingPoint) {
  const double W = 48, H = 48;
  SpeedStreaks field(48, 48);
  Layer layer(48, 48);
  int reborn = 0;
  for (int frame = 0; frame < 300; ++frame) {
    const auto before = field.streaks;
    field.step(layer.view(), 1.0 / 30);
    for (std::size_t i = 0; i < SpeedStreaks::COUNT; ++i) {
      const Streak& b = before[i];
      const Streak& s = field.streaks[i];
      // A slot that only moved satisfies this to the last bit, as long as step uses the same
      // expression; anything else is a rebirth.
      if (s.x == b.x + b.vx * (1.0 / 30) && s.y == b.y + b.vy * (1.0 / 30)) continue;
      ++reborn;
      ASSERT_TRUE(in_rebirth_bands(s, W, H));
      const double r = std::hypot(s.x - 0.52 * W, s.y - 0.14 * H);
      ASSERT_LT(r, 40.0);
      // Full speed is 1040 plus a jitter below 130; it runs at r / 40 of it.
      const double full = std::hypot(s.vx, s.vy) * 40.0 / r;
      // At r = 12 the speed lies from 1040 * 0.3 = 312 up to 351; scaling by 40 / r undoes the
      // slowing, and the 1e-9 absorbs the rounding of that.
      EXPECT_GE(full, 1040.0 - 1e-9);
      EXPECT_LT(full, 1170.0);
    }
  }
  EXPECT_GT(reborn, 100);
}

TEST(DrawLine, ClipsWithoutShifting) {
  struct Case {
    int x0, y0, x1, y1, width;
  };
  const Case cases[] = {{-50, 20, 150, 70, 2},  {-50, 20, 150, 70, 1},
                        {30, -200, 60, 300, 2}, {-1000, 5, 1000, 5, 2},
                        {99, 99, -1, -1, 2},    {120, -30, -40, 130, 1},
                        {-5, 50, -5, 50, 2},    {-1, 40, -1, 60, 2},
                        {10, 10, 10, 10, 1},    {-100000, -100000, 100000, 100000, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1);
    // The same line in a view large enough to hold all of it, shifted.
    const int pad = 1000;
    // Only the last case: a view holding all of it would be 200000 pixels a side, so it gets a
    // check of its own below.
    const bool huge = std::abs(c.x0) > pad;
    Layer small(100, 100);
    const Box box = draw_line(small.view(), c.x0, c.y0, c.x1, c.y1, c.width, 0xFF123456u);
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 100; ++x)
        if (small.at(x, y)) {
          ASSERT_GE(x, box.x0);
          ASSERT_LT(x, box.x1);
          ASSERT_GE(y, box.y0);
          ASSERT_LT(y, box.y1);
        }
    if (huge) {
      // A diagonal through the view: the visible part is the diagonal itself.
      for (int i = 0; i < 100; ++i) EXPECT_EQ(small.at(i, i), 0xFF123456u);
      continue;
    }
    // Clipping must not restart the line at the view's edge: that would round the slope afresh and
    // could shift pixels by one, which this comparison shows.
    Layer big(100 + 2 * pad, 100 + 2 * pad);
    draw_line(big.view(), c.x0 + pad, c.y0 + pad, c.x1 + pad, c.y1 + pad, c.width, 0xFF123456u);
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 100; ++x) ASSERT_EQ(small.at(x, y), big.at(x + pad, y + pad)) << x << "," << y;
  }
}

TEST(DrawLine, CoversBothEndsAndReplacesPixels) {
  Layer layer(20, 20);
  layer.px.assign(layer.px.size(), 0x80FFFFFFu);
  draw_line(layer.view(), 2, 3, 12, 7, 1, 0x10203040u);
  EXPECT_EQ(layer.at(2, 3), 0x10203040u);
  EXPECT_EQ(layer.at(12, 7), 0x10203040u);
  int set = 0;
  for (std::uint32_t p : layer.px) set += p == 0x10203040u;
  EXPECT_EQ(set, 11);  // one pixel per column for a mostly-across line
}

namespace {

// The midpoint rule, one step at a time with a division each, every pixel
// checked against the view: the plain statement of what draw_line draws.
void reference_line(Layer& layer, int x0, int y0, int x1, int y1, int width, std::uint32_t colour) {
  const std::int64_t dx = std::int64_t{x1} - x0, dy = std::int64_t{y1} - y0;
  const bool across = std::llabs(dx) >= std::llabs(dy);
  const std::int64_t major = across ? std::llabs(dx) : std::llabs(dy);
  const std::int64_t minor = across ? std::llabs(dy) : std::llabs(dx);
  const std::int64_t major_step = (across ? dx : dy) < 0 ? -1 : 1;
  const std::int64_t minor_step = (across ? dy : dx) < 0 ? -1 : 1;
  // A pixel given by its place `a` along the major axis and `b` along the minor one.
  auto put = [&](std::int64_t a, std::int64_t b) {
    const std::int64_t x = across ? a : b, y = across ? b : a;
    if (x >= 0 && y >= 0 && x < layer.w && y < layer.h) layer.px[std::size_t(y * layer.w + x)] = colour;
  };
  const std::int64_t a0 = across ? x0 : y0, b0 = across ? y0 : x0;
  for (std::int64_t i = 0; i <= major; ++i) {
    const std::int64_t off = major == 0 ? 0 : (2 * i * minor + major) / (2 * major);
    const std::int64_t a = a0 + major_step * i, b = b0 + minor_step * off;
    put(a, b);
    if (width > 1) put(a, b + 1);
  }
}

}  // namespace

TEST(DrawLine, DrawsTheMidpointRuleWhereverTheLineLies) {
  std::uint32_t seed = 11;
  auto next = [&seed](int n) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(n));
  };
  for (int t = 0; t < 3000; ++t) {
    const int w = 1 + next(40), h = 1 + next(40), reach = t % 10 == 0 ? 5000 : 70;
    // Ends lie from -35 to 104, or from -2500 to 7499 in each tenth round, so many lines start,
    // end or pass outside the view of at most 40 x 40.
    const int x0 = next(2 * reach) - reach / 2, y0 = next(2 * reach) - reach / 2;
    // Every seventh line is vertical, every fifth horizontal, and every thirty-fifth a single
    // point.
    const int x1 = t % 7 == 0 ? x0 : next(2 * reach) - reach / 2, y1 = t % 5 == 0 ? y0 : next(2 * reach) - reach / 2;
    const int width = 1 + next(2);
    SCOPED_TRACE(::testing::Message() << w << "x" << h << ": " << x0 << "," << y0 << " -> " << x1 << "," << y1
                                      << " width " << width);
    Layer drawn(w, h), expected(w, h);
    const Box box = draw_line(drawn.view(), x0, y0, x1, y1, width, 0xFF00FF00u);
    reference_line(expected, x0, y0, x1, y1, width, 0xFF00FF00u);
    ASSERT_EQ(drawn.px, expected.px);
    auto holds = [](const Box& b, int x, int y) { return x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1; };
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (drawn.at(x, y)) {
          ASSERT_TRUE(holds(box, x, y)) << x << "," << y;
        }
  }
}
