#include "scene/streak_blend.h"

#include "scene/failure.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvale {
namespace {

constexpr int GROUP = 4;    // pixels a step
constexpr int STRIP = 256;  // a check's pixels in a row: every byte value
// What the streak's alpha byte counts as in the blend of the layer's top
// byte: in SDL 2.26, and in later versions (see blend4).
constexpr std::uint16_t TOPS[] = {255, 256};
// The streak value that tells them apart: half-transparent grey.
constexpr std::uint32_t PROBE = 0x80808080u;

std::uint32_t* row_of(SDL_Surface* s, int y) {
  return reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(s->pixels) + std::ptrdiff_t{y} * s->pitch);
}

// The layer values a streak value is checked over: on row 0 each byte of
// pixel i is i; on row 1 every byte still runs through every value, each
// in its own order, so that no byte's result can lean on another's.
std::uint32_t checked_layer_value(int row, std::uint32_t i) {
  if (row == 0) return i * 0x01010101u;
  return ((11 * i + 7) & 0xFF) << 24 | (255 - i) << 16 | ((13 * i + 5) & 0xFF) << 8 | ((5 * i + 3) & 0xFF);
}

#if defined(__SSE2__)

// SDL 2's blend of four ARGB streak pixels s over four layer pixels d, one
// byte at a time, with a the streak pixel's alpha:
//   a = 0      the layer pixel stays;
//   a = 255    the streak pixel replaces it, alpha byte and all;
//   otherwise  (s * a >> 8) + (d * (255 - a) >> 8), where the alpha byte
//              counts as `top` in s.
// The layer's top byte is unused and never shown, yet SDL fills it, and
// not alike in every version: SDL 2.26 counts the streak's alpha byte as
// 255, later versions as 256, which gives a + (d * (255 - a) >> 8).
// StreakBlend holds each streak value's result against SDL's, all four
// bytes, with the `top` it found SDL to use.
// Inlined: a call costs more than the blend.
[[gnu::always_inline]] inline __m128i blend4(__m128i s, __m128i d, std::uint16_t top) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i alpha = _mm_srli_epi32(s, 24);
  // Two pixels to a register in 16-bit lanes, blue, green, red, alpha: the
  // streak's with `top` in place of its alpha.
  const __m128i colours = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
  const __m128i tops = _mm_set_epi16(static_cast<short>(top), 0, 0, 0, static_cast<short>(top), 0, 0, 0);
  auto streak_lanes = [&](__m128i half) { return _mm_or_si128(_mm_and_si128(half, colours), tops); };
  // Each pixel's alpha in all four of its 16-bit lanes.
  const __m128i a_lo = _mm_shufflehi_epi16(_mm_shufflelo_epi16(_mm_unpacklo_epi8(s, zero), 0xFF), 0xFF);
  const __m128i a_hi = _mm_shufflehi_epi16(_mm_shufflelo_epi16(_mm_unpackhi_epi8(s, zero), 0xFF), 0xFF);
  const __m128i ff = _mm_set1_epi16(0xFF);
  // At most 256 x 254 in a lane: the products stay within 16 bits.
  auto mix = [ff](__m128i sv, __m128i dv, __m128i a) {
    return _mm_add_epi16(_mm_srli_epi16(_mm_mullo_epi16(sv, a), 8),
                         _mm_srli_epi16(_mm_mullo_epi16(dv, _mm_xor_si128(a, ff)), 8));
  };
  const __m128i mixed =
      _mm_packus_epi16(mix(streak_lanes(_mm_unpacklo_epi8(s, zero)), _mm_unpacklo_epi8(d, zero), a_lo),
                       mix(streak_lanes(_mm_unpackhi_epi8(s, zero)), _mm_unpackhi_epi8(d, zero), a_hi));
  const __m128i clear = _mm_cmpeq_epi32(alpha, zero);
  const __m128i opaque = _mm_cmpeq_epi32(alpha, _mm_set1_epi32(0xFF));
  const __m128i kept = _mm_or_si128(_mm_and_si128(clear, d), _mm_andnot_si128(clear, mixed));
  return _mm_or_si128(_mm_and_si128(opaque, s), _mm_andnot_si128(opaque, kept));
}

