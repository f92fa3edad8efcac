// The ground plane (fields, verges, the asphalt and its markings) and what
// stands beside the road: poles and their wires, trees, reflector posts and
// the guard rail. Everything is placed in metres and projected, so it all
// recedes to the same vanishing point as the road.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "view.h"

namespace korvale::painter {
namespace {

// Share of the pixel footprint [c - w/2, c + w/2] that falls in [a, b].
double cover(double a, double b, double c, double w) {
  double lo = std::max(a, c - w * 0.5), hi = std::min(b, c + w * 0.5);
  return clamp01((hi - lo) / w);
}

// Metres of dash in [0, z] for dashes [0, len) repeating every period.
double dash_integral(double z, double len, double period) {
  double k = std::floor(z / period);
  return k * len + std::min(z - k * period, len);
}
double dash_cover(double z, double w, double len, double period, double phase) {
  double z0 = z - w * 0.5 - phase, z1 = z + w * 0.5 - phase;
  return clamp01((dash_integral(z1, len, period) - dash_integral(z0, len, period)) / (z1 - z0));
}

// Fades texture detail as it shrinks below a pixel, so far ground stays
// calm instead of shimmering.
double fine_detail(double feature, double footprint) { return clamp01(2.0 - 4.0 * footprint / feature); }

const Rgb HEADLIGHT = hex(0xffe2b8);

// Light of the bike's own low beam on the road, a soft fan ahead.
double low_beam(double x, double z) {
  if (z < 1.5) return 0.0;
  double spread = 0.75 + 0.11 * z;
  double lx = (x - 0.35) / spread;
  return 0.9 * std::exp(-lx * lx) * smoothstep(2.5, 9.0, z) * std::exp(-z / 32.0);
}

}  // namespace

void paint_ground(cairo_t* cr, const View& v) {
  using namespace road;
  cairo_rectangle(cr, 0, v.vpy, WIDTH, HEIGHT - v.vpy);
  fill_field(cr, 0x6a0dU, [&](double px, double py) {
    double z = v.ground_z(py);
    double x = v.ground_x(px, z);
    // One pixel's footprint on the ground. Stepping down a row also slides
    // sideways in metres the further the pixel is from the vanishing point.
    double fz_row = z * z / (v.focal * v.eye);
    double fx = z / v.focal + std::fabs(px - v.vpx) / v.focal * fz_row;
    double fz = fz_row + z / v.focal;
    double lz = std::log(z);  // speed smears texture along the road

    // Fields: ploughed rows on the left, rough meadow on the right.
    Rgb field;
    double rough = fbm2(x / 9.0, z / 26.0, 4, 11u);
    if (x < 0) {
      // Furrows, each a sinusoid blurred by the pixel's footprint so they
      // fade out instead of beating against the pixel grid.
      double kf = 2 * M_PI / 0.95;
      double rows = 0.5 + 0.5 * std::sin(x * kf);
      double d = std::exp(-0.5 * (kf * fx * 0.5) * (kf * fx * 0.5));
      field = mix(hex(0x1d1a1a), hex(0x2b2522), 0.5 + 0.35 * rough);
      field = mix(field, hex(0x100e0e), (1 - rows) * 0.55 * d);
    } else {
      field = mix(hex(0x151a16), hex(0x1f231d), 0.5 + 0.4 * rough);
      double tuft = noise2(x * 3.1, lz * 26.0, 12u) * fine_detail(0.35, fx) * 0.05;
      field = add(field, Rgb{tuft, tuft, tuft * 0.6});
    }

    // Verges of longer grass, and the darker ditches beyond them.
    Rgb verge = mix(hex(0x171d18), hex(0x242920), 0.5 + 0.5 * fbm2(x / 2.0, lz * 9.0, 3, 21u));
    double blade = noise2(x * 7.0, lz * 60.0, 22u) * fine_detail(0.15, fx) * 0.06;
    verge = add(verge, Rgb{blade, blade * 1.1, blade * 0.5});
    double soft = fx + 0.25;
    double vl = cover(-12.5, SHOULDER_LEFT, x, soft);
    double vr = cover(SHOULDER_RIGHT, 7.5, x, soft);
    Rgb c = mix(field, verge, std::max(vl, vr));
    double ditch = cover(-12.3, -11.1, x, fx + 0.6) + cover(5.9, 7.0, x, fx + 0.6);
    c = mix(c, hex(0x141a14), 0.55 * ditch);

    // Gravel shoulders.
    Rgb gravel = mix(hex(0x2c2a2a), hex(0x3a3634), 0.5 + 0.5 * noise2(x * 9.0, lz * 40.0, 31u) * fine_detail(0.1, fx));
    double sh = cover(SHOULDER_LEFT, ASPHALT_LEFT, x, fx + 0.08) + cover(ASPHALT_RIGHT, SHOULDER_RIGHT, x, fx + 0.08);
    c = mix(c, gravel, sh);

    // Asphalt: patched, with polished wheel tracks that mirror the sky.
    // Near the wheels the grain is smeared along the road by speed.
    double grain = noise2(x * 60.0, lz * 9.0, 41u) * fine_detail(0.02, fx) * 0.03 +
                   noise2(x * 14.0, lz * 40.0, 43u) * fine_detail(0.07, fx) * 0.018;
    double patch = smoothstep(0.25, 0.5, fbm2(x / 1.7, z / 9.0, 3, 42u)) * 0.03;
    Rgb asphalt = add(hex(0x1f1f26), Rgb{grain - patch, grain - patch, grain - patch * 0.8});
    double tracks = 0;
    for (double t : {-0.75, 0.75, -4.3, -2.8}) {
      double d = (x - t) / 0.35;
      tracks += std::exp(-d * d);
    }
    double below = py - v.vpy;
    double sheen = 0.6 * std::exp(-below / 42.0) + 0.14 * std::exp(-below / 200.0);
    sheen *= 1.0 + 0.35 * tracks;
    Rgb mirrored = sky_colour(v, px, v.vpy - below * 0.85 - 4.0);
    asphalt = mix(asphalt, mirrored, clamp01(sheen));
    double road = cover(ASPHALT_LEFT, ASPHALT_RIGHT, x, fx + 0.03);
    c = mix(c, asphalt, road);

    // Paint: solid edge lines and a dashed centre line.
    double paint =
        cover(LEFT_LINE - 0.075, LEFT_LINE + 0.075, x, fx) + cover(RIGHT_LINE - 0.075, RIGHT_LINE + 0.075, x, fx);
    double centre = cover(CENTRE_LINE - 0.06, CENTRE_LINE + 0.06, x, fx) * dash_cover(z, fz, 3.0, 12.0, 1.6);
    paint = clamp01(paint + centre);
    Rgb line = mix(hex(0x8e8c8c), mirrored, clamp01(sheen * 0.9 + 0.06));
    c = mix(c, line, paint * (0.92 - 0.1 * std::fabs(noise2(x * 5, z * 3, 51u))));

    // The low beam: lights what is bright (paint) far more than asphalt.
    double albedo = lerp(0.16, 0.75, paint) * road + 0.1 * (1 - road);
    c = add(c, scale(HEADLIGHT, low_beam(x, z) * albedo));

    // Distance turns everything into the colour of the horizon.
    double haze = 1.0 - std::exp(-z / 420.0);
    c = mix(c, horizon_haze(v, px), std::pow(haze, 1.6));
    return Rgba{c, 1.0};
  });
}

namespace {

double towards_glow(const View& v, double x) { return v.vpx > x ? 1.0 : -1.0; }

// A broad-leaved tree seen against the afterglow: a trunk forking into
// limbs, and a crown of many small clumps with ragged gaps, hazed by
// distance and rimmed faintly on the side that faces the glow.
void tree(cairo_t* cr, const View& v, double x, double z, double height, double width, bool poplar, uint32_t seed) {
  double haze = 1.0 - std::exp(-z / 420.0);
  // Far trees stay darker than the mist behind them: silhouettes, not ghosts.
  Rgb far = mix(horizon_haze(v, v.sx(x, z)), hex(0x1a1630), 0.45);
  Rgb body = mix(hex(0x0a0c0d), far, std::pow(haze, 0.9) * 0.85);
  Rgb rim = mix(body, hex(0xd08070), 0.22 * (1 - haze) + 0.06);
  double k = v.focal / z;
  double bx = v.sx(x, z), by = v.sy(0, z);
  Pcg32 rng(seed);
  double crown_y = by - height * (poplar ? 0.5 : 0.62) * k;
  double rx = width * (poplar ? 0.22 : 0.5) * k, ry = height * (poplar ? 0.46 : 0.36) * k;
  // Trunk and limbs.
  set_rgb(cr, body);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  double tw = std::max(1.0, width * 0.045 * k);
  cairo_move_to(cr, bx - tw, by + 0.05 * k);
  cairo_line_to(cr, bx - tw * 0.6, crown_y + ry * 0.3);
  cairo_line_to(cr, bx + tw * 0.6, crown_y + ry * 0.3);
  cairo_line_to(cr, bx + tw, by + 0.05 * k);
  cairo_close_path(cr);
  cairo_fill(cr);
  int limbs = poplar ? 2 : 5;
  for (int i = 0; i < limbs; ++i) {
    double a = -M_PI / 2 + rng.range(-0.9, 0.9);
    double len = rng.range(0.5, 0.9);
    cairo_move_to(cr, bx, crown_y + ry * 0.35);
    cairo_line_to(cr, bx + std::cos(a) * rx * len, crown_y + ry * 0.35 + std::sin(a) * ry * len);
    cairo_set_line_width(cr, tw * 0.8);
    cairo_stroke(cr);
  }
  if (poplar) {
    // A narrow flame of foliage with a ragged edge.
    double base_y = by - height * 0.12 * k, tip_y = by - height * k;
    double half = width * 0.5 * k;
    for (int pass = 0; pass < 2; ++pass) {
      double shift = pass == 0 ? towards_glow(v, bx) * half * 0.12 : 0.0;
      cairo_new_path(cr);
      for (int side = -1; side <= 1; side += 2) {
        for (int i = 0; i <= 40; ++i) {
          double h = side < 0 ? i / 40.0 : 1.0 - i / 40.0;
          double w = half * std::pow(std::sin(M_PI * (0.08 + 0.92 * h)), 0.7) * (1.0 - 0.35 * h);
          w *= 1.0 + 0.14 * noise1(h * 34.0 + side * 5.0, seed) + 0.1 * noise1(h * 7.0 + side, seed + 3);
          cairo_line_to(cr, bx + side * w + shift, lerp(base_y, tip_y, h) - (pass == 0 ? 0.6 : 0.0));
        }
      }
      cairo_close_path(cr);
      if (pass == 0)
        set_rgb(cr, rim, 0.85);
      else
        set_rgb(cr, body);
      cairo_fill(cr);
    }
    return;
  }
  // Crown: a solid heart, then clumps scattered round it in an egg shape.
  set_rgb(cr, body);
  cairo_save(cr);
  cairo_translate(cr, bx, crown_y + ry * 0.05);
  cairo_scale(cr, rx * 0.5, ry * 0.5);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  cairo_restore(cr);
  cairo_fill(cr);
  int clumps = std::clamp(static_cast<int>(rx * ry / 30.0), 30, 2500);
  // Clumps sized so that together they cover the crown about twice over.
  double clump_r = std::sqrt(1.8 * rx * ry / clumps);
  double towards = towards_glow(v, bx);
  std::vector<double> cx, cy, cr_;
  for (int i = 0; i < clumps; ++i) {
    double ang = rng.range(0, 2 * M_PI);
    // Lobed outline, so the crown breaks into boughs rather than a ball.
    double lobes = 1.0 + 0.22 * noise1(ang * 2.2 + seed % 97, seed) + 0.1 * noise1(ang * 7.0 + 3.0, seed + 1);
    double rr = std::sqrt(rng.uniform()) * lobes;
    double ex = std::cos(ang) * rr, ey = std::sin(ang) * rr;
    ey += 0.12 * ex * ex;  // crowns sag at their sides
    cx.push_back(bx + ex * rx);
    cy.push_back(crown_y + ey * ry);
    double size = clump_r * rng.range(0.5, 1.15) * (1.35 - 0.55 * rr);
    cr_.push_back(std::max(0.8, size));
  }
  set_rgb(cr, rim, 0.85);
  for (size_t i = 0; i < cx.size(); ++i) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx[i] + towards * cr_[i] * 0.12, cy[i] - cr_[i] * 0.1, cr_[i], 0, 2 * M_PI);
  }
  cairo_fill(cr);
  set_rgb(cr, body);
  for (size_t i = 0; i < cx.size(); ++i) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx[i], cy[i], cr_[i], 0, 2 * M_PI);
  }
  cairo_fill(cr);
}

