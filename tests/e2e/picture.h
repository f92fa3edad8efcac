// Whether a screenshot shows the painting: loosely, by the mean colours of
// blocks, so that the tremble's shift of a few pixels, the thin streaks
// and whatever a compositor does to the pixels on the way barely count.
#pragma once

#include "harness.h"
#include "scene/plate.h"

#include <cstddef>
#include <optional>
#include <string>

namespace korvale::e2e {

// A colour the painting never shows: a background of it tells every pixel
// the program has not drawn.
inline constexpr Rgb NOT_PAINTED{0xFF, 0x00, 0xFF};
inline constexpr unsigned long NOT_PAINTED_PIXEL = 0xFF00FF;  // on a 24-bit TrueColor visual

// Largest mean difference of block colours (0-255 per channel) for a
// picture that shows the painting: a window showing it differs by about 4,
// the painting fitted to another size by over 20.
inline constexpr double SAME_PICTURE = 12.0;

// The built program's painting, read and fitted as the runs do it.
korvale::RidePlate built_plate_fitted(int w, int h, Uint32 display_format);

// The painting with no tremble at a w x h screen: the canvas less its margin.
Image expected_picture(int w, int h);

// The mean difference of the two images' block colours, per channel; an
// infinite one when their sizes differ.
double picture_difference(const Image& shown, const Image& expected);

std::size_t count_colour(const Image& image, const Rgb& colour);

// The smallest rectangle holding every pixel unlike `colour`, in the
// image's coordinates; none when every pixel is that colour.
std::optional<Geometry> bounds_unlike(const Image& image, const Rgb& colour);

// The part of `image` inside `area`, which must lie within it.
Image crop(const Image& image, const Geometry& area);

// Where `shown` and `frame` (XRGB8888, a frame the scene drew) differ in
// red, green or blue, described; empty when every pixel is the same.
std::string frame_differences(const Image& shown, SDL_Surface* frame);

}  // namespace korvale::e2e
