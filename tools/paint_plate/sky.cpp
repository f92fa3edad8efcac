// The dusk sky, its thin clouds and first stars, and the ranges of hills
// that fade into the glow the further away they stand.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "view.h"

namespace korvale::painter {
namespace {

struct Stop {
  double h;  // pixels above the horizon
  Rgb c;
};

// Straight under the afterglow, and far to either side of it.
const std::array<Stop, 8> WARM = {{{0, hex(0xffd9a0)},
                                   {22, hex(0xfbb070)},
                                   {60, hex(0xec8a66)},
                                   {110, hex(0xc26a7c)},
                                   {165, hex(0x7d5490)},
                                   {225, hex(0x3d3a78)},
                                   {290, hex(0x1d2152)},
                                   {340, hex(0x121436)}}};
const std::array<Stop, 8> COOL = {{{0, hex(0xb8727c)},
                                   {22, hex(0xa8687e)},
                                   {60, hex(0x8a5a84)},
                                   {110, hex(0x6e5188)},
                                   {165, hex(0x463f7c)},
                                   {225, hex(0x272a62)},
                                   {290, hex(0x161a46)},
                                   {340, hex(0x0e1030)}}};

Rgb ramp(const std::array<Stop, 8>& s, double h) {
  if (h <= s.front().h) return s.front().c;
  for (size_t i = 1; i < s.size(); ++i) {
    if (h <= s[i].h) {
      double t = (h - s[i - 1].h) / (s[i].h - s[i - 1].h);
      return mix(s[i - 1].c, s[i].c, t * t * (3 - 2 * t) * 0.5 + t * 0.5);
    }
  }
  return s.back().c;
}

constexpr double GLOW_X = 2120.0;  // where the sun went down
constexpr double SUN_X = 2035.0;

double warmth(double x) {
  double d = (x - GLOW_X) / 1650.0;
  return std::exp(-d * d);
}

}  // namespace

Rgb sky_colour(const View& v, double x, double y) {
  double h = v.vpy - y;
  Rgb c = mix(ramp(COOL, h), ramp(WARM, h), warmth(x));
  // The bright core where the sun has just set, just behind the road's end.
  double dx = (x - SUN_X) / 520.0, dy = (h + 12.0) / 95.0;
  double core = std::exp(-(dx * dx + dy * dy));
  c = screen(c, scale(hex(0xfff0c8), 0.55 * core));
  return c;
}

// Mist over the far plain: the horizon's colour, dulled by the dusk below it.
Rgb horizon_haze(const View& v, double x) { return mix(sky_colour(v, x, v.vpy - 4.0), hex(0x2c2240), 0.5); }

void paint_sky(cairo_t* cr, const View& v) {
  cairo_rectangle(cr, 0, 0, WIDTH, v.vpy + 40);
  fill_field(cr, 0x5c1e5u, [&](double x, double y) {
    Rgb c = sky_colour(v, x, y);
    double h = v.vpy - y;
    // Long thin clouds, lit rose from below near the glow and slate above.
    double n = fbm2(x / 1250.0, y / 34.0 + 0.25 * fbm1(x / 700.0, 3, 77u), 5, 0xc10dU);
    double band = smoothstep(70, 120, h) * (1.0 - smoothstep(215, 270, h));
    double low = std::exp(-((h - 55) / 18.0) * ((h - 55) / 18.0));
    double dens = smoothstep(0.08, 0.42, n + 0.18 * band + 0.1 * low - 0.16) * (0.55 * band + 0.45 * low);
    if (dens > 0.0) {
      double lit = clamp01(warmth(x) * (1.15 - h / 260.0));
      Rgb under = mix(hex(0x2e2850), hex(0xff9f7e), lit);
      // The lower edge of each cloud catches more light than its top.
      double edge = clamp01(0.5 + 6.0 * (fbm2(x / 1250.0, (y + 4) / 34.0, 3, 0xc10dU) - n));
      Rgb cloud = mix(under, mix(under, hex(0xffc79a), 0.6 * lit), edge * 0.7);
      c = mix(c, cloud, dens * 0.85);
    }
    return Rgba{c, 1.0};
  });

  // The first stars, only where the sky is already dark.
  struct Star {
    double x, y, r, a;
  };
  const Star stars[] = {{2645, 112, 5.5, 0.95},  // the evening star
                        {1180, 88, 2.6, 0.55},  {3120, 150, 2.2, 0.45}, {780, 132, 2.0, 0.40},
                        {1600, 60, 2.2, 0.50},  {3390, 72, 2.4, 0.50},  {2210, 58, 1.8, 0.40}};
  for (const Star& s : stars) {
    glow(cr, s.x, s.y, s.r * 7.0, hex(0xbcd0ff), s.a * 0.35);
    glow(cr, s.x, s.y, s.r * 1.6, hex(0xfff8ee), s.a);
  }
}

namespace {

struct Range {
  double lo, hi;    // height above the horizon, pixels
  double scale;     // width of one big feature, pixels
  double haze;      // how much of the sky's colour it takes on
  Rgb body;         // its own colour before haze
  double valley;    // how deep it dips where the road runs out
  double valley_w;  // how wide that dip is
  double trees;     // height of a fringe of trees on its crest
  uint32_t seed;
};

double ridge(const Range& r, double x) {
  double n = fbm1(x / r.scale, 5, r.seed);
  double sharp = 1.0 - std::fabs(fbm1(x / (r.scale * 0.6) + 9.3, 4, r.seed + 5));
  double shape = clamp01(0.55 + 0.9 * n) * 0.65 + sharp * sharp * 0.35;
  double dx = (x - 2000.0) / r.valley_w;
  shape *= 1.0 - r.valley * std::exp(-dx * dx);
  double fringe = 0.0;
  if (r.trees > 0) {
    double t = noise1(x / 9.0, r.seed + 11) * 0.5 + 0.5;
    double clumps = smoothstep(-0.1, 0.35, fbm1(x / 140.0, 3, r.seed + 13));
    fringe = r.trees * t * clumps;
  }
  return r.lo + (r.hi - r.lo) * shape + fringe;
}

const Range RANGES[] = {
    {60, 205, 900, 0.50, hex(0x5a4472), 0.55, 560, 0, 101u},
    {34, 135, 520, 0.34, hex(0x3a2d5a), 0.75, 440, 0, 202u},
    {14, 72, 330, 0.18, hex(0x241d3e), 0.9, 340, 0, 303u},
    {3, 26, 200, 0.06, hex(0x15121f), 0.95, 270, 9, 404u},
};
}  // namespace

void paint_mountains(cairo_t* cr, const View& v) {
  const double base = v.vpy + 6.0;
  std::vector<double> crest(WIDTH);
  for (const Range& r : RANGES) {
    for (int x = 0; x < WIDTH; ++x) crest[static_cast<size_t>(x)] = v.vpy - ridge(r, x + 0.5);
    cairo_move_to(cr, -4, base);
    for (double x = -4; x <= WIDTH + 4; x += 2) cairo_line_to(cr, x, v.vpy - ridge(r, x));
    cairo_line_to(cr, WIDTH + 4, base);
    cairo_close_path(cr);
    fill_field(cr, r.seed * 7919u, [&](double x, double y) {
      double top = crest[static_cast<size_t>(std::min(WIDTH - 1, std::max(0, static_cast<int>(x))))];
      double depth = clamp01((y - top) / std::max(8.0, v.vpy - top));
      Rgb sky = sky_colour(v, x, y);
      // Mist lies in the valleys: the foot of each range melts into it.
      double haze = clamp01(r.haze + (1.0 - r.haze) * 0.8 * std::pow(depth, 2.2));
      Rgb c = mix(r.body, mix(sky, horizon_haze(v, x), depth), haze);
      // Faces turned to the afterglow keep a faint rim of light.
      double rim = std::exp(-(y - top) / 3.0) * warmth(x) * (0.35 + 0.4 * r.haze);
      c = screen(c, scale(hex(0xff9a6a), rim * 0.5));
      double tex = fbm2(x / 60.0, y / 20.0, 3, r.seed + 1) * 0.03 * (1.0 - r.haze);
      return Rgba{add(c, Rgb{tex, tex, tex * 1.2}), 1.0};
    });
  }
}

// Lights of farms and a small town far away, and a mast on a hill: drawn
// after the ground so the plain does not swallow those just below the
// horizon.
void paint_far_lights(cairo_t* cr, const View& v) {
  Pcg32 rng(0x70774eULL);
  auto light = [&](double x, double y, double size, Rgb c) {
    glow(cr, x, y, size * 6.0, c, 0.4);
    glow(cr, x, y, size * 1.6, mix(c, hex(0xffffff), 0.5), 1.0);
  };
  for (int i = 0; i < 26; ++i) {  // the town, left of the road's end
    double x = 1380 + rng.range(-150, 170);
    double y = v.vpy + rng.range(0.5, 5);
    light(x, y, rng.range(1.6, 3.0), i % 5 == 0 ? hex(0xbfe0ff) : hex(0xffc46e));
  }
  for (int i = 0; i < 9; ++i) {  // a village on the right
    double x = 2780 + rng.range(-90, 110);
    double y = v.vpy + rng.range(-6, 3);
    light(x, y, rng.range(1.6, 2.6), hex(0xffbe6a));
  }
  const double farms[][2] = {{620, 2}, {960, -5}, {1720, 3}, {2380, 1}, {3240, -8}, {3560, 4}};
  for (const auto& f : farms) light(f[0], v.vpy + f[1], 2.4, hex(0xffb45c));
  // Aviation light on a mast.
  double mx = 3020, my = v.vpy - ridge(RANGES[2], 3020) + 2;
  cairo_set_line_width(cr, 1.2);
  set_rgb(cr, hex(0x2a2138), 0.9);
  cairo_move_to(cr, mx, my);
  cairo_line_to(cr, mx, my - 46);
  cairo_stroke(cr);
  light(mx, my - 47, 2.2, hex(0xff4a36));
}

}  // namespace korvale::painter
