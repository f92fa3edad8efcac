/*
 * Assembles one-colour PNG files as byte strings. encode() writes the signature and then the
 * chunks in the order the format demands, with palette and transparency ahead of the image data.
 * For that data, one pixel's bytes are repeated into filtered rows, and the rows are wrapped in a
 * zlib stream that stores them uncompressed. put_chunk() adds the length and checksum to every
 * chunk, so header_only() yields intact chunks too.
 */
#include "png_fixture.h"

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

namespace korvale::e2e {

namespace {

using Bytes = std::string;

std::uint32_t crc32_of(const Bytes& data, std::size_t from = 0) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = from; i < data.size(); ++i) {
    // The cast keeps a negative char from being sign-extended over the upper bits of the sum.
    crc ^= static_cast<std::uint8_t>(data[i]);
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied only for a set bit, without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// a is 1 plus the sum of the bytes and b the sum of all values a has taken, both modulo 65521. The
// single byte 97 gives a = 98 and b = 98, so 0x00620062.
std::uint32_t adler32_of(const Bytes& data) {
  std::uint32_t a = 1, b = 0;
  for (const char c : data) {
    a = (a + static_cast<std::uint8_t>(c)) % 65521u;
    b = (b + a) % 65521u;
  }
  return (b << 16) | a;
}

// Most significant byte first, as PNG and the zlib trailer require: 258 is written as 00 00 01 02.
void put32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFFu);
}

// The length counts the data alone, while the checksum covers the type and the data. `type` must
// be four letters.
void put_chunk(Bytes& png, const char* type, const Bytes& data) {
  put32(png, static_cast<std::uint32_t>(data.size()));
  Bytes body = type;
  body += data;
  png += body;
  put32(png, crc32_of(body));
}

// A zlib stream of stored blocks.
Bytes zlib_stored(const Bytes& raw) {
  // A stored block has a 16-bit length, so longer input is split: 70000 bytes become blocks of
  // 65535 and 4465. The loop tests at its end, so even empty input gets the one final block a
  // stream needs.
  constexpr std::size_t BLOCK = 65535;
  Bytes z = "\x78\x01";
  std::size_t at = 0;
  do {
    const std::size_t n = std::min(BLOCK, raw.size() - at);
    const bool last = at + n == raw.size();
    z += static_cast<char>(last ? 1 : 0);
    z += static_cast<char>(n & 0xFF);
    z += static_cast<char>(n >> 8);
    // The length is followed by its complement, both low byte first: n = 5 gives 05 00 FA FF.
    z += static_cast<char>(~n & 0xFF);
    z += static_cast<char>((~n >> 8) & 0xFF);
    z.append(raw, at, n);
    at += n;
  } while (at < raw.size());
  put32(z, adler32_of(raw));
  return z;
}

// The bytes of one pixel of `p`; 16-bit samples repeat their byte, so that
// any reduction to 8 bits gives the same value.
Bytes pixel_bytes(const FlatPng& p) {
  std::vector<std::uint8_t> samples;
  switch (p.type) {
    case GREY:
      samples = {p.colour.r};
      break;
    case RGB:
      samples = {p.colour.r, p.colour.g, p.colour.b};
      break;
    case PALETTE:
      // The sample is an index into the palette, where encode() puts the colour at entry 1. It
      // fills one byte, so a palette image needs depth 8.
      samples = {1};
      break;
    case GREY_ALPHA:
      samples = {p.colour.r, p.alpha};
      break;
    case RGBA:
      samples = {p.colour.r, p.colour.g, p.colour.b, p.alpha};
      break;
  }
  Bytes out;
  for (const std::uint8_t s : samples) out.append(p.depth == 16 ? 2 : 1, static_cast<char>(s));
  return out;
}

// Filter byte 0 and the pixels, row after row, for each Adam7 pass or
// for the whole image.
Bytes scanlines(const FlatPng& p) {
  struct Pass {
    std::uint32_t x0, y0, dx, dy;
  };
  static constexpr Pass ADAM7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                   {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  static constexpr Pass WHOLE[] = {{0, 0, 1, 1}};
  const Bytes pixel = pixel_bytes(p);
  Bytes raw;
  for (const Pass& pass : p.interlaced ? std::span<const Pass>(ADAM7) : std::span<const Pass>(WHOLE)) {
    // Rounds up the number of pixels this pass takes: at width 5 the pass starting at x = 4 with
    // step 8 has (5 - 4 + 7) / 8 = 1. The comparison comes first because the unsigned subtraction
    // would wrap on an image narrower than the pass's start.
    const std::uint32_t w = p.width > pass.x0 ? (p.width - pass.x0 + pass.dx - 1) / pass.dx : 0;
    const std::uint32_t h = p.height > pass.y0 ? (p.height - pass.y0 + pass.dy - 1) / pass.dy : 0;
    if (w == 0) continue;  // an empty pass has no rows at all
    for (std::uint32_t y = 0; y < h; ++y) {
      raw += '\0';
      for (std::uint32_t x = 0; x < w; ++x) raw += pixel;
    }
  }
  return raw;
}

const Bytes PNG_SIGNATURE("\x89PNG\r\n\x1A\n", 8);

Bytes ihdr(std::uint32_t w, std::uint32_t h, int depth, ColourType type, bool interlaced) {
  Bytes d;
  put32(d, w);
  put32(d, h);
  d += static_cast<char>(depth);
  d += static_cast<char>(type);
  d += '\0';  // deflate
  d += '\0';  // adaptive filtering
  d += static_cast<char>(interlaced ? 1 : 0);
  return d;
}

}  // namespace

Bytes encode(const FlatPng& p) {
  Bytes png = PNG_SIGNATURE;
  put_chunk(png, "IHDR", ihdr(p.width, p.height, p.depth, p.type, p.interlaced));
  if (p.type == PALETTE) {
    // Entry 0 is unused, entry 1 is the colour.
    put_chunk(png, "PLTE",
              Bytes{'\xFF', '\0', '\xFF', static_cast<char>(p.colour.r), static_cast<char>(p.colour.g),
                    static_cast<char>(p.colour.b)});
  }
  // Use `key` only with the types that have no alpha channel; PNG does not allow a tRNS chunk for
  // the other two.
  if (p.key) {
    Bytes trns;
    if (p.type == PALETTE) trns = Bytes{'\xFF', '\0'};  // entry 1 fully transparent
    // Grey and RGB keys are stored as two bytes per sample, high byte first, so the value of an
    // 8-bit sample follows a zero.
    if (p.type == GREY) trns = Bytes{'\0', static_cast<char>(p.colour.r)};
    if (p.type == RGB)
      for (const std::uint8_t c : {p.colour.r, p.colour.g, p.colour.b}) trns += Bytes{'\0', static_cast<char>(c)};
    put_chunk(png, "tRNS", trns);
  }
  put_chunk(png, "IDAT", zlib_stored(scanlines(p)));
  put_chunk(png, "IEND", "");
  return png;
}

// The size is only declared, so any w and h cost the same 45 bytes: 8 of signature, 25 of IHDR and
// 12 of IEND.
Bytes header_only(std::uint32_t w, std::uint32_t h) {
  Bytes png = PNG_SIGNATURE;
  put_chunk(png, "IHDR", ihdr(w, h, 8, RGB, false));
  put_chunk(png, "IEND", "");
  return png;
}

}  // namespace korvale::e2e
