// The rule that turns the scene's 8-bit channels into a visual's masks.
#include "app/x11/pixel_conversion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

using korvale::ChannelMasks;
using korvale::PixelConversion;

namespace {

constexpr std::uint32_t BLACK = 0x000000, WHITE = 0xFFFFFF;
// Red 0x80, green 0x5A, blue 0x01: every channel's bits differ.
constexpr std::uint32_t MIXED = 0x805A01;

// One pixel layout: its masks, its bytes per pixel and the results expected for the three colours
// above.
struct MaskCase {
  const char* name;
  ChannelMasks masks;
  int bytes;
  std::uint32_t black, white, mixed;  // the pixels for BLACK, WHITE, MIXED
};

// In 5-6-5 the mixed colour is cut to 0x10, 0x16 and 0, and 0x10 << 11 plus 0x16 << 5 makes
// 0x82C0. Where there is an alpha mask, its bits are all set, so that even black becomes
// 0xFF000000. Bits that belong to no mask stay zero, as the top two do in 2-10-10-10.
const MaskCase MASK_CASES[] = {
    // 0x80 in 10 bits: 0x202; 0x5A: 0x169; 0x01: 0x004.
    {"2-10-10-10, red on top", {0x3FF00000, 0x000FFC00, 0x000003FF, 0}, 4, 0, 0x3FFFFFFF, 0x2025A404},
    {"2-10-10-10, blue on top", {0x000003FF, 0x000FFC00, 0x3FF00000, 0}, 4, 0, 0x3FFFFFFF, 0x0045A602},
    {"5-6-5", {0xF800, 0x07E0, 0x001F, 0}, 2, 0, 0xFFFF, 0x82C0},
    {"5-5-5", {0x7C00, 0x03E0, 0x001F, 0}, 2, 0, 0x7FFF, 0x4160},
    // Xvfb's 8-bit TrueColor: red in the low three bits, blue in the top two.
    {"3-3-2, blue on top", {0x07, 0x38, 0xC0, 0}, 1, 0, 0xFF, 0x14},
    {"8-8-8 with alpha", {0xFF0000, 0x00FF00, 0x0000FF, 0xFF000000}, 4, 0xFF000000, 0xFFFFFFFF, 0xFF805A01},
    {"8-8-8", {0xFF0000, 0x00FF00, 0x0000FF, 0}, 4, 0, 0xFFFFFF, 0x805A01},
};

}  // namespace

TEST(PixelConversion, PutsEachChannelIntoItsMaskByTheRule) {
  for (const MaskCase& c : MASK_CASES) {
    SCOPED_TRACE(c.name);
    // Ends the test before a conversion is built from masks that were refused.
    ASSERT_TRUE(korvale::convertible(c.masks));
    const PixelConversion conversion(c.masks, c.bytes);
    EXPECT_EQ(conversion.pixel(BLACK), c.black);
    EXPECT_EQ(conversion.pixel(WHITE), c.white);
    EXPECT_EQ(conversion.pixel(MIXED), c.mixed);
    // The layer's unused top byte never reaches the window.
    EXPECT_EQ(conversion.pixel(0x7F000000 | MIXED), c.mixed);
  }
}

// A channel's bits are repeated until they fill the mask's width, then shifted into place. In ten
// bits 0x80 becomes 1000000010, which is 0x202, and full white stays full. A narrower mask keeps
// just the top bits without rounding, so 0x3F in two bits is 0 and 0x40 is 1.
TEST(PixelConversion, ReplicatesAChannelIntoWiderMasksAndCutsItForNarrowerOnes) {
  struct Case {
    std::uint8_t c;
    std::uint32_t mask;
    std::uint32_t value;
  };
  const Case cases[] = {
      {0xFF, 0x3FF, 0x3FF},   {0x00, 0x3FF, 0x000},   {0x80, 0x3FF, 0x202}, {0x7F, 0x3FF, 0x1FD},
      {0xAB, 0xFFFF, 0xABAB}, {0xAB, 0xFFF0, 0xABA0}, {0xAB, 0xFF, 0xAB},   {0xAB, 0x7C0, 0x540},
      {0xFF, 0x3, 0x3},       {0x3F, 0x3, 0x0},       {0x40, 0x3, 0x1},
  };
  for (const Case& c : cases) {
    // The cast is needed because a stream prints an 8-bit integer as a character.
    SCOPED_TRACE(testing::Message() << "c " << int{c.c} << " into " << std::hex << c.mask);
    EXPECT_EQ(korvale::channel_in(c.c, c.mask), c.value);
  }
}

