#include "scene/scene.h"

#include "scene/failure.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <span>
#include <utility>

namespace korvale {

int round_half_even(double v) {
  double r = std::round(v);  // halves go away from zero here
  if (std::fabs(r - v) == 0.5) r = 2.0 * std::round(v / 2.0);
  return static_cast<int>(r);
}

Offset ride_vibration(double t) {
  constexpr double two_pi = 2.0 * std::numbers::pi;
  const double x = (std::sin((two_pi * 11.3) * t) * 1.2 + std::sin((two_pi * 17.7) * t + 1.0) * 0.7) +
                   std::sin((two_pi * t) / 9.0) * 5.0;
  const double y = (std::sin((two_pi * 13.1) * t + 2.0) * 1.1 + std::sin((two_pi * 19.3) * t) * 0.6) +
                   std::sin((two_pi * t) / 9.0 + 0.7) * 3.0;
  return Offset{round_half_even(x), round_half_even(y)};
}


namespace {

// A surface like `like` over the given pixels, or one of its own without.
SurfacePtr layer_surface(const SDL_Surface* like, const LayerPixels& pixels) {
  const Uint32 format = like->format->format;
  if (!pixels.pixels) return make_surface(like->w, like->h, format, "the frame layer");
  SurfacePtr layer(SDL_CreateRGBSurfaceWithFormatFrom(pixels.pixels, like->w, like->h, SDL_BITSPERPIXEL(format),
                                                      pixels.pitch, format));
  if (!layer) throw sdl_failure("cannot create the frame layer");
  return layer;
}

}  // namespace

Scene::Scene(RidePlate fitted, LayerPixels layer_pixels)
    : plate(std::move(fitted)),
      streaks(plate.base()->w, plate.base()->h),
      layer_owner_(std::move(layer_pixels.owner)),
      layer(layer_surface(plate.base(), layer_pixels)),
      streak_layer(make_surface(plate.base()->w, plate.base()->h, SDL_PIXELFORMAT_ARGB8888, "the streak layer")),
      blend_(layer->format->format) {
  if (SDL_SetSurfaceBlendMode(layer.get(), SDL_BLENDMODE_NONE) != 0 ||
      SDL_SetSurfaceBlendMode(streak_layer.get(), SDL_BLENDMODE_BLEND) != 0 ||
      SDL_FillRect(streak_layer.get(), nullptr, 0) != 0 ||
      SDL_BlitSurface(plate.base(), nullptr, layer.get(), nullptr) != 0)
    throw sdl_failure("cannot prepare the frame layers");
}

namespace {

SDL_Rect rect_of(const Box& b) { return SDL_Rect{b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0}; }

void blit(SDL_Surface* from, SDL_Rect area, SDL_Surface* to) {
  SDL_Rect at = area;
  if (SDL_BlitSurface(from, &area, to, &at) != 0) throw sdl_failure("cannot compose the frame");
}

// True when blitting `from` onto `to` only copies bytes: one 32-bit pixel
// format, no blending, modulation or colour key, nothing to lock. Rows can
// then be copied directly, giving the same bytes as SDL_BlitSurface without
// its per-call work and its slower copy loops for 8-byte aligned rows.
bool copies_plainly(SDL_Surface* from, SDL_Surface* to) {
  SDL_BlendMode mode = SDL_BLENDMODE_NONE;
  Uint8 r = 0, g = 0, b = 0, a = 0;
  if (SDL_GetSurfaceBlendMode(from, &mode) != 0 || SDL_GetSurfaceColorMod(from, &r, &g, &b) != 0 ||
      SDL_GetSurfaceAlphaMod(from, &a) != 0)
    throw sdl_failure("cannot read how the frame layers blit");
  return from->format->format == to->format->format && from->format->BytesPerPixel == 4 &&
         mode == SDL_BLENDMODE_NONE && r == 255 && g == 255 && b == 255 && a == 255 && !SDL_HasColorKey(from) &&
         !SDL_HasSurfaceRLE(from) && !SDL_MUSTLOCK(from) && !SDL_MUSTLOCK(to);
}

bool inside(const SDL_Rect& r, const SDL_Surface* s) {
  return r.x >= 0 && r.y >= 0 && r.w >= 0 && r.h >= 0 && r.x <= s->w - r.w && r.y <= s->h - r.h;
}

// Copies `area` of `from` to `to` with its top-left corner at `at`; both
// rectangles lie inside their surfaces, which copy plainly.
void copy_rows(SDL_Surface* from, const SDL_Rect& area, SDL_Surface* to, SDL_Point at) {
  constexpr std::size_t BYTES = 4;
  const auto* src = static_cast<const std::uint8_t*>(from->pixels) + std::ptrdiff_t{area.y} * from->pitch +
                    std::ptrdiff_t{area.x} * static_cast<std::ptrdiff_t>(BYTES);
  auto* dst = static_cast<std::uint8_t*>(to->pixels) + std::ptrdiff_t{at.y} * to->pitch +
              std::ptrdiff_t{at.x} * static_cast<std::ptrdiff_t>(BYTES);
  const std::size_t row = static_cast<std::size_t>(area.w) * BYTES;
  for (int y = 0; y < area.h; ++y, src += from->pitch, dst += to->pitch) std::memcpy(dst, src, row);
}

// `area` of `from` onto the same place of `to`, as SDL_BlitSurface would.
void restore(SDL_Surface* from, const SDL_Rect& area, SDL_Surface* to, bool plain) {
  if (plain && inside(area, from) && inside(area, to))
    copy_rows(from, area, to, SDL_Point{area.x, area.y});
  else
    blit(from, area, to);
}

// Sets `area` of the ARGB streak layer to transparent black.
void clear(const PixelView& layer, const Box& area) {
  for (int y = area.y0; y < area.y1; ++y) {
    std::uint32_t* row = layer.data + std::ptrdiff_t{y} * layer.pitch;
    std::fill(row + area.x0, row + area.x1, 0u);
  }
}

}  // namespace

// Every frame is as if the whole canvas were copied to `layer`, the whole
// streak layer cleared, drawn and blended over it. Only the few pixels the
// streaks touch differ from the canvas, so only the small boxes around
// them are redone; the larger box around each streak tells what changed.
FrameChange Scene::step(double t, double dt) {
  const bool plain_restore = copies_plainly(plate.base(), layer.get());
  for (std::size_t i = 0; i < dirty_count_; ++i) restore(plate.base(), rect_of(dirty_[i]), layer.get(), plain_restore);
  std::copy_n(drawn_.begin(), drawn_count_, changed_.begin());
  const std::size_t restored = drawn_count_;

  const PixelView overlay = pixel_view(streak_layer.get());
  streaks.step(overlay, dt);

  // Blend each box, then clear it at once, so that a pixel shared by two
  // boxes is blended only once and the streak layer ends up transparent.
  // The blend is SDL's arithmetic: its own blits, or StreakBlend's.
  const bool own_blend = blend_.usable() && !SDL_MUSTLOCK(layer.get());
  const std::span<const Box> pieces = streaks.drawn_pieces();
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (own_blend) {
      dirty_[i] = blend_.blend(streak_layer.get(), layer.get(), pieces[i]);
    } else {
      blit(streak_layer.get(), rect_of(pieces[i]), layer.get());
      clear(overlay, pieces[i]);
      dirty_[i] = pieces[i];
    }
  }
  dirty_count_ = pieces.size();
  const std::span<const Box> drawn = streaks.drawn();
  std::copy(drawn.begin(), drawn.end(), drawn_.begin());
  drawn_count_ = drawn.size();
  std::copy_n(drawn_.begin(), drawn_count_, changed_.begin() + static_cast<std::ptrdiff_t>(restored));
  return FrameChange{std::span<const Box>(changed_.data(), restored + drawn_count_), restored, ride_vibration(t)};
}

