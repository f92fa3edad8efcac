#include "app/png_direct.h"

#include "app/large_pages.h"

#include <libdeflate.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace korvale {
namespace {

// The largest chunk length the format allows, and libpng's largest side.
constexpr std::uint32_t MAX_CHUNK = 0x7FFFFFFF;
constexpr std::uint32_t MAX_SIDE = 1000000;
constexpr std::size_t BYTES_PER_PIXEL = 3;
// Row filters: none, sub, up, average and Paeth.
constexpr unsigned char MAX_FILTER = 4;

constexpr std::uint32_t tag(const char (&name)[5]) {
  return (std::uint32_t{static_cast<unsigned char>(name[0])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(name[1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(name[2])} << 8) | static_cast<unsigned char>(name[3]);
}
constexpr std::uint32_t IHDR = tag("IHDR"), IDAT = tag("IDAT");

bool ancillary(std::uint32_t type) { return (type & 0x20000000) != 0; }

bool read_exactly(std::FILE* file, unsigned char* to, std::size_t n) { return std::fread(to, 1, n, file) == n; }

// A chunk's header: its length and type, and the type's bytes for the CRC.
struct ChunkHeader {
  std::uint32_t length = 0, type = 0;
  std::array<unsigned char, 4> type_bytes{};
};

bool read_header(std::FILE* file, ChunkHeader& header) {
  std::array<unsigned char, 8> bytes{};
  if (!read_exactly(file, bytes.data(), bytes.size())) return false;
  header.length = big_endian32(bytes.data());
  header.type = big_endian32(bytes.data() + 4);
  std::copy(bytes.begin() + 4, bytes.end(), header.type_bytes.begin());
  return header.length <= MAX_CHUNK;
}

// Reads a chunk's data (into `to`, `header.length` bytes) and its CRC;
// whether it holds.
bool read_body(std::FILE* file, const ChunkHeader& header, unsigned char* to) {
  std::array<unsigned char, 4> crc{};
  if (!read_exactly(file, to, header.length) || !read_exactly(file, crc.data(), crc.size())) return false;
  const std::uint32_t sum = libdeflate_crc32(libdeflate_crc32(0, header.type_bytes.data(), 4), to, header.length);
  return sum == big_endian32(crc.data());
}

// Skips an ancillary chunk's data, checking its CRC on the way. Read a
// piece at a time: the length is the file's word, and a damaged one may
// claim gigabytes that are not there.
bool skip_body(std::FILE* file, const ChunkHeader& header) {
  std::array<unsigned char, 16384> piece{};
  std::uint32_t sum = libdeflate_crc32(0, header.type_bytes.data(), 4);
  for (std::uint32_t left = header.length; left > 0;) {
    const std::size_t n = std::min<std::size_t>(left, piece.size());
    if (!read_exactly(file, piece.data(), n)) return false;
    sum = libdeflate_crc32(sum, piece.data(), n);
    left -= static_cast<std::uint32_t>(n);
  }
  std::array<unsigned char, 4> crc{};
  return read_exactly(file, crc.data(), crc.size()) && sum == big_endian32(crc.data());
}

struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// The Paeth predictor of the format, without branches.
unsigned char paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  const int near_ab = pb <= pc ? b : c;
  return static_cast<unsigned char>(pa <= pb && pa <= pc ? a : near_ab);
}

// Undoes the row filter `filter` (at most MAX_FILTER) on `row` (`bytes`
// long) against `prior`, the row above as unfiltered (zeros above the
// first).
void unfilter(unsigned filter, unsigned char* row, const unsigned char* prior, std::size_t bytes) {
  constexpr std::size_t bpp = BYTES_PER_PIXEL;
  switch (filter) {
    case 1:
      for (std::size_t i = bpp; i < bytes; ++i) row[i] = static_cast<unsigned char>(row[i] + row[i - bpp]);
      break;
    case 2:
      for (std::size_t i = 0; i < bytes; ++i) row[i] = static_cast<unsigned char>(row[i] + prior[i]);
      break;
    case 3:
      for (std::size_t i = 0; i < bpp; ++i) row[i] = static_cast<unsigned char>(row[i] + (prior[i] >> 1));
      for (std::size_t i = bpp; i < bytes; ++i)
        row[i] = static_cast<unsigned char>(row[i] + ((row[i - bpp] + prior[i]) >> 1));
      break;
    case 4:
      for (std::size_t i = 0; i < bpp; ++i) row[i] = static_cast<unsigned char>(row[i] + prior[i]);
      for (std::size_t i = bpp; i < bytes; ++i)
        row[i] = static_cast<unsigned char>(row[i] + paeth(row[i - bpp], prior[i], prior[i - bpp]));
      break;
    default:  // 0: none
      break;
  }
}

// The bytes left in `file` after its position, when it can tell: a file's
// size says it, and a stream over memory (fmemopen, no descriptor) tells
// its end by a seek there and back.
std::size_t bytes_left(std::FILE* file) {
  const long at = std::ftell(file);
  if (at < 0) return 0;
  long end = 0;
  if (const int fd = fileno(file); fd >= 0) {
    struct stat about {};
    if (fstat(fd, &about) != 0) return 0;
    end = static_cast<long>(about.st_size);
  } else {
    if (std::fseek(file, 0, SEEK_END) != 0) return 0;
    end = std::ftell(file);
    if (std::fseek(file, at, SEEK_SET) != 0) return 0;
  }
  return end > at ? static_cast<std::size_t>(end - at) : 0;
}

struct ImageSize {
  std::uint32_t width, height;
};

// The size of the image `file` holds, read from its signature and IHDR
// chunk; none unless it is an image read here: 8-bit RGB, not interlaced,
// at most MAX_SIDE a side.
std::optional<ImageSize> read_png_start(std::FILE* file) {
  std::array<unsigned char, PNG_SIGNATURE.size()> signature{};
  if (!read_exactly(file, signature.data(), signature.size()) || signature != PNG_SIGNATURE) return std::nullopt;
  ChunkHeader header;
  std::array<unsigned char, 13> ihdr{};
  if (!read_header(file, header) || header.type != IHDR || header.length != ihdr.size() ||
      !read_body(file, header, ihdr.data()))
    return std::nullopt;
  const std::uint32_t width = big_endian32(ihdr.data()), height = big_endian32(ihdr.data() + 4);
  constexpr unsigned char RGB = 2;
  if (width == 0 || height == 0 || width > MAX_SIDE || height > MAX_SIDE || ihdr[8] != 8 || ihdr[9] != RGB ||
      ihdr[10] != 0 || ihdr[11] != 0 || ihdr[12] != 0)
    return std::nullopt;
  return ImageSize{width, height};
}

// Ancillary chunks, then one run of image data, which ends at the next
// chunk or with the file: the data gathered in `stream`, of room for
// `capacity` bytes, and the number of its bytes; none when the chunks are
// not such or the data does not fit.
std::optional<std::size_t> read_image_data(std::FILE* file, unsigned char* stream, std::size_t capacity) {
  ChunkHeader header;
  std::size_t stream_bytes = 0;
  bool in_data = false;
  for (;;) {
    if (!read_header(file, header)) {
      if (in_data && std::feof(file) && !std::ferror(file)) break;
      return std::nullopt;
    }
    if (header.type == IDAT) {
      if (header.length > capacity - stream_bytes || !read_body(file, header, stream + stream_bytes))
        return std::nullopt;
      stream_bytes += header.length;
      in_data = true;
    } else if (in_data) {
      break;
    } else if (!ancillary(header.type) || !skip_body(file, header)) {
      return std::nullopt;
    }
  }
  return stream_bytes;
}

}  // namespace

std::optional<CheckedPng> check_png_directly(std::FILE* file) {
  const std::optional<ImageSize> size = read_png_start(file);
  if (!size) return std::nullopt;
  const auto [width, height] = *size;
  const std::size_t row_bytes = std::size_t{width} * BYTES_PER_PIXEL;
  const std::size_t raw_size = (row_bytes + 1) * height;

  // The image data, gathered in one piece; deflate never makes it much
  // larger than the rows it holds.
  const std::size_t most = raw_size + raw_size / 8 + 4096, left = bytes_left(file);
  const std::size_t capacity = left > 0 ? std::min(left, most) : most;
  const LargeBlock stream(static_cast<unsigned char*>(large_alloc(capacity)));
  if (!stream) return std::nullopt;
  const std::optional<std::size_t> read = read_image_data(file, stream.get(), capacity);
  if (!read) return std::nullopt;
  const std::size_t stream_bytes = *read;

  // The rows are inflated into the tail of the image's pixels, to be taken
  // from there one at a time by finish_png.
  SurfacePtr image(SDL_CreateRGBSurfaceWithFormat(0, static_cast<int>(width), static_cast<int>(height), 32,
                                                  SDL_PIXELFORMAT_XRGB8888));
  const std::unique_ptr<libdeflate_decompressor, DecompressorFree> inflater(libdeflate_alloc_decompressor());
  if (!image || !inflater) return std::nullopt;
  unsigned char* raw =
      static_cast<unsigned char*>(image->pixels) + static_cast<std::size_t>(image->pitch) * height - raw_size;
  std::size_t used = 0, made = 0;
  if (libdeflate_zlib_decompress_ex(inflater.get(), stream.get(), stream_bytes, raw, raw_size, &used, &made) !=
          LIBDEFLATE_SUCCESS ||
      used != stream_bytes || made != raw_size)
    return std::nullopt;
  for (std::uint32_t y = 0; y < height; ++y)
    if (raw[std::size_t{y} * (row_bytes + 1)] > MAX_FILTER) return std::nullopt;
  return CheckedPng{std::move(image), raw};
}

SurfacePtr finish_png(CheckedPng png) {
  if (!png.filtered_rows) return std::move(png.image);
  // Each row is unfiltered in a row of its own and put in its place, from
  // the top: a place is never further on than the rows not yet taken, as
  // an image row (4 bytes a pixel) is longer than a filtered one (1 + 3
  // bytes a pixel).
  SDL_Surface* image = png.image.get();
  auto* pixels = static_cast<unsigned char*>(image->pixels);
  const std::size_t pitch = static_cast<std::size_t>(image->pitch);
  const auto width = static_cast<std::size_t>(image->w);
  const std::size_t row_bytes = width * BYTES_PER_PIXEL;
  std::vector<unsigned char> row(row_bytes), prior(row_bytes, 0);
  for (int y = 0; y < image->h; ++y) {
    const unsigned char* filtered = png.filtered_rows + static_cast<std::size_t>(y) * (row_bytes + 1);
    std::memcpy(row.data(), filtered + 1, row_bytes);
    unfilter(filtered[0], row.data(), prior.data(), row_bytes);
    auto* out = reinterpret_cast<std::uint32_t*>(pixels + static_cast<std::size_t>(y) * pitch);
    for (std::size_t x = 0; x < width; ++x) {
      const unsigned char* p = row.data() + x * BYTES_PER_PIXEL;
      out[x] = 0xFF000000u | (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    }
    std::swap(row, prior);
  }
  return std::move(png.image);
}

SurfacePtr read_png_directly(std::FILE* file) {
  std::optional<CheckedPng> checked = check_png_directly(file);
  return checked ? finish_png(std::move(*checked)) : nullptr;
}

}  // namespace korvale
