#include "scene/scene.h"

#include <cmath>
#include <numbers>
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

AlphaView alpha_view(SDL_Surface* s) {
  return AlphaView{static_cast<std::uint32_t*>(s->pixels), s->w, s->h, s->pitch / 4};
}

Scene::Scene(int w, int h, Uint32 display_format) : Scene(RidePlate(w, h, display_format)) {}

Scene::Scene(RidePlate fitted)
    : plate(std::move(fitted)),
      streaks(plate.base()->w, plate.base()->h),
      layer(make_surface(plate.base()->w, plate.base()->h, plate.base()->format->format, "the frame layer")),
      streak_layer(make_surface(plate.base()->w, plate.base()->h, SDL_PIXELFORMAT_ARGB8888, "the streak layer")) {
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

}  // namespace

// Every frame is as if the whole canvas were copied to `layer`, the whole
// streak layer cleared, drawn and blended over it. Only the few boxes the
// streaks touch differ from the canvas, so only those are redone.
void Scene::step(SDL_Surface* screen, double t, double dt) {
  for (std::size_t i = 0; i < dirty_count_; ++i) blit(plate.base(), rect_of(dirty_[i]), layer.get());

  streaks.step(alpha_view(streak_layer.get()), dt);

  // Blend each box, then clear it at once, so that a pixel shared by two
  // boxes is blended only once and the streak layer ends up transparent.
  const std::span<const Box> drawn = streaks.drawn();
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    SDL_Rect area = rect_of(drawn[i]);
    blit(streak_layer.get(), area, layer.get());
    if (SDL_FillRect(streak_layer.get(), &area, 0) != 0) throw sdl_failure("cannot clear the streak layer");
    dirty_[i] = drawn[i];
  }
  dirty_count_ = drawn.size();

  const Offset o = ride_vibration(t);
  SDL_Rect shown{RidePlate::MARGIN - o.x, RidePlate::MARGIN - o.y, screen->w, screen->h};
  SDL_Rect at{0, 0, 0, 0};
  if (SDL_BlitSurface(layer.get(), &shown, screen, &at) != 0) throw sdl_failure("cannot draw the frame");
}

}  // namespace korvale
