// The painting's direct PNG decoder on any bytes: it must stay within its
// buffers (the sanitizers watch), and whatever it accepts libpng must
// accept too, giving the same pixels.
#include "app/png.h"
#include "app/png_direct.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace {

// Headers claiming more pixels than this are left alone: the runs refuse
// far larger ones before decoding, and memory is the fuzzer's own limit.
constexpr std::uint64_t MAX_PIXELS = std::uint64_t{1} << 22;

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz_png: %s %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 24 || std::uint64_t{korvale::big_endian32(data + 16)} * korvale::big_endian32(data + 20) > MAX_PIXELS)
    return 0;
  std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  if (!file) return 0;
  std::optional<korvale::CheckedPng> checked = korvale::check_png_directly(file);
  if (!checked) {
    std::fclose(file);
    return 0;
  }
  const korvale::SurfacePtr ours = korvale::finish_png(std::move(*checked));
  std::rewind(file);
  std::string why;
  const korvale::SurfacePtr theirs = korvale::read_png_with_libpng(file, why);
  std::fclose(file);
  if (!theirs) fail("the direct decoder accepted what libpng refuses:", why);
  if (ours->w != theirs->w || ours->h != theirs->h) fail("the sizes differ", "");
  for (int y = 0; y < ours->h; ++y)
    for (int x = 0; x < ours->w; ++x) {
      const auto pixel = [x, y](const SDL_Surface* s) {
        return static_cast<const std::uint32_t*>(s->pixels)[y * (s->pitch / 4) + x] & 0xFFFFFFu;
      };
      if (pixel(ours.get()) != pixel(theirs.get()))
        fail("the pixels differ at", std::to_string(x) + "," + std::to_string(y));
    }
  return 0;
}
