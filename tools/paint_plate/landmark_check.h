// How the saver lays the painting on a screen, so the painter can check that
// the road's vanishing point and the bike fall where the saver expects them.
#pragma once

#include <cairo.h>

namespace korvale::painter {

struct Fit {
  int w = 0, h = 0;    // screen
  int cw = 0, ch = 0;  // canvas, a margin larger so the picture can drift
  double s = 0;        // painting-to-canvas scale
  int vw = 0, vh = 0;  // resampled painting
  int cx = 0, cy = 0;  // crop origin of the canvas inside it

  double paint_x(double canvas_x) const { return (canvas_x + cx) / s; }
  double paint_y(double canvas_y) const { return (canvas_y + cy) / s; }
  double canvas_x(double paint_x) const { return paint_x * s - cx; }
  double canvas_y(double paint_y) const { return paint_y * s - cy; }
};

// The saver's own fit (scene/fit.h) of this painting on a screen.
Fit fit_for(int screen_w, int screen_h);

constexpr int SCREENS[3][2] = {{1920, 1080}, {1920, 1200}, {1600, 1200}};

// Prints, for each screen shape, the streak origin (the saver's VP)
// against the painted vanishing point and the dash ellipse (the saver's
// DASH) in painting coordinates; counts the pixels inside each ellipse
// that the bike layer does not cover fully. Returns the total of
// uncovered pixels.
long report_fit(cairo_surface_t* bike, double vpx, double vpy, bool verbose);

// Draws the three ellipses and the streak origins over a copy of the plate.
void draw_fit_overlay(cairo_t* cr, double vpx, double vpy);

}  // namespace korvale::painter
