#include "scene/resample_kernels.h"

#include "scene/failure.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KORVALE_HAS_AVX2_KERNELS 1
#endif

namespace korvale::resample {
namespace {

// ---- plain C++: the rules as written ----

void vertical_plain_range(const std::uint8_t* const* lines, const std::int16_t* w, int taps, std::size_t begin,
                          std::size_t end, std::int16_t* row) {
  // A block at a time, taps outermost, so that the compiler can vectorise.
  constexpr std::size_t BLOCK = 64;
  for (std::size_t start = begin; start < end; start += BLOCK) {
    const std::size_t len = std::min(BLOCK, end - start);
    std::int32_t acc[BLOCK];
    std::fill(acc, acc + len, VERTICAL_HALF);
    for (int k = 0; k < taps; ++k) {
      const std::uint8_t* line = lines[k] + start;
      const std::int32_t wk = w[k];
      for (std::size_t j = 0; j < len; ++j) acc[j] += wk * line[j];
    }
    for (std::size_t j = 0; j < len; ++j) row[start + j] = static_cast<std::int16_t>((acc[j] >> VERTICAL_SHIFT) - BIAS);
  }
}

void vertical_plain(const std::uint8_t* const* lines, const std::int16_t* w, int taps, std::size_t n,
                    std::int16_t* row) {
  vertical_plain_range(lines, w, taps, 0, n, row);
}

std::uint8_t horizontal_channel(std::int32_t sum) {
  return static_cast<std::uint8_t>(std::min<std::int32_t>(255, (sum + HORIZONTAL_HALF) >> HORIZONTAL_SHIFT));
}

void horizontal_plain_range(const std::int16_t* row, const EvenTaps& fx, int begin, int end, std::uint8_t* out) {
  const std::size_t taps = static_cast<std::size_t>(fx.taps);
  for (int x = begin; x < end; ++x) {
    const std::int32_t* at = &fx.index[static_cast<std::size_t>(x) * taps];
    const std::int16_t* w = &fx.weight[static_cast<std::size_t>(x) * taps];
    std::int32_t c0 = 0, c1 = 0, c2 = 0;
    for (std::size_t k = 0; k < taps; ++k) {
      const std::int16_t* v = row + std::ptrdiff_t{at[k]} * CHANNELS;
      c0 += w[k] * (v[0] + BIAS);
      c1 += w[k] * (v[1] + BIAS);
      c2 += w[k] * (v[2] + BIAS);
    }
    std::uint8_t* px = out + static_cast<std::size_t>(x) * CHANNELS;
    px[0] = horizontal_channel(c0);
    px[1] = horizontal_channel(c1);
    px[2] = horizontal_channel(c2);
    px[3] = 0xFF;
  }
}

void horizontal_plain(const std::int16_t* row, const EvenTaps& fx, int n, std::uint8_t* out) {
  horizontal_plain_range(row, fx, 0, n, out);
}

// The SIMD kernels lean on BIAS being 255 << 7: the sum of w * (v - BIAS)
// is the sum of w * v less 255 << 21, so the horizontal rounding becomes
// c = ((sum of w * (v - BIAS)) >> 22) + 128, the last step a flip of each
// byte's top bit.
static_assert(BIAS * ONE + HORIZONTAL_HALF == 128 << HORIZONTAL_SHIFT);

#if defined(__SSE2__)

// ---- SSE2: four channels of a pixel side by side ----

// Two 16-bit weights as the 32-bit lane pattern of a multiply-add.
__m128i weight_pair_sse2(const std::int16_t* w) {
  std::int32_t pair = 0;
  std::memcpy(&pair, w, sizeof pair);
  return _mm_set1_epi32(pair);
}

// Bytes i to i + 15 of two taps' lines, interleaved so that one
// multiply-add weighs both taps: 32-bit sums for four pixels in `sum`.
void add_tap_pair_sse2(const std::uint8_t* a, const std::uint8_t* b, __m128i weights, __m128i (&sum)[4]) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
  const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
  const __m128i lo = _mm_unpacklo_epi8(va, vb), hi = _mm_unpackhi_epi8(va, vb);
  sum[0] = _mm_add_epi32(sum[0], _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), weights));
  sum[1] = _mm_add_epi32(sum[1], _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), weights));
  sum[2] = _mm_add_epi32(sum[2], _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), weights));
  sum[3] = _mm_add_epi32(sum[3], _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), weights));
}

