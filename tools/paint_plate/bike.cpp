// The motorcycle seen from the saddle: windscreen, fairing, instrument
// cluster, top clamp, handlebars with grips and levers, mirrors and the
// tank. It is drawn opaque over the whole of the area where the saver keeps
// its streaks hidden, so nothing of the road shows through there.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "view.h"

namespace korvale::painter {
namespace {

constexpr double BX = 1919.0;  // the bike's centre line

// Outline of the bodywork: a superellipse over the lower part of the frame.
constexpr double SHELL_A = 1262.0, SHELL_B = 1078.0, SHELL_CY = 2062.0, SHELL_P = 2.4;

// 0 at the centre line, 1 on the outline, above 1 outside.
double shell_u(double px, double py) {
  double ax = std::fabs(px - BX) / SHELL_A;
  if (py >= SHELL_CY) return ax;
  double ay = (SHELL_CY - py) / SHELL_B;
  return std::pow(std::pow(ax, SHELL_P) + std::pow(ay, SHELL_P), 1.0 / SHELL_P);
}

void shell_path(cairo_t* cr) {
  cairo_move_to(cr, BX + SHELL_A, HEIGHT + 10);
  for (int i = 0; i <= 720; ++i) {
    double th = M_PI * i / 720.0;
    double c = std::cos(th), s = std::sin(th);
    double dx = SHELL_A * (c < 0 ? -1 : 1) * std::pow(std::fabs(c), 2.0 / SHELL_P);
    double dy = SHELL_B * std::pow(std::fabs(s), 2.0 / SHELL_P);
    cairo_line_to(cr, BX + dx, SHELL_CY - dy);
  }
  cairo_line_to(cr, BX - SHELL_A, HEIGHT + 10);
  cairo_close_path(cr);
}

const Rgb PAINT = hex(0x8a0e1e);  // deep lacquered red
const Rgb PAINT_DARK = hex(0x22040a);
const Rgb GLOW_WARM = hex(0xffa878);

struct V3 {
  double x, y, z;  // right, forward, up
};
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator*(V3 a, double k) { return {a.x * k, a.y * k, a.z * k}; }
double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 unit(V3 a) { return a * (1.0 / std::sqrt(dot(a, a))); }

// The ray from the eye through a painting pixel.
V3 eye_ray(const View& v, double px, double py) { return unit({(px - v.vpx) / v.focal, 1.0, -(py - v.vpy) / v.focal}); }

// What a mirror-like surface shows in direction d: the painted sky ahead,
// a darker sky behind and overhead, dim land below the horizon.
Rgb environment(const View& v, V3 d) {
  const Rgb zenith = hex(0x0d0f2c);
  if (d.z < 0) {
    double ahead = smoothstep(0.0, 0.5, d.y);
    Rgb far = ahead > 0 ? horizon_haze(v, std::clamp(v.vpx + v.focal * d.x / std::max(d.y, 0.05), 0.0, double(WIDTH)))
                        : hex(0x2a2440);
    return mix(hex(0x16141e), mix(hex(0x2a2440), far, ahead), std::exp(d.z * 4.0));
  }
  double el = std::asin(std::min(1.0, d.z));
  Rgb behind = mix(mix(hex(0x6a4e7c), hex(0x23255a), smoothstep(0.0, 0.35, el)), zenith, smoothstep(0.3, 1.2, el));
  if (d.y <= 0.1) return behind;
  double px = v.vpx + v.focal * d.x / d.y, py = v.vpy - v.focal * d.z / d.y;
  Rgb ahead = sky_colour(v, std::clamp(px, 0.0, double(WIDTH)), std::max(py, 0.0));
  ahead = mix(ahead, zenith, smoothstep(0.0, -2400.0, py));
  return mix(behind, ahead, smoothstep(0.1, 0.45, d.y));
}

// Lacquer over a coloured base: dim sky light on the base, and the world
// mirrored in the clear coat, strongest at grazing angles. The eye ray is
// flattened a little so the coat shows more sky than the true steep view
// down onto the bike would: it reads as gloss rather than as black.
Rgb lacquer(const View& v, Rgb base, V3 n, V3 eye, double gloss) {
  V3 d = unit({eye.x, eye.y, eye.z * 0.45});
  double cos_i = std::max(0.0, -dot(d, n));
  double fres = 0.04 + 0.96 * std::pow(1.0 - cos_i, 5.0);
  V3 r = d - n * (2.0 * dot(d, n));
  double light = 0.3 + 0.45 * std::max(0.0, n.z) + 0.6 * std::max(0.0, n.y);
  Rgb warm = mix(hex(0x8a90c0), hex(0xffb890), smoothstep(0.0, 0.8, n.y));
  Rgb diffuse = {base.r * light * warm.r, base.g * light * warm.g, base.b * light * warm.b};
  return mix(diffuse, environment(v, r), clamp01(fres * gloss));
}

void windscreen(cairo_t* cr) {
  auto outline = [&] {
    cairo_move_to(cr, BX - 700, 1320);
    cairo_line_to(cr, BX - 712, 1075);
    cairo_curve_to(cr, BX - 680, 905, BX - 390, 800, BX, 792);
    cairo_curve_to(cr, BX + 390, 800, BX + 680, 905, BX + 712, 1075);
    cairo_line_to(cr, BX + 700, 1320);
    cairo_close_path(cr);
  };
  // Smoked acrylic: it dims what lies behind it, darker toward its foot.
  outline();
  linear_source(cr, 0, 790, 0, 1100,
                {{0.0, hex(0x141628), 0.18}, {0.7, hex(0x0c0d18), 0.3}, {1.0, hex(0x050508), 0.45}});
  cairo_fill(cr);
  // A broad reflection of the sky sweeping across it.
  cairo_save(cr);
  outline();
  cairo_clip(cr);
  linear_source(cr, BX - 600, 820, BX + 300, 1080,
                {{0.0, hex(0xffb890), 0.0},
                 {0.35, hex(0xffb890), 0.10},
                 {0.5, hex(0xffd0b0), 0.16},
                 {0.62, hex(0xffb890), 0.05},
                 {1.0, hex(0x9080c0), 0.0}});
  cairo_paint(cr);
  // Black frit along the foot where the screen is bolted on.
  linear_source(cr, 0, 1000, 0, 1050,
                {{0.0, hex(0x050506), 0.0}, {0.3, hex(0x050506), 0.85}, {1.0, hex(0x050506), 0.95}});
  cairo_paint(cr);
  cairo_restore(cr);
  // The polished top edge catches the last light.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr, BX - 712, 1075);
  cairo_curve_to(cr, BX - 680, 905, BX - 390, 800, BX, 792);
  cairo_curve_to(cr, BX + 390, 800, BX + 680, 905, BX + 712, 1075);
  const PathPtr edge(cairo_copy_path(cr));
  cairo_set_line_width(cr, 16);
  set_rgb(cr, hex(0x0a0a12), 0.45);
  cairo_stroke(cr);
  cairo_append_path(cr, edge.get());
  linear_source(
      cr, BX - 712, 0, BX + 712, 0,
      {{0.0, hex(0x8a78b0), 0.35}, {0.45, hex(0xffd2a8), 0.95}, {0.62, hex(0xfff0dc), 1.0}, {1.0, hex(0xb08aa0), 0.4}});
  cairo_set_line_width(cr, 4.5);
  cairo_stroke(cr);
}

void fairing(cairo_t* cr, const View& v) {
  shell_path(cr);
  fill_field(cr, 0xfa1e1U, [&](double px, double py) {
    double u = shell_u(px, py);
    double dx = px - BX;
    V3 d = eye_ray(v, px, py);
    // Outward across the outline, as a direction on the bike: up the
    // picture is forward.
    double ax = std::fabs(dx) / SHELL_A, ay = std::max(0.0, (SHELL_CY - py) / SHELL_B);
    double gx = std::pow(ax, SHELL_P - 1) / SHELL_A * (dx < 0 ? -1 : 1);
    double gy = std::pow(ay, SHELL_P - 1) / SHELL_B;
    V3 out = unit({gx, gy, 0.0});
    // The painted shell shows as a rolled rim that widens down the sides.
    double s0 = 0.92 - 0.08 * smoothstep(1350, 2150, py);
    Rgb c;
    if (u >= s0) {
      double w = clamp01((u - s0) / (1.0 - s0));
      double phi = (-75.0 + 170.0 * w) * M_PI / 180.0;
      V3 up{0, 0, 1};
      V3 n = unit(up * std::cos(phi) + out * std::sin(phi));
      c = lacquer(v, PAINT, n, d, 1.0);
      // The glow behind rims the outer curve where it faces forward.
      double rim = std::exp(-std::pow((w - 0.9) / 0.06, 2.0)) * smoothstep(0.2, 0.9, out.y);
      c = screen(c, scale(hex(0xffa070), 0.45 * rim));
      // A fine joint where the shell meets the inner panel.
      c = mix(c, hex(0x040405), 0.9 * std::exp(-std::pow(w / 0.045, 2.0)));
    } else {
      double q = u / s0;
      // Satin panels facing the rider, turned up a little near the top.
      double tilt = 0.35 + 0.5 * smoothstep(0.6, 1.0, q);
      V3 n = unit({-0.45 * dx / SHELL_A, -1.0 + tilt, tilt + 0.2});
      c = lacquer(v, hex(0x232229), n, d, 0.18);
      c = mix(c, hex(0x0a0a0d), 0.45 * smoothstep(1550, 2160, py));
      // Shadow tucked under the lip of the shell.
      c = mix(c, hex(0x050506), 0.85 * smoothstep(0.95, 1.0, q));
      double grain = noise2(px / 3.0, py / 3.0, 0x91u) * 0.005;
      c = add(c, Rgb{grain, grain, grain});
    }
    return Rgba{c, 1.0};
  });

  // Panel seams on the inner fairing.
  cairo_set_line_width(cr, 3.0);
  for (int side = -1; side <= 1; side += 2) {
    cairo_move_to(cr, BX + side * 640, 1080);
    cairo_curve_to(cr, BX + side * 700, 1300, BX + side * 760, 1600, BX + side * 700, 2170);
    set_rgb(cr, hex(0x050506), 0.9);
    cairo_stroke(cr);
    cairo_move_to(cr, BX + side * 643, 1080);
    cairo_curve_to(cr, BX + side * 703, 1300, BX + side * 763, 1600, BX + side * 703, 2170);
    set_rgb(cr, hex(0x3a3842), 0.5);
    cairo_set_line_width(cr, 1.5);
    cairo_translate(cr, side * 3.0, 0);
    cairo_stroke(cr);
    cairo_identity_matrix(cr);
    cairo_set_line_width(cr, 3.0);
  }
  // Air vents either side of the instruments: slats that catch a little sky.
  for (int side = -1; side <= 1; side += 2) {
    for (int i = 0; i < 5; ++i) {
      double y = 1330 + i * 34.0;
      double x0 = BX + side * (735 + i * 10.0), x1 = BX + side * (835 + i * 22.0);
      cairo_move_to(cr, x0, y);
      cairo_line_to(cr, x1, y + 10);
      cairo_set_line_width(cr, 16);
      set_rgb(cr, hex(0x040405));
      cairo_stroke(cr);
      cairo_move_to(cr, x0, y - 7);
      cairo_line_to(cr, x1, y + 3);
      cairo_set_line_width(cr, 2.5);
      set_rgb(cr, hex(0x4a4652), 0.7);
      cairo_stroke(cr);
    }
  }
  // A lidded pocket on the left panel and a capped power socket on the right.
  rounded_rect(cr, BX - 1060, 1560, 250, 170, 26);
  set_rgb(cr, hex(0x0d0d10));
  cairo_fill(cr);
  rounded_rect(cr, BX - 1052, 1566, 234, 156, 22);
  linear_source(cr, 0, 1566, 0, 1722, {{0.0, hex(0x2a2930)}, {0.15, hex(0x1b1a20)}, {1.0, hex(0x111115)}});
  cairo_fill(cr);
  rounded_rect(cr, BX - 960, 1572, 50, 18, 8);
  set_rgb(cr, hex(0x08080a));
  cairo_fill(cr);
  double sx = BX + 930, sy = 1660;
  cairo_arc(cr, sx, sy, 58, 0, 2 * M_PI);
  set_rgb(cr, hex(0x08080a));
  cairo_fill(cr);
  radial_source(cr, sx - 14, sy - 20, 4, sx, sy, 48, {{0.0, hex(0x3a3940)}, {1.0, hex(0x141418)}});
  cairo_arc(cr, sx, sy, 48, 0, 2 * M_PI);
  cairo_fill(cr);
  // Screw heads along the seams.
  const double screws[][2] = {{-700, 1190}, {700, 1190}, {-742, 1520},  {742, 1520},
                              {-735, 1880}, {735, 1880}, {-1150, 1700}, {1150, 1700}};
  for (const auto& s : screws) {
    double x = BX + s[0], y = s[1];
    cairo_arc(cr, x, y, 12, 0, 2 * M_PI);
    set_rgb(cr, hex(0x050505));
    cairo_fill(cr);
    cairo_arc(cr, x, y - 1.5, 9, 0, 2 * M_PI);
    set_rgb(cr, hex(0x3c3a42));
    cairo_fill(cr);
    cairo_move_to(cr, x - 5, y - 1.5);
    cairo_line_to(cr, x + 5, y - 1.5);
    cairo_set_line_width(cr, 2.2);
    set_rgb(cr, hex(0x0a0a0c));
    cairo_stroke(cr);
  }  // Rubber knee pads low on the inner panels, ribbed for grip.
  for (int side = -1; side <= 1; side += 2) {
    double s = side;
    auto pad = [&] {
      cairo_move_to(cr, BX + s * 760, HEIGHT + 10);
      cairo_curve_to(cr, BX + s * 770, 2020, BX + s * 820, 1900, BX + s * 960, 1880);
      cairo_curve_to(cr, BX + s * 1080, 1870, BX + s * 1130, 1960, BX + s * 1140, HEIGHT + 10);
      cairo_close_path(cr);
    };
    cairo_save(cr);
    cairo_translate(cr, 0, -10);
    pad();
    set_rgb(cr, hex(0x000000), 0.6);
    cairo_fill(cr);
    cairo_restore(cr);
    pad();
    linear_source(cr, 0, 1875, 0, 2160, {{0.0, hex(0x2c2b33)}, {0.12, hex(0x17161b)}, {1.0, hex(0x09090b)}});
    cairo_fill_preserve(cr);
    cairo_save(cr);
    cairo_clip(cr);
    for (int i = 0; i < 9; ++i) {
      double y = 1930 + i * 28.0;
      cairo_move_to(cr, BX + s * 700, y);
      cairo_line_to(cr, BX + s * 1200, y);
      set_rgb(cr, hex(0x000000), 0.7);
      cairo_set_line_width(cr, 7);
      cairo_stroke(cr);
      cairo_move_to(cr, BX + s * 700, y + 5);
      cairo_line_to(cr, BX + s * 1200, y + 5);
      set_rgb(cr, hex(0x3a3842), 0.35);
      cairo_set_line_width(cr, 2);
      cairo_stroke(cr);
    }
    cairo_restore(cr);
  }
}

// Angle of a gauge reading: the dial sweeps 270 degrees from lower left.
double dial_angle(double t) { return M_PI * 0.75 + t * M_PI * 1.5; }

void gauge(cairo_t* cr, double cx, double cy, double r, double reading, double red_from, int majors, uint32_t seed) {
  // Chrome bezel: bright where it faces the sky, dark at its foot.
  cairo_arc(cr, cx, cy, r + 20, 0, 2 * M_PI);
  set_rgb(cr, hex(0x040405));
  cairo_fill(cr);
  linear_source(cr, cx - r * 0.5, cy - r, cx + r * 0.3, cy + r,
                {{0.0, hex(0xd8c8d0)},
                 {0.18, hex(0xffe2c8)},
                 {0.35, hex(0x6a6470)},
                 {0.6, hex(0x2a2830)},
                 {0.85, hex(0x8a8290)},
                 {1.0, hex(0x24222a)}});
  cairo_arc(cr, cx, cy, r + 14, 0, 2 * M_PI);
  cairo_arc_negative(cr, cx, cy, r, 2 * M_PI, 0);
  cairo_fill(cr);
  // Dial face: black, with a faint lift where the backlight leaks.
  radial_source(cr, cx, cy + r * 0.25, r * 0.1, cx, cy, r,
                {{0.0, hex(0x1a1a22)}, {0.7, hex(0x0d0d12)}, {1.0, hex(0x060608)}});
  cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
  cairo_fill(cr);

  const Rgb tick = hex(0xf4ecdc);
  const Rgb red = hex(0xff3a28);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  // Thin arc that the ticks stand on, red in the red zone.
  cairo_set_line_width(cr, 3.0);
  set_rgb(cr, tick, 0.55);
  cairo_arc(cr, cx, cy, r * 0.9, dial_angle(0), dial_angle(red_from));
  cairo_stroke(cr);
  if (red_from < 1.0) {
    cairo_set_line_width(cr, 12.0);
    set_rgb(cr, red, 0.85);
    cairo_arc(cr, cx, cy, r * 0.86, dial_angle(red_from), dial_angle(1.0));
    cairo_stroke(cr);
  }
  int minors = majors * 5;
  for (int i = 0; i <= minors; ++i) {
    double t = static_cast<double>(i) / minors;
    double a = dial_angle(t);
    bool major = i % 5 == 0;
    double r0 = major ? r * 0.72 : r * 0.8, r1 = r * 0.9;
    Rgb c = t >= red_from - 1e-9 ? red : tick;
    double w = major ? 6.5 : 2.6;
    // Glow first, so each mark looks backlit.
    cairo_set_line_width(cr, w * 3.2);
    set_rgb(cr, c, major ? 0.16 : 0.08);
    cairo_move_to(cr, cx + std::cos(a) * r0, cy + std::sin(a) * r0);
    cairo_line_to(cr, cx + std::cos(a) * r1, cy + std::sin(a) * r1);
    cairo_stroke(cr);
    cairo_set_line_width(cr, w);
    set_rgb(cr, c, major ? 1.0 : 0.85);
    cairo_move_to(cr, cx + std::cos(a) * r0, cy + std::sin(a) * r0);
    cairo_line_to(cr, cx + std::cos(a) * r1, cy + std::sin(a) * r1);
    cairo_stroke(cr);
  }
  // A small bar display low in the dial (fuel or temperature), no figures.
  double bw = r * 0.62, bh = r * 0.16, bx = cx - bw / 2, by = cy + r * 0.42;
  rounded_rect(cr, bx - 6, by - 6, bw + 12, bh + 12, 8);
  set_rgb(cr, hex(0x020203));
  cairo_fill(cr);
  Pcg32 rng(seed);
  int lit = 5 + static_cast<int>(rng.next() % 3);
  for (int i = 0; i < 8; ++i) {
    double x = bx + 4 + i * (bw - 8) / 8.0;
    rounded_rect(cr, x + 2, by + 4, (bw - 8) / 8.0 - 5, bh - 8, 2);
    set_rgb(cr, i < lit ? hex(0x9ad8ff) : hex(0x1a2630), i < lit ? 0.9 : 1.0);
    cairo_fill(cr);
  }
  // Needle, glowing, with a soft shadow on the face.
  double a = dial_angle(reading);
  double ca = std::cos(a), sa = std::sin(a);
  double nx = -sa, ny = ca;
  auto needle = [&](double off, double width, double len) {
    cairo_move_to(cr, cx - ca * r * 0.16 + nx * width * 0.6 + off, cy - sa * r * 0.16 + ny * width * 0.6 + off);
    cairo_line_to(cr, cx + ca * len + nx * 1.2 + off, cy + sa * len + ny * 1.2 + off);
    cairo_line_to(cr, cx + ca * len - nx * 1.2 + off, cy + sa * len - ny * 1.2 + off);
    cairo_line_to(cr, cx - ca * r * 0.16 - nx * width * 0.6 + off, cy - sa * r * 0.16 - ny * width * 0.6 + off);
    cairo_close_path(cr);
  };
  needle(7, 16, r * 0.86);
  set_rgb(cr, hex(0x000000), 0.5);
  cairo_fill(cr);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  needle(0, 16, r * 0.86);
  cairo_set_line_width(cr, 16);
  set_rgb(cr, hex(0xff6a2a), 0.18);
  cairo_stroke_preserve(cr);
  set_rgb(cr, hex(0xff5a1c));
  cairo_fill(cr);
  needle(0, 4, r * 0.84);
  set_rgb(cr, hex(0xffd0a0), 0.8);
  cairo_fill(cr);
  // Hub.
  radial_source(cr, cx - 8, cy - 10, 2, cx, cy, r * 0.13,
                {{0.0, hex(0x6a6670)}, {0.5, hex(0x1c1b20)}, {1.0, hex(0x0a0a0c)}});
  cairo_arc(cr, cx, cy, r * 0.13, 0, 2 * M_PI);
  cairo_fill(cr);
  // The hood shades the top of the dial.
  linear_source(cr, 0, cy - r, 0, cy - r * 0.2, {{0.0, hex(0x000000), 0.55}, {1.0, hex(0x000000), 0.0}});
  cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
  cairo_fill(cr);
  // Glass: a soft reflection of the sky and a crisp glint on its curve.
  cairo_save(cr);
  cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
  cairo_clip(cr);
  linear_source(
      cr, cx - r, cy - r, cx + r * 0.2, cy + r * 0.3,
      {{0.0, hex(0xffc8a8), 0.0}, {0.3, hex(0xffc8a8), 0.10}, {0.45, hex(0xffc8a8), 0.02}, {1.0, hex(0xffc8a8), 0.0}});
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_width(cr, 5);
  set_rgb(cr, hex(0xfff0e0), 0.55);
  cairo_arc(cr, cx, cy, r * 0.94, M_PI * 1.12, M_PI * 1.38);
  cairo_stroke(cr);
}

void warning_light(cairo_t* cr, double x, double y, Rgb c, bool on) {
  rounded_rect(cr, x - 30, y - 19, 60, 38, 9);
  set_rgb(cr, hex(0x020203));
  cairo_fill(cr);
  if (on) glow(cr, x, y, 70, c, 0.45);
  rounded_rect(cr, x - 23, y - 13, 46, 26, 7);
  if (on) {
    radial_source(cr, x, y, 2, x, y, 30, {{0.0, mix(c, hex(0xffffff), 0.7)}, {0.5, c}, {1.0, scale(c, 0.7)}});
  } else {
    radial_source(cr, x, y, 2, x, y, 30, {{0.0, scale(c, 0.32)}, {1.0, scale(c, 0.14)}});
  }
  cairo_fill(cr);
  set_rgb(cr, hex(0xffffff), on ? 0.35 : 0.1);
  rounded_rect(cr, x - 18, y - 10, 26, 5, 2.5);
  cairo_fill(cr);
}

void cluster(cairo_t* cr) {
  const double cy = 1258, gap = 282, r = 196;
  // Housing: two pods joined by a bridge, under a hood.
  auto housing = [&](double grow) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, BX - gap, cy, r + 46 + grow, 0, 2 * M_PI);
    cairo_new_sub_path(cr);
    cairo_arc(cr, BX + gap, cy, r + 46 + grow, 0, 2 * M_PI);
    rounded_rect(cr, BX - gap, cy - 150 - grow, 2 * gap, 330 + 2 * grow, 60);
  };
  // Its shadow on the panels below.
  cairo_save(cr);
  cairo_translate(cr, 0, 26);
  housing(16);
  set_rgb(cr, hex(0x000000), 0.45);
  cairo_fill(cr);
  cairo_restore(cr);
  housing(0);
  linear_source(cr, 0, cy - r - 46, 0, cy + r + 46, {{0.0, hex(0x2e2c36)}, {0.1, hex(0x18181d)}, {1.0, hex(0x09090b)}});
  cairo_fill(cr);
  // Backlight spilling from the dials onto the housing around them.
  glow(cr, BX - gap, cy, r + 120, hex(0xffd8a8), 0.10);
  glow(cr, BX + gap, cy, r + 120, hex(0xffd8a8), 0.10);
  // Hood lip lit from above.
  cairo_set_line_width(cr, 4);
  set_rgb(cr, hex(0x8a7880), 0.55);
  cairo_arc(cr, BX - gap, cy, r + 44, M_PI * 1.1, M_PI * 1.75);
  cairo_stroke(cr);
  cairo_arc(cr, BX + gap, cy, r + 44, M_PI * 1.25, M_PI * 1.9);
  cairo_stroke(cr);

