// The scale a Wayland compositor wants a surface's pixels drawn at, and
// the sizes that follow from it: plain arithmetic, free of Wayland, so
// that the rounding the protocols ask for is tested on its own.
#pragma once

#include "app/display/output.h"
#include "scene/box.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace korvale {

// wp_fractional_scale_v1 sends a scale as the numerator of this.
inline constexpr std::uint32_t SCALE_DENOMINATOR = 120;
// Beyond any display's scale: what a compositor says above it is taken as
// this, so that no buffer side overflows.
inline constexpr std::uint32_t MOST_SCALE = 8;

// A surface's pixels to its units: a whole buffer scale
// (wl_surface.set_buffer_scale), or a fraction in 120ths, drawn at buffer
// scale 1 and shown through a viewport at the surface's size.
struct SurfaceScale {
  std::uint32_t in_120ths = SCALE_DENOMINATOR;
  bool fractional = false;

  static constexpr SurfaceScale whole(std::uint32_t scale) { return {scale * SCALE_DENOMINATOR, false}; }
  bool is_one() const { return in_120ths == SCALE_DENOMINATOR; }
  // What wl_surface.set_buffer_scale is given.
  std::int32_t buffer_scale() const {
    return fractional ? 1 : static_cast<std::int32_t>(in_120ths / SCALE_DENOMINATOR);
  }
  bool operator==(const SurfaceScale&) const = default;
};

// What a compositor has said of one surface's scale; each unsaid is none
// (or empty).
struct ScaleHints {
  std::optional<std::uint32_t> fraction;     // wp_fractional_scale_v1.preferred_scale
  std::optional<std::int32_t> buffer_scale;  // wl_surface.preferred_buffer_scale
  std::vector<std::int32_t> entered;         // wl_output.scale of each output the surface is on
};

// The scale a surface is drawn at: the fraction where there is one, else
// the preferred buffer scale, else the largest scale of the outputs it is
// on; none while the compositor has said nothing that counts. A fraction
// of a whole number is that whole scale; values below 1 are not counted,
// values above MOST_SCALE are taken as it.
std::optional<SurfaceScale> preferred_scale(const ScaleHints& hints);

// A side of `units` surface units in pixels: times the scale, rounded half
// away from zero, as wp_fractional_scale_v1 has it for a toplevel.
int pixel_side(int units, SurfaceScale scale);
WindowSize pixel_size(WindowSize units, SurfaceScale scale);

// The scale at which a surface of `units` covers an output whose mode is
// `pixels` exactly, as a full-screen window does (its sides rounded as
// pixel_side rounds them): the scale the compositor will ask for it, before
// it has said so. None where no scale of 1 to MOST_SCALE gives both sides.
std::optional<SurfaceScale> scale_filling(WindowSize units, WindowSize pixels);

// The box of surface units that covers `pixels` (a box of a buffer drawn
// at `scale`): for damage given in surface units.
Box units_covering(const Box& pixels, SurfaceScale scale);

// Whether a surface drawn at `scale` can be moved by whole pixels with
// wl_subsurface.set_position, whose units are the surface's: only at 1.
bool moves_by_whole_pixels(SurfaceScale scale);

}  // namespace korvale
