/*
 * Follows the painting from its file to the plate that is drawn. The first tests check the
 * geometry that makes it cover a window, the next ones the resampler that produces a window of the
 * scaled image, and the last ones the search for the file and the committed painting itself.
 * Source images come from fixed seeds, so a failure repeats. The plain kernels are checked against
 * arithmetic done here and then serve as the reference for the vector ones.
 */
#include "scene/plate.h"

#include "app/painting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

using namespace korvale;
namespace fs = std::filesystem;

TEST(CoverCrop, WorkedExamples) {
  struct Case {
    int w, h, pw, ph;
    int cw, ch;
    double s;
    std::int64_t vw, vh, cx, cy;
  };
  const Case cases[] = {
      {1100, 640, 1600, 1000, 1148, 688, 0.7462, 1193, 746, 22, 29},
      {1280, 720, 1600, 1000, 1328, 768, 0.8632, 1381, 863, 26, 47},
      {1920, 1080, 2560, 1440, 1968, 1128, 0.814667, 2085, 1173, 58, 22},
      {1920, 1080, 640, 360, 1968, 1128, 3.258667, 2085, 1173, 58, 22},
      {1920, 1080, 1000, 1000, 1968, 1128, 2.04672, 2046, 2046, 39, 459},
      {1920, 1080, 1968, 1128, 1968, 1128, 1.04, 2046, 1173, 39, 22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " from " << c.pw << "x" << c.ph);
    const CoverCrop f = cover_crop(c.w, c.h, c.pw, c.ph);
    EXPECT_EQ(f.canvas_w, c.cw);
    EXPECT_EQ(f.canvas_h, c.ch);
    // The table gives the scale to a few decimals only, so it needs a tolerance; the whole numbers
    // must match exactly.
    EXPECT_NEAR(f.scale, c.s, 5e-5);
    EXPECT_EQ(f.resampled_w, c.vw);
    EXPECT_EQ(f.resampled_h, c.vh);
    EXPECT_EQ(f.crop_x, c.cx);
    EXPECT_EQ(f.crop_y, c.cy);
  }
}

// Rounding down must never make the image smaller than the canvas. The tightest case is a 1x1
// window on a 1x1 plate: the canvas is 49, the scaled side 50.96 becomes 50, and the crop starts
// at 0.
TEST(CoverCrop, WindowAlwaysInsideTheResampledImage) {
  for (int w : {1, 2, 7, 640, 1920})
    for (int h : {1, 3, 480, 1080})
      for (auto [pw, ph] : {std::pair{1, 1}, {4000, 100}, {100, 4000}, {3840, 2160}, {7, 3}}) {
        const CoverCrop f = cover_crop(w, h, pw, ph);
        EXPECT_GE(f.crop_x, 0);
        EXPECT_GE(f.crop_y, 0);
        EXPECT_LE(f.crop_x + f.canvas_w, f.resampled_w);
        EXPECT_LE(f.crop_y + f.canvas_h, f.resampled_h);
      }
}

namespace {

struct Image {
  int w, h;
  std::vector<std::uint32_t> px;
  Image(int width, int height, std::uint32_t fill = 0)
      : w(width), h(height), px(std::size_t(width) * std::size_t(height), fill) {}
  // The view points into px, with rows w pixels apart, so the image must outlive it and px must
  // not be resized meanwhile.
  PixelView view() { return PixelView{px.data(), w, h, w}; }
  std::uint32_t at(int x, int y) const { return px[std::size_t(y) * std::size_t(w) + std::size_t(x)]; }
  // Channel 0 is the lowest byte and channel 3 the top one.
  int channel(int x, int y, int c) const { return static_cast<int>((at(x, y) >> (8 * c)) & 0xFF); }
};

// A linear congruential generator with a constant seed, so one size gives one image. The low 8
// bits are shifted out because they repeat quickly in such a generator, the lowest simply
// alternating.
Image pattern(int w, int h) {
  Image img(w, h);
  std::uint32_t seed = 12345;
  for (auto& p : img.px) {
    seed = seed * 1664525u + 1013904223u;
    p = (seed >> 8) | 0xFF000000u;
  }
  return img;
}

}  // namespace

