// Shared tools of the painter: colours, a fixed PRNG, hash noise, Cairo
// shorthands, and dithered per-pixel fills for the large smooth gradients
// that Cairo would otherwise quantise into visible bands.
#pragma once

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>

namespace korvale::painter {

constexpr int WIDTH = 3840;
constexpr int HEIGHT = 2160;

struct Rgb {
  double r = 0, g = 0, b = 0;
};

constexpr Rgb hex(uint32_t v) {
  return {static_cast<double>((v >> 16) & 0xff) / 255.0, static_cast<double>((v >> 8) & 0xff) / 255.0,
          static_cast<double>(v & 0xff) / 255.0};
}
inline Rgb mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }
inline Rgb scale(Rgb a, double k) { return {a.r * k, a.g * k, a.b * k}; }
inline Rgb add(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
// Screen blend: how light adds on a painted surface without clipping hard.
inline Rgb screen(Rgb a, Rgb b) {
  return {1 - (1 - a.r) * (1 - b.r), 1 - (1 - a.g) * (1 - b.g), 1 - (1 - a.b) * (1 - b.b)};
}

inline double clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }
inline double smoothstep(double e0, double e1, double x) {
  double t = clamp01((x - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}
inline double lerp(double a, double b, double t) { return a + (b - a) * t; }

// PCG32 (O'Neill), fixed here so the picture never depends on a library's
// choice of generator or distribution.
class Pcg32 {
 public:
  explicit Pcg32(uint64_t seed, uint64_t stream = 54u);
  uint32_t next();
  double uniform();  // [0, 1)
  double range(double lo, double hi) { return lo + (hi - lo) * uniform(); }

 private:
  uint64_t state_ = 0;
  uint64_t inc_ = 0;
};

uint32_t hash32(uint32_t x);
uint32_t hash3(int32_t x, int32_t y, uint32_t seed);
// Value noise in [-1, 1] with a smooth quintic fade.
double noise1(double x, uint32_t seed);
double noise2(double x, double y, uint32_t seed);
double fbm1(double x, int octaves, uint32_t seed);
double fbm2(double x, double y, int octaves, uint32_t seed);
// Triangular dither in (-1, 1) LSB for one pixel channel.
double tpdf(int x, int y, int channel, uint32_t seed);

// Owners of Cairo objects, so that every way out of a scope frees them.
template <auto Free>
struct CairoFree {
  template <typename T>
  void operator()(T* object) const {
    Free(object);
  }
};
using ContextPtr = std::unique_ptr<cairo_t, CairoFree<cairo_destroy>>;
using SurfacePtr = std::unique_ptr<cairo_surface_t, CairoFree<cairo_surface_destroy>>;
using PathPtr = std::unique_ptr<cairo_path_t, CairoFree<cairo_path_destroy>>;

// Cairo shorthands.
void set_rgb(cairo_t* cr, Rgb c, double alpha = 1.0);
// One colour stop of a gradient: where along it, the colour, its alpha.
struct Stop {
  double offset;
  Rgb c;
  double alpha = 1.0;
};
// Make a gradient through `stops` the source of `cr`, which then holds the
// only reference to it: from (x0, y0) to (x1, y1), or from the circle
// (cx0, cy0, r0) to the circle (cx1, cy1, r1).
void linear_source(cairo_t* cr, double x0, double y0, double x1, double y1, std::initializer_list<Stop> stops);
void radial_source(cairo_t* cr, double cx0, double cy0, double r0, double cx1, double cy1, double r1,
                   std::initializer_list<Stop> stops);
void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r);
// Soft round light: a radial gradient from colour at the centre to nothing.
void glow(cairo_t* cr, double x, double y, double radius, Rgb c, double alpha);
// Soft ellipse, e.g. a contact shadow.
void soft_ellipse(cairo_t* cr, double x, double y, double rx, double ry, Rgb c, double alpha);

// A colour with its own alpha, returned by the per-pixel painters.
struct Rgba {
  Rgb c;
  double a = 1.0;
};

// Fills the current path of `cr` (consuming it) with colours computed per
// pixel in floating point and dithered to 8 bits. Only the path's bounding
// box is evaluated. Call it with the identity transform: fn receives
// painting coordinates of pixel centres.
template <typename Fn>
void fill_field(cairo_t* cr, uint32_t seed, Fn&& fn);

namespace detail {
SurfacePtr field_surface(int w, int h);
void field_commit(cairo_t* cr, cairo_surface_t* s, int x0, int y0);
// Dither strength in LSB: enough to break 8-bit steps in slow gradients.
constexpr double DITHER = 1.0;
inline uint8_t quantise(double v, double dither) {
  double q = std::floor(v * 255.0 + 0.5 + dither * DITHER);
  return static_cast<uint8_t>(q < 0 ? 0 : (q > 255 ? 255 : q));
}
}  // namespace detail

template <typename Fn>
void fill_field(cairo_t* cr, uint32_t seed, Fn&& fn) {
  double ex0, ey0, ex1, ey1;
  cairo_path_extents(cr, &ex0, &ey0, &ex1, &ey1);
  int x0 = static_cast<int>(std::floor(ex0)) - 1, y0 = static_cast<int>(std::floor(ey0)) - 1;
  int x1 = static_cast<int>(std::ceil(ex1)) + 1, y1 = static_cast<int>(std::ceil(ey1)) + 1;
  x0 = x0 < 0 ? 0 : x0;
  y0 = y0 < 0 ? 0 : y0;
  x1 = x1 > WIDTH ? WIDTH : x1;
  y1 = y1 > HEIGHT ? HEIGHT : y1;
  if (x1 <= x0 || y1 <= y0) {
    cairo_new_path(cr);
    return;
  }
  const SurfacePtr s = detail::field_surface(x1 - x0, y1 - y0);
  unsigned char* data = cairo_image_surface_get_data(s.get());
  int stride = cairo_image_surface_get_stride(s.get());
  for (int y = y0; y < y1; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + (y - y0) * stride);
    for (int x = x0; x < x1; ++x) {
      Rgba p = fn(x + 0.5, y + 0.5);
      double a = clamp01(p.a);
      uint8_t qa = detail::quantise(a, a < 1.0 ? tpdf(x, y, 3, seed) : 0.0);
      double ka = qa / 255.0;
      uint8_t qr = detail::quantise(clamp01(p.c.r) * ka, tpdf(x, y, 0, seed));
      uint8_t qg = detail::quantise(clamp01(p.c.g) * ka, tpdf(x, y, 1, seed));
      uint8_t qb = detail::quantise(clamp01(p.c.b) * ka, tpdf(x, y, 2, seed));
      qr = qr > qa ? qa : qr;
      qg = qg > qa ? qa : qg;
      qb = qb > qa ? qa : qb;
      row[x - x0] = (uint32_t{qa} << 24) | (uint32_t{qr} << 16) | (uint32_t{qg} << 8) | qb;
    }
  }
  detail::field_commit(cr, s.get(), x0, y0);
}

}  // namespace korvale::painter
