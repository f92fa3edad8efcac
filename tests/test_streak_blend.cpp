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
  return reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(s->pixels) + std::ptrdiff_t{y} * s->pitch)[x];
}

SurfacePtr copy_of(SDL_Surface* s) {
  SurfacePtr c = make_surface(s->w, s->h, s->format->format, "a copy");
  for (int y = 0; y < s->h; ++y) std::memcpy(&at(c.get(), 0, y), &at(s, 0, y), std::size_t(s->w) * 4);
  if (SDL_BlendMode mode; SDL_GetSurfaceBlendMode(s, &mode) == 0) SDL_SetSurfaceBlendMode(c.get(), mode);
  return c;
}

}  // namespace

// Each streak value (transparent, opaque, the streaks' own and random
// ones) over random layer values: the pixels given take SDL's blend of the
// value over their `under` values, whatever they held before; no other
// pixel changes. 37 pixels given, so that the last group is a part one.
TEST(StreakBlend, BlendsEachValueAsSdlBlitsIt) {
  StreakBlend blend(SDL_PIXELFORMAT_XRGB8888);
  if (!blend.usable()) GTEST_SKIP() << "SDL blends here; the scene keeps its blits";
  constexpr int WIDTH = 64, GIVEN = 37;
  Lcg rng{7};
  std::vector<std::uint32_t> values = {0x5ED0D6DCu, 0x80E2E7ECu, 0xFFD0D6DCu, 0x00E2E7ECu,
                                       0x01000000u, 0xFE102030u, 0u};
  for (int i = 0; i < 40; ++i) values.push_back(rng.next());
  for (const std::uint32_t value : values) {
    SCOPED_TRACE(::testing::Message() << std::hex << value);
    SurfacePtr streak = make_surface(WIDTH, 1, SDL_PIXELFORMAT_ARGB8888, "streak");
    SurfacePtr sdl = make_surface(WIDTH, 1, SDL_PIXELFORMAT_XRGB8888, "SDL's layer");
    SurfacePtr ours = make_surface(WIDTH, 1, SDL_PIXELFORMAT_XRGB8888, "our layer");
    ASSERT_EQ(SDL_SetSurfaceBlendMode(streak.get(), SDL_BLENDMODE_BLEND), 0);
    for (int x = 0; x < WIDTH; ++x) at(streak.get(), x, 0) = value, at(sdl.get(), x, 0) = rng.next();
    std::vector<std::uint32_t> under;
    std::vector<std::uint32_t*> to;
    for (int x = 0; x < WIDTH; ++x) {
      at(ours.get(), x, 0) = rng.next();
      if (x % 7 != 3 && to.size() < GIVEN) under.push_back(at(sdl.get(), x, 0)), to.push_back(&at(ours.get(), x, 0));
    }
    SurfacePtr before = copy_of(ours.get());
    ASSERT_EQ(SDL_BlitSurface(streak.get(), nullptr, sdl.get(), nullptr), 0) << SDL_GetError();

    ASSERT_TRUE(blend.over(value, under, to));
    for (int x = 0, given = 0; x < WIDTH; ++x) {
      const bool is_given = given < GIVEN && to[std::size_t(given)] == &at(ours.get(), x, 0);
      ASSERT_EQ(at(ours.get(), x, 0), is_given ? at(sdl.get(), x, 0) : at(before.get(), x, 0)) << "pixel " << x;
      given += is_given ? 1 : 0;
    }
  }
}

#if defined(__SSE2__)
// The frame's speed rests on this: with SDL 2's blitter for x86, every
// streak value takes the four-pixel path rather than SDL's blits.
TEST(StreakBlend, TakesOverFromSdlForStreakValues) {
  StreakBlend blend(SDL_PIXELFORMAT_XRGB8888);
  ASSERT_TRUE(blend.usable());
  std::uint32_t pixel = 0x00336699u;
  std::uint32_t* const to[] = {&pixel};
  const std::uint32_t under[] = {0x00336699u};
  for (std::uint32_t a = 1; a < 255; a += 3)
    for (const std::uint32_t colour : {0xD0D6DCu, 0xE2E7ECu}) ASSERT_TRUE(blend.over(a << 24 | colour, under, to));
  EXPECT_EQ(blend.left_to_sdl(), 0u);
}
#endif

TEST(StreakBlend, LeavesOtherLayerFormatsToSdl) {
  for (const Uint32 format : {SDL_PIXELFORMAT_ARGB8888, SDL_PIXELFORMAT_RGB565}) {
    StreakBlend blend(format);
    EXPECT_FALSE(blend.usable());
    std::uint32_t pixel = 0x00336699u;
    std::uint32_t* const to[] = {&pixel};
    const std::uint32_t under[] = {0x00112233u};
    EXPECT_FALSE(blend.over(0x80E2E7ECu, under, to));
    EXPECT_EQ(pixel, 0x00336699u);
  }
}
