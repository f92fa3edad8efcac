// The saver on Wayland: a client of a private Weston, with no X display to
// fall back on. What it shows is read from Weston's output window on the
// Xvfb under Weston, and input reaches it through Weston.
#include "harness.h"
#include "picture.h"
#include "weston.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using namespace korvale::e2e;
using namespace std::chrono_literals;

namespace {

// Weston's output lies at the screen's upper-left corner. The pointer
// starts at the screen's centre, over the output and over the saver's
// window wherever on the output the shell puts it: so the pointer that
// Weston draws lies inside the saver's area, never on the background
// around it, and a button pressed there goes to the saver.
constexpr int SCREEN_W = 1600, SCREEN_H = 1000;
constexpr int OUTPUT_W = 1400, OUTPUT_H = 900;
constexpr int WINDOW_W = 1100, WINDOW_H = 640;
static_assert(SCREEN_W / 2 < OUTPUT_W && SCREEN_H / 2 < OUTPUT_H);
static_assert(OUTPUT_W - WINDOW_W <= SCREEN_W / 2 && OUTPUT_H - WINDOW_H <= SCREEN_H / 2 &&
              WINDOW_W > SCREEN_W / 2 && WINDOW_H > SCREEN_H / 2);
// SIGTERM ends the run between two frames.
constexpr Duration STOP_WAIT = 10s;

enum class Ending { Key, Button, Sigterm };

struct Case {
  const char* name;
  bool windowed;
  Ending ending;
};

// The program as a Wayland client of a fresh Weston on a fresh Xvfb.
struct WaylandRun {
  explicit WaylandRun(bool windowed)
      : x(SCREEN_W, SCREEN_H),
        weston(x, OUTPUT_W, OUTPUT_H),
        saver(Command{.program = program_path(),
                      .args = windowed ? std::vector<std::string>{"--windowed"} : std::vector<std::string>{},
                      .env = client_env(),
                      .cwd = {}}) {}

  // libdecor, through which SDL makes its Wayland windows, draws a title
  // bar around them when it finds a decoration plugin; none is found in
  // an empty directory, so the window's image is all that Weston shows.
  EnvEdits client_env() const {
    EnvEdits env = weston.client_env();
    env.push_back({"LIBDECOR_PLUGIN_DIR", plugin_dir.path().string()});
    return env;
  }

  Xvfb x;
  Weston weston;
  TempDir plugin_dir;
  Child saver;
};

// Polls until Weston's output shows the painting, fitted to `size`, in an
// area of that size and nothing but its own background around it; fails
// the test with what it last saw otherwise.
void expect_shows_ride(WaylandRun& run, const Geometry& size, const std::string& name) {
  const Image expected = expected_picture(size.width, size.height);
  Image last;
  std::optional<Geometry> area;
  double difference = std::numeric_limits<double>::infinity();
  const bool shown = wait_until([&] {
    last = screenshot(run.x, run.weston.output());
    area = bounds_unlike(last, NOT_PAINTED);
    const bool sized = area && area->width == size.width && area->height == size.height;
    difference = sized ? picture_difference(crop(last, *area), expected) : std::numeric_limits<double>::infinity();
    return difference < SAME_PICTURE || !run.saver.running();
  });
  if (shown && run.saver.running()) return;
  const std::string png = ::testing::TempDir() + "korvale-wayland-" + name + ".png";
  write_png(last, png);
  ADD_FAILURE() << "Weston's output does not show the painting at " << size.width << "x" << size.height
                << " (" << run.saver.wait_exit(0ms) << "): drawn area "
                << (area ? std::to_string(area->width) + "x" + std::to_string(area->height) : "none")
                << ", block difference " << difference << "; saved as " << png
                << "; the program's standard error: " << run.saver.err();
}

}  // namespace

class WaylandSaver : public ::testing::TestWithParam<Case> {};

TEST_P(WaylandSaver, ShowsTheRideAndEndsAsAsked) {
  // SDL 2 makes its Wayland windows through EGL. `make sanitize` points SDL
  // at no EGL library, since Mesa's leaks from a library unloaded before
  // the exit, where no suppression can name them; there no Wayland window
  // can open at all.
  if (const char* egl = std::getenv("SDL_VIDEO_EGL_DRIVER"))
    GTEST_SKIP() << "SDL_VIDEO_EGL_DRIVER is set ('" << egl << "'): SDL's Wayland windows need the system's EGL";
  const Case c = GetParam();
  WaylandRun run(c.windowed);
  // Full screen, the saver takes the output's size; in its window, the
  // shell places it somewhere on the output.
  const Geometry size{0, 0, c.windowed ? WINDOW_W : OUTPUT_W, c.windowed ? WINDOW_H : OUTPUT_H};
  expect_shows_ride(run, size, c.name);
  ASSERT_TRUE(run.saver.running()) << run.saver.wait_exit(0ms) << ": " << run.saver.err();

  // Keys go to the X window under the pointer, Weston's output, and from
  // Weston to the surface it has focused; so do buttons.
  switch (c.ending) {
    case Ending::Key:
      press_key(run.x, "space");
      break;
    case Ending::Button:
      click(run.x, 1);
      break;
    case Ending::Sigterm:
      run.saver.send_signal(SIGTERM);
      break;
  }
  // Stopped by a signal, it ends by that signal once it has cleaned up.
  const ExitStatus expected = c.ending == Ending::Sigterm ? ExitStatus::signalled(SIGTERM) : ExitStatus::exited(0);
  EXPECT_EQ(run.saver.wait_exit(STOP_WAIT), expected) << run.saver.err();
}

INSTANTIATE_TEST_SUITE_P(Runs, WaylandSaver,
                         ::testing::Values(Case{"WindowedKeyPress", true, Ending::Key},
                                           Case{"FullScreenButtonPress", false, Ending::Button},
                                           Case{"WindowedSigterm", true, Ending::Sigterm},
                                           Case{"FullScreenSigterm", false, Ending::Sigterm}),
                         [](const auto& instance) { return std::string(instance.param.name); });