  gauge(cr, BX - gap, cy, r, 0.58, 2.0, 12, 5u);  // speed
  gauge(cr, BX + gap, cy, r, 0.47, 0.8, 10, 9u);  // revs, red from 80 %

  // Warning lights in the bridge between the dials.
  const double wy0 = 1150;
  warning_light(cr, BX, wy0, hex(0x3cff6a), true);         // lights on
  warning_light(cr, BX, wy0 + 54, hex(0x3c7cff), false);   // high beam
  warning_light(cr, BX, wy0 + 108, hex(0xffa020), false);  // fuel
  warning_light(cr, BX, wy0 + 162, hex(0xff2a20), false);  // oil
  warning_light(cr, BX, wy0 + 216, hex(0x3cff6a), false);  // neutral
  // Turn indicators: arrow shapes either side.
  for (int side = -1; side <= 1; side += 2) {
    double x = BX + side * 66, y = wy0 + 108;
    cairo_move_to(cr, x + side * 20, y);
    cairo_line_to(cr, x, y - 16);
    cairo_line_to(cr, x, y - 7);
    cairo_line_to(cr, x - side * 16, y - 7);
    cairo_line_to(cr, x - side * 16, y + 7);
    cairo_line_to(cr, x, y + 7);
    cairo_line_to(cr, x, y + 16);
    cairo_close_path(cr);
    set_rgb(cr, hex(0x10361a));
    cairo_fill(cr);
  }
}

