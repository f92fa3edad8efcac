// The saver on Wayland outputs of scale 2: every pixel the output shows
// is the scene's own, built for the output's size in pixels, as the
// capture run at that size draws it; and a scale changed while it runs is
// followed, the ride opened anew for the new size in pixels. Read back
// from a private sway's output (grim) and from Weston's output window.
#include "harness.h"
#include "picture.h"
#include "scene/scene.h"
#include "sway.h"
#include "weston.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace korvale::e2e;
using namespace std::chrono_literals;

namespace {

constexpr double DT = 1.0 / 30;  // the fixed step of KORVALE_TEST_FRAMES
constexpr Duration SHOWN_WAIT = 5s;
constexpr Duration STOP_WAIT = 10s;
constexpr const char* MOVED = "wayland buffers, moved subsurface";
constexpr const char* PICTURE = "wayland buffers, window picture";
// The output's mode, in pixels, whatever its scale.
constexpr int MODE_W = 1280, MODE_H = 720;
// A mode of whole units at 1.25 and at 1.5 too.
constexpr int FRACTIONAL_MODE_W = 1200;

// A frame the saver holds, the path it must show it on, and the scale the
// output is given while it is held (none where null).
struct Hold {
  int frame;
  const char* path;
  const char* then_scale = nullptr;
};

std::string frame_list(const std::vector<Hold>& holds) {
  std::string list;
  for (const Hold& hold : holds) {
    if (!list.empty()) list += ',';
    list += std::to_string(hold.frame);
  }
  return list;
}

// The frame from which the scene shown at held frame `held` steps: the
// last one the run said it opened its ride anew at before holding it, with
// the size it said; frame 0 and none where it never did.
struct Opening {
  int from = 0;
  std::optional<std::string> size;
};
Opening opening_before(const std::string& out, int held) {
  const std::size_t hold_at = out.find("frame " + std::to_string(held) + ": ");
  const std::string marker = " opens the ride anew at ";
  const std::size_t at = out.rfind(marker, hold_at);
  if (at == std::string::npos) return {};
  const std::size_t line = out.rfind("frame ", at);
  Opening opening{std::stoi(out.substr(line + 6, at - line - 6)), std::nullopt};
  opening.size = out.substr(at + marker.size(), out.find('\n', at) - at - marker.size());
  return opening;
}

// Holds each frame of `holds` and compares what `look` shows, pixel by
// pixel, with the frame a scene built for the output's w x h pixels draws
// for the same t and dt, stepped from the frame the run's ride was last
// opened at; gives the output each hold's scale before releasing it.
// Stops the run.
void expect_exact_holds(Child& saver, const std::function<Image()>& look, int w, int h, const std::vector<Hold>& holds,
                        const std::function<void(const std::string&)>& set_scale) {
  const korvale::SurfacePtr screen = korvale::make_surface(w, h, SDL_PIXELFORMAT_XRGB8888, "the screen");
  std::optional<korvale::Scene> scene;
  int from = -1, drawn = 0;
  std::optional<int> changed_after;  // the frame held while the scale was changed
  for (const Hold& hold : holds) {
    SCOPED_TRACE("frame " + std::to_string(hold.frame));
    await_output(saver, "frame " + std::to_string(hold.frame) + ": ");
    EXPECT_NE(saver.out().find("frame " + std::to_string(hold.frame) + ": " + hold.path + "\n"), std::string::npos)
        << saver.out();
    const Opening opening = opening_before(saver.out(), hold.frame);
    if (opening.size) {
      EXPECT_EQ(*opening.size, std::to_string(w) + "x" + std::to_string(h)) << saver.out();
    }
    // A scale given while the last frame was held opened the ride anew.
    if (changed_after) {
      EXPECT_GT(opening.from, *changed_after) << saver.out();
    }
    changed_after.reset();
    if (hold.then_scale) changed_after = hold.frame;
    if (opening.from != from) {
      scene.emplace(built_plate_fitted(w, h, SDL_PIXELFORMAT_XRGB8888));
      from = drawn = opening.from;
    }
    for (; drawn <= hold.frame; ++drawn) scene->step(screen.get(), drawn * DT, DT);
    std::string wrong;
    Image shown;
    wait_until(
        [&] {
          shown = look();
          wrong = frame_differences(shown, screen.get());
          return wrong.empty();
        },
        SHOWN_WAIT);
    if (!wrong.empty()) {
      const std::string png = ::testing::TempDir() + "korvale-scale-frame-" + std::to_string(hold.frame) + ".png";
      write_png(shown, png);
      ADD_FAILURE() << wrong << "; saved as " << png << "; the program's output: " << saver.out();
      break;
    }
    if (hold.then_scale) set_scale(hold.then_scale);
    saver.send_signal(SIGUSR2);
  }
  saver.send_signal(SIGTERM);
  EXPECT_EQ(saver.wait_exit(STOP_WAIT), ExitStatus::signalled(SIGTERM)) << saver.err();
}

bool without_egl() { return std::getenv("SDL_VIDEO_EGL_DRIVER") != nullptr; }

// The saver (or the wallpaper, with its argument) started on sway's output
// at a scale, its frames held and compared as expect_exact_holds does, on
// an output whose mode is w x h pixels. sway draws no background.
struct ScaleCase {
  const char* name;
  const char* start_scale;
  std::vector<Hold> holds;
  std::vector<std::string> args = {};
};

void expect_exact_on_sway(Sway& sway, int w, int h, const std::vector<ScaleCase>& cases) {
  sway.set_output_size(w, h);
  for (const ScaleCase& c : cases) {
    SCOPED_TRACE(c.name);
    sway.set_output_scale(c.start_scale);
    Child saver(sway.client(Command{.program = program_path(),
                                    .args = c.args,
                                    .env = {{"KORVALE_TEST_FRAMES", frame_list(c.holds)},
                                            {"KORVALE_TEST_WINDOW_PICTURE", std::nullopt},
                                            {"KORVALE_TEST_NO_WAYLAND_BUFFERS", std::nullopt}},
                                    .cwd = {}}));
    expect_exact_holds(
        saver, [&] { return sway.screenshot(); }, w, h, c.holds,
        [&](const std::string& scale) { sway.set_output_scale(scale); });
  }
}

}  // namespace

