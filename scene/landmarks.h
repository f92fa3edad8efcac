// The painting's landmarks, which the streaks keep to and the painter
// paints at: where the road vanishes and where the dash lies, as fractions
// of the field's (the canvas's) width and height.
#pragma once

namespace korvale {

// Where the road vanishes, as fractions of the field's width and height.
struct FieldPoint {
  double x, y;
};
inline constexpr FieldPoint VP{0.52, 0.14};

// The painted dash: centre and radii, as fractions of width and height.
struct FieldEllipse {
  double cx, cy, rx, ry;
};
inline constexpr FieldEllipse DASH{0.5, 0.8, 0.31, 0.32};

}  // namespace korvale