__m128i load4(const std::uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

#endif

}  // namespace

StreakBlend::StreakBlend(Uint32 layer_format)
    : strip_(make_surface(STRIP, 2, SDL_PIXELFORMAT_ARGB8888, "the blend check's streaks")),
      under_(make_surface(STRIP, 2, SDL_PIXELFORMAT_XRGB8888, "the blend check's layer")),
      sdl_result_(make_surface(STRIP, 2, SDL_PIXELFORMAT_XRGB8888, "the blend check's result")) {
#if defined(__SSE2__)
  if (SDL_SetSurfaceBlendMode(strip_.get(), SDL_BLENDMODE_BLEND) != 0)
    throw sdl_failure("cannot prepare the streak blend");
  for (int row = 0; row < 2; ++row)
    for (std::uint32_t i = 0; i < STRIP; ++i) row_of(under_.get(), row)[i] = checked_layer_value(row, i);
  usable_ = layer_format == SDL_PIXELFORMAT_XRGB8888 && check(0);
  // A half-transparent grey tells how SDL fills the top byte; every value
  // is still checked in full before it is blended here.
  for (const std::uint16_t top : TOPS) {
    top_ = top;
    if (check(PROBE)) break;
  }
#else
  (void)layer_format;
#endif
}

std::size_t StreakBlend::left_to_sdl() const {
  return static_cast<std::size_t>(
      std::count_if(checked_.begin(), checked_.end(), [](const auto& entry) { return !entry.second; }));
}

bool StreakBlend::agrees(std::uint32_t v) {
  const auto [entry, fresh] = checked_.try_emplace(v, false);
  if (fresh) entry->second = check(v);
  return entry->second;
}

#if defined(__SSE2__)

bool StreakBlend::check(std::uint32_t v) {
  for (int row = 0; row < 2; ++row) {
    std::fill_n(row_of(strip_.get(), row), STRIP, v);
    std::memcpy(row_of(sdl_result_.get(), row), row_of(under_.get(), row), STRIP * sizeof(std::uint32_t));
  }
  if (SDL_BlitSurface(strip_.get(), nullptr, sdl_result_.get(), nullptr) != 0) return false;
  const __m128i s = _mm_set1_epi32(static_cast<int>(v));
  for (int row = 0; row < 2; ++row)
    for (int x = 0; x < STRIP; x += GROUP) {
      const __m128i ours = blend4(s, load4(row_of(under_.get(), row) + x), top_);
      const __m128i sdl = load4(row_of(sdl_result_.get(), row) + x);
      if (_mm_movemask_epi8(_mm_cmpeq_epi32(ours, sdl)) != 0xFFFF) return false;
    }
  return true;
}

bool StreakBlend::over(std::uint32_t argb, std::span<const std::uint32_t> under, std::span<std::uint32_t* const> to) {
  if (!usable_ || under.size() != to.size() || !agrees(argb)) return false;
  const __m128i s = _mm_set1_epi32(static_cast<int>(argb));
  const std::uint16_t top = top_;  // kept in a register through the loop
  alignas(16) std::uint32_t out[GROUP];
  std::size_t i = 0;
  for (; i + GROUP <= under.size(); i += GROUP) {
    _mm_store_si128(reinterpret_cast<__m128i*>(out), blend4(s, load4(under.data() + i), top));
    for (std::size_t k = 0; k < GROUP; ++k) *to[i + k] = out[k];
  }
  if (i < under.size()) {  // the last few, in a group of their own
    std::uint32_t rest[GROUP] = {};
    std::copy(under.begin() + static_cast<std::ptrdiff_t>(i), under.end(), rest);
    _mm_store_si128(reinterpret_cast<__m128i*>(out), blend4(s, load4(rest), top));
    for (std::size_t k = 0; i + k < under.size(); ++k) *to[i + k] = out[k];
  }
  return true;
}

#else  // without SSE2 SDL blends, and usable() is false

bool StreakBlend::check(std::uint32_t) { return false; }
bool StreakBlend::over(std::uint32_t, std::span<const std::uint32_t>, std::span<std::uint32_t* const>) { return false; }

#endif

}  // namespace korvale