void vertical_sse2(const std::uint8_t* const* lines, const std::int16_t* w, int taps, std::size_t n,
                   std::int16_t* row) {
  constexpr std::size_t STEP = 16;
  const __m128i round = _mm_set1_epi32(VERTICAL_HALF - (BIAS << VERTICAL_SHIFT));
  const __m128i first_weights = weight_pair_sse2(w);
  std::size_t i = 0;
  for (; i + STEP <= n; i += STEP) {
    __m128i sum[4] = {round, round, round, round};
    add_tap_pair_sse2(lines[0] + i, lines[1] + i, first_weights, sum);
    for (int k = 2; k < taps; k += 2) add_tap_pair_sse2(lines[k] + i, lines[k + 1] + i, weight_pair_sse2(w + k), sum);
    for (__m128i& s : sum) s = _mm_srai_epi32(s, VERTICAL_SHIFT);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_packs_epi32(sum[0], sum[1]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i + 8), _mm_packs_epi32(sum[2], sum[3]));
  }
  vertical_plain_range(lines, w, taps, i, n, row);
}

// Taps k and k + 1 of one output pixel, weighed (`weights` as from
// weight_pair_sse2) and added per channel.
__m128i tap_pair_sse2(const std::int16_t* row, const std::int32_t* at, __m128i weights) {
  const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + std::ptrdiff_t{at[0]} * CHANNELS));
  const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + std::ptrdiff_t{at[1]} * CHANNELS));
  return _mm_madd_epi16(_mm_unpacklo_epi16(a, b), weights);
}

// Four pixels' channel sums, shifted down (c - 128 each), as 16 bytes.
void store_pixels_sse2(__m128i p0, __m128i p1, __m128i p2, __m128i p3, std::uint8_t* out) {
  const __m128i flip = _mm_set1_epi32(0x00808080);
  const __m128i opaque = _mm_set1_epi32(static_cast<std::int32_t>(0xFF000000u));
  const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(p0, p1), _mm_packs_epi32(p2, p3));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(_mm_xor_si128(bytes, flip), opaque));
}

// Output pixel x's channels less 128, whatever its number of taps.
__m128i horizontal_pixel_sse2(const std::int16_t* row, const EvenTaps& fx, int x) {
  const std::size_t o = static_cast<std::size_t>(x) * static_cast<std::size_t>(fx.taps);
  __m128i sum = _mm_setzero_si128();
  for (std::size_t k = 0; k < static_cast<std::size_t>(fx.taps); k += 2)
    sum = _mm_add_epi32(sum, tap_pair_sse2(row, &fx.index[o + k], weight_pair_sse2(&fx.weight[o + k])));
  return _mm_srai_epi32(sum, HORIZONTAL_SHIFT);
}

// For two taps an output, as where the axis grows: no loop over taps, and
// four outputs' weights in one load.
void horizontal_two_taps_sse2(const std::int16_t* row, const EvenTaps& fx, int n, std::uint8_t* out) {
  const std::int32_t* at = fx.index.data();
  const std::int16_t* w = fx.weight.data();
  int x = 0;
  for (; x + 4 <= n; x += 4, at += 8, w += 8) {
    const __m128i weights = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w));
    const __m128i p0 = tap_pair_sse2(row, at, _mm_shuffle_epi32(weights, 0x00));
    const __m128i p1 = tap_pair_sse2(row, at + 2, _mm_shuffle_epi32(weights, 0x55));
    const __m128i p2 = tap_pair_sse2(row, at + 4, _mm_shuffle_epi32(weights, 0xAA));
    const __m128i p3 = tap_pair_sse2(row, at + 6, _mm_shuffle_epi32(weights, 0xFF));
    store_pixels_sse2(_mm_srai_epi32(p0, HORIZONTAL_SHIFT), _mm_srai_epi32(p1, HORIZONTAL_SHIFT),
                      _mm_srai_epi32(p2, HORIZONTAL_SHIFT), _mm_srai_epi32(p3, HORIZONTAL_SHIFT),
                      out + static_cast<std::size_t>(x) * CHANNELS);
  }
  horizontal_plain_range(row, fx, x, n, out);
}

