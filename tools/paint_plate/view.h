// The rider's view: one pinhole camera at eye height over a flat, straight
// highway, so every line along the road meets at the vanishing point.
#pragma once

#include "canvas.h"

namespace korvale::painter {

struct View {
  // Where the road vanishes, fixed in the painting so that the streaks the
  // saver draws seem to come out of it (see fit.cpp for the check).
  double vpx = 0.519 * WIDTH;
  double vpy = 0.154 * HEIGHT;
  double focal = 2400.0;  // pixels
  double eye = 1.45;      // metres above the asphalt, seated

  // Lateral offset x (metres, right positive), height y above the road,
  // distance z ahead.
  double sx(double x, double z) const { return vpx + focal * x / z; }
  double sy(double y, double z) const { return vpy + focal * (eye - y) / z; }
  // Distance of the ground seen at painting row py (py below the horizon).
  double ground_z(double py) const { return focal * eye / (py - vpy); }
  double ground_x(double px, double z) const { return (px - vpx) * z / focal; }
};

// Lateral layout of the highway, metres from the rider's line.
namespace road {
constexpr double CENTRE_LINE = -1.75;
constexpr double RIGHT_LINE = 1.85;
constexpr double LEFT_LINE = -5.35;
constexpr double ASPHALT_LEFT = -5.75;
constexpr double ASPHALT_RIGHT = 2.25;
constexpr double SHOULDER_LEFT = -7.2;
constexpr double SHOULDER_RIGHT = 3.4;
constexpr double RAIL_X = 3.75;
}  // namespace road

// Colours of the sky near the horizon, which the haze on everything far
// away takes on.
Rgb sky_colour(const View& v, double x, double y);
Rgb horizon_haze(const View& v, double x);

void paint_sky(cairo_t* cr, const View& v);
void paint_mountains(cairo_t* cr, const View& v);
void paint_ground(cairo_t* cr, const View& v);
void paint_far_lights(cairo_t* cr, const View& v);
void paint_roadside(cairo_t* cr, const View& v);
void paint_bike(cairo_t* cr, const View& v);

}  // namespace korvale::painter
