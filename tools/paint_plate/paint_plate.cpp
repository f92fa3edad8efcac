// paint_plate: draws the rider's dusk view that Korvale shows behind its
// streaks, and writes it as a PNG.
//
//   paint_plate OUT.png                  the painting
//   paint_plate OUT.png --fit DEBUG.png  also print how it sits on three
//                                        screen shapes and write a copy with
//                                        the bike ellipses drawn on it
//
// The output depends on nothing but this source: every random choice comes
// from fixed seeds, so the same build writes the same bytes on every run.
#include <cairo.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "canvas.h"
#include "landmark_check.h"
#include "png_out.h"
#include "view.h"

namespace {

using namespace korvale::painter;

// A painting-sized image, or nothing (with the reason on standard error).
SurfacePtr new_surface(cairo_format_t format) {
  SurfacePtr s(cairo_image_surface_create(format, WIDTH, HEIGHT));
  if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "paint_plate: cannot allocate the %dx%d canvas\n", WIDTH, HEIGHT);
    return nullptr;
  }
  return s;
}

// A gentle darkening toward the corners, applied in floating point and
// dithered by half a step so it cannot band, while pixels it leaves alone
// keep their exact values.
void vignette(cairo_surface_t* s) {
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  const double cx = WIDTH * 0.5, cy = HEIGHT * 0.46;
  for (int y = 0; y < HEIGHT; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * static_cast<size_t>(stride));
    for (int x = 0; x < WIDTH; ++x) {
      double dx = (x + 0.5 - cx) / (WIDTH * 0.62), dy = (y + 0.5 - cy) / (HEIGHT * 0.62);
      double r2 = dx * dx + dy * dy;
      double k = 1.0 - 0.34 * smoothstep(0.25, 1.45, r2);
      uint32_t p = row[x];
      uint32_t out = 0xff000000u;
      for (int c = 0; c < 3; ++c) {
        int shift = 16 - 8 * c;
        double v = ((p >> shift) & 0xffu) * k + 0.5 * tpdf(x, y, c, 0x719e77eU);
        double q = std::floor(v + 0.5);
        q = q < 0 ? 0 : (q > 255 ? 255 : q);
        out |= static_cast<uint32_t>(q) << shift;
      }
      row[x] = out;
    }
  }
  cairo_surface_mark_dirty(s);
}

int usage() {
  std::fprintf(stderr, "usage: paint_plate OUT.png [--fit DEBUG.png]\n");
  return 2;
}

// Paints the plate as the command line asks; returns the exit status.
int paint(int argc, char** argv) {
  const char* out = nullptr;
  const char* debug = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--fit") == 0 && i + 1 < argc) {
      debug = argv[++i];
    } else if (argv[i][0] == '-' || out) {
      return usage();
    } else {
      out = argv[i];
    }
  }
  if (!out) return usage();
  auto t0 = std::chrono::steady_clock::now();

  View view;
  const SurfacePtr scene = new_surface(CAIRO_FORMAT_RGB24);
  if (!scene) return 1;
  ContextPtr cr(cairo_create(scene.get()));
  auto lap = [&, last = t0](const char* what) mutable {
    auto now = std::chrono::steady_clock::now();
    if (debug) std::printf("%-10s %.1f s\n", what, std::chrono::duration<double>(now - last).count());
    last = now;
  };
  paint_sky(cr.get(), view);
  lap("sky");
  paint_mountains(cr.get(), view);
  lap("hills");
  paint_ground(cr.get(), view);
  paint_far_lights(cr.get(), view);
  lap("ground");
  paint_roadside(cr.get(), view);
  lap("roadside");

  // The bike is painted on its own layer so its coverage can be checked.
  const SurfacePtr bike = new_surface(CAIRO_FORMAT_ARGB32);
  if (!bike) return 1;
  {
    const ContextPtr bike_cr(cairo_create(bike.get()));
    paint_bike(bike_cr.get(), view);
  }
  lap("bike");
  cairo_surface_flush(bike.get());
  cairo_set_source_surface(cr.get(), bike.get(), 0, 0);
  cairo_paint(cr.get());
  cr.reset();

  vignette(scene.get());
  lap("vignette");

  long uncovered = report_fit(bike.get(), view.vpx, view.vpy, debug != nullptr);
  if (uncovered != 0) {
    std::fprintf(stderr, "paint_plate: %ld pixels inside the bike ellipses are not fully covered\n", uncovered);
    return 1;
  }

  if (!write_png_rgb(scene.get(), out)) {
    std::fprintf(stderr, "paint_plate: cannot write %s\n", out);
    return 1;
  }
  if (debug) {
    {
      const ContextPtr overlay_cr(cairo_create(scene.get()));
      draw_fit_overlay(overlay_cr.get(), view.vpx, view.vpy);
    }
    if (!write_png_rgb(scene.get(), debug)) {
      std::fprintf(stderr, "paint_plate: cannot write %s\n", debug);
      return 1;
    }
    auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("painted in %.1f s\n", secs);
  }
  return 0;
}

}  // namespace

// A layer that cannot be allocated ends the painting here, with every
// Cairo object already freed on the way out.
int main(int argc, char** argv) {
  try {
    return paint(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "paint_plate: %s\n", e.what());
    return 1;
  }
}
