// The direct decoder of 8-bit RGB PNGs: the pixels SDL_image's decoder
// gives, for every row filter and however the data is cut into chunks, and
// every other kind of file, damaged ones too, left to libpng.
#include "app/png.h"
#include "app/png_direct.h"

#include <SDL_image.h>
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <png.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

using namespace korvale;

namespace {

using Bytes = std::vector<unsigned char>;

struct Layout {
  const char* name;
  png_uint_32 width, height;
  int filters;              // PNG_FILTER_... the encoder may choose from
  std::size_t chunk_bytes;  // the largest image data chunk
  int colour = PNG_COLOR_TYPE_RGB;
  int depth = 8;
  bool interlaced = false;
  bool with_text = false;  // an ancillary chunk before the image data
};

// Noise, so that every branch of every filter's predictor is taken, over
// a gradient, so that the encoder's adaptive choice varies by row.
unsigned char sample(png_uint_32 x, png_uint_32 y, int c) {
  std::uint32_t h = x * 0x9E3779B1u ^ (y + 1) * 0x85EBCA77u ^ static_cast<std::uint32_t>(c + 1) * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 13;
  return static_cast<unsigned char>(y % 3 == 0 ? h : x * 3 + y * 5 + static_cast<std::uint32_t>(c) * 40 + (h & 7));
}

void append_bytes(png_structp png, png_bytep data, std::size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void flush_nothing(png_structp) {}

Bytes encode(const Layout& l) {
  const int channels = (l.colour == PNG_COLOR_TYPE_RGB ? 3 : l.colour == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 1);
  const int bytes = l.depth / 8;
  std::vector<Bytes> rows(l.height);
  std::vector<png_bytep> pointers;
  for (png_uint_32 y = 0; y < l.height; ++y) {
    for (png_uint_32 x = 0; x < l.width; ++x)
      for (int c = 0; c < channels * bytes; ++c) rows[y].push_back(sample(x, y, c));
    pointers.push_back(rows[y].data());
  }
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, append_bytes, flush_nothing);
  png_set_IHDR(png, info, l.width, l.height, l.depth, l.colour, l.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, l.filters);
  png_set_compression_buffer_size(png, l.chunk_bytes);
  png_text text{};
  char key[] = "Comment", words[] = "a painting";
  if (l.with_text) {
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = key;
    text.text = words;
    png_set_text(png, info, &text, 1);
  }
  png_write_info(png, info);
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

void put_big_endian32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// A whole chunk: length, type, data and a CRC that holds.
Bytes chunk(const char (&type)[5], const Bytes& data) {
  Bytes out(12 + data.size());
  put_big_endian32(out.data(), static_cast<std::uint32_t>(data.size()));
  std::memcpy(out.data() + 4, type, 4);
  if (!data.empty()) std::memcpy(out.data() + 8, data.data(), data.size());
  put_big_endian32(out.data() + 8 + data.size(), libdeflate_crc32(0, out.data() + 4, data.size() + 4));
  return out;
}

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// A 2 x 2 RGB PNG made by hand, its second row filtered by `filter`.
Bytes with_row_filter(unsigned char filter) {
  const Bytes signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const Bytes header{0, 0, 0, 2, 0, 0, 0, 2, 8, PNG_COLOR_TYPE_RGB, 0, 0, 0};
  const Bytes rows{0, 1, 2, 3, 4, 5, 6, filter, 7, 8, 9, 10, 11, 12};
  const std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(libdeflate_alloc_compressor(6));
  Bytes data(libdeflate_zlib_compress_bound(compressor.get(), rows.size()));
  data.resize(libdeflate_zlib_compress(compressor.get(), rows.data(), rows.size(), data.data(), data.size()));
  Bytes png = signature;
  for (const Bytes& c : {chunk("IHDR", header), chunk("IDAT", data), chunk("IEND", {})})
    png.insert(png.end(), c.begin(), c.end());
  return png;
}

// Where the last image data chunk of `png` begins.
std::size_t last_idat(const Bytes& png) {
  std::size_t found = 0;
  for (std::size_t at = 8; at + 12 <= png.size(); at += 12 + big_endian32(&png[at]))
    if (std::string(png.begin() + static_cast<std::ptrdiff_t>(at) + 4,
                    png.begin() + static_cast<std::ptrdiff_t>(at) + 8) == "IDAT")
      found = at;
  return found;
}

SurfacePtr directly(Bytes png) {
  const FilePtr file(fmemopen(png.data(), png.size(), "rb"));
  return file ? read_png_directly(file.get()) : nullptr;
}

SurfacePtr by_read_png(Bytes png, std::string& why) {
  const FilePtr file(fmemopen(png.data(), png.size(), "rb"));
  return file ? read_png(file.get(), why) : nullptr;
}

SurfacePtr xrgb(SDL_Surface* decoded) {
  if (!decoded) return nullptr;
  SurfacePtr owned(decoded);
  return SurfacePtr(SDL_ConvertSurfaceFormat(owned.get(), SDL_PIXELFORMAT_XRGB8888, 0));
}

SurfacePtr by_sdl_image(const Bytes& png) {
  SDL_RWops* memory = SDL_RWFromConstMem(png.data(), static_cast<int>(png.size()));
  SurfacePtr decoded = xrgb(IMG_LoadPNG_RW(memory));
  SDL_RWclose(memory);
  return decoded;
}

std::uint32_t pixel_at(const SDL_Surface* s, int x, int y) {
  return reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(s->pixels) +
                                                static_cast<std::ptrdiff_t>(y) * s->pitch)[x];
}

// The decoded image is opaque XRGB8888 with the reference's colours.
void expect_same_picture(const SDL_Surface* decoded, const SDL_Surface* reference) {
  ASSERT_EQ(decoded->format->format, static_cast<Uint32>(SDL_PIXELFORMAT_XRGB8888));
  ASSERT_EQ(decoded->w, reference->w);
  ASSERT_EQ(decoded->h, reference->h);
  long differing = 0;
  for (int y = 0; y < decoded->h; ++y)
    for (int x = 0; x < decoded->w; ++x) {
      const std::uint32_t got = pixel_at(decoded, x, y), want = 0xFF000000u | (pixel_at(reference, x, y) & 0xFFFFFF);
      if (got != want && differing++ == 0)
        ADD_FAILURE() << "first difference at (" << x << ", " << y << "): " << std::hex << got << " instead of "
                      << want;
    }
  EXPECT_EQ(differing, 0);
}

}  // namespace