void Scene::show(SDL_Surface* screen, Offset offset) const {
  const SDL_Rect shown{RidePlate::MARGIN - offset.x, RidePlate::MARGIN - offset.y, screen->w, screen->h};
  if (copies_plainly(layer.get(), screen) && inside(shown, layer.get())) {
    copy_rows(layer.get(), shown, screen, SDL_Point{0, 0});
    return;
  }
  SDL_Rect area = shown;
  SDL_Rect at{0, 0, 0, 0};
  if (SDL_BlitSurface(layer.get(), &area, screen, &at) != 0) throw sdl_failure("cannot draw the frame");
}

void Scene::step(SDL_Surface* screen, double t, double dt) { show(screen, step(t, dt).offset); }

void Scene::move_layer(LayerPixels to) {
  SurfacePtr moved = layer_surface(layer.get(), to);
  if (SDL_SetSurfaceBlendMode(moved.get(), SDL_BLENDMODE_NONE) != 0) throw sdl_failure("cannot prepare the frame layer");
  const SDL_Rect whole{0, 0, layer->w, layer->h};
  if (copies_plainly(layer.get(), moved.get()))
    copy_rows(layer.get(), whole, moved.get(), SDL_Point{0, 0});
  else
    blit(layer.get(), whole, moved.get());
  layer = std::move(moved);
  layer_owner_ = std::move(to.owner);
}

}  // namespace korvale