// Holds only if the weights of each output add up to exactly one; a rounding error left in the sum
// would shift the colour. The last size keeps one axis and grows the other.
TEST(Resample, ConstantImageStaysConstant) {
  for (auto [pw, ph, vw, vh] : {std::array<int, 4>{50, 40, 23, 17}, {10, 8, 97, 61}, {30, 30, 30, 90}}) {
    Image src(pw, ph, 0xFF336699u);
    Image dst(vw - 2, vh - 2);
    resample_window(src.view(), vw, vh, 1, 1, dst.view());
    for (std::uint32_t p : dst.px) ASSERT_EQ(p, 0xFF336699u);
  }
}

TEST(Resample, EqualSizeIsTheIdentity) {
  Image src = pattern(37, 21);
  Image dst(37, 21);
  resample_window(src.view(), 37, 21, 0, 0, dst.view());
  EXPECT_EQ(dst.px, src.px);

  // A window of the equal-size image is the same window of the source.
  Image part(10, 5);
  // The offset counts pixels of the scaled image, so output (0, 0) is source (4, 7) here.
  resample_window(src.view(), 37, 21, 4, 7, part.view());
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 10; ++x) EXPECT_EQ(part.at(x, y), src.at(x + 4, y + 7));
}

// Only the width changes, so each output is the mean of two neighbours in one row. Halves round
// up: 1 and 2 give (3 + 1) / 2 = 2.
TEST(Resample, HalvingAveragesEachPair) {
  Image src = pattern(40, 12);
  Image dst(20, 12);
  resample_window(src.view(), 20, 12, 0, 0, dst.view());
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 20; ++x)
      for (int c = 0; c < 3; ++c) {
        const int sum = src.channel(2 * x, y, c) + src.channel(2 * x + 1, y, c);
        EXPECT_EQ(dst.channel(x, y, c), (sum + 1) / 2) << x << "," << y << " channel " << c;
      }
}

TEST(Resample, ShrinkAveragesByArea) {
  // Three columns into two: each output covers one and a half inputs.
  Image src(3, 1);
  // Channel 0 holds 0, 96 and 192, which makes both averages whole numbers, so rounding plays no
  // part.
  src.px = {0xFF000000u, 0xFF000060u, 0xFF0000C0u};
  Image dst(2, 1);
  resample_window(src.view(), 2, 1, 0, 0, dst.view());
  EXPECT_EQ(dst.channel(0, 0, 0), 32);   // (0 + 0x60 / 2) / 1.5
  EXPECT_EQ(dst.channel(1, 0, 0), 160);  // (0x60 / 2 + 0xC0) / 1.5
}

TEST(Resample, SteepShrinkGivesOnePixelOnlyItsShare) {
  // 15876 columns into 50: some 318 taps an output, each weighing 51.6
  // units that round up to 52. One white pixel in black may add only its
  // share, wherever it stands, never swing the output to white.
  constexpr int wide = 15876, narrow = 50;
  // The spots are both ends, the middle, and the border between the first two outputs: at 317.52
  // columns each, column 317 is shared by outputs 0 and 1.
  for (int spot : {0, 1, 2, 317, 318, 7000, wide - 1}) {
    SCOPED_TRACE(spot);
    Image src(wide, 1, 0xFF000000u);
    src.px[std::size_t(spot)] = 0xFFFFFFFFu;
    Image dst(narrow, 1);
    resample_window(src.view(), narrow, 1, 0, 0, dst.view());
    // A fair share is 255 / 317.52, about 0.8, so a bound of 2 leaves room for rounding only.
    for (int x = 0; x < narrow; ++x) EXPECT_LE(dst.channel(x, 0, 0), 2) << "output " << x;
  }
}

