#include "scene/scene.h"

#include "scene/failure.h"
#include "scene/line_walk.h"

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
    : plate_(std::move(fitted)),
      streaks_(plate_.base()->w, plate_.base()->h),
      layer_(layer_surface(plate_.base(), layer_pixels)),
      blend_(layer_->format->format) {
  if (SDL_SetSurfaceBlendMode(layer_.get(), SDL_BLENDMODE_NONE) != 0 ||
      SDL_BlitSurface(plate_.base(), nullptr, layer_.get(), nullptr) != 0)
    throw sdl_failure("cannot prepare the frame layer");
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
  return from->format->format == to->format->format && from->format->BytesPerPixel == 4 && mode == SDL_BLENDMODE_NONE &&
         r == 255 && g == 255 && b == 255 && a == 255 && !SDL_HasColorKey(from) && !SDL_HasSurfaceRLE(from) &&
         !SDL_MUSTLOCK(from) && !SDL_MUSTLOCK(to);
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

// Blends each line into `layer` as it is drawn, which gives the pixels of
// drawing it into a transparent streak layer and blending that over the
// canvas: a pixel drawn twice keeps the last line's blend over the canvas.
class Scene::LayerPen final : public StreakPen {
 public:
  explicit LayerPen(Scene& scene) : scene_(scene), canvas_(pixel_view(scene.plate_.base())) {}

  Box line(int x0, int y0, int x1, int y1, int width, std::uint32_t argb) override {
    SDL_Surface* target = scene_.layer_.get();
    auto* const rows = static_cast<std::uint8_t*>(target->pixels);
    const std::int64_t pitch = target->pitch;
    // Room for every pixel the line can set: two a step at most.
    const std::size_t most =
        2 *
        (static_cast<std::size_t>(std::max(std::llabs(std::int64_t{x1} - x0), std::llabs(std::int64_t{y1} - y0))) + 1);
    if (scene_.line_pixels_.size() < most)
      scene_.line_pixels_.resize(most), scene_.line_canvas_.resize(most), scene_.line_under_.resize(most);
    std::uint32_t** const pixels = scene_.line_pixels_.data();
    std::uint32_t* const under = scene_.line_under_.data();
    const std::uint32_t* const canvas = canvas_.data;
    const std::int64_t canvas_pitch = canvas_.pitch;
    const std::uint32_t** const canvas_at = scene_.line_canvas_.data();
    std::size_t n = 0;
    // The walk only finds the pixels and asks for their cache lines: after
    // the pause between frames both images are cold, and the values are
    // read once all their lines are on the way.
    const Box box = walk_line(target->w, target->h, x0, y0, x1, y1, width, [&](std::int64_t x, std::int64_t y) {
      pixels[n] = reinterpret_cast<std::uint32_t*>(rows + y * pitch) + x;
      canvas_at[n] = canvas + y * canvas_pitch + x;
      __builtin_prefetch(canvas_at[n]);
      __builtin_prefetch(pixels[n], 1);
      ++n;
    });
    for (std::size_t i = 0; i < n; ++i) under[i] = *canvas_at[i];
    const std::span<std::uint32_t* const> to(pixels, n);
    const std::span<const std::uint32_t> below(under, n);
    if (!scene_.blend_.over(argb, below, to)) blend_with_sdl(argb, n);
    for (std::size_t i = 0; i < n; ++i) scene_.covered_.push_back(Covered{pixels[i], under[i]});
    return box;
  }

 private:
  // The line's pixels blended by SDL, one at a time: for a streak value
  // that SDL blends otherwise than StreakBlend.
  void blend_with_sdl(std::uint32_t argb, std::size_t n) {
    SDL_Surface* target = scene_.layer_.get();
    if (!scene_.dab_) {
      scene_.dab_ = make_surface(1, 1, SDL_PIXELFORMAT_ARGB8888, "the streak pixel");
      if (SDL_SetSurfaceBlendMode(scene_.dab_.get(), SDL_BLENDMODE_BLEND) != 0)
        throw sdl_failure("cannot prepare the streak pixel");
    }
    *static_cast<std::uint32_t*>(scene_.dab_->pixels) = argb;
    for (std::size_t i = 0; i < n; ++i) {
      std::uint32_t* pixel = scene_.line_pixels_[i];
      *pixel = scene_.line_under_[i];
      const std::ptrdiff_t at = reinterpret_cast<std::uint8_t*>(pixel) - static_cast<std::uint8_t*>(target->pixels);
      SDL_Rect to{static_cast<int>(at % target->pitch / 4), static_cast<int>(at / target->pitch), 1, 1};
      if (SDL_BlitSurface(scene_.dab_.get(), nullptr, target, &to) != 0) throw sdl_failure("cannot compose the frame");
    }
  }

  Scene& scene_;
  PixelView canvas_;
};

void Scene::restore_canvas() {
  for (const Covered& c : covered_) *c.pixel = c.canvas;
  covered_.clear();
  if (drawn_through_overlay_) {
    const bool plain = copies_plainly(plate_.base(), layer_.get());
    for (std::size_t i = 0; i < drawn_count_; ++i) restore(plate_.base(), rect_of(drawn_[i]), layer_.get(), plain);
  }
}

// Every frame is as if the whole canvas were copied to `layer`, the whole
// streak layer cleared, drawn and blended over it. Only the few pixels the
// streaks touch differ from the canvas, so only they are redone; the box
// around each streak tells what changed.
FrameChange Scene::step(double t, double dt) {
  restore_canvas();
  std::copy_n(drawn_.begin(), drawn_count_, changed_.begin());
  const std::size_t restored = drawn_count_;

  drawn_through_overlay_ = !blend_.usable() || SDL_MUSTLOCK(layer_.get());
  if (!drawn_through_overlay_) {
    LayerPen pen(*this);
    streaks_.step(pen, dt);
  } else {
    // SDL's blits blend each streak's box of the streak layer, which is
    // then cleared there.
    if (!streak_layer_) {
      streak_layer_ = make_surface(layer_->w, layer_->h, SDL_PIXELFORMAT_ARGB8888, "the streak layer");
      if (SDL_SetSurfaceBlendMode(streak_layer_.get(), SDL_BLENDMODE_BLEND) != 0 ||
          SDL_FillRect(streak_layer_.get(), nullptr, 0) != 0)
        throw sdl_failure("cannot prepare the streak layer");
    }
    const PixelView overlay = pixel_view(streak_layer_.get());
    streaks_.step(overlay, dt);
    for (const Box& b : streaks_.drawn()) {
      blit(streak_layer_.get(), rect_of(b), layer_.get());
      clear(overlay, b);
    }
  }
  const std::span<const Box> drawn = streaks_.drawn();
  std::copy(drawn.begin(), drawn.end(), drawn_.begin());
  drawn_count_ = drawn.size();
  std::copy_n(drawn_.begin(), drawn_count_, changed_.begin() + static_cast<std::ptrdiff_t>(restored));
  return FrameChange{std::span<const Box>(changed_.data(), restored + drawn_count_), restored, ride_vibration(t)};
}

Box shown_part(Offset offset, int w, int h) {
  const int x = RidePlate::MARGIN - offset.x, y = RidePlate::MARGIN - offset.y;
  return Box{x, y, x + w, y + h};
}

void Scene::show(SDL_Surface* screen, Offset offset) const {
  const Box part = shown_part(offset, screen->w, screen->h);
  const SDL_Rect shown{part.x0, part.y0, screen->w, screen->h};
  if (copies_plainly(layer_.get(), screen) && inside(shown, layer_.get())) {
    copy_rows(layer_.get(), shown, screen, SDL_Point{0, 0});
    return;
  }
  SDL_Rect area = shown;
  SDL_Rect at{0, 0, 0, 0};
  if (SDL_BlitSurface(layer_.get(), &area, screen, &at) != 0) throw sdl_failure("cannot draw the frame");
}

void Scene::step(SDL_Surface* screen, double t, double dt) { show(screen, step(t, dt).offset); }

namespace {

Box around(const Box& a, const Box& b) {
  return Box{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

long area(const Box& b) { return std::max(0L, long{b.x1} - b.x0) * std::max(0L, long{b.y1} - b.y0); }

}  // namespace

std::vector<Box> merged_changes(const FrameChange& change) {
  const std::span<const Box> restored = change.changed.first(change.restored);
  const std::span<const Box> blended = change.changed.subspan(change.restored);
  std::vector<Box> boxes;
  boxes.reserve(change.changed.size());
  for (std::size_t i = 0; i < blended.size(); ++i) {
    if (i < restored.size() && area(around(restored[i], blended[i])) <= area(restored[i]) + area(blended[i])) {
      boxes.push_back(around(restored[i], blended[i]));
      continue;
    }
    boxes.push_back(blended[i]);
    if (i < restored.size()) boxes.push_back(restored[i]);
  }
  for (std::size_t i = blended.size(); i < restored.size(); ++i) boxes.push_back(restored[i]);
  return boxes;
}

}  // namespace korvale
