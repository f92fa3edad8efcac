/*
 * Supplies repeatable randomness and Cairo drawing helpers. The hashes turn grid coordinates and a
 * seed into fixed values, which the noise functions interpolate and the fbm functions stack in
 * octaves, so their results don't depend on call order. Pcg32 carries state instead, so an extra
 * draw shifts every later one. For per-pixel fills, fill_field gets a buffer from field_surface,
 * writes pixels dithered with tpdf, then passes it to field_commit.
 */
#include "canvas.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace korvale::painter {

// The increment must be odd for the generator to reach its full period; stream 54 gives 109. State
// starts at zero, so the first step loads the increment and the second stirs in the seed.
Pcg32::Pcg32(uint64_t seed, uint64_t stream) : inc_((stream << 1u) | 1u) {
  next();
  state_ += seed;
  next();
}

uint32_t Pcg32::next() {
  uint64_t old = state_;
  state_ = old * 6364136223846793005ULL + inc_;
  auto xorshifted = static_cast<uint32_t>(((old >> 18u) ^ old) >> 27u);
  auto rot = static_cast<uint32_t>(old >> 59u);
  // Masking with 31 turns the left shift into 0 when rot is 0; a shift by 32 would be undefined.
  return (xorshifted >> rot) | (xorshifted << ((32u - rot) & 31u));
}

// Keeps the top 24 bits, so the largest result is 16777215/16777216, just under 1.
double Pcg32::uniform() { return (next() >> 8) * (1.0 / 16777216.0); }

uint32_t hash32(uint32_t x) {
  // A well-mixed 32-bit integer hash (lowbias32).
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

uint32_t hash3(int32_t x, int32_t y, uint32_t seed) {
  uint32_t h = hash32(static_cast<uint32_t>(x) * 0x9E3779B1U ^ seed);
  return hash32(h ^ (static_cast<uint32_t>(y) * 0x85EBCA77U));
}

namespace {
double lattice(int32_t x, int32_t y, uint32_t seed) { return (hash3(x, y, seed) >> 8) * (2.0 / 16777216.0) - 1.0; }
double fade(double t) { return t * t * t * (t * (t * 6 - 15) + 10); }
}  // namespace

double noise1(double x, uint32_t seed) {
  // Floor, unlike a cast, rounds negatives down: x = -0.3 lands in cell -1 with fraction 0.7, so
  // cells stay continuous across zero.
  double fx = std::floor(x);
  auto ix = static_cast<int32_t>(fx);
  double t = fade(x - fx);
  return lerp(lattice(ix, 0, seed), lattice(ix + 1, 0, seed), t);
}

double noise2(double x, double y, uint32_t seed) {
  double fx = std::floor(x), fy = std::floor(y);
  auto ix = static_cast<int32_t>(fx);
  auto iy = static_cast<int32_t>(fy);
  double tx = fade(x - fx), ty = fade(y - fy);
  double a = lerp(lattice(ix, iy, seed), lattice(ix + 1, iy, seed), tx);
  double b = lerp(lattice(ix, iy + 1, seed), lattice(ix + 1, iy + 1, seed), tx);
  return lerp(a, b, ty);
}

// Needs at least one octave, or the result is 0/0. Three octaves weigh 0.5, 0.25 and 0.125;
// dividing by their sum, 0.875, keeps the result within the range of noise1.
double fbm1(double x, int octaves, uint32_t seed) {
  double sum = 0, amp = 0.5, norm = 0;
  for (int i = 0; i < octaves; ++i) {
    sum += amp * noise1(x, seed + 977u * static_cast<uint32_t>(i));
    norm += amp;
    x *= 2.03;
    amp *= 0.5;
  }
  return sum / norm;
}

double fbm2(double x, double y, int octaves, uint32_t seed) {
  double sum = 0, amp = 0.5, norm = 0;
  for (int i = 0; i < octaves; ++i) {
    sum += amp * noise2(x, y, seed + 977u * static_cast<uint32_t>(i));
    norm += amp;
    // The offsets keep the octaves from all sampling a lattice corner at the origin.
    x = x * 2.03 + 17.1;
    y = y * 2.03 + 3.7;
    amp *= 0.5;
  }
  return sum / norm;
}

double tpdf(int x, int y, int channel, uint32_t seed) {
  // Adding 1 stops channel 0 from cancelling the multiplier and using the bare seed.
  uint32_t h = hash3(x, y, seed ^ (0x51ED27u * static_cast<uint32_t>(channel + 1)));
  double u1 = (h & 0xffff) * (1.0 / 65536.0);
  double u2 = (h >> 16) * (1.0 / 65536.0);
  return u1 + u2 - 1.0;
}

void set_rgb(cairo_t* cr, Rgb c, double alpha) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

namespace {
void set_gradient(cairo_t* cr, cairo_pattern_t* gradient, std::initializer_list<Stop> stops) {
  for (const Stop& s : stops) cairo_pattern_add_color_stop_rgba(gradient, s.offset, s.c.r, s.c.g, s.c.b, s.alpha);
  cairo_set_source(cr, gradient);
  // The context took its own reference above, so this releases the creator's; without it each
  // gradient would leak.
  cairo_pattern_destroy(gradient);
}
}  // namespace

void linear_source(cairo_t* cr, double x0, double y0, double x1, double y1, std::initializer_list<Stop> stops) {
  set_gradient(cr, cairo_pattern_create_linear(x0, y0, x1, y1), stops);
}

void radial_source(cairo_t* cr, double cx0, double cy0, double r0, double cx1, double cy1, double r1,
                   std::initializer_list<Stop> stops) {
  set_gradient(cr, cairo_pattern_create_radial(cx0, cy0, r0, cx1, cy1, r1), stops);
}

void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
  // Starts a separate sub-path, so no line runs from an earlier current point to the first arc.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void glow(cairo_t* cr, double x, double y, double radius, Rgb c, double alpha) {
  radial_source(cr, x, y, 0, x, y, radius,
                {{0.0, c, alpha}, {0.25, c, alpha * 0.45}, {0.6, c, alpha * 0.1}, {1.0, c, 0.0}});
  cairo_arc(cr, x, y, radius, 0, 2 * M_PI);
  cairo_fill(cr);
}

void soft_ellipse(cairo_t* cr, double x, double y, double rx, double ry, Rgb c, double alpha) {
  // Draws a unit circle under a scaled transform, so rx and ry must be non-zero. The restore also
  // brings back the caller's source.
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, rx, ry);
  radial_source(cr, 0, 0, 0, 0, 0, 1, {{0.0, c, alpha}, {0.5, c, alpha * 0.6}, {1.0, c, 0.0}});
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_restore(cr);
}

namespace detail {

SurfacePtr field_surface(int w, int h) {
  SurfacePtr s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
  // Cairo reports failure through an error surface, not a null pointer, so the status has to be
  // checked.
  if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error("cannot allocate a " + std::to_string(w) + "x" + std::to_string(h) + " layer");
  cairo_surface_flush(s.get());
  return s;
}

void field_commit(cairo_t* cr, cairo_surface_t* s, int x0, int y0) {
  // Cairo must be told that pixels were written directly before it reads the surface again.
  cairo_surface_mark_dirty(s);
  cairo_save(cr);
  // Clipping consumes the path and limits the paint to its shape; the restore then lifts the clip.
  cairo_clip(cr);
  cairo_set_source_surface(cr, s, x0, y0);
  cairo_paint(cr);
  cairo_restore(cr);
}

}  // namespace detail
}  // namespace korvale::painter