// Catenary-like sag of a wire between two points, projected piecewise.
void wire(cairo_t* cr, const View& v, double x0, double y0, double z0, double x1, double y1, double z1, double sag) {
  bool started = false;
  for (int i = 0; i <= 48; ++i) {
    double t = i / 48.0;
    double z = lerp(z0, z1, t);
    if (z < 0.8) continue;
    double y = lerp(y0, y1, t) - sag * 4.0 * t * (1 - t);
    double x = lerp(x0, x1, t);
    double px = v.sx(x, z), py = v.sy(y, z);
    if (!started) {
      cairo_move_to(cr, px, py);
      started = true;
    } else {
      cairo_line_to(cr, px, py);
    }
  }
  cairo_stroke(cr);
}

void telegraph_pole(cairo_t* cr, const View& v, double x, double z) {
  double k = v.focal / z;
  double haze = 1.0 - std::exp(-z / 380.0);
  Rgb wood = mix(hex(0x17120f), horizon_haze(v, v.sx(x, z)), haze);
  double bx = v.sx(x, z);
  double top = 8.8;
  // The pole tapers a little; its glow-side edge is lit faintly.
  cairo_move_to(cr, bx - 0.15 * k, v.sy(0, z));
  cairo_line_to(cr, bx - 0.11 * k, v.sy(top, z));
  cairo_line_to(cr, bx + 0.11 * k, v.sy(top, z));
  cairo_line_to(cr, bx + 0.15 * k, v.sy(0, z));
  cairo_close_path(cr);
  linear_source(cr, bx - 0.15 * k, 0, bx + 0.15 * k, 0,
                {{0.0, scale(wood, 0.8)},
                 {0.6, wood},
                 {0.85, mix(wood, hex(0x9a5a48), 0.35 * (1 - haze))},
                 {1.0, scale(wood, 0.9)}});
  cairo_fill(cr);
  // Cross-arm with three insulators.
  set_rgb(cr, wood);
  double ay = v.sy(8.2, z);
  cairo_rectangle(cr, bx - 1.2 * k, ay - 0.08 * k, 2.4 * k, 0.16 * k);
  cairo_fill(cr);
  for (double o : {-1.0, 0.0, 1.0}) {
    set_rgb(cr, mix(hex(0x5a6670), horizon_haze(v, bx), haze));
    double ix = bx + o * k - 0.05 * k;
    rounded_rect(cr, ix, ay - 0.3 * k, 0.1 * k, 0.22 * k, 0.03 * k);
    cairo_fill(cr);
  }
}

