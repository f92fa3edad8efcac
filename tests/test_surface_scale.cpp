// The scale a Wayland surface is drawn at and the sizes that follow: the
// order the compositor's words count in, the rounding wp_fractional_scale_v1
// asks for, and damage carried from pixels to surface units.
#include "app/wayland/surface_scale.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using korvale::Box;
using korvale::ScaleHints;
using korvale::SurfaceScale;

namespace {

constexpr SurfaceScale ONE = SurfaceScale::whole(1);
constexpr SurfaceScale TWO = SurfaceScale::whole(2);
// Scales are held in 120ths: 180 / 120 is 1.5 and 150 / 120 is 1.25. The flag marks a scale that
// is not whole.
constexpr SurfaceScale ONE_AND_A_HALF{180, true};
constexpr SurfaceScale ONE_AND_A_QUARTER{150, true};

}  // namespace

TEST(SurfaceScale, TheCompositorsWordsCountInOrder) {
  struct Case {
    const char* name;
    ScaleHints hints;
    std::optional<SurfaceScale> expected;
  };
  // Each row's hints are the fraction in 120ths, the buffer scale and the outputs' scales, and the
  // first usable one wins. One below scale 1 is passed over, so the fraction of 60 and the buffer
  // scale of 0 both leave the outputs' 2 to decide, while one too large is cut to MOST_SCALE.
  const Case cases[] = {
      {"nothing said", {}, std::nullopt},
      {"one output", {std::nullopt, std::nullopt, {2}}, TWO},
      {"the largest output it is on", {std::nullopt, std::nullopt, {1, 3, 2}}, SurfaceScale::whole(3)},
      {"outputs of no scale", {std::nullopt, std::nullopt, {0, -1}}, std::nullopt},
      {"buffer scale over outputs", {std::nullopt, 1, {2}}, ONE},
      {"buffer scale of zero", {std::nullopt, 0, {2}}, TWO},
      {"fraction over all", {180, 3, {2}}, ONE_AND_A_HALF},
      {"fraction of a whole number", {240, std::nullopt, {1}}, TWO},
      {"fraction of exactly one", {120, std::nullopt, {2}}, ONE},
      {"fraction below one", {60, std::nullopt, {2}}, TWO},
      {"fraction beyond any display", {120 * 40, std::nullopt, {}}, SurfaceScale::whole(korvale::MOST_SCALE)},
      {"output beyond any display", {std::nullopt, std::nullopt, {1000}}, SurfaceScale::whole(korvale::MOST_SCALE)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<SurfaceScale> got = korvale::preferred_scale(c.hints);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    EXPECT_EQ(got->in_120ths, c.expected->in_120ths);
    // A fraction of 240 has to come out as the plain whole scale 2, so the flag is compared along
    // with the number.
    EXPECT_EQ(got->fractional, c.expected->fractional);
  }
}

TEST(SurfaceScale, SidesAreRoundedHalfAwayFromZero) {
  struct Case {
    int units;
    SurfaceScale scale;
    int pixels;
    std::int32_t buffer_scale;
  };
  // 101 * 180 / 120 = 151.5 goes up to 152 and -2.5 goes down to -3. The fractional scales keep a
  // buffer scale of 1; in the last row 32768 * 8 = 262144, with MOST_SCALE at 8.
  const Case cases[] = {
      {640, ONE, 640, 1},
      {640, TWO, 1280, 2},
      {101, ONE_AND_A_HALF, 152, 1},  // 151.5
      {100, ONE_AND_A_HALF, 150, 1},
      {2, ONE_AND_A_QUARTER, 3, 1},              // 2.5
      {3, ONE_AND_A_QUARTER, 4, 1},              // 3.75
      {1, ONE_AND_A_QUARTER, 1, 1},              // 1.25
      {-2, ONE_AND_A_QUARTER, -3, 1},            // -2.5
      {1366, SurfaceScale{121, true}, 1377, 1},  // 1377.38
      {32768, SurfaceScale::whole(korvale::MOST_SCALE), 262144, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.units) + " units at " + std::to_string(c.scale.in_120ths) + "/120");
    EXPECT_EQ(korvale::pixel_side(c.units, c.scale), c.pixels);
    EXPECT_EQ(c.scale.buffer_scale(), c.buffer_scale);
  }
  // Each side is scaled on its own. The extra parentheses keep the macro from splitting the braces
  // at their comma.
  EXPECT_EQ(korvale::pixel_size({1280, 720}, ONE_AND_A_HALF), (korvale::WindowSize{1920, 1080}));
}

