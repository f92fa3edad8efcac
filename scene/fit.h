// How the painting covers the canvas: plain arithmetic, free of SDL, so
// the painter that draws the painting checks its landmarks against the
// very fit the saver uses.
#pragma once

#include <algorithm>
#include <cstdint>

namespace korvale {

// The canvas is the screen plus this many pixels on every side, room for
// the ride vibration to move the picture without showing an edge.
inline constexpr int CANVAS_MARGIN = 24;

// A canvas side for a screen side, and back.
constexpr int canvas_side(int side) { return side + 2 * CANVAS_MARGIN; }
constexpr int screen_side(int side) { return side - 2 * CANVAS_MARGIN; }

// The painting is enlarged this much beyond the smallest size that covers
// the canvas.
inline constexpr double COVER_ENLARGE = 1.04;

// How a pw x ph painting covers the canvas of a w x h screen: enlarged to
// COVER_ENLARGE times the smallest size that covers the canvas, then
// centre-cropped, the spare pixel of an odd difference on the right or at
// the bottom.
struct CoverCrop {
  int canvas_w, canvas_h;       // cw, ch: the screen plus the margin
  double scale;                 // s
  std::int64_t resampled_w;     // vw
  std::int64_t resampled_h;     // vh
  std::int64_t crop_x, crop_y;  // cx, cy: top-left of the canvas window
};

inline CoverCrop cover_crop(int w, int h, int pw, int ph) {
  CoverCrop fit{};
  fit.canvas_w = canvas_side(w);
  fit.canvas_h = canvas_side(h);
  const double sx = static_cast<double>(fit.canvas_w) / static_cast<double>(pw);
  const double sy = static_cast<double>(fit.canvas_h) / static_cast<double>(ph);
  fit.scale = std::max(sx, sy) * COVER_ENLARGE;
  fit.resampled_w = static_cast<std::int64_t>(static_cast<double>(pw) * fit.scale);
  fit.resampled_h = static_cast<std::int64_t>(static_cast<double>(ph) * fit.scale);
  fit.crop_x = (fit.resampled_w - fit.canvas_w) / 2;
  fit.crop_y = (fit.resampled_h - fit.canvas_h) / 2;
  return fit;
}

}  // namespace korvale