// Machined top clamp with the fork caps and the steering stem nut.
void top_clamp(cairo_t* cr) {
  const double y = 1545;
  auto plate_path = [&] {
    cairo_move_to(cr, BX - 330, y - 95);
    cairo_curve_to(cr, BX - 120, y - 120, BX + 120, y - 120, BX + 330, y - 95);
    cairo_arc(cr, BX + 330, y, 95, -M_PI / 2, M_PI / 2);
    cairo_curve_to(cr, BX + 120, y + 110, BX - 120, y + 110, BX - 330, y + 95);
    cairo_arc(cr, BX - 330, y, 95, M_PI / 2, 3 * M_PI / 2);
    cairo_close_path(cr);
  };
  cairo_save(cr);
  cairo_translate(cr, 0, 22);
  plate_path();
  set_rgb(cr, hex(0x000000), 0.5);
  cairo_fill(cr);
  cairo_restore(cr);
  plate_path();
  linear_source(cr, 0, y - 110, 0, y + 110,
                {{0.0, hex(0x9a94a4)}, {0.12, hex(0xc8b8b8)}, {0.4, hex(0x5c5a66)}, {1.0, hex(0x24232a)}});
  cairo_fill(cr);
  // Fork caps with preload adjusters.
  for (int side = -1; side <= 1; side += 2) {
    double x = BX + side * 330;
    cairo_arc(cr, x, y, 72, 0, 2 * M_PI);
    set_rgb(cr, hex(0x121216));
    cairo_fill(cr);
    radial_source(cr, x - 20, y - 26, 5, x, y, 64, {{0.0, hex(0xf0d090)}, {0.45, hex(0xa0783a)}, {1.0, hex(0x3a2810)}});
    cairo_arc(cr, x, y, 64, 0, 2 * M_PI);
    cairo_fill(cr);
    // Hex of the adjuster.
    cairo_new_path(cr);
    for (int i = 0; i < 6; ++i) {
      double a = M_PI / 6 + i * M_PI / 3;
      cairo_line_to(cr, x + std::cos(a) * 30, y + std::sin(a) * 30);
    }
    cairo_close_path(cr);
    set_rgb(cr, hex(0x2a1e10));
    cairo_fill(cr);
    cairo_arc(cr, x, y, 12, 0, 2 * M_PI);
    set_rgb(cr, hex(0xd8b070));
    cairo_fill(cr);
  }
  // Steering stem nut.
  cairo_arc(cr, BX, y + 40, 50, 0, 2 * M_PI);
  radial_source(cr, BX - 12, y + 24, 4, BX, y + 40, 50, {{0.0, hex(0xd0ccd8)}, {1.0, hex(0x34323a)}});
  cairo_fill(cr);
  cairo_arc(cr, BX, y + 40, 22, 0, 2 * M_PI);
  set_rgb(cr, hex(0x121215));
  cairo_fill(cr);
}

