/*
 * Maps the scene's landmarks back onto the painting and tests the bike layer against them. For
 * each entry of SCREENS, fit_for takes the crop from cover_crop, and dash_ellipse turns DASH into
 * painting pixels through it. report_fit counts the layer's pixels in that ellipse that are not
 * opaque; paint_plate writes no painting unless the sum is zero. draw_fit_overlay draws from the
 * same mapping.
 */
#include "landmark_check.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "canvas.h"
#include "scene/fit.h"
#include "scene/landmarks.h"

namespace korvale::painter {

Fit fit_for(int screen_w, int screen_h) {
  const korvale::CoverCrop c = korvale::cover_crop(screen_w, screen_h, WIDTH, HEIGHT);
  Fit f;
  f.w = screen_w;
  f.h = screen_h;
  f.cw = c.canvas_w;
  f.ch = c.canvas_h;
  f.s = c.scale;
  f.vw = static_cast<int>(c.resampled_w);
  f.vh = static_cast<int>(c.resampled_h);
  f.cx = static_cast<int>(c.crop_x);
  f.cy = static_cast<int>(c.crop_y);
  return f;
}

namespace {
struct Ellipse {
  double x, y, rx, ry;  // painting coordinates
};
Ellipse dash_ellipse(const Fit& f) {
  // The centre is a position, so it needs the crop offset and the scale; the radii are lengths and
  // need only the scale.
  return {f.paint_x(DASH.cx * f.cw), f.paint_y(DASH.cy * f.ch), DASH.rx * f.cw / f.s, DASH.ry * f.ch / f.s};
}
}  // namespace

long report_fit(cairo_surface_t* bike, double vpx, double vpy, bool verbose) {
  cairo_surface_flush(bike);
  const unsigned char* data = cairo_image_surface_get_data(bike);
  const int stride = cairo_image_surface_get_stride(bike);
  long total = 0;
  double left = 1e9, right = -1e9, top = 1e9, bottom = -1e9;
  for (const auto& scr : SCREENS) {
    Fit f = fit_for(scr[0], scr[1]);
    double ox = VP.x * f.cw, oy = VP.y * f.ch;
    double dx = f.canvas_x(vpx) - ox, dy = f.canvas_y(vpy) - oy;
    Ellipse e = dash_ellipse(f);
    left = std::min(left, e.x - e.rx);
    right = std::max(right, e.x + e.rx);
    top = std::min(top, e.y - e.ry);
    bottom = std::max(bottom, e.y + e.ry);
    long uncovered = 0;
    // The casts drop the fraction, so the box gets a small margin around the ellipse. It is then
    // clipped to the painting, and what lies outside is not counted.
    int y0 = std::max(0, static_cast<int>(e.y - e.ry) - 1);
    int y1 = std::min(HEIGHT, static_cast<int>(e.y + e.ry) + 2);
    for (int y = y0; y < y1; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
      for (int x = std::max(0, static_cast<int>(e.x - e.rx) - 1); x < std::min(WIDTH, static_cast<int>(e.x + e.rx) + 2);
           ++x) {
        double nx = (x + 0.5 - e.x) / e.rx, ny = (y + 0.5 - e.y) / e.ry;
        // Tested at pixel centres: with e.x 100.5 and e.rx 50, column 150 gives nx 1.0 and can
        // count, column 151 gives 1.02 and cannot. The top byte is alpha, so the layer must be
        // ARGB32.
        if (nx * nx + ny * ny <= 1.0 && (row[x] >> 24) != 255u) ++uncovered;
      }
    }
    // A pixel inside several ellipses counts once for each.
    total += uncovered;
    if (verbose) {
      std::printf(
          "%dx%d: s=%.5f resampled %dx%d crop (%d,%d)\n"
          "  streak origin canvas (%.1f,%.1f) = painting (%.1f,%.1f);"
          " painted vanishing point lands at canvas (%.1f,%.1f), off by (%+.1f,%+.1f) px\n"
          "  bike ellipse in painting: centre (%.1f,%.1f) radii (%.1f,%.1f)"
          " x %.0f..%.0f y %.0f..%.0f; uncovered pixels %ld\n",
          f.w, f.h, f.s, f.vw, f.vh, f.cx, f.cy, ox, oy, f.paint_x(ox), f.paint_y(oy), f.canvas_x(vpx), f.canvas_y(vpy),
          dx, dy, e.x, e.y, e.rx, e.ry, e.x - e.rx, e.x + e.rx, e.y - e.ry, e.y + e.ry, uncovered);
    }
  }
  if (verbose)
    std::printf("union of the ellipses: x %.0f..%.0f y %.0f..%.0f (painting is %dx%d)\n", left, right, top, bottom,
                WIDTH, HEIGHT);
  return total;
}

void draw_fit_overlay(cairo_t* cr, double vpx, double vpy) {
  // One colour per row of SCREENS, picked by i: a fourth screen shape needs a fourth colour.
  const Rgb colours[3] = {hex(0x00ffff), hex(0xffff00), hex(0xff00ff)};
  int i = 0;
  for (const auto& scr : SCREENS) {
    Fit f = fit_for(scr[0], scr[1]);
    Ellipse e = dash_ellipse(f);
    cairo_save(cr);
    cairo_translate(cr, e.x, e.y);
    cairo_scale(cr, e.rx, e.ry);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    // The path survives the restore but the scaling does not, so the outline keeps an even width.
    cairo_restore(cr);
    set_rgb(cr, colours[i], 0.9);
    cairo_set_line_width(cr, 4);
    cairo_stroke(cr);
    // Visible part of the painting on this screen.
    cairo_rectangle(cr, f.paint_x(0), f.paint_y(0), f.cw / f.s, f.ch / f.s);
    cairo_set_line_width(cr, 3);
    cairo_stroke(cr);
    double ox = f.paint_x(VP.x * f.cw), oy = f.paint_y(VP.y * f.ch);
    cairo_arc(cr, ox, oy, 6, 0, 2 * M_PI);
    cairo_fill(cr);
    ++i;
  }
  set_rgb(cr, hex(0xff2020));
  cairo_set_line_width(cr, 2);
  cairo_move_to(cr, vpx - 30, vpy);
  cairo_line_to(cr, vpx + 30, vpy);
  cairo_move_to(cr, vpx, vpy - 30);
  cairo_line_to(cr, vpx, vpy + 30);
  cairo_stroke(cr);
}

}  // namespace korvale::painter