TEST(ReadPngDirectly, GivesSdlImagesPixelsForEveryFilterAndChunking) {
  const Layout layouts[] = {
      {"no filter", 41, 17, PNG_FILTER_NONE, 8192},
      {"sub", 41, 17, PNG_FILTER_SUB, 8192},
      {"up", 41, 17, PNG_FILTER_UP, 8192},
      {"average", 41, 17, PNG_FILTER_AVG, 8192},
      {"Paeth", 41, 17, PNG_FILTER_PAETH, 8192},
      {"all filters, chosen row by row", 257, 64, PNG_ALL_FILTERS, 8192},
      {"one pixel", 1, 1, PNG_ALL_FILTERS, 8192},
      {"one column", 1, 40, PNG_FILTER_PAETH, 8192},
      {"one row", 300, 1, PNG_FILTER_AVG, 8192},
      {"data in many small chunks", 97, 53, PNG_ALL_FILTERS, 61},
      {"a text chunk before the data", 33, 9, PNG_ALL_FILTERS, 8192, PNG_COLOR_TYPE_RGB, 8, false, true},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    const Bytes png = encode(l);
    ASSERT_FALSE(png.empty());
    const SurfacePtr reference = by_sdl_image(png);
    ASSERT_TRUE(reference) << IMG_GetError();
    const SurfacePtr decoded = directly(png);
    ASSERT_TRUE(decoded) << "left to libpng";
    expect_same_picture(decoded.get(), reference.get());
  }
}

TEST(ReadPngDirectly, TheCommittedPaintingDecodesAsSdlImageDecodesIt) {
  const FilePtr file(std::fopen(KORVALE_PLATE_PNG, "rb"));
  ASSERT_TRUE(file);
  const SurfacePtr decoded = read_png_directly(file.get());
  ASSERT_TRUE(decoded) << "left to libpng";
  const SurfacePtr reference = xrgb(IMG_Load(KORVALE_PLATE_PNG));
  ASSERT_TRUE(reference) << IMG_GetError();
  expect_same_picture(decoded.get(), reference.get());
}