// Strokes the current path (consuming it) as a tube shaded as a cylinder
// lit from above.
void tube(cairo_t* cr, double width, Rgb dark, Rgb mid, Rgb light) {
  const PathPtr path(cairo_copy_path(cr));
  cairo_new_path(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_append_path(cr, path.get());
  cairo_set_line_width(cr, width + 6);
  set_rgb(cr, hex(0x000000), 0.6);
  cairo_stroke(cr);
  cairo_append_path(cr, path.get());
  cairo_set_line_width(cr, width);
  set_rgb(cr, dark);
  cairo_stroke(cr);
  cairo_save(cr);
  cairo_translate(cr, 0, -width * 0.12);
  cairo_append_path(cr, path.get());
  cairo_set_line_width(cr, width * 0.62);
  set_rgb(cr, mid);
  cairo_stroke(cr);
  cairo_restore(cr);
  cairo_save(cr);
  cairo_translate(cr, 0, -width * 0.26);
  cairo_append_path(cr, path.get());
  cairo_set_line_width(cr, width * 0.16);
  set_rgb(cr, light, 0.85);
  cairo_stroke(cr);
  cairo_restore(cr);
}

void handlebars(cairo_t* cr) {
  // Cables from the controls curving down behind the clamp.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (int side = -1; side <= 1; side += 2) {
    for (int i = 0; i < 3; ++i) {
      double o = i * 22.0;
      cairo_move_to(cr, BX + side * (930 - o), 1660);
      cairo_curve_to(cr, BX + side * (820 - o), 1800, BX + side * (520 - o), 1820, BX + side * (240 + o), 1700);
      cairo_set_line_width(cr, 16);
      set_rgb(cr, hex(0x070708));
      cairo_stroke(cr);
      cairo_move_to(cr, BX + side * (930 - o), 1655);
      cairo_curve_to(cr, BX + side * (820 - o), 1795, BX + side * (520 - o), 1815, BX + side * (240 + o), 1695);
      cairo_set_line_width(cr, 3);
      set_rgb(cr, hex(0x4a4652), 0.6);
      cairo_stroke(cr);
    }
  }
  // Bar risers on the clamp.
  for (int side = -1; side <= 1; side += 2) {
    double x = BX + side * 135;
    rounded_rect(cr, x - 58, 1560, 116, 86, 16);
    linear_source(cr, 0, 1560, 0, 1646, {{0.0, hex(0xb8b0b8)}, {0.3, hex(0x585660)}, {1.0, hex(0x1e1d22)}});
    cairo_fill(cr);
  }
  // The bar: straight across the clamp, then swept back to the grips.
  cairo_move_to(cr, BX - 1090, 1716);
  cairo_curve_to(cr, BX - 880, 1630, BX - 520, 1600, BX, 1598);
  cairo_curve_to(cr, BX + 520, 1600, BX + 880, 1630, BX + 1090, 1716);
  tube(cr, 54, hex(0x0c0c0f), hex(0x2a2a31), hex(0xc0a8a8));
  // Riser caps over the bar, with their bolts.
  for (int side = -1; side <= 1; side += 2) {
    double x = BX + side * 135;
    rounded_rect(cr, x - 62, 1566, 124, 62, 14);
    linear_source(cr, 0, 1566, 0, 1628, {{0.0, hex(0xe4d8d0)}, {0.35, hex(0x77727c)}, {1.0, hex(0x2a2930)}});
    cairo_fill(cr);
    for (int b = -1; b <= 1; b += 2) {
      cairo_arc(cr, x + b * 40, 1597, 10, 0, 2 * M_PI);
      set_rgb(cr, hex(0x141418));
      cairo_fill(cr);
    }
  }

  for (int side = -1; side <= 1; side += 2) {
    double s = side;
    // Brake fluid reservoir on the right, clutch perch on the left.
    if (side > 0) {
      rounded_rect(cr, BX + 800, 1560, 110, 84, 16);
      linear_source(cr, 0, 1560, 0, 1644, {{0.0, hex(0x3a3840)}, {1.0, hex(0x0c0c0f)}});
      cairo_fill(cr);
      rounded_rect(cr, BX + 808, 1562, 94, 22, 8);
      set_rgb(cr, hex(0x9a96a4));
      cairo_fill(cr);
      cairo_arc(cr, BX + 855, 1616, 15, 0, 2 * M_PI);
      set_rgb(cr, hex(0x6a5a30), 0.9);
      cairo_fill(cr);
    }
    // Lever blade, ahead of the grip.
    cairo_move_to(cr, BX + s * 960, 1660);
    cairo_curve_to(cr, BX + s * 1100, 1630, BX + s * 1260, 1640, BX + s * 1405, 1690);
    tube(cr, 24, hex(0x1a1a1f), hex(0x55535c), hex(0xe8d8d0));
    cairo_arc(cr, BX + s * 1405, 1690, 14, 0, 2 * M_PI);
    set_rgb(cr, hex(0x8a8690));
    cairo_fill(cr);
    // Switch housing.
    cairo_save(cr);
    cairo_translate(cr, BX + s * 1030, 1700);
    cairo_rotate(cr, s * 0.33);
    rounded_rect(cr, -70, -62, 140, 124, 28);
    linear_source(cr, 0, -62, 0, 62, {{0.0, hex(0x3a3842)}, {0.25, hex(0x1c1b21)}, {1.0, hex(0x08080a)}});
    cairo_fill(cr);
    // Buttons: a red stop switch on the right, rockers on the left.
    if (side > 0) {
      rounded_rect(cr, -26, -48, 52, 28, 8);
      set_rgb(cr, hex(0x8a1410));
      cairo_fill(cr);
      rounded_rect(cr, -20, -46, 40, 8, 4);
      set_rgb(cr, hex(0xe06050), 0.7);
      cairo_fill(cr);
    } else {
      for (int b = 0; b < 3; ++b) {
        rounded_rect(cr, -40 + b * 30, -44 + b * 8, 24, 18, 5);
        set_rgb(cr, hex(0x2c2b33));
        cairo_fill(cr);
        rounded_rect(cr, -38 + b * 30, -43 + b * 8, 20, 4, 2);
        set_rgb(cr, hex(0x77727e), 0.7);
        cairo_fill(cr);
      }
    }
    cairo_restore(cr);
    // Grip: rubber with rings, and a bar-end weight.
    double gx0 = BX + s * 1098, gy0 = 1722, gx1 = BX + s * 1392, gy1 = 1800;
    cairo_move_to(cr, gx0, gy0);
    cairo_line_to(cr, gx1, gy1);
    tube(cr, 86, hex(0x070708), hex(0x1e1d22), hex(0x6a6070));
    double dx = gx1 - gx0, dy = gy1 - gy0, len = std::hypot(dx, dy);
    double ux = dx / len, uy = dy / len, nx = -uy, ny = ux;
    cairo_set_line_width(cr, 4.0);
    for (int i = 1; i < 16; ++i) {
      double t = i / 16.0;
      double x = gx0 + dx * t, y = gy0 + dy * t;
      cairo_move_to(cr, x + nx * 40, y + ny * 40);
      cairo_line_to(cr, x - nx * 40, y - ny * 40);
      set_rgb(cr, hex(0x000000), 0.55);
      cairo_stroke(cr);
    }
    double ex = gx1 + ux * 30, ey = gy1 + uy * 30;
    cairo_save(cr);
    cairo_translate(cr, ex, ey);
    cairo_rotate(cr, std::atan2(uy, ux));
    rounded_rect(cr, -26, -44, 56, 88, 18);
    linear_source(cr, 0, -44, 0, 44,
                  {{0.0, hex(0xf4e4d8)}, {0.3, hex(0x8a8490)}, {0.7, hex(0x2c2a32)}, {1.0, hex(0x5a5662)}});
    cairo_fill(cr);
    cairo_restore(cr);
  }
}