TEST(Resample, GrowthStaysBetweenNeighboursAndIsSmooth) {
  Image src = pattern(9, 7);
  Image dst(40, 31);
  resample_window(src.view(), 40, 31, 0, 0, dst.view());
  bool in_between = false;
  for (int y = 0; y < 31; ++y)
    for (int x = 0; x < 40; ++x)
      for (int c = 0; c < 3; ++c) {
        // Each output lies within the range of the 2 x 2 source block around it.
        const double sx = std::clamp((x + 0.5) * 9 / 40 - 0.5, 0.0, 8.0);
        const double sy = std::clamp((y + 0.5) * 7 / 31 - 0.5, 0.0, 6.0);
        const int x0 = int(sx), y0 = int(sy), x1 = std::min(x0 + 1, 8), y1 = std::min(y0 + 1, 6);
        const int a = src.channel(x0, y0, c), b = src.channel(x1, y0, c), d = src.channel(x0, y1, c),
                  e = src.channel(x1, y1, c);
        const int v = dst.channel(x, y, c);
        EXPECT_GE(v, std::min({a, b, d, e}));
        EXPECT_LE(v, std::max({a, b, d, e}));
        // Copying the nearest pixel would also stay within the bounds, so at least one value must
        // equal none of its four neighbours.
        if (v != a && v != b && v != d && v != e) in_between = true;
      }
  EXPECT_TRUE(in_between) << "looks like nearest-neighbour";
}

namespace {

// Every bit random, channel 3 too, so that the kernels must overwrite it.
Image noise(int w, int h, std::uint32_t seed) {
  Image img(w, h);
  for (auto& p : img.px) {
    seed = seed * 1664525u + 1013904223u;
    // The exclusive or mixes higher bits into the weak low ones, which are kept here.
    p = seed ^ (seed >> 13);
  }
  return img;
}

// A pw by ph source is scaled to vw by vh, and of that only the dw by dh window at (x0, y0) is
// produced. The window must lie inside the scaled image.
struct ResampleJob {
  int pw, ph;
  std::int64_t vw, vh;
  int dw, dh;
  std::int64_t x0, y0;
};

// Jobs around the vector widths: equal, growing and shrinking axes, odd
// sizes and window offsets, single pixels.
std::vector<ResampleJob> kernel_jobs() {
  std::vector<ResampleJob> jobs = {{37, 21, 37, 21, 37, 21, 0, 0},   {64, 40, 97, 61, 90, 55, 3, 5},
                                   {257, 131, 61, 33, 59, 31, 1, 2}, {300, 7, 31, 90, 29, 88, 1, 1},
                                   {5, 300, 83, 17, 77, 15, 6, 2},   {1, 1, 40, 9, 40, 9, 0, 0},
                                   {513, 3, 1, 1, 1, 1, 0, 0},       {80, 45, 85, 47, 82, 45, 1, 1}};
  std::uint32_t seed = 99;
  // Gives a number from 0 to n - 1, so n must be at least 1. All calls share one seed, so adding
  // or moving a call changes every job after it.
  auto next = [&seed](int n) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(n));
  };
  for (int i = 0; i < 150; ++i) {
    ResampleJob j{};
    j.pw = 1 + next(90), j.ph = 1 + next(60);
    j.vw = 1 + next(150), j.vh = 1 + next(100);
    // The order matters: the window size is drawn from the scaled size, and the offset from what
    // is left. A window as wide as the image gets next(1), which is 0.
    j.dw = 1 + next(static_cast<int>(j.vw)), j.dh = 1 + next(static_cast<int>(j.vh));
    j.x0 = next(static_cast<int>(j.vw) - j.dw + 1), j.y0 = next(static_cast<int>(j.vh) - j.dh + 1);
    jobs.push_back(j);
  }
  return jobs;
}

}  // namespace

