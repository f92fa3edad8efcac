// Prints a digest of each PNG's pixels (not of its bytes, which depend on
// the encoder's version), so that frames made on different systems can be
// compared: pixel_digest FILE...
#include <SDL.h>
#include <SDL_image.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>

namespace {

// 64-bit FNV-1a over the size and the RGBA bytes, row by row.
std::uint64_t digest(const SDL_Surface& rgba) {
  std::uint64_t h = 14695981039346656037ull;
  const auto mix = [&h](unsigned char byte) {
    h ^= byte;
    h *= 1099511628211ull;
  };
  for (const int side : {rgba.w, rgba.h})
    for (int shift = 0; shift < 32; shift += 8) mix(static_cast<unsigned char>(side >> shift));
  const auto* pixels = static_cast<const unsigned char*>(rgba.pixels);
  for (int y = 0; y < rgba.h; ++y)
    for (int x = 0; x < rgba.w * 4; ++x) mix(pixels[y * rgba.pitch + x]);
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    SDL_Surface* decoded = IMG_Load(argv[i]);
    SDL_Surface* rgba = decoded ? SDL_ConvertSurfaceFormat(decoded, SDL_PIXELFORMAT_RGBA32, 0) : nullptr;
    SDL_FreeSurface(decoded);
    if (!rgba) {
      std::fprintf(stderr, "pixel_digest: cannot read '%s': %s\n", argv[i], SDL_GetError());
      return 2;
    }
    std::printf("%016llx %dx%d %s\n", static_cast<unsigned long long>(digest(*rgba)), rgba->w, rgba->h, argv[i]);
    SDL_FreeSurface(rgba);
  }
  return 0;
}