void horizontal_sse2(const std::int16_t* row, const EvenTaps& fx, int n, std::uint8_t* out) {
  if (fx.taps == 2) {
    horizontal_two_taps_sse2(row, fx, n, out);
    return;
  }
  int x = 0;
  for (; x + 4 <= n; x += 4)
    store_pixels_sse2(horizontal_pixel_sse2(row, fx, x), horizontal_pixel_sse2(row, fx, x + 1),
                      horizontal_pixel_sse2(row, fx, x + 2), horizontal_pixel_sse2(row, fx, x + 3),
                      out + static_cast<std::size_t>(x) * CHANNELS);
  horizontal_plain_range(row, fx, x, n, out);
}

#endif  // __SSE2__

#if defined(KORVALE_HAS_AVX2_KERNELS)

// ---- AVX2, chosen at run time: two pixels' channels in each register ----
// In-lane unpacks and packs leave 128-bit lane 0 with the first half of a
// block and lane 1 with the second; the comments name the pixels. Each
// kernel clears the registers' upper halves before it hands over, since
// SSE code after dirty upper halves runs several times slower on some
// processors (the compiler leaves that out before a tail call).

// Bytes of two taps' lines interleaved and widened, so that one
// multiply-add weighs both taps: sums for pixels 0|4, 1|5, 2|6, 3|7.
[[gnu::target("avx2")]] void add_tap_pair_avx2(__m256i a, __m256i b, __m256i weights, __m256i (&sum)[4]) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lo = _mm256_unpacklo_epi8(a, b), hi = _mm256_unpackhi_epi8(a, b);
  sum[0] = _mm256_add_epi32(sum[0], _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), weights));
  sum[1] = _mm256_add_epi32(sum[1], _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), weights));
  sum[2] = _mm256_add_epi32(sum[2], _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), weights));
  sum[3] = _mm256_add_epi32(sum[3], _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), weights));
}

// The sums of pixels 0|4, 1|5, 2|6, 3|7, shifted down and stored in
// order as 32 values of `row`.
[[gnu::target("avx2")]] void store_vertical_avx2(__m256i (&sum)[4], std::int16_t* row) {
  for (__m256i& s : sum) s = _mm256_srai_epi32(s, VERTICAL_SHIFT);
  const __m256i p0145 = _mm256_packs_epi32(sum[0], sum[1]);
  const __m256i p2367 = _mm256_packs_epi32(sum[2], sum[3]);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(row), _mm256_permute2x128_si256(p0145, p2367, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + 16), _mm256_permute2x128_si256(p0145, p2367, 0x31));
}

[[gnu::target("avx2")]] __m256i weight_pair_avx2(const std::int16_t* w) {
  std::int32_t pair = 0;
  std::memcpy(&pair, w, sizeof pair);
  return _mm256_set1_epi32(pair);
}

[[gnu::target("avx2")]] void vertical_avx2(const std::uint8_t* const* lines, const std::int16_t* w, int taps,
                                           std::size_t n, std::int16_t* row) {
  constexpr std::size_t STEP = 32;
  const __m256i round = _mm256_set1_epi32(VERTICAL_HALF - (BIAS << VERTICAL_SHIFT));
  const std::uint8_t* a = lines[0];
  const std::uint8_t* b = lines[1];
  const __m256i first_weights = weight_pair_avx2(w);
  std::size_t i = 0;
  for (; i + STEP <= n; i += STEP) {
    __m256i sum[4] = {round, round, round, round};
    add_tap_pair_avx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i)),
                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i)), first_weights, sum);
    for (int k = 2; k < taps; k += 2)
      add_tap_pair_avx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(lines[k] + i)),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lines[k + 1] + i)), weight_pair_avx2(w + k),
                        sum);
    store_vertical_avx2(sum, row + i);
  }
  _mm256_zeroupper();  // before SSE code runs, here or in the caller
  vertical_plain_range(lines, w, taps, i, n, row);
}

