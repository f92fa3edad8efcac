/*
 * Checks the ride's picture from its parts up: the vibration offsets, the painting read from disk
 * and fitted to the screen, then whole frames. Painting writes a PNG into a directory of its own
 * and gives it back as a RidePlate, from which the Scene tests build their scenes. Scene::step
 * then gets a time and a separate time step, and its pixels are compared with the canvas, the
 * literal scene, a second scene or a copy kept up by the reported boxes. Streaks carry over
 * between frames, so scenes under comparison need the same steps in the same order.
 */
#include "scene/failure.h"
#include "app/painting.h"
#include "scene/scene.h"
#include "reference/literal_scene.h"

#include <SDL_image.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <unistd.h>

using namespace korvale;
namespace fs = std::filesystem;

TEST(Vibration, RoundsHalvesToEven) {
  const std::pair<double, int> cases[] = {{2.5, 2},    {3.5, 4}, {-0.5, 0}, {-1.5, -2}, {0.49, 0},
                                          {-2.51, -3}, {6.9, 7}, {0.5, 0},  {1.5, 2}};
  for (auto [v, r] : cases) EXPECT_EQ(round_half_even(v), r) << v;
}

TEST(Vibration, KnownOffsets) {
  const double dt = 1.0 / 30;
  struct Case {
    double t;
    int x, y;
  };
  // The same moments come twice, as counts of 30ths and as plain seconds: 42 * dt and 1.4 may
  // differ in their last bit, yet both must give (3, 2).
  const Case cases[] = {{0.0, 1, 3}, {30 * dt, 4, 4}, {42 * dt, 3, 2}, {54 * dt, 6, 2}, {90 * dt, 4, 0},
                        {1.0, 4, 4}, {1.4, 3, 2},     {1.8, 6, 2},     {3.0, 4, 0}};
  for (const Case& c : cases) {
    const Offset o = ride_vibration(c.t);
    EXPECT_EQ(o.x, c.x) << "t = " << c.t;
    EXPECT_EQ(o.y, c.y) << "t = " << c.t;
  }
}

TEST(Vibration, StaysWithinTheMarginAndReachesItsExtremes) {
  int min_x = 0, max_x = 0, min_y = 0, max_y = 0;
  // 10800 samples, 0.0075 s apart, cover 81 seconds. The equalities below ask that the extremes be
  // reached as well as not passed, so thinning the samples could make the test fail.
  for (int i = 0; i < 9 * 30 * 40; ++i) {
    const Offset o = ride_vibration(i / 1200.0 * 9.0);
    min_x = std::min(min_x, o.x), max_x = std::max(max_x, o.x);
    min_y = std::min(min_y, o.y), max_y = std::max(max_y, o.y);
  }
  EXPECT_EQ(min_x, -7);
  EXPECT_EQ(max_x, 7);
  EXPECT_EQ(min_y, -5);
  EXPECT_EQ(max_y, 5);
}

namespace {

// A PNG written into a fresh temporary directory for one test.
class Painting {
 public:
  Painting(int w, int h, Uint32 format, std::uint32_t (*colour)(int, int)) {
    // The process id keeps parallel test runs apart and the count keeps the paintings of one
    // process apart, since the destructor deletes the whole directory.
    dir_ = fs::temp_directory_path() / ("korvale-scene-" + std::to_string(::getpid()) + "-" + std::to_string(++count_));
    fs::create_directories(dir_);
    SurfacePtr s = make_surface(w, h, format, "painting");
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) static_cast<std::uint32_t*>(s->pixels)[y * (s->pitch / 4) + x] = colour(x, y);
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed save
    // is recorded and the test runs on.
    EXPECT_EQ(IMG_SavePNG(s.get(), path().c_str()), 0) << IMG_GetError();
  }
  ~Painting() { fs::remove_all(dir_); }
  fs::path path() const { return dir_ / "plate.png"; }

  // The file read back as the runs read it, fitted to a w x h screen.
  RidePlate fitted(int w, int h, Uint32 format = SDL_PIXELFORMAT_XRGB8888) const {
    const SurfacePtr decoded = read_painting(path());
    return RidePlate(w, h, format, pixel_view(decoded.get()));
  }

 private:
  static inline int count_ = 0;
  fs::path dir_;
};

// Neighbouring pixels differ in every direction, so a picture shifted by one pixel cannot pass for
// the right one. At (10, 20) red is 70, green 100 and blue 30.
std::uint32_t stripes(int x, int y) {
  return 0xFF000000u | std::uint32_t((x * 7) & 0xFF) << 16 | std::uint32_t((y * 5) & 0xFF) << 8 |
         std::uint32_t((x + y) & 0xFF);
}