// A mirror on a stalk, its glass showing the darker sky behind the rider
// and the road running away.
void mirror(cairo_t* cr, int side) {
  double s = side;
  double mx = BX + s * 1420, my = 1060;
  // Stalk from a boss on the fairing.
  cairo_move_to(cr, BX + s * 1075, 1480);
  cairo_curve_to(cr, BX + s * 1150, 1330, BX + s * 1280, 1210, BX + s * 1350, 1130);
  tube(cr, 34, hex(0x0a0a0c), hex(0x2c2b32), hex(0xb8a0a0));
  cairo_save(cr);
  cairo_translate(cr, BX + s * 1072, 1488);
  cairo_rotate(cr, s * 0.5);
  rounded_rect(cr, -40, -26, 80, 52, 14);
  linear_source(cr, 0, -26, 0, 26, {{0.0, hex(0x4a4652)}, {0.4, hex(0x1a1a1f)}, {1.0, hex(0x060607)}});
  cairo_fill(cr);
  cairo_restore(cr);

  cairo_save(cr);
  cairo_translate(cr, mx, my);
  cairo_rotate(cr, -s * 0.1);
  auto shape = [&](double w, double h, double k) {
    cairo_move_to(cr, -w, -h * 0.55);
    cairo_curve_to(cr, -w * 0.6, -h * (1.0 + k), w * 0.6, -h * (1.0 + k), w, -h * 0.55);
    cairo_curve_to(cr, w * 1.08, h * 0.2, w * 0.8, h, 0, h);
    cairo_curve_to(cr, -w * 0.8, h, -w * 1.08, h * 0.2, -w, -h * 0.55);
    cairo_close_path(cr);
  };
  // Housing in the bike's paint.
  shape(200, 118, 0.05);
  linear_source(cr, 0, -130, 0, 120, {{0.0, mix(PAINT, GLOW_WARM, 0.55)}, {0.18, PAINT}, {1.0, PAINT_DARK}});
  cairo_fill(cr);
  // Glass.
  shape(178, 98, 0.05);
  const PathPtr glass(cairo_copy_path(cr));
  cairo_new_path(cr);
  cairo_save(cr);
  cairo_append_path(cr, glass.get());
  cairo_clip(cr);
  double hy = 28;  // horizon behind
  linear_source(cr, 0, -110, 0, hy,
                {{0.0, hex(0x0e1234)}, {0.55, hex(0x2a2c66)}, {0.9, hex(0x6a5088)}, {1.0, hex(0x9a6a8c)}});
  cairo_paint(cr);
  // Land and the road behind, converging to their own vanishing point.
  cairo_rectangle(cr, -200, hy, 400, 120);
  set_rgb(cr, hex(0x14141c));
  cairo_fill(cr);
  double vx = -s * 40;
  cairo_move_to(cr, vx - 1, hy);
  cairo_line_to(cr, vx + 1, hy);
  cairo_line_to(cr, vx + s * 260, 110);
  cairo_line_to(cr, vx - s * 60, 110);
  cairo_close_path(cr);
  set_rgb(cr, hex(0x24242e));
  cairo_fill(cr);
  cairo_set_line_width(cr, 2);
  set_rgb(cr, hex(0x8a8898), 0.7);
  cairo_move_to(cr, vx, hy);
  cairo_line_to(cr, vx + s * 100, 110);
  cairo_stroke(cr);
  // A hill line, a star, and the lamps of someone far behind.
  cairo_move_to(cr, -200, hy);
  for (int i = 0; i <= 40; ++i) {
    double x = -200 + i * 10.0;
    cairo_line_to(cr, x, hy - 10 - 9 * (0.5 + 0.5 * std::sin(x * 0.03 + s)));
  }
  cairo_line_to(cr, 200, hy + 2);
  cairo_line_to(cr, -200, hy + 2);
  cairo_close_path(cr);
  set_rgb(cr, hex(0x1c1a2e));
  cairo_fill(cr);
  glow(cr, s * 90, -72, 9, hex(0xdde6ff), 0.8);
  if (side > 0) {
    glow(cr, vx + 14, hy + 8, 16, hex(0xfff4d8), 0.8);
    glow(cr, vx + 26, hy + 8, 16, hex(0xfff4d8), 0.8);
  }
  // Reflection sheen across the glass.
  linear_source(cr, -180, -100, 120, 100,
                {{0.0, hex(0xffffff), 0.0}, {0.3, hex(0xffffff), 0.10}, {0.4, hex(0xffffff), 0.0}});
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_append_path(cr, glass.get());
  cairo_set_line_width(cr, 3);
  set_rgb(cr, hex(0x050506), 0.9);
  cairo_stroke(cr);
  cairo_restore(cr);
}