// White reflector post with a retroreflector that throws the low beam back.
void reflector_post(cairo_t* cr, const View& v, double x, double z, Rgb lens) {
  double k = v.focal / z;
  double haze = 1.0 - std::exp(-z / 380.0);
  double bx = v.sx(x, z);
  Rgb white = mix(hex(0x8c8a90), horizon_haze(v, bx), haze);
  cairo_move_to(cr, bx - 0.06 * k, v.sy(0, z));
  cairo_line_to(cr, bx - 0.05 * k, v.sy(1.0, z));
  cairo_curve_to(cr, bx - 0.02 * k, v.sy(1.05, z), bx + 0.02 * k, v.sy(1.05, z), bx + 0.05 * k, v.sy(1.0, z));
  cairo_line_to(cr, bx + 0.06 * k, v.sy(0, z));
  cairo_close_path(cr);
  set_rgb(cr, white);
  cairo_fill(cr);
  set_rgb(cr, mix(hex(0x141418), horizon_haze(v, bx), haze));
  cairo_rectangle(cr, bx - 0.055 * k, v.sy(0.95, z), 0.11 * k, 0.2 * k);
  cairo_fill(cr);
  double beam = std::exp(-z / 90.0);
  double ly = v.sy(0.87, z);
  glow(cr, bx, ly, 0.3 * k + 6, lens, 0.55 * beam + 0.15);
  set_rgb(cr, mix(lens, hex(0xffffff), 0.4), 0.6 + 0.4 * beam);
  rounded_rect(cr, bx - 0.03 * k, ly - 0.06 * k, 0.06 * k, 0.12 * k, 0.01 * k);
  cairo_fill(cr);
}

}  // namespace