// Every whole scale divides the buffer it sizes, as wl_surface.commit
// demands of a buffer drawn at a buffer scale.
TEST(SurfaceScale, WholeScalesGiveBuffersTheyDivide) {
  for (std::uint32_t scale = 1; scale <= korvale::MOST_SCALE; ++scale)
    for (const int units : {1, 333, 640, 1366}) {
      const int pixels = korvale::pixel_side(units, SurfaceScale::whole(scale));
      EXPECT_EQ(pixels % SurfaceScale::whole(scale).buffer_scale(), 0) << units << " at " << scale;
      // The exact product is asked for as well, since a multiple of the scale could still be the
      // wrong size: 333 at 3 must give 999.
      EXPECT_EQ(pixels, units * static_cast<int>(scale));
    }
}

TEST(SurfaceScale, DamageCoversItsPixelsInSurfaceUnits) {
  struct Case {
    const char* name;
    Box pixels;
    SurfaceScale scale;
    Box units;
  };
  // The near edges round down and the far ones up, so no changed pixel is left out: at two, 3 to
  // 17 is 1.5 to 8.5 and becomes 1 to 9. A box of no width gives the empty box at the origin, not
  // one at its own place.
  const Case cases[] = {
      {"at one", {3, 5, 17, 21}, ONE, {3, 5, 17, 21}},
      {"odd edges at two", {3, 5, 17, 21}, TWO, {1, 2, 9, 11}},
      {"even edges at two", {2, 4, 16, 20}, TWO, {1, 2, 8, 10}},
      {"at one and a half", {1, 2, 4, 5}, ONE_AND_A_HALF, {0, 1, 3, 4}},
      {"nothing", {4, 4, 4, 9}, TWO, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Box got = korvale::units_covering(c.pixels, c.scale);
    EXPECT_EQ(got.x0, c.units.x0);
    EXPECT_EQ(got.y0, c.units.y0);
    EXPECT_EQ(got.x1, c.units.x1);
    EXPECT_EQ(got.y1, c.units.y1);
  }
}

TEST(SurfaceScale, OnlyScaleOneMovesByWholePixels) {
  // At two, a shift of one pixel would be half a surface unit, and at one and a half, one unit is
  // 1.5 pixels.
  EXPECT_TRUE(korvale::moves_by_whole_pixels(ONE));
  EXPECT_FALSE(korvale::moves_by_whole_pixels(TWO));
  EXPECT_FALSE(korvale::moves_by_whole_pixels(ONE_AND_A_HALF));
}

// Before the compositor has said a full-screen window's scale, the window's
// size in units and its output's mode give it: the fraction the compositor
// divided the mode by, whatever its rounding of the units.
TEST(SurfaceScale, AFullScreenWindowsScaleIsItsModeOverItsUnits) {
  struct Case {
    const char* name;
    korvale::WindowSize units, pixels;
    std::optional<SurfaceScale> expected;
  };
  // Both sides must agree on one scale, allowing for rounded units: 853 * 1.5 = 1279.5 rounds to
  // the mode's 1280, but 1280 / 800 = 1.6 and 720 / 600 = 1.2 agree on none. 1000 / 100 = 10 is
  // past MOST_SCALE, and sides of zero give no scale.
  const Case cases[] = {
      {"scale 1", {1280, 720}, {1280, 720}, ONE},
      {"scale 2", {640, 360}, {1280, 720}, TWO},
      {"scale 1.5", {800, 480}, {1200, 720}, ONE_AND_A_HALF},
      {"scale 1.5, the units rounded down", {853, 480}, {1280, 720}, ONE_AND_A_HALF},
      {"scale 1.25", {1536, 864}, {1920, 1080}, ONE_AND_A_QUARTER},
      {"sides of other scales", {800, 600}, {1280, 720}, std::nullopt},
      {"smaller than the units", {1280, 720}, {640, 360}, std::nullopt},
      {"beyond any display", {100, 100}, {1000, 1000}, std::nullopt},
      {"no units", {0, 0}, {1280, 720}, std::nullopt},
      {"no mode", {1280, 720}, {0, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<SurfaceScale> got = korvale::scale_filling(c.units, c.pixels);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    EXPECT_EQ(got->in_120ths, c.expected->in_120ths);
    EXPECT_EQ(got->fractional, c.expected->fractional);
  }
}
