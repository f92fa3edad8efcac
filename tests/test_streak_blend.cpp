#include "scene/streak_blend.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace korvale;

namespace {

struct Lcg {
  std::uint32_t state;
  std::uint32_t next() {
    state = state * 1664525u + 1013904223u;
    return state ^ (state >> 15);
  }
};

std::uint32_t& at(SDL_Surface* s, int x, int y) {
  return reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(s->pixels) + y * s->pitch)[x];
}

SurfacePtr copy_of(SDL_Surface* s) {
  SurfacePtr c = make_surface(s->w, s->h, s->format->format, "a copy");
  for (int y = 0; y < s->h; ++y) std::memcpy(&at(c.get(), 0, y), &at(s, 0, y), std::size_t(s->w) * 4);
  if (SDL_BlendMode mode; SDL_GetSurfaceBlendMode(s, &mode) == 0) SDL_SetSurfaceBlendMode(c.get(), mode);
  return c;
}

bool same_pixels(SDL_Surface* a, SDL_Surface* b) {
  for (int y = 0; y < a->h; ++y)
    if (std::memcmp(&at(a, 0, y), &at(b, 0, y), std::size_t(a->w) * 4) != 0) return false;
  return true;
}

// A streak layer as the streaks leave it: mostly transparent, a few values
// repeated along lines, with fully opaque and fully transparent alphas and
// random values among them.
void paint_streaks(SDL_Surface* s, Lcg& rng) {
  const std::uint32_t values[] = {0x5ED0D6DCu, 0x80E2E7ECu, 0xFFD0D6DCu, 0x00E2E7ECu, 0x01000000u, 0xFE102030u};
  for (int y = 0; y < s->h; ++y)
    for (int x = 0; x < s->w; ++x) {
      const std::uint32_t pick = rng.next() % 16;
      at(s, x, y) = pick < 9 ? 0u : pick < 15 ? values[pick - 9] : rng.next();
    }
}

}  // namespace

TEST(StreakBlend, BlendsEachAreaAsSdlBlitsItAndClearsIt) {
  StreakBlend blend(SDL_PIXELFORMAT_XRGB8888);
  if (!blend.usable()) GTEST_SKIP() << "SDL blends here; the scene keeps its blits";
  Lcg rng{7};
  // A width that is no multiple of four, so that rows end in part groups.
  for (const Box area : {Box{0, 0, 39, 20}, Box{5, 3, 6, 4}, Box{13, 2, 38, 17}, Box{36, 0, 39, 1}, Box{1, 1, 2, 19},
                         Box{37, 4, 39, 12}, Box{35, 11, 38, 19}}) {
    SCOPED_TRACE(::testing::Message() << "area " << area.x0 << "," << area.y0 << " to " << area.x1 << "," << area.y1);
    SurfacePtr streaks = make_surface(39, 20, SDL_PIXELFORMAT_ARGB8888, "streaks");
    SurfacePtr layer = make_surface(39, 20, SDL_PIXELFORMAT_XRGB8888, "layer");
    ASSERT_EQ(SDL_SetSurfaceBlendMode(streaks.get(), SDL_BLENDMODE_BLEND), 0);
    paint_streaks(streaks.get(), rng);
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 39; ++x) at(layer.get(), x, y) = rng.next();
    SurfacePtr sdl_streaks = copy_of(streaks.get()), sdl_layer = copy_of(layer.get());

    const Box done = blend.blend(streaks.get(), layer.get(), area);
    EXPECT_EQ(done.y0, area.y0);
    EXPECT_EQ(done.y1, area.y1);
    EXPECT_LE(done.x0, area.x0);
    EXPECT_GT(done.x0, area.x0 - 4);
    EXPECT_GE(done.x1, area.x1);
    EXPECT_LT(done.x1, area.x1 + 4);

    SDL_Rect rect{done.x0, done.y0, done.x1 - done.x0, done.y1 - done.y0};
    SDL_Rect to = rect;
    ASSERT_EQ(SDL_BlitSurface(sdl_streaks.get(), &rect, sdl_layer.get(), &to), 0);
    EXPECT_TRUE(same_pixels(layer.get(), sdl_layer.get()));
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 39; ++x) {
        const bool inside = x >= done.x0 && x < done.x1 && y >= done.y0 && y < done.y1;
        ASSERT_EQ(at(streaks.get(), x, y), inside ? 0u : at(sdl_streaks.get(), x, y)) << x << "," << y;
      }
  }
}

#if defined(__SSE2__)
// The frame's speed rests on this: with SDL 2's blitter for x86, every
// streak value takes the four-pixel path rather than SDL's blits.
TEST(StreakBlend, TakesOverFromSdlForStreakValues) {
  StreakBlend blend(SDL_PIXELFORMAT_XRGB8888);
  ASSERT_TRUE(blend.usable());
  SurfacePtr streaks = make_surface(64, 8, SDL_PIXELFORMAT_ARGB8888, "streaks");
  SurfacePtr layer = make_surface(64, 8, SDL_PIXELFORMAT_XRGB8888, "layer");
  ASSERT_EQ(SDL_SetSurfaceBlendMode(streaks.get(), SDL_BLENDMODE_BLEND), 0);
  for (std::uint32_t a = 1; a < 255; a += 3) {
    for (int x = 0; x < 64; ++x) at(streaks.get(), x, 0) = a << 24 | (x % 2 ? 0xD0D6DCu : 0xE2E7ECu);
    blend.blend(streaks.get(), layer.get(), Box{0, 0, 64, 1});
  }
  EXPECT_EQ(blend.left_to_sdl(), 0u);
}
#endif

TEST(StreakBlend, LeavesOtherLayerFormatsToSdl) {
  EXPECT_FALSE(StreakBlend(SDL_PIXELFORMAT_ARGB8888).usable());
  EXPECT_FALSE(StreakBlend(SDL_PIXELFORMAT_RGB565).usable());
}

TEST(StreakBlend, TouchesNoPixelOutsideTheWidenedArea) {
  StreakBlend blend(SDL_PIXELFORMAT_XRGB8888);
  if (!blend.usable()) GTEST_SKIP() << "SDL blends here; the scene keeps its blits";
  // Rows of 39 pixels end in a group of three; every pixel holds the same
  // value, so a group that ran on would find its neighbours blendable.
  SurfacePtr streaks = make_surface(39, 6, SDL_PIXELFORMAT_ARGB8888, "streaks");
  SurfacePtr layer = make_surface(39, 6, SDL_PIXELFORMAT_XRGB8888, "layer");
  ASSERT_EQ(SDL_SetSurfaceBlendMode(streaks.get(), SDL_BLENDMODE_BLEND), 0);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 39; ++x) at(streaks.get(), x, y) = 0x80E2E7ECu, at(layer.get(), x, y) = 0x00336699u;
  for (int y = 0; y < 5; ++y) {
    const Box done = blend.blend(streaks.get(), layer.get(), Box{37, y, 39, y + 1});
    EXPECT_EQ(done.x0, 36);
    EXPECT_EQ(done.x1, 39);
    for (int x = 0; x < 36; ++x) {
      ASSERT_EQ(at(streaks.get(), x, y + 1), 0x80E2E7ECu) << x << "," << y + 1;
      ASSERT_EQ(at(layer.get(), x, y + 1), 0x00336699u) << x << "," << y + 1;
    }
  }
}