std::uint32_t pixel(const SDL_Surface* s, int x, int y) {
  return static_cast<const std::uint32_t*>(s->pixels)[y * (s->pitch / 4) + x] & 0xFFFFFFu;
}

}  // namespace

TEST(RidePlate, CanvasCoversTheScreenPlusMargin) {
  const Painting painting(320, 200, SDL_PIXELFORMAT_ARGB8888, stripes);
  const RidePlate plate = painting.fitted(300, 150);
  // The margin lies on both sides: 300 + 2 * 24 = 348 and 150 + 2 * 24 = 198.
  EXPECT_EQ(plate.base()->w, 348);
  EXPECT_EQ(plate.base()->h, 198);
  EXPECT_EQ(plate.base()->format->format, SDL_PIXELFORMAT_XRGB8888);
}

TEST(RidePlate, TransparentPaintingShowsItsStoredColours) {
  // Alpha zero would lose the colour if the painting were blended; one flat colour also makes the
  // result the same however the scaling mixes neighbours.
  const Painting painting(64, 48, SDL_PIXELFORMAT_ARGB8888, [](int, int) { return 0x00C86432u; });
  const RidePlate plate = painting.fitted(100, 80);
  for (int y = 0; y < plate.base()->h; ++y)
    for (int x = 0; x < plate.base()->w; ++x) ASSERT_EQ(pixel(plate.base(), x, y), 0xC86432u);
}

TEST(Painting, UnreadableFilesFailWithTheirName) {
  const fs::path dir = fs::temp_directory_path() / ("korvale-bad-" + std::to_string(::getpid()));
  // Four ways to fail: a directory with a PNG's name, plain text, a header claiming 0x000186A0 =
  // 100000 pixels each way with no image data behind it, and absent.png, which is never made.
  fs::create_directories(dir / "adir.png");
  std::FILE* f = std::fopen((dir / "text.png").c_str(), "w");
  std::fputs("this is no PNG", f);
  std::fclose(f);
  // A header that claims 100000 x 100000 pixels.
  const unsigned char huge[] = {0x89, 'P',  'N',  'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0,
                                1,    0x86, 0xA0, 0,   1,    0x86, 0xA0, 8,    2, 0, 0, 0,  0,   0,   0,   0};
  f = std::fopen((dir / "huge.png").c_str(), "wb");
  std::fwrite(huge, 1, sizeof huge, f);
  std::fclose(f);
  for (const char* name : {"adir.png", "text.png", "huge.png", "absent.png"}) {
    const fs::path p = dir / name;
    try {
      read_painting(p);
      ADD_FAILURE() << name << " was accepted";
    } catch (const Failure& e) {
      EXPECT_NE(std::string(e.what()).find(p.string()), std::string::npos) << e.what();
    }
  }
  fs::remove_all(dir);
}

TEST(Scene, ScreenShowsTheCanvasShiftedByTheVibration) {
  const Painting painting(400, 300, SDL_PIXELFORMAT_ARGB8888, stripes);
  Scene scene(painting.fitted(320, 240));
  SurfacePtr screen = make_surface(320, 240, SDL_PIXELFORMAT_XRGB8888, "screen");
  constexpr int M = RidePlate::MARGIN;
  for (double t : {0.0, 1.0, 2.2}) {
    scene.step(screen.get(), t, 1.0 / 30);
    const Offset o = ride_vibration(t);
    int differing = 0;
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) {
        // A positive offset moves the picture right and down, so the screen reads the canvas
        // further left and up: at t = 1.0 the offset is (4, 4) and screen pixel (0, 0) shows
        // canvas pixel (20, 20).
        const std::uint32_t canvas = pixel(scene.plate().base(), x + M - o.x, y + M - o.y);
        if (pixel(screen.get(), x, y) != canvas) ++differing;  // a streak over the painting
        ASSERT_EQ(pixel(screen.get(), x, y), pixel(scene.layer(), x + M - o.x, y + M - o.y));
      }
    EXPECT_GT(differing, 0) << "no streaks at t = " << t;
    EXPECT_LT(differing, 320 * 240 / 4);
  }
}