void tank(cairo_t* cr, const View& v) {
  auto outline = [&] {
    cairo_move_to(cr, BX - 640, HEIGHT + 10);
    cairo_curve_to(cr, BX - 600, 1980, BX - 430, 1835, BX, 1822);
    cairo_curve_to(cr, BX + 430, 1835, BX + 600, 1980, BX + 640, HEIGHT + 10);
    cairo_close_path(cr);
  };
  // Shadow of the bars and clamp falling across its front.
  cairo_save(cr);
  cairo_translate(cr, 0, -20);
  cairo_scale(cr, 1.03, 1.0);
  cairo_translate(cr, -BX * 0.03 / 1.03, 0);
  outline();
  set_rgb(cr, hex(0x000000), 0.6);
  cairo_fill(cr);
  cairo_restore(cr);
  outline();
  fill_field(cr, 0x7a4cU, [&](double px, double py) {
    // The tank's top as part of an ellipsoid, seen from the saddle.
    double qx = (px - BX) / 720.0, qy = (py - 2060.0) / 250.0;
    double qz = std::sqrt(std::max(0.02, 1.0 - qx * qx - qy * qy));
    V3 n = unit({qx, -qy, qz * 1.4});
    Rgb c = lacquer(v, PAINT, n, eye_ray(v, px, py), 1.0);
    // Knee recesses fall into shadow.
    c = mix(c, hex(0x080204), 0.55 * smoothstep(0.55, 0.9, std::fabs(qx)) * smoothstep(1950, 2160, py));
    return Rgba{c, 1.0};
  });
  // Crisp highlight along the crest.
  cairo_move_to(cr, BX - 380, 1870);
  cairo_curve_to(cr, BX - 200, 1838, BX + 200, 1838, BX + 380, 1870);
  cairo_set_line_width(cr, 5);
  set_rgb(cr, hex(0xffd8c0), 0.55);
  cairo_stroke(cr);
  // Flush filler cap with its ring of bolts.
  double cx = BX, cy = 2020;
  cairo_arc(cr, cx, cy, 128, 0, 2 * M_PI);
  set_rgb(cr, hex(0x0a0a0c));
  cairo_fill(cr);
  linear_source(cr, cx - 80, cy - 130, cx + 60, cy + 130,
                {{0.0, hex(0xf0e0d8)}, {0.3, hex(0x6a6672)}, {0.65, hex(0x2a2930)}, {1.0, hex(0x7a7684)}});
  cairo_arc(cr, cx, cy, 120, 0, 2 * M_PI);
  cairo_fill(cr);
  radial_source(cr, cx - 26, cy - 30, 6, cx, cy, 90,
                {{0.0, hex(0xb0acb8)}, {0.6, hex(0x3c3a44)}, {1.0, hex(0x18181c)}});
  cairo_arc(cr, cx, cy, 88, 0, 2 * M_PI);
  cairo_fill(cr);
  for (int i = 0; i < 8; ++i) {
    double a = i * M_PI / 4 + M_PI / 8;
    double bx = cx + std::cos(a) * 104, by = cy + std::sin(a) * 104;
    cairo_arc(cr, bx, by, 8, 0, 2 * M_PI);
    set_rgb(cr, hex(0x121216));
    cairo_fill(cr);
    cairo_arc(cr, bx - 1.5, by - 2, 4, 0, 2 * M_PI);
    set_rgb(cr, hex(0xc8c0c8), 0.7);
    cairo_fill(cr);
  }
  rounded_rect(cr, cx - 12, cy - 40, 24, 80, 10);
  set_rgb(cr, hex(0x0c0c10));
  cairo_fill(cr);
}

}  // namespace

void paint_bike(cairo_t* cr, const View& v) {
  windscreen(cr);
  fairing(cr, v);
  mirror(cr, -1);
  mirror(cr, 1);
  cluster(cr);
  top_clamp(cr);
  handlebars(cr);
  tank(cr, v);
}

}  // namespace korvale::painter