// Alpha is whatever the lowest depth bits hold beyond the three colours: depth 32 leaves
// 0xFF000000 and depth 24 leaves nothing. At depth 30 the top two bits lie outside the depth, so
// they are not alpha. Depth 32 is the edge case, since shifting a 32-bit value by 32 is undefined.
TEST(PixelConversion, GivesTheBitsOfTheDepthThatCarryNoColourToAlpha) {
  struct Case {
    int depth;
    std::uint32_t red, green, blue, alpha;
  };
  const Case cases[] = {
      {32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
      {24, 0xFF0000, 0xFF00, 0xFF, 0},
      {30, 0x3FF00000, 0xFFC00, 0x3FF, 0},
      {16, 0xF800, 0x7E0, 0x1F, 0},
      {15, 0x7C00, 0x3E0, 0x1F, 0},
      {8, 0x07, 0x38, 0xC0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(korvale::visual_masks(c.depth, c.red, c.green, c.blue), (ChannelMasks{c.red, c.green, c.blue, c.alpha}));
  }
}

// A colour mask must have at least one bit, its bits must form one run, and no two masks may share
// a bit. An alpha mask of zero is allowed, as the table at the top shows.
TEST(PixelConversion, RefusesMasksItCannotFill) {
  struct Case {
    const char* name;
    ChannelMasks masks;
  };
  const Case cases[] = {
      {"no red", {0, 0xFF00, 0xFF, 0}},
      {"green in two runs", {0xFF0000, 0xF00F, 0xF0, 0}},
      {"red over green", {0xFFF000, 0xFF00, 0xFF, 0}},
      {"alpha over blue", {0xFF0000, 0xFF00, 0xFF, 0xFF0000FF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(korvale::convertible(c.masks));
  }
}

// A 3 x 2 box in the middle of a 5 x 4 layer goes into the same box of a
// wider target; every byte around it keeps its fill.
TEST(PixelConversion, ConvertsABoxAndNothingAroundIt) {
  constexpr int LAYER_W = 5, LAYER_H = 4, BOX_X = 1, BOX_Y = 1, BOX_W = 3, BOX_H = 2;
  // The widest row takes 5 * 4 = 20 bytes, which leaves padding to watch. 28 also divides by 4, 2
  // and 1, so the check loop reaches every byte of a row at each pixel size.
  constexpr int TO_PITCH = 28;  // more than any row needs
  // A single repeated byte makes an untouched pixel easy to predict at any pixel size.
  constexpr std::uint8_t FILL = 0xA5;
  std::vector<std::uint32_t> layer(std::size_t{LAYER_W} * LAYER_H);
  // The largest factor is 19 * 11 = 209, so the products stay below 2^24: all layer pixels differ
  // and their top byte is zero.
  for (std::size_t i = 0; i < layer.size(); ++i) layer[i] = 0x010203u * static_cast<std::uint32_t>(i * 11);
  for (const MaskCase& c : MASK_CASES) {
    SCOPED_TRACE(c.name);
    const PixelConversion conversion(c.masks, c.bytes);
    std::vector<std::uint8_t> to(std::size_t{TO_PITCH} * LAYER_H, FILL);
    const auto* from = reinterpret_cast<const std::uint8_t*>(layer.data());
    // Both pointers start at the box's own first pixel, and both pitches count bytes. The source
    // starts 4 * (1 * 5 + 1) = 24 bytes in.
    conversion.convert(from + 4 * std::ptrdiff_t{BOX_Y * LAYER_W + BOX_X}, 4 * LAYER_W,
                       to.data() + std::ptrdiff_t{BOX_Y} * TO_PITCH + std::ptrdiff_t{c.bytes} * BOX_X, TO_PITCH, BOX_W,
                       BOX_H);
    for (int y = 0; y < LAYER_H; ++y)
      for (int x = 0; x < TO_PITCH / c.bytes; ++x) {
        // Starts at zero because the copy below fills only the pixel's own bytes; on a
        // little-endian machine these are the low ones, as in the value from pixel().
        std::uint32_t got = 0;
        const std::ptrdiff_t at = std::ptrdiff_t{y} * TO_PITCH + std::ptrdiff_t{c.bytes} * x;
        std::memcpy(&got, to.data() + at, static_cast<std::size_t>(c.bytes));
        const bool inside = x >= BOX_X && x < BOX_X + BOX_W && y >= BOX_Y && y < BOX_Y + BOX_H;
        std::uint32_t expected = 0;
        if (inside) {
          expected = conversion.pixel(layer[static_cast<std::size_t>(y) * LAYER_W + static_cast<std::size_t>(x)]);
        } else {
          std::memset(&expected, FILL, static_cast<std::size_t>(c.bytes));
        }
        EXPECT_EQ(got, expected) << "at (" << x << ", " << y << ")";
      }
  }
}
