// The capture run: renders the ride off screen and saves chosen frames.
#pragma once

#include "app/frame_rates.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace korvale {

// The largest width or height a capture renders: a canvas of this size
// already takes over a gigabyte in its four images.
inline constexpr std::int64_t MAX_CAPTURE_SIDE = 16384;

struct Shot {
  int frame;
  std::string_view file;
};
inline constexpr Shot SHOTS[] = {
    {30, "frame_1.0s.png"}, {42, "frame_1.4s.png"}, {54, "frame_1.8s.png"}, {90, "frame_3.0s.png"}};

// Frames a run of `seconds` draws: seconds x 30, truncated, and never more
// than the last shot needs, since later frames change no output. Negative
// and -inf give none; +inf gives as many as the last shot needs.
int frames_to_draw(double seconds);

// "dir/name", with one "/" between them unless `dir` ends with one.
std::string join_path(const std::string& dir, std::string_view name);

// A size it cannot render is refused quoting `size_token`, the size as the
// user wrote it, when there is one: w and h saturate when read.
int run_capture(const std::string& out_dir, double seconds = 4.0, std::int64_t w = 1280, std::int64_t h = 720,
                std::string_view size_token = {});

}  // namespace korvale