// sway's output keeps its mode, 1280 x 720 pixels, at every scale; the
// saver fills it, so each held frame is the scene's at 1280 x 720. At scale
// 2 the buffers hold the picture at buffer scale 2 (a subsurface's place
// is in whole units, two pixels); at 1 the layer is moved. The scale is
// changed while a frame is held, each way, and the frames held after it
// are again exact, the scene stepping from the frame the run opened it
// anew at. The same for the wallpaper, on the output's background layer
// (sway runs no background client of its own, which would cover it).
TEST(WaylandScale, SwayShowsTheScenesOwnPixelsAtEveryScale) {
  if (without_egl()) GTEST_SKIP() << "SDL's Wayland windows need the system's EGL";
  Sway sway({.outputs = 1, .background = false});
  expect_exact_on_sway(
      sway, MODE_W, MODE_H,
      {
          {"at scale 2", "2", {{0, PICTURE}, {1, PICTURE}, {2, PICTURE}, {60, PICTURE}, {150, PICTURE}}},
          {"from 1 to 2 and back", "1", {{0, MOVED}, {2, MOVED, "2"}, {60, PICTURE, "1"}, {150, MOVED}}},
          {"the wallpaper at scale 2", "2", {{0, PICTURE}, {2, PICTURE}, {150, PICTURE}}, {"--wallpaper"}},
          {"the wallpaper from 1 to 2 and back",
           "1",
           {{0, MOVED}, {2, MOVED, "2"}, {60, PICTURE, "1"}, {150, MOVED}},
           {"--wallpaper"}},
      });
}

// Where sway offers fractional scales (wp_fractional_scale_v1, from sway
// 1.8 on), the same at 1.25 and 1.5: the buffers are the output's pixels,
// shown through a viewport at the output's size in surface units. The mode
// is a whole number of units at both scales (960 x 576 and 800 x 480): one
// that is not, 1280 at 1.5, is 853 units (1279.5 pixels) on sway, and no
// buffer is shown there pixel for pixel.
TEST(WaylandScale, SwayShowsTheScenesOwnPixelsAtFractionalScales) {
  if (without_egl()) GTEST_SKIP() << "SDL's Wayland windows need the system's EGL";
  Sway sway({.outputs = 1, .background = false});
  if (!sway.offers("wp_fractional_scale_manager_v1")) GTEST_SKIP() << "this sway has no fractional scales";
  expect_exact_on_sway(
      sway, FRACTIONAL_MODE_W, MODE_H,
      {
          {"at scale 1.5", "1.5", {{0, PICTURE}, {1, PICTURE}, {150, PICTURE}}},
          {"from 1 to 1.25 and back", "1", {{0, MOVED}, {2, MOVED, "1.25"}, {60, PICTURE, "1"}, {150, MOVED}}},
          {"the wallpaper at scale 1.5", "1.5", {{0, PICTURE}, {2, PICTURE}, {150, PICTURE}}, {"--wallpaper"}},
          {"the wallpaper from 2 to 1.5", "2", {{0, PICTURE}, {2, PICTURE, "1.5"}, {60, PICTURE}}, {"--wallpaper"}},
      });
}

// Weston's output of 640 x 360 at scale 2 is a window of 1280 x 720 pixels
// on the Xvfb, which the full-screen saver fills with the scene's own.
TEST(WaylandScale, WestonShowsTheScenesOwnPixelsAtScaleTwo) {
  if (without_egl()) GTEST_SKIP() << "SDL's Wayland windows need the system's EGL";
  constexpr int SCALE = 2;
  Xvfb x(1600, 1000);
  Weston weston(x, MODE_W / SCALE, MODE_H / SCALE, {.scale = SCALE});
  // Off Weston's output, so that Weston draws no pointer over the frame.
  move_pointer_through(x, {{x.width() - 2, x.height() - 2}, {x.width() - 1, x.height() - 1}});
  EnvEdits env = weston.client_env();
  env.push_back({"KORVALE_TEST_FRAMES", "0,1,2,150"});
  Child saver(Command{.program = program_path(), .args = {}, .env = env, .cwd = {}});
  expect_exact_holds(
      saver, [&] { return screenshot(x, weston.output()); }, MODE_W, MODE_H,
      {{0, PICTURE}, {1, PICTURE}, {2, PICTURE}, {150, PICTURE}}, [](const std::string&) {});
}