// Also with a layer format that SDL must blend the streaks onto.
TEST(Scene, StepMatchesTheLiteralFrameOverManyFrames) {
  struct Case {
    int w, h;
    Uint32 format;
  };
  for (auto [w, h, format] : {Case{160, 120, SDL_PIXELFORMAT_XRGB8888}, Case{1280, 720, SDL_PIXELFORMAT_XRGB8888},
                              Case{320, 240, SDL_PIXELFORMAT_ARGB8888}}) {
    SCOPED_TRACE(::testing::Message() << w << "x" << h << " " << SDL_GetPixelFormatName(format));
    const Painting painting(640, 360, SDL_PIXELFORMAT_ARGB8888, stripes);
    Scene scene(painting.fitted(w, h, format));
    reference::LiteralScene literal(scene.plate().base());
    SurfacePtr fast = make_surface(w, h, SDL_PIXELFORMAT_XRGB8888, "screen");
    SurfacePtr slow = make_surface(w, h, SDL_PIXELFORMAT_XRGB8888, "screen");
    for (int i = 0; i < 330; ++i) {
      // Steady frames, then uneven ones as a real clock gives, and a pause.
      const double dt = i < 200 ? 1.0 / 30 : (i < 300 ? 0.001 * (i % 50) : 0.0);
      // The clock runs at 0.0331 s a frame, a little off the steady dt, and goes on through the
      // last 30 frames with dt zero, where the shift still changes but the streaks stand.
      const double t = i * 0.0331;
      scene.step(fast.get(), t, dt);
      literal.step(slow.get(), t, dt);
      ASSERT_EQ(std::memcmp(fast->pixels, slow->pixels, std::size_t(fast->pitch) * std::size_t(h)), 0) << "frame " << i;
    }
  }
}

// A layer in memory given to the scene, with rows longer than the layer's:
// the same frames as a scene with its own layer.
TEST(Scene, ALayerInGivenMemoryDrawsTheSameFrames) {
  // (160 + 48) * 4 + 64 = 896 bytes, so each row ends in 16 spare pixels and code that took the
  // width for the row length would draw askew.
  const int w = 160, h = 120, pitch = (w + 2 * RidePlate::MARGIN) * 4 + 64;
  const Painting painting(400, 300, SDL_PIXELFORMAT_ARGB8888, stripes);
  // Declared before the scene that draws in it, so that it outlives that scene.
  std::vector<std::uint32_t> memory(std::size_t(pitch / 4) * (h + 2 * RidePlate::MARGIN));
  Scene own(painting.fitted(w, h)), given(painting.fitted(w, h), LayerPixels{memory.data(), pitch});
  EXPECT_EQ(given.layer()->pitch, pitch);
  EXPECT_EQ(given.layer()->pixels, memory.data());
  SurfacePtr expected = make_surface(w, h, SDL_PIXELFORMAT_XRGB8888, "screen");
  SurfacePtr screen = make_surface(w, h, SDL_PIXELFORMAT_XRGB8888, "screen");
  for (int i = 0; i < 150; ++i) {
    const double t = i * 0.0331, dt = 1.0 / 30;
    own.step(expected.get(), t, dt);
    given.step(screen.get(), t, dt);
    ASSERT_EQ(std::memcmp(screen->pixels, expected->pixels, std::size_t(screen->pitch) * h), 0) << "frame " << i;
  }
}

// A copy of `layer` that takes only the reported boxes each frame, as the
// X server's copy of it does, stays equal to it: at two sizes, through
// steady, uneven and still frames and the streaks' rebirths.
TEST(Scene, ChangedBoxesCarryEveryChangeOfTheLayer) {
  for (auto [w, h] : {std::pair{160, 120}, std::pair{640, 360}}) {
    SCOPED_TRACE(::testing::Message() << w << "x" << h);
    const Painting painting(400, 300, SDL_PIXELFORMAT_ARGB8888, stripes);
    Scene scene(painting.fitted(w, h));
    SDL_Surface* layer = const_cast<SDL_Surface*>(scene.layer());  // SDL blits from no const surface
    SurfacePtr copy = make_surface(layer->w, layer->h, layer->format->format, "copy");
    ASSERT_EQ(SDL_BlitSurface(layer, nullptr, copy.get(), nullptr), 0) << SDL_GetError();
    std::size_t boxes = 0;
    for (int i = 0; i < 300; ++i) {
      const double dt = i < 200 ? 1.0 / 30 : (i < 260 ? 0.001 * (i % 50) : 0.0);
      // This step takes no screen: it brings the layer up to date and returns the boxes touched
      // and the offset to show it at.
      const FrameChange change = scene.step(i * 0.0331, dt);
      boxes += change.changed.size();
      for (const Box& b : change.changed) {
        SDL_Rect area{b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0};
        // SDL writes the clipped rectangle back into its destination argument, so the target gets
        // a copy of its own.
        SDL_Rect at = area;
        ASSERT_EQ(SDL_BlitSurface(layer, &area, copy.get(), &at), 0) << SDL_GetError();
      }
      ASSERT_EQ(std::memcmp(copy->pixels, layer->pixels, std::size_t(layer->pitch) * std::size_t(layer->h)), 0)
          << "frame " << i;
      const Offset o = ride_vibration(i * 0.0331);
      EXPECT_EQ(change.offset.x, o.x);
      EXPECT_EQ(change.offset.y, o.y);
    }
    EXPECT_GT(boxes, 300u);  // the streaks did draw
  }
}
