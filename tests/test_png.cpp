// PNG files in and out through libpng: the painting decodes to the pixels
// that SDL_image's decoder gave it before, for every colour type, depth,
// interlacing and kind of transparency; failures come back as one reason.
#include "app/png.h"

#include <SDL_image.h>
#include <gtest/gtest.h>
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace korvale;

namespace {

using Bytes = std::vector<unsigned char>;

// How a fixture is transparent, if at all.
enum class Transparency {
  None,
  Key,      // tRNS: one grey or RGB value, or one palette entry fully transparent
  Partial,  // tRNS: palette entries of several alphas
};

struct Fixture {
  const char* name;
  int type;
  int depth;
  bool interlaced;
  Transparency transparency = Transparency::None;
  int palette_size = 0;  // 0: as many entries as the depth can index
};

constexpr png_uint_32 WIDTH = 37, HEIGHT = 23;  // odd, so every interlace pass is ragged

// A sample of `bits` for channel c of pixel (x, y): every value turns up.
unsigned sample(png_uint_32 x, png_uint_32 y, int c, int bits) {
  std::uint32_t h = x * 0x9E3779B1u ^ (y + 1) * 0x85EBCA77u ^ static_cast<std::uint32_t>(c + 1) * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 13;
  return h & ((1u << bits) - 1);
}

int channels_of(int type) {
  switch (type) {
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB:
      return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return 4;
    default:
      return 1;
  }
}

void append_bytes(png_structp png, png_bytep data, std::size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void flush_nothing(png_structp) {}

// The short palette's stray indices are meant; libpng need not say so.
void ignore_warning(png_structp, png_const_charp) {}

// The rows of the fixture, one sample a byte (two for 16 bits, high first).
std::vector<Bytes> fixture_rows(const Fixture& f) {
  const int channels = channels_of(f.type);
  const int index_bits = f.palette_size > 0 ? 8 : f.depth;
  std::vector<Bytes> rows(HEIGHT);
  for (png_uint_32 y = 0; y < HEIGHT; ++y)
    for (png_uint_32 x = 0; x < WIDTH; ++x)
      for (int c = 0; c < channels; ++c) {
        unsigned v = sample(x, y, c, f.type == PNG_COLOR_TYPE_PALETTE ? index_bits : f.depth);
        if (f.type == PNG_COLOR_TYPE_PALETTE) v %= 1u << f.depth;  // may pass a short palette's end
        if (f.depth == 16) rows[y].push_back(static_cast<unsigned char>(v >> 8));
        rows[y].push_back(static_cast<unsigned char>(v));
      }
  return rows;
}

// Writes the fixture, with its tRNS chunk or without it.
bool write_fixture(const Fixture& f, bool with_transparency, Bytes& out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, ignore_warning);
  png_infop info = png_create_info_struct(png);
  std::vector<Bytes> rows = fixture_rows(f);
  std::vector<png_bytep> row_pointers;
  row_pointers.reserve(rows.size());
  for (Bytes& r : rows) row_pointers.push_back(r.data());
  std::vector<png_color> palette;
  std::vector<png_byte> alphas;
  if (f.type == PNG_COLOR_TYPE_PALETTE) {
    const png_uint_32 n = f.palette_size > 0 ? static_cast<png_uint_32>(f.palette_size) : 1u << f.depth;
    for (png_uint_32 i = 0; i < n; ++i)
      palette.push_back({static_cast<png_byte>(sample(i, 0, 0, 8)), static_cast<png_byte>(sample(i, 0, 1, 8)),
                         static_cast<png_byte>(sample(i, 0, 2, 8))});
    for (png_uint_32 i = 0; i < n; ++i)
      alphas.push_back(f.transparency == Transparency::Key ? (i == 1 ? 0 : 255) : static_cast<png_byte>(i * 37));
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, append_bytes, flush_nothing);
  png_set_IHDR(png, info, WIDTH, HEIGHT, f.depth, f.type, f.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  if (with_transparency && f.transparency != Transparency::None) {
    png_color_16 key{};
    key.gray = static_cast<png_uint_16>(sample(3, 4, 0, f.depth));  // a value the image holds
    key.red = static_cast<png_uint_16>(sample(3, 4, 0, f.depth));
    key.green = static_cast<png_uint_16>(sample(3, 4, 1, f.depth));
    key.blue = static_cast<png_uint_16>(sample(3, 4, 2, f.depth));
    if (f.type == PNG_COLOR_TYPE_PALETTE) {
      png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
    } else {
      png_set_tRNS(png, info, nullptr, 0, &key);
    }
  }
  png_set_benign_errors(png, 1);  // a short palette's stray indices are the point of that fixture
  png_write_info(png, info);
  if (f.depth < 8) png_set_packing(png);
  png_write_image(png, row_pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// What the painting's decoder gave before: SDL_image's, converted to XRGB.
SurfacePtr decoded_by_sdl_image(const Bytes& png) {
  SDL_RWops* memory = SDL_RWFromConstMem(png.data(), static_cast<int>(png.size()));
  const SurfacePtr decoded(IMG_LoadPNG_RW(memory));
  SDL_RWclose(memory);
  if (!decoded) return nullptr;
  return SurfacePtr(SDL_ConvertSurfaceFormat(decoded.get(), SDL_PIXELFORMAT_XRGB8888, 0));
}

SurfacePtr decoded_by_read_png(Bytes png, std::string& why) {
  const FilePtr file(fmemopen(png.data(), png.size(), "rb"));
  if (!file) {
    why = std::strerror(errno);
    return nullptr;
  }
  return read_png(file.get(), why);
}

std::uint32_t pixel_at(SDL_Surface* s, int x, int y) {
  return reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(s->pixels) +
                                                static_cast<std::ptrdiff_t>(y) * s->pitch)[x];
}

}  // namespace

TEST(ReadPng, GivesTheColoursSdlImageGaveForEveryKindOfPng) {
  using T = Transparency;
  const Fixture fixtures[] = {
      {"grey 1-bit", PNG_COLOR_TYPE_GRAY, 1, false},
      {"grey 2-bit", PNG_COLOR_TYPE_GRAY, 2, false},
      {"grey 4-bit", PNG_COLOR_TYPE_GRAY, 4, false},
      {"grey 8-bit", PNG_COLOR_TYPE_GRAY, 8, false},
      {"grey 16-bit", PNG_COLOR_TYPE_GRAY, 16, false},
      {"grey 2-bit, interlaced", PNG_COLOR_TYPE_GRAY, 2, true},
      {"grey 8-bit, keyed", PNG_COLOR_TYPE_GRAY, 8, false, T::Key},
      {"grey 4-bit, keyed", PNG_COLOR_TYPE_GRAY, 4, false, T::Key},
      {"grey 16-bit, keyed, interlaced", PNG_COLOR_TYPE_GRAY, 16, true, T::Key},
      {"RGB 8-bit", PNG_COLOR_TYPE_RGB, 8, false},
      {"RGB 16-bit", PNG_COLOR_TYPE_RGB, 16, false},
      {"RGB 8-bit, interlaced", PNG_COLOR_TYPE_RGB, 8, true},
      {"RGB 8-bit, keyed", PNG_COLOR_TYPE_RGB, 8, false, T::Key},
      {"RGB 16-bit, keyed", PNG_COLOR_TYPE_RGB, 16, false, T::Key},
      {"palette 1-bit", PNG_COLOR_TYPE_PALETTE, 1, false},
      {"palette 2-bit", PNG_COLOR_TYPE_PALETTE, 2, false},
      {"palette 4-bit", PNG_COLOR_TYPE_PALETTE, 4, false},
      {"palette 8-bit", PNG_COLOR_TYPE_PALETTE, 8, false},
      {"palette 4-bit, interlaced", PNG_COLOR_TYPE_PALETTE, 4, true},
      {"palette 8-bit, one entry transparent", PNG_COLOR_TYPE_PALETTE, 8, false, T::Key},
      {"palette 2-bit, translucent entries", PNG_COLOR_TYPE_PALETTE, 2, false, T::Partial},
      {"palette 8-bit, translucent entries, interlaced", PNG_COLOR_TYPE_PALETTE, 8, true, T::Partial},
      {"palette 4-bit, 5 entries for 16 indices", PNG_COLOR_TYPE_PALETTE, 4, false, T::None, 5},
      {"grey and alpha 8-bit", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false},
      {"grey and alpha 16-bit, interlaced", PNG_COLOR_TYPE_GRAY_ALPHA, 16, true},
      {"RGBA 8-bit", PNG_COLOR_TYPE_RGB_ALPHA, 8, false},
      {"RGBA 16-bit", PNG_COLOR_TYPE_RGB_ALPHA, 16, false},
      {"RGBA 8-bit, interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 8, true},
  };
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.name);
    Bytes png, reference_png;
    ASSERT_TRUE(write_fixture(f, true, png));
    // A grey key is transparency, and the decoder drops transparency, so a
    // keyed grey pixel shows its stored grey. SDL_image reads a grey key's
    // alpha as colour; its reference is the same PNG without the key.
    const bool key_cut_out = f.type == PNG_COLOR_TYPE_GRAY && f.transparency != T::None;
    if (key_cut_out) {
      ASSERT_TRUE(write_fixture(f, false, reference_png));
    } else {
      reference_png = png;
    }
    const SurfacePtr reference = decoded_by_sdl_image(reference_png);
    ASSERT_TRUE(reference) << IMG_GetError();
    std::string why;
    const SurfacePtr decoded = decoded_by_read_png(png, why);
    ASSERT_TRUE(decoded) << why;
    ASSERT_EQ(decoded->format->format, static_cast<Uint32>(SDL_PIXELFORMAT_XRGB8888));
    ASSERT_EQ(decoded->w, static_cast<int>(WIDTH));
    ASSERT_EQ(decoded->h, static_cast<int>(HEIGHT));
    int differing = 0;
    for (int y = 0; y < decoded->h; ++y)
      for (int x = 0; x < decoded->w; ++x) {
        const std::uint32_t got = pixel_at(decoded.get(), x, y) & 0xFFFFFF;
        const std::uint32_t want = pixel_at(reference.get(), x, y) & 0xFFFFFF;
        if (got != want && differing++ == 0)
          ADD_FAILURE() << "first difference at (" << x << ", " << y << "): " << std::hex << got << " instead of "
                        << want;
      }
    EXPECT_EQ(differing, 0);
  }
}

TEST(ReadPng, GivesOneReasonForAFileItCannotDecode) {
  const Fixture rgb{"RGB", PNG_COLOR_TYPE_RGB, 8, false};
  Bytes whole;
  ASSERT_TRUE(write_fixture(rgb, false, whole));
  struct Case {
    const char* name;
    Bytes png;
    const char* reason;
  };
  ASSERT_GT(whole.size(), 64u);
  Bytes damaged = whole;
  damaged.at(whole.size() - 20) ^= 0x55;  // in the image data's zlib checksum, before IDAT's CRC and IEND
  const Case cases[] = {
      {"cut inside the image data", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2)),
       "the file ends early"},
      {"damaged image data", damaged, ""},
      {"no PNG", Bytes{'G', 'I', 'F', '8', '9', 'a'}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    EXPECT_FALSE(decoded_by_read_png(c.png, why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(why.find('\n'), std::string::npos) << why;
    if (c.reason[0] != '\0') {
      EXPECT_EQ(why, c.reason);
    }
  }
}

TEST(WritePng, WritesTheImageThatReadsBackTheSame) {
  const SurfacePtr image = make_surface(WIDTH, HEIGHT, SDL_PIXELFORMAT_XRGB8888, "the image");
  const auto pitch = static_cast<std::size_t>(image->pitch);
  for (png_uint_32 y = 0; y < HEIGHT; ++y)
    for (png_uint_32 x = 0; x < WIDTH; ++x)
      reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(image->pixels) + y * pitch)[x] = sample(x, y, 0, 24);
  const FilePtr file(std::tmpfile());
  ASSERT_TRUE(file);
  EXPECT_EQ(write_png(image.get(), file.get()), "");
  std::rewind(file.get());
  std::string why;
  const SurfacePtr back = read_png(file.get(), why);
  ASSERT_TRUE(back) << why;
  ASSERT_EQ(back->w, image->w);
  ASSERT_EQ(back->h, image->h);
  for (int y = 0; y < image->h; ++y)
    for (int x = 0; x < image->w; ++x)
      ASSERT_EQ(pixel_at(back.get(), x, y) & 0xFFFFFF, pixel_at(image.get(), x, y)) << x << ", " << y;
}

TEST(WritePng, AFailedWriteGivesErrnosReason) {
  const SurfacePtr image = make_surface(640, 480, SDL_PIXELFORMAT_XRGB8888, "the image");
  SDL_FillRect(image.get(), nullptr, 0x336699);
  // An unbuffered stream, so that the first write already meets the full device.
  const FilePtr full(std::fopen("/dev/full", "wb"));
  ASSERT_TRUE(full) << std::strerror(errno);
  std::setvbuf(full.get(), nullptr, _IONBF, 0);
  EXPECT_EQ(write_png(image.get(), full.get()), std::strerror(ENOSPC));
}
