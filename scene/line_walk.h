// Walking a straight line's pixels, for draw_line and for the scene,
// which blends the streaks' lines straight into its layer: both must set
// the very same pixels.
#pragma once

#include "scene/streaks.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace korvale::line_walk {

// A line walked along its major axis (the one it runs further along):
// step i, from 0 to major, lies at major0 + major_step i on that axis and
// at minor0 + minor_step offset(i) on the other. The offset is the
// midpoint rule (2 i minor + major) / (2 major), the same pixels as
// Bresenham's, and never decreases with i.
struct LineWalk {
  // All 64-bit: the line's ends may lie anywhere an int reaches, and a
  // pixel store (32 bits) cannot alias these fields.
  std::int64_t major, minor;
  std::int64_t major0, minor0;
  std::int64_t major_step, minor_step;  // -1 or 1
  std::int64_t major_size, minor_size;  // the view along each axis
  std::int64_t extra;                   // 1 for width 2: one more pixel along the minor axis
  bool across;                          // the major axis is x

  LineWalk(int view_w, int view_h, int x0, int y0, int x1, int y1, int width) {
    const std::int64_t dx = std::int64_t{x1} - x0, dy = std::int64_t{y1} - y0;
    across = std::llabs(dx) >= std::llabs(dy);
    major = across ? std::llabs(dx) : std::llabs(dy);
    minor = across ? std::llabs(dy) : std::llabs(dx);
    major0 = across ? x0 : y0;
    minor0 = across ? y0 : x0;
    major_step = (across ? dx : dy) < 0 ? -1 : 1;
    minor_step = (across ? dy : dx) < 0 ? -1 : 1;
    major_size = across ? view_w : view_h;
    minor_size = across ? view_h : view_w;
    extra = width > 1 ? 1 : 0;
  }

  std::int64_t offset(std::int64_t i) const { return major == 0 ? 0 : (2 * i * minor + major) / (2 * major); }
};

// Steps lo to hi, both included; none when lo > hi.
struct Steps {
  std::int64_t lo, hi;
};

// The first step of [lo, hi] at which `reached` holds, or hi + 1 when it
// never does. `reached` must stay true once it holds.
template <typename Reached>
std::int64_t first_step(std::int64_t lo, std::int64_t hi, Reached reached) {
  std::int64_t a = lo, b = hi + 1;
  while (a < b) {
    const std::int64_t m = a + (b - a) / 2;
    if (reached(m))
      b = m;
    else
      a = m + 1;
  }
  return a;
}

// The steps that can put a pixel inside the view: the ones whose major
// coordinate lies inside, narrowed by search to the ones whose minor
// coordinate (or its thickened neighbour) lies inside too.
inline Steps visible_steps(const LineWalk& w) {
  Steps s{0, w.major};
  if (w.major_step > 0) {
    s.lo = std::max(s.lo, -w.major0);
    s.hi = std::min(s.hi, w.major_size - 1 - w.major0);
  } else {
    s.lo = std::max(s.lo, w.major0 - (w.major_size - 1));
    s.hi = std::min(s.hi, w.major0);
  }
  // The offsets that land inside; as the offset never decreases, they
  // are one run of steps. (A line whose ends both lie inside keeps all
  // its steps without a search.)
  const std::int64_t want_lo = w.minor_step > 0 ? -w.extra - w.minor0 : w.minor0 - (w.minor_size - 1);
  const std::int64_t want_hi = w.minor_step > 0 ? w.minor_size - 1 - w.minor0 : w.minor0 + w.extra;
  if (s.lo <= s.hi && (w.offset(s.lo) < want_lo || w.offset(s.hi) > want_hi)) {
    s.lo = first_step(s.lo, s.hi, [&](std::int64_t i) { return w.offset(i) >= want_lo; });
    s.hi = first_step(s.lo, s.hi, [&](std::int64_t i) { return w.offset(i) > want_hi; }) - 1;
  }
  return s;
}

// Step i's pixel along the major axis (a) and the minor one (b).
struct StepPixel {
  std::int64_t a, b;
};
inline StepPixel pixel_of(const LineWalk& w, std::int64_t i) {
  return StepPixel{w.major0 + w.major_step * i, w.minor0 + w.minor_step * w.offset(i)};
}

// The box of the pixels that the steps from the one at `from` to the one
// at `to` may set, clipped to the view.
inline Box steps_box(const LineWalk& w, StepPixel from, StepPixel to) {
  std::int64_t mx0 = std::min(from.a, to.a), mx1 = std::max(from.a, to.a) + 1;
  std::int64_t nx0 = std::min(from.b, to.b), nx1 = std::max(from.b, to.b) + 1 + w.extra;
  mx0 = std::max<std::int64_t>(mx0, 0), mx1 = std::min(mx1, w.major_size);
  nx0 = std::max<std::int64_t>(nx0, 0), nx1 = std::min(nx1, w.minor_size);
  return w.across ? Box{int(mx0), int(nx0), int(mx1), int(nx1)} : Box{int(nx0), int(mx0), int(nx1), int(mx1)};
}

}  // namespace korvale::line_walk

namespace korvale {

// Calls put(x, y) once for every pixel of the line from (x0, y0) to
// (x1, y1) that lies inside a view of view_w x view_h, as draw_line
// describes them; only the visible part costs time. Returns the box of
// what it may have touched, clipped to the view.
template <typename Put>
Box walk_line(int view_w, int view_h, int x0, int y0, int x1, int y1, int width, Put put) {
  using namespace line_walk;
  const LineWalk w(view_w, view_h, x0, y0, x1, y1, width);
  const Steps steps = visible_steps(w);
  if (steps.lo > steps.hi) return Box{0, 0, 0, 0};

  const std::int64_t width_px = view_w, height_px = view_h;
  auto visit = [&](std::int64_t x, std::int64_t y) {
    if (x >= 0 && y >= 0 && x < width_px && y < height_px) put(x, y);
  };
  // offset(i) step by step, without a division: the remainder grows by
  // 2 minor a step and carries at most once, as minor <= major. (With
  // major 0 there is one step, and the carry after it is never used.)
  std::int64_t q = w.offset(steps.lo);
  std::int64_t r = 2 * steps.lo * w.minor + w.major - q * 2 * w.major;
  for (std::int64_t i = steps.lo; i <= steps.hi; ++i) {
    const std::int64_t a = w.major0 + w.major_step * i;
    const std::int64_t b = w.minor0 + w.minor_step * q;
    if (w.across) {
      visit(a, b);
      if (w.extra) visit(a, b + 1);
    } else {
      visit(b, a);
      if (w.extra) visit(b + 1, a);
    }
    r += 2 * w.minor;
    if (r >= 2 * w.major) r -= 2 * w.major, ++q;
  }
  return steps_box(w, pixel_of(w, steps.lo), pixel_of(w, steps.hi));
}

}  // namespace korvale