TEST(ReadPngDirectly, LeavesEveryOtherFileToLibpngWhichDecidesAsBefore) {
  const Layout rgb{"RGB", 37, 23, PNG_ALL_FILTERS, 8192};
  const Bytes whole = encode(rgb);
  ASSERT_GT(whole.size(), 100u);
  const auto changed = [&](std::size_t at, unsigned char mask) {
    Bytes b = whole;
    b.at(at) ^= mask;
    return b;
  };
  const std::size_t idat = last_idat(whole), idat_length = big_endian32(&whole[idat]);
  const std::size_t idat_crc = idat + 8 + idat_length;
  ASSERT_GT(idat_length, 4u);
  // The data's own checksum (its last 4 bytes) damaged, the chunk's CRC
  // made to hold again.
  Bytes bad_checksum = whole;
  bad_checksum[idat_crc - 2] ^= 0x10;
  put_big_endian32(&bad_checksum[idat_crc], libdeflate_crc32(0, &bad_checksum[idat + 4], idat_length + 4));
  // After the header (the first 33 bytes): an unknown critical chunk, or
  // the image data's start left out.
  const auto after_header = [&](const Bytes& inserted) {
    Bytes b = whole;
    b.insert(b.begin() + 33, inserted.begin(), inserted.end());
    return b;
  };
  Bytes extra_data = whole;
  const Bytes more = chunk("IDAT", Bytes{1, 2, 3, 4});
  extra_data.insert(extra_data.begin() + static_cast<std::ptrdiff_t>(idat_crc + 4), more.begin(), more.end());
  struct Case {
    const char* name;
    Bytes png;
  };
  const Case cases[] = {
      {"RGBA", encode({"RGBA", 37, 23, PNG_ALL_FILTERS, 8192, PNG_COLOR_TYPE_RGB_ALPHA})},
      {"16-bit RGB", encode({"RGB16", 37, 23, PNG_ALL_FILTERS, 8192, PNG_COLOR_TYPE_RGB, 16})},
      {"interlaced RGB", encode({"Adam7", 37, 23, PNG_ALL_FILTERS, 8192, PNG_COLOR_TYPE_RGB, 8, true})},
      {"grey", encode({"grey", 37, 23, PNG_ALL_FILTERS, 8192, PNG_COLOR_TYPE_GRAY})},
      {"the image data's CRC damaged", changed(idat_crc, 0x01)},
      {"the data's checksum damaged", bad_checksum},
      {"the header's CRC damaged", changed(29, 0x80)},
      {"cut inside the image data",
       Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2))},
      {"an unknown critical chunk", after_header(chunk("QQQQ", {}))},
      {"a palette", after_header(chunk("PLTE", Bytes{10, 20, 30}))},
      {"data after the compressed stream", extra_data},
      {"a row filter the format does not have", with_row_filter(5)},
  };
  ASSERT_TRUE(directly(with_row_filter(4))) << "the hand-made PNG is no good";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(directly(c.png));
    // read_png then gives what libpng gives, as SDL_image (libpng too) does.
    std::string why;
    const SurfacePtr decoded = by_read_png(c.png, why);
    const SurfacePtr reference = by_sdl_image(c.png);
    ASSERT_EQ(bool(decoded), bool(reference)) << why;
    if (decoded) {
      expect_same_picture(decoded.get(), reference.get());
    } else {
      EXPECT_FALSE(why.empty());
    }
  }
}

// An address-space cap cannot be set under AddressSanitizer, which
// reserves terabytes for itself.
#if !defined(__SANITIZE_ADDRESS__)
namespace {

// Decodes `png` directly with the address space capped at what the process
// holds now plus 256 MB, and ends the process: 0 when refused, 1 when
// decoded, 3 when the cap cannot be set.
[[noreturn]] void decode_capped_and_exit(const Bytes& png) {
  long pages = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (!statm || std::fscanf(statm, "%ld", &pages) != 1) std::_Exit(3);
  std::fclose(statm);
  const rlim_t cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{256} << 20);
  const rlimit limit{cap, cap};
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
  std::_Exit(directly(png) ? 1 : 0);
}

}  // namespace
#endif

// A chunk's length is only the file's word: an ancillary chunk claiming
// about 1.9 GB in a file of a few hundred bytes is refused without taking
// that memory.
TEST(ReadPngDirectly, AChunkClaimingGigabytesIsRefusedWithoutTheMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit cannot be set under AddressSanitizer";
#else
  Bytes png = encode({"RGB", 37, 23, PNG_ALL_FILTERS, 8192});
  Bytes text = chunk("tEXt", Bytes{'k', 0, 'v'});
  put_big_endian32(&text[0], 0x73000003);
  png.insert(png.begin() + 33, text.begin(), text.end());
  EXPECT_EXIT(decode_capped_and_exit(png), ::testing::ExitedWithCode(0), "");
#endif
}