// The vector kernels must match the plain ones bit for bit, channel 3 included. Sets that are not
// available are passed over, and if none is, the test reports a skip and not a pass.
TEST(Resample, EveryKernelSetGivesThePlainPixels) {
  const std::vector<ResampleJob> jobs = kernel_jobs();
  int sets = 0;
  for (ResampleKernels kernels : {ResampleKernels::Sse2, ResampleKernels::Avx2, ResampleKernels::Best}) {
    if (!resample_kernels_available(kernels)) continue;
    ++sets;
    for (const ResampleJob& j : jobs) {
      SCOPED_TRACE(::testing::Message() << "kernels " << static_cast<int>(kernels) << ": " << j.pw << "x" << j.ph
                                        << " to " << j.vw << "x" << j.vh << ", window " << j.dw << "x" << j.dh << " at "
                                        << j.x0 << "," << j.y0);
      Image src = noise(j.pw, j.ph, static_cast<std::uint32_t>(j.pw * 31 + j.ph));
      // The two fills differ, so a pixel that both runs failed to write would show up as a
      // mismatch.
      Image plain(j.dw, j.dh, 1), fast(j.dw, j.dh, 2);
      resample_window(src.view(), j.vw, j.vh, j.x0, j.y0, plain.view(), ResampleKernels::Plain);
      resample_window(src.view(), j.vw, j.vh, j.x0, j.y0, fast.view(), kernels);
      ASSERT_EQ(fast.px, plain.px);
    }
  }
  if (sets == 0) GTEST_SKIP() << "this build has no vector kernels";
}

// The source's top bytes are random and the target starts at zero, so 0xFF can only come from the
// kernels.
TEST(Resample, PlainKernelsWriteChannelThreeOpaque) {
  Image src = noise(23, 11, 5);
  Image dst(31, 7, 0);
  resample_window(src.view(), 33, 9, 1, 1, dst.view(), ResampleKernels::Plain);
  for (std::uint32_t p : dst.px) ASSERT_EQ(p >> 24, 0xFFu);
}

TEST(FindPlate, AnyEntryNamedPlateBesideTheProgram) {
  // The process id keeps test runs going on at the same time out of each other's directory.
  // Leftovers under the same id are cleared before use.
  const fs::path dir = fs::temp_directory_path() / ("korvale-find-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);

  EXPECT_FALSE(find_plate_beside(dir).has_value());
  // An empty path finds nothing.
  EXPECT_FALSE(find_plate_beside("").has_value());

  // The temporary stream closes at the end of the statement, so the file is complete before the
  // search.
  std::ofstream(dir / "plate.png") << "x";
  EXPECT_EQ(find_plate_beside(dir), dir / "plate.png");
  fs::remove(dir / "plate.png");

  fs::create_directory(dir / "plate.png");  // any kind of entry exists; reading it says what is wrong
  EXPECT_EQ(find_plate_beside(dir), dir / "plate.png");
  fs::remove(dir / "plate.png");

  // The link's target is never created, and a link to nothing counts as no plate.
  fs::create_symlink(dir / "nowhere.png", dir / "plate.png");  // dangling: absent
  EXPECT_FALSE(find_plate_beside(dir).has_value());
  fs::remove_all(dir);
}

TEST(CommittedPainting, IsA4kPngThatFitsEveryScreen) {
  const fs::path painting = KORVALE_PLATE_PNG;
  const SurfacePtr decoded = read_painting(painting);
  EXPECT_EQ(decoded->w, 3840);
  EXPECT_EQ(decoded->h, 2160);
  // The plate is built from a view into the decoded surface, which therefore has to stay alive
  // here.
  const RidePlate plate(1280, 720, SDL_PIXELFORMAT_XRGB8888, pixel_view(decoded.get()));
  // The base has the canvas size, 1280 + 48 by 720 + 48, not the window's.
  EXPECT_EQ(plate.base()->w, 1328);
  EXPECT_EQ(plate.base()->h, 768);
}