// Output pixels j (lane 0) and j + 4 (lane 1) of a block of eight with
// two taps each, `weights` holding the block's eight weight pairs. The
// taps are neighbours (or the second weighs 0), so one load takes both,
// and a byte shuffle pairs their channels.
[[gnu::target("avx2")]] __m256i two_tap_pixels_avx2(const std::int16_t* row, const std::int32_t* at, __m256i weights,
                                                    int j) {
  const __m256i pair_channels = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3,
                                                 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
  const std::ptrdiff_t pair = 2 * std::ptrdiff_t{j};
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + std::ptrdiff_t{at[pair]} * CHANNELS));
  const __m128i second =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + std::ptrdiff_t{at[pair + 8]} * CHANNELS));
  const __m256i both = _mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1);
  const __m256i pick = _mm256_setr_epi32(j, j, j, j, j + 4, j + 4, j + 4, j + 4);
  const __m256i sum =
      _mm256_madd_epi16(_mm256_shuffle_epi8(both, pair_channels), _mm256_permutevar8x32_epi32(weights, pick));
  return _mm256_srai_epi32(sum, HORIZONTAL_SHIFT);
}

[[gnu::target("avx2")]] void horizontal_two_taps_avx2(const std::int16_t* row, const EvenTaps& fx, int n,
                                                      std::uint8_t* out) {
  const __m256i flip = _mm256_set1_epi32(0x00808080);
  const __m256i opaque = _mm256_set1_epi32(static_cast<std::int32_t>(0xFF000000u));
  const std::int32_t* at = fx.index.data();
  const std::int16_t* w = fx.weight.data();
  int x = 0;
  for (; x + 8 <= n; x += 8, at += 16, w += 16) {
    const __m256i weights = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
    const __m256i p04 = two_tap_pixels_avx2(row, at, weights, 0), p15 = two_tap_pixels_avx2(row, at, weights, 1);
    const __m256i p26 = two_tap_pixels_avx2(row, at, weights, 2), p37 = two_tap_pixels_avx2(row, at, weights, 3);
    // Lane 0 gets pixels 0 to 3, lane 1 pixels 4 to 7.
    const __m256i bytes = _mm256_packs_epi16(_mm256_packs_epi32(p04, p15), _mm256_packs_epi32(p26, p37));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + static_cast<std::size_t>(x) * CHANNELS),
                        _mm256_or_si256(_mm256_xor_si256(bytes, flip), opaque));
  }
  _mm256_zeroupper();
  horizontal_plain_range(row, fx, x, n, out);
}

void horizontal_avx2(const std::int16_t* row, const EvenTaps& fx, int n, std::uint8_t* out) {
  if (fx.taps == 2)
    horizontal_two_taps_avx2(row, fx, n, out);
  else
    horizontal_sse2(row, fx, n, out);  // shrinking axes are fast enough this way
}

#endif  // KORVALE_HAS_AVX2_KERNELS

}  // namespace

bool available(ResampleKernels kernels) {
  switch (kernels) {
    // Alike only as the preprocessor leaves them on some machines.
    // NOLINTNEXTLINE(bugprone-branch-clone)
    case ResampleKernels::Best:
    case ResampleKernels::Plain:
      return true;
    case ResampleKernels::Sse2:
#if defined(__SSE2__)
      return true;
#else
      return false;
#endif
    case ResampleKernels::Avx2:
#if defined(KORVALE_HAS_AVX2_KERNELS)
      return __builtin_cpu_supports("avx2") != 0;
#else
      return false;
#endif
  }
  return false;
}

RowKernels row_kernels(ResampleKernels kernels) {
  if (!available(kernels)) throw Failure("the asked-for resampling kernels do not run on this machine");
  switch (kernels) {
    case ResampleKernels::Best:
      if (available(ResampleKernels::Avx2)) return row_kernels(ResampleKernels::Avx2);
      if (available(ResampleKernels::Sse2)) return row_kernels(ResampleKernels::Sse2);
      break;
    case ResampleKernels::Plain:
      break;
    case ResampleKernels::Sse2:
#if defined(__SSE2__)
      return RowKernels{vertical_sse2, horizontal_sse2};
#else
      break;
#endif
    case ResampleKernels::Avx2:
#if defined(KORVALE_HAS_AVX2_KERNELS)
      return RowKernels{vertical_avx2, horizontal_avx2};
#else
      break;
#endif
  }
  return RowKernels{vertical_plain, horizontal_plain};
}

}  // namespace korvale::resample
