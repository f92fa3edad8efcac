// The streaks blended over the frame layer four pixels at a time, with
// the very arithmetic of SDL_BlitSurface.
#pragma once

#include "scene/sdl.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>

namespace korvale {

// Blends as SDL_BlitSurface does from an ARGB8888 surface in blend mode
// BLEND onto an XRGB8888 one. Every streak pixel value is checked once,
// on first use, against SDL's own blend of it over every value of every
// channel; a value SDL blends otherwise is left to SDL's blits.
class StreakBlend {
 public:
  // Usable with an SSE2 build, an XRGB8888 layer, and an SDL that leaves
  // a layer pixel as it is under a transparent streak pixel (value 0).
  explicit StreakBlend(Uint32 layer_format);
  bool usable() const { return usable_; }

  // Sets *to[i] to the blend of the streak value `argb` over under[i], for
  // every i, as SDL_BlitSurface blends an ARGB pixel of that value over an
  // XRGB one. False, with nothing written, when SDL blends `argb`
  // otherwise, or when not usable(): SDL's blits must do it then.
  bool over(std::uint32_t argb, std::span<const std::uint32_t> under, std::span<std::uint32_t* const> to);

  // Streak values met so far that SDL blends otherwise than ours.
  std::size_t left_to_sdl() const;

 private:
  // Whether our blend of streak value v equals SDL's.
  bool agrees(std::uint32_t v);
  bool check(std::uint32_t v);

  SurfacePtr strip_;                                 // 256 x 2 ARGB8888, blend mode BLEND
  SurfacePtr under_;                                 // 256 x 2 XRGB8888: the layer values checked
  SurfacePtr sdl_result_;                            // 256 x 2 XRGB8888
  std::unordered_map<std::uint32_t, bool> checked_;  // each value met, and whether SDL agrees
  // What the streak's alpha byte counts as where the layer's unused top
  // byte is blended, as SDL here does it: 255 or 256.
  std::uint16_t top_ = 255;
  bool usable_ = false;
};

}  // namespace korvale