void paint_roadside(cairo_t* cr, const View& v) {
  using namespace road;
  // Rows of trees along the horizon, far to near.
  struct Tree {
    double x, z, h, w;
    bool poplar;
    uint32_t seed;
  };
  std::vector<Tree> trees;
  Pcg32 rng(0x7eeULL);
  for (int i = 0; i < 34; ++i) {  // poplars along a lane on the left
    double z = 240 + i * 26.0 + rng.range(-6, 6);
    trees.push_back({-95.0 + rng.range(-3, 3), z, rng.range(15, 21), 3.0, true, rng.next()});
  }
  for (int i = 0; i < 40; ++i) {  // a hedge of round trees on the right
    double z = 160 + i * 19.0 + rng.range(-5, 5);
    trees.push_back({62.0 + rng.range(-4, 6), z, rng.range(8, 13), rng.range(5, 8), false, rng.next()});
  }
  // A few loose trees nearer to the road in each band.
  const double loose[][4] = {{-44, 118, 13, 9}, {-58, 150, 11, 8}, {-30, 205, 10, 7}, {34, 92, 12, 9},
                             {48, 128, 14, 10}, {26, 175, 9, 7},   {-70, 96, 16, 11}, {80, 110, 15, 12}};
  for (const auto& t : loose) trees.push_back({t[0], t[1], t[2], t[3], false, rng.next()});
  std::sort(trees.begin(), trees.end(), [](const Tree& a, const Tree& b) { return a.z > b.z; });
  for (const Tree& t : trees) tree(cr, v, t.x, t.z, t.h, t.w, t.poplar, t.seed);

  // Telegraph line on the left, its wires sagging from pole to pole.
  const double pole_x = -10.2;
  std::vector<double> poles;
  for (double z = 17.0; z < 1400.0; z += 48.0) poles.push_back(z);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (size_t i = poles.size(); i-- > 0;) {
    double z = poles[i];
    telegraph_pole(cr, v, pole_x, z);
    double z0 = i == 0 ? z - 48.0 : poles[i - 1];
    double haze = 1.0 - std::exp(-z / 380.0);
    set_rgb(cr, mix(hex(0x120f10), horizon_haze(v, v.sx(pole_x, z)), haze), 0.85);
    cairo_set_line_width(cr, std::max(1.3, 0.035 * v.focal / z));
    for (double o : {-1.0, 0.0, 1.0}) wire(cr, v, pole_x + o, 8.32, z0, pole_x + o, 8.32, z, 0.55);
  }

  // Reflector posts on the left verge.
  for (double z = 12.0; z < 900.0; z += 50.0) reflector_post(cr, v, SHOULDER_LEFT + 0.35, z, hex(0xfff3dc));

  // Guard rail on the right: a galvanised W-beam on posts, shaded per pixel
  // on its own vertical plane.
  const double rx = RAIL_X;
  double near_z = 2.5;
  double x_far = v.vpx + 1.0;
  cairo_move_to(cr, v.sx(rx, near_z), v.sy(0.8, near_z));
  cairo_line_to(cr, x_far, v.vpy - 0.2);
  cairo_line_to(cr, x_far, v.vpy + 0.3);
  cairo_line_to(cr, v.sx(rx, near_z), v.sy(0.0, near_z));
  cairo_close_path(cr);
  fill_field(cr, 0x9a11U, [&](double px, double py) {
    double z = v.focal * rx / (px - v.vpx);
    double y = v.eye - (py - v.vpy) * z / v.focal;
    double fy = z / v.focal;              // metres of height per pixel
    double fzz = z * z / (v.focal * rx);  // metres along the rail per pixel
    double beam = cover(0.44, 0.78, y, fy);
    double post = cover(0.0, 0.72, y, fy) * dash_cover(z, fzz, 0.16, 4.0, 0.3);
    double a = clamp01(beam + post);
    if (a <= 0) return Rgba{{}, 0.0};
    Rgb haze = horizon_haze(v, px);
    double hz = 1.0 - std::exp(-z / 380.0);
    // W profile: two ridges that face the sky, a shadowed groove between.
    double u = (y - 0.44) / 0.34;
    double ridge = std::cos((u - 0.25) * 2 * M_PI * 2.0) * 0.5 + 0.5;
    ridge *= 0.6 + 0.4 * (1.0 - u);  // the upper ridge faces more sky
    Rgb steel = mix(hex(0x16171c), hex(0x4a4852), ridge);
    Rgb sky = sky_colour(v, px, v.vpy - 30 - 60 * u);
    steel = mix(steel, sky, 0.35 * ridge * (0.4 + 0.6 * std::exp(-z / 60.0)));
    steel = add(steel, scale(HEADLIGHT, 0.5 * low_beam(rx, z) * ridge));
    Rgb postc = hex(0x101013);
    Rgb c = beam >= post ? steel : postc;
    c = mix(c, haze, hz * 0.97);
    return Rgba{c, a};
  });
  // Amber reflectors on every other rail post.
  for (double z = 12.3; z < 900.0; z += 8.0) {
    double k = v.focal / z;
    double beam = std::exp(-z / 70.0);
    double bx = v.sx(rx - 0.02, z), by = v.sy(0.62, z);
    glow(cr, bx, by, 0.12 * k + 4, hex(0xffa040), 0.5 * beam + 0.1);
    set_rgb(cr, hex(0xffc070), 0.5 + 0.5 * beam);
    cairo_arc(cr, bx, by, 0.025 * k + 0.8, 0, 2 * M_PI);
    cairo_fill(cr);
  }
}

}  // namespace korvale::painter
