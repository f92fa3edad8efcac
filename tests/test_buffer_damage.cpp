// Which boxes a presenter's buffers lack: the pairing of a frame's boxes,
// their place in a window, and the tracking of each buffer's due boxes,
// down to buffers that stay equal to the scene's frames.
#include "app/display/buffer_damage.h"
#include "scene/scene.h"
#include "scene/sdl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

using namespace korvale;

namespace {

bool operator==(const Box& a, const Box& b) { return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1; }

std::string text(const std::vector<Box>& boxes) {
  std::ostringstream s;
  for (const Box& b : boxes) s << '[' << b.x0 << ',' << b.y0 << ',' << b.x1 << ',' << b.y1 << ']';
  return s.str();
}

constexpr int M = RidePlate::MARGIN;

}  // namespace

TEST(MergedChanges, PairsARestoredBoxWithItsBlendedOneWhereThatIsNoLarger) {
  struct Case {
    const char* name;
    std::vector<Box> restored, blended, expected;
  };
  const Case cases[] = {
      {"overlapping pair: one box around both", {{0, 0, 10, 10}}, {{2, 2, 12, 12}}, {{0, 0, 12, 12}}},
      {"far apart: the blended box, then the restored one",
       {{0, 0, 4, 4}},
       {{100, 100, 104, 104}},
       {{100, 100, 104, 104}, {0, 0, 4, 4}}},
      {"more restored than blended: the rest after",
       {{0, 0, 5, 5}, {50, 50, 60, 60}},
       {{1, 1, 6, 6}},
       {{0, 0, 6, 6}, {50, 50, 60, 60}}},
      {"more blended than restored", {}, {{3, 3, 9, 9}, {7, 7, 8, 8}}, {{3, 3, 9, 9}, {7, 7, 8, 8}}},
      {"nothing changed", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Box> all = c.restored;
    all.insert(all.end(), c.blended.begin(), c.blended.end());
    const FrameChange change{all, c.restored.size(), Offset{0, 0}};
    EXPECT_EQ(text(merged_changes(change)), text(c.expected));
  }
}

TEST(InWindow, MovesBoxesIntoTheWindowAndClipsThem) {
  struct Case {
    const char* name;
    Offset offset;
    Box box;
    std::vector<Box> expected;
  };
  // A 100 x 50 window shows the layer from (M - offset.x, M - offset.y).
  const Case cases[] = {
      {"inside, still", {0, 0}, {M + 10, M + 5, M + 20, M + 15}, {{10, 5, 20, 15}}},
      {"inside, shifted", {3, -2}, {M + 10, M + 5, M + 20, M + 15}, {{13, 3, 23, 13}}},
      {"across the upper-left edge", {0, 0}, {0, 0, M + 4, M + 6}, {{0, 0, 4, 6}}},
      {"across the lower-right edge", {0, 0}, {M + 90, M + 45, M + 130, M + 80}, {{90, 45, 100, 50}}},
      {"in the margin only", {0, 0}, {0, 0, M, M}, {}},
      {"empty", {0, 0}, {M + 5, M + 5, M + 5, M + 9}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Box> boxes{c.box};
    EXPECT_EQ(text(in_window(boxes, c.offset, 100, 50)), text(c.expected));
  }
  EXPECT_TRUE(shown_part(Offset{2, -1}, 100, 50) == (Box{M - 2, M + 1, M - 2 + 100, M + 1 + 50}));
}

TEST(BufferDamage, EachBufferLacksWhatChangedSinceItWasLastTaken) {
  BufferDamage damage(2);
  for (std::size_t i : {0u, 1u}) EXPECT_TRUE(damage.take(i).whole) << "a fresh buffer is written whole";
  const std::vector<Box> first{{0, 0, 4, 4}}, second{{10, 10, 12, 12}};
  damage.note(first);
  BufferDamage::Due due = damage.take(0);
  EXPECT_FALSE(due.whole);
  EXPECT_EQ(text(due.boxes), text(first));
  damage.note(second);
  EXPECT_EQ(text(damage.take(0).boxes), text(second)) << "buffer 0 took the first frame's boxes already";
  EXPECT_EQ(text(damage.take(1).boxes), text(first) + text(second)) << "buffer 1 missed both frames";
  EXPECT_EQ(text(damage.take(1).boxes), "") << "taken means up to date";

  damage.note(first);
  damage.invalidate();
  for (std::size_t i : {0u, 1u}) EXPECT_TRUE(damage.take(i).whole) << "a new layer is written whole";

  const std::vector<Box> many(BufferDamage::MOST_BOXES / 2 + 1, Box{0, 0, 1, 1});
  damage.note(many);
  damage.note(many);
  due = damage.take(0);
  EXPECT_TRUE(due.whole) << "too many boxes: written whole";
  EXPECT_TRUE(due.boxes.empty());
}

TEST(BufferDamage, AWindowPictureAtAnotherOffsetIsWrittenWhole) {
  BufferDamage damage(1);
  EXPECT_TRUE(damage.take_shown(0, Offset{1, 2}).whole);
  const std::vector<Box> boxes{{0, 0, 4, 4}};
  damage.note(boxes);
  const BufferDamage::Due same = damage.take_shown(0, Offset{1, 2});
  EXPECT_FALSE(same.whole);
  EXPECT_EQ(text(same.boxes), text(boxes));
  damage.note(boxes);
  EXPECT_TRUE(damage.take_shown(0, Offset{1, 3}).whole) << "the picture moved";
}

namespace {

// A painting of stripes, so that every shift of the picture shows.
SurfacePtr striped_painting(int w, int h) {
  SurfacePtr s = make_surface(w, h, SDL_PIXELFORMAT_XRGB8888, "painting");
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      static_cast<std::uint32_t*>(s->pixels)[y * (s->pitch / 4) + x] =
          0xFF000000u | std::uint32_t((x * 7) & 0xFF) << 16 | std::uint32_t((y * 5) & 0xFF) << 8 |
          std::uint32_t((x + y) & 0xFF);
  return s;
}

// Copies `box` of `from`, at (dx, dy) in it, to the same box of `to`.
void copy(const SDL_Surface* from, int dx, int dy, SDL_Surface* to, const Box& box) {
  for (int y = box.y0; y < box.y1; ++y)
    std::memcpy(static_cast<std::uint8_t*>(to->pixels) + std::ptrdiff_t{y} * to->pitch + std::ptrdiff_t{4} * box.x0,
                static_cast<const std::uint8_t*>(from->pixels) + std::ptrdiff_t{y + dy} * from->pitch +
                    std::ptrdiff_t{4} * (box.x0 + dx),
                std::size_t(4) * std::size_t(box.x1 - box.x0));
}

bool same_rows(const SDL_Surface* a, int ax, int ay, const SDL_Surface* b, int w, int h) {
  for (int y = 0; y < h; ++y)
    if (std::memcmp(static_cast<const std::uint8_t*>(a->pixels) + std::ptrdiff_t{y + ay} * a->pitch +
                        std::ptrdiff_t{4} * ax,
                    static_cast<const std::uint8_t*>(b->pixels) + std::ptrdiff_t{y} * b->pitch,
                    std::size_t(4) * std::size_t(w)) != 0)
      return false;
  return true;
}

// Brings `buffer` (number i of `damage`'s) up to date for a frame at
// `offset`, as a backend does before it shows it: a copy of the layer, or
// of the w x h window's picture.
void bring_up_to_date(BufferDamage& damage, std::size_t i, const SDL_Surface* layer, SDL_Surface* buffer,
                      bool window_picture, Offset offset, int w, int h) {
  if (window_picture) {
    const Box shown = shown_part(offset, w, h);
    const BufferDamage::Due due = damage.take_shown(i, offset);
    const std::vector<Box> to_copy = due.whole ? std::vector<Box>{Box{0, 0, w, h}} : in_window(due.boxes, offset, w, h);
    for (const Box& b : to_copy) copy(layer, shown.x0, shown.y0, buffer, b);
    return;
  }
  const BufferDamage::Due due = damage.take(i);
  const std::vector<Box> to_copy = due.whole ? std::vector<Box>{Box{0, 0, layer->w, layer->h}} : due.boxes;
  for (const Box& b : to_copy) copy(layer, 0, 0, buffer, b);
}

}  // namespace

// Buffers brought up to date only in their due boxes hold exactly the
// scene's frame whenever they are shown: copies of the layer (the
// compositor moves them) and copies of the window's picture, with two or
// three buffers taken in turn or, as when the compositor holds one back,
// the same one again.
TEST(BufferDamage, BuffersShownHoldTheScenesFrames) {
  constexpr int W = 160, H = 90;
  struct Case {
    const char* name;
    bool window_picture;
    std::size_t buffers;
    std::vector<std::size_t> order;  // the buffer shown each frame, repeating
  };
  const Case cases[] = {
      {"layer copies, two in turn", false, 2, {0, 1}},
      {"layer copies, one held back", false, 2, {0, 1, 1, 0, 0, 0, 1}},
      {"layer copies, three", false, 3, {0, 1, 2, 1}},
      {"window pictures, two in turn", true, 2, {0, 1}},
      {"window pictures, one held back", true, 2, {1, 0, 0, 1, 1, 1, 0}},
  };
  const SurfacePtr painting = striped_painting(300, 200);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene(RidePlate(W, H, SDL_PIXELFORMAT_XRGB8888, pixel_view(painting.get())));
    const SDL_Surface* layer = scene.layer();
    std::vector<SurfacePtr> buffers;
    for (std::size_t i = 0; i < c.buffers; ++i)
      buffers.push_back(c.window_picture ? make_surface(W, H, SDL_PIXELFORMAT_XRGB8888, "buffer")
                                         : make_surface(layer->w, layer->h, SDL_PIXELFORMAT_XRGB8888, "buffer"));
    BufferDamage damage(c.buffers);
    std::size_t boxes = 0;
    for (int frame = 0; frame < 240; ++frame) {
      const FrameChange change = scene.step(frame / 30.0, 1.0 / 30);
      const std::vector<Box> merged = merged_changes(change);
      boxes += merged.size();
      damage.note(merged);
      const std::size_t i = c.order[static_cast<std::size_t>(frame) % c.order.size()];
      SDL_Surface* buffer = buffers[i].get();
      bring_up_to_date(damage, i, layer, buffer, c.window_picture, change.offset, W, H);
      const Box shown = shown_part(change.offset, W, H);
      if (c.window_picture)
        ASSERT_TRUE(same_rows(layer, shown.x0, shown.y0, buffer, W, H)) << "frame " << frame;
      else
        ASSERT_TRUE(same_rows(layer, 0, 0, buffer, layer->w, layer->h)) << "frame " << frame;
    }
    EXPECT_GT(boxes, 240u);  // the streaks did draw
  }
}
