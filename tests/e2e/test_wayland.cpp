// The saver on Wayland: a client of a private Weston, with no X display to
// fall back on. What it shows is read from Weston's output window on the
// Xvfb under Weston, and input reaches it through Weston. Its frames are
// also held to a private sway's output (tests/e2e/sway.h), read with grim.
#include "harness.h"
#include "held_frames.h"
#include "picture.h"
#include "scene/scene.h"
#include "sway.h"
#include "weston.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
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
static_assert(OUTPUT_W - WINDOW_W <= SCREEN_W / 2 && OUTPUT_H - WINDOW_H <= SCREEN_H / 2 && WINDOW_W > SCREEN_W / 2 &&
              WINDOW_H > SCREEN_H / 2);
// SIGTERM ends the run between two frames.
constexpr Duration STOP_WAIT = 10s;

enum class Ending { Key, Button, Sigterm };

// How the saver finds the compositor: by the socket's name in
// WAYLAND_DISPLAY, or by a connection its host made and handed over in
// WAYLAND_SOCKET, with no other display named, as a screen locker
// starts it.
enum class Reach { Named, HandedOver };

struct Case {
  const char* name;
  bool windowed;
  Ending ending;
  Reach reach = Reach::Named;
};

// The saver as a client of `weston`, reaching it as `reach` says; the
// connection handed over is `handed`'s.
Command saver_command(const Weston& weston, bool windowed, Reach reach, const FileDescriptor& handed) {
  Command command{.program = program_path(),
                  .args = windowed ? std::vector<std::string>{"--windowed"} : std::vector<std::string>{},
                  .env = weston.client_env(),
                  .cwd = {}};
  if (reach == Reach::HandedOver) {
    // SDL_VIDEODRIVER unset too: the saver itself must count the
    // connection as a Wayland display among SDL's drivers.
    command.env.insert(command.env.end(), {{"WAYLAND_DISPLAY", std::nullopt},
                                           {"WAYLAND_SOCKET", std::to_string(handed.get())},
                                           {"SDL_VIDEODRIVER", std::nullopt}});
    command.inherited_fds = {handed.get()};
  }
  return command;
}

// The program as a Wayland client of a fresh Weston on a fresh Xvfb.
struct WaylandRun {
  WaylandRun(bool windowed, Reach reach)
      : x(SCREEN_W, SCREEN_H),
        weston(x, OUTPUT_W, OUTPUT_H),
        handed(reach == Reach::HandedOver ? weston.connect_client() : FileDescriptor()),
        saver(saver_command(weston, windowed, reach, handed)) {
    // The saver's alone now, so that Weston sees it go when the saver ends.
    handed.reset();
  }

  Xvfb x;
  Weston weston;
  FileDescriptor handed;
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
  ADD_FAILURE() << "Weston's output does not show the painting at " << size.width << "x" << size.height << " ("
                << run.saver.wait_exit(0ms) << "): drawn area "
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
  WaylandRun run(c.windowed, c.reach);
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

INSTANTIATE_TEST_SUITE_P(
    Runs, WaylandSaver,
    ::testing::Values(Case{"WindowedKeyPress", true, Ending::Key}, Case{"FullScreenButtonPress", false, Ending::Button},
                      Case{"WindowedSigterm", true, Ending::Sigterm}, Case{"FullScreenSigterm", false, Ending::Sigterm},
                      Case{"HandedOverFullScreenKeyPress", false, Ending::Key, Reach::HandedOver},
                      Case{"HandedOverWindowedButtonPress", true, Ending::Button, Reach::HandedOver}),
    [](const auto& instance) { return std::string(instance.param.name); });

namespace {

constexpr const char* REPORT_VARIABLE = "KORVALE_TEST_REPORT";
constexpr const char* NO_WAYLAND_BUFFERS_VARIABLE = "KORVALE_TEST_NO_WAYLAND_BUFFERS";
constexpr const char* WINDOW_PICTURE_VARIABLE = "KORVALE_TEST_WINDOW_PICTURE";

// The full-screen saver (or the one run with `args`) as a client of a
// fresh Weston with an output of w x h, with `env` added to its
// environment.
struct FullScreenRun {
  FullScreenRun(int w, int h, EnvEdits env, WestonOptions options = {}, std::vector<std::string> args = {})
      : x(SCREEN_W, SCREEN_H), weston(x, w, h, options) {
    EnvEdits all = weston.client_env();
    all.insert(all.end(), env.begin(), env.end());
    saver.emplace(Command{.program = program_path(), .args = std::move(args), .env = all, .cwd = {}});
  }

  Xvfb x;
  Weston weston;
  std::optional<Child> saver;
};

// The test switches that pick a path, each set to "1" where a case names
// it and removed otherwise.
EnvEdits path_switches(const char* switched_on) {
  EnvEdits env;
  for (const char* variable : {NO_WAYLAND_BUFFERS_VARIABLE, WINDOW_PICTURE_VARIABLE})
    env.push_back({variable, switched_on == variable ? std::optional<std::string>("1") : std::nullopt});
  return env;
}

// The part of an output's picture the saver drew: all but the background
// around it.
Image drawn_part(const Image& shown) {
  const std::optional<Geometry> area = bounds_unlike(shown, NOT_PAINTED);
  return area ? crop(shown, *area) : shown;
}

enum class Compositor { Weston, Sway };

}  // namespace

// The run steps at a fixed step and holds chosen frames; each is read back
// from the compositor's output, which the full-screen saver covers, and
// compared pixel by pixel with the frame the scene draws for the same t
// and dt: on the saver's own buffers holding the layer, moved as a
// subsurface; on its buffers holding the window's picture; and on SDL's
// window image (the saver's buffers switched off); at two sizes; and in
// the saver's window, wherever the compositor puts it. On Weston
// (its own Xvfb and Weston for each case) and on sway (wlroots, with its
// pixman renderer: one sway for all cases, its output sized for each).
class WaylandIdentity : public ::testing::TestWithParam<Compositor> {};

TEST_P(WaylandIdentity, TheOutputHoldsExactlyTheFrameTheSceneDraws) {
  if (const char* egl = std::getenv("SDL_VIDEO_EGL_DRIVER"))
    GTEST_SKIP() << "SDL_VIDEO_EGL_DRIVER is set ('" << egl << "'): SDL's Wayland windows need the system's EGL";
  struct IdentityCase {
    const char* name;
    int w, h;                 // the output's size
    bool windowed;            // the saver in its window rather than full screen
    const char* switched_on;  // a test switch set to "1", or none
    const char* path;         // the present path the run reports
  };
  const IdentityCase cases[] = {
      {"moved subsurface, 800x600", 800, 600, false, nullptr, "wayland buffers, moved subsurface"},
      {"moved subsurface, 1280x720", 1280, 720, false, nullptr, "wayland buffers, moved subsurface"},
      {"window picture, 800x600", 800, 600, false, WINDOW_PICTURE_VARIABLE, "wayland buffers, window picture"},
      {"window picture, 1280x720", 1280, 720, false, WINDOW_PICTURE_VARIABLE, "wayland buffers, window picture"},
      {"SDL's window image, 800x600", 800, 600, false, NO_WAYLAND_BUFFERS_VARIABLE, "window image"},
      {"in its window", OUTPUT_W, OUTPUT_H, true, nullptr, "wayland buffers, window picture"},
  };
  std::optional<Sway> sway;
  if (GetParam() == Compositor::Sway) sway.emplace();
  for (const IdentityCase& c : cases) {
    SCOPED_TRACE(c.name);
    EnvEdits env = path_switches(c.switched_on);
    env.push_back({FRAMES_VARIABLE, HELD_FRAMES});
    const std::vector<std::string> args = c.windowed ? std::vector<std::string>{"--windowed"}
                                                     : std::vector<std::string>{};
    const int frame_w = c.windowed ? WINDOW_W : c.w, frame_h = c.windowed ? WINDOW_H : c.h;
    if (sway) {
      sway->set_output_size(c.w, c.h);
      Child saver(sway->client(Command{.program = program_path(), .args = args, .env = env, .cwd = {}}));
      expect_held_frames(saver, {{[&] { return drawn_part(sway->screenshot()); }, frame_w, frame_h}}, c.path);
      continue;
    }
    FullScreenRun run(c.w, c.h, env, {}, args);
    // Off Weston's output, so that Weston draws no pointer over the frame.
    // Where Weston has never seen the X pointer (the screen's centre lies
    // just right of an 800-wide output) its own pointer stays where it
    // starts, at (100, 100), over the saver: there the saver's empty cursor
    // is what keeps it out of the frame.
    move_pointer_through(run.x, {{SCREEN_W - 2, SCREEN_H - 2}, {SCREEN_W - 1, SCREEN_H - 1}});
    expect_held_frames(*run.saver,
                       {{[&] { return drawn_part(screenshot(run.x, run.weston.output())); }, frame_w, frame_h}},
                       c.path);
  }
}

INSTANTIATE_TEST_SUITE_P(Compositors, WaylandIdentity, ::testing::Values(Compositor::Weston, Compositor::Sway),
                         [](const auto& instance) {
                           return std::string(instance.param == Compositor::Weston ? "Weston" : "Sway");
                         });

// Two outputs side by side, each with a full-screen window: each holds
// exactly the frame the scene draws. A layer moved as a subsurface
// overhangs its window by the margin, and Weston draws that overhang on
// the neighbouring output, over its window's edge; with several windows
// the buffers hold each window's picture.
TEST(WaylandPresent, EachOfTwoOutputsHoldsExactlyTheFrameTheSceneDraws) {
  if (const char* egl = std::getenv("SDL_VIDEO_EGL_DRIVER"))
    GTEST_SKIP() << "SDL_VIDEO_EGL_DRIVER is set ('" << egl << "'): SDL's Wayland windows need the system's EGL";
  constexpr int OUTPUTS = 2, W = 760, H = 560;
  static_assert(OUTPUTS * W <= SCREEN_W && H <= SCREEN_H);
  EnvEdits env = path_switches(nullptr);
  env.push_back({FRAMES_VARIABLE, HELD_FRAMES});
  FullScreenRun run(W, H, env, {.outputs = OUTPUTS});
  move_pointer_through(run.x, {{SCREEN_W - 2, SCREEN_H - 2}, {SCREEN_W - 1, SCREEN_H - 1}});
  ASSERT_EQ(run.weston.outputs().size(), std::size_t{OUTPUTS});
  std::vector<HeldLook> looks;
  for (WindowId output : run.weston.outputs())
    looks.push_back({[&run, output] { return screenshot(run.x, output); }, W, H});
  expect_held_frames(*run.saver, looks, "wayland buffers, window picture");
}

// While Weston shows nothing of its clients (idle, its output blanked), it
// sends the saver no frame callbacks, and the saver presents nothing; with
// input Weston shows it again, and the saver presents again.
TEST(WaylandPresent, NothingIsPresentedWhileWestonShowsNothing) {
  if (const char* egl = std::getenv("SDL_VIDEO_EGL_DRIVER"))
    GTEST_SKIP() << "SDL_VIDEO_EGL_DRIVER is set ('" << egl << "'): SDL's Wayland windows need the system's EGL";
  constexpr int IDLE_SECONDS = 2;
  constexpr Duration BLANK_FOR = 1500ms;  // long enough to skip a good many frames
  FullScreenRun run(OUTPUT_W, OUTPUT_H, {{REPORT_VARIABLE, "1"}}, {.idle_seconds = IDLE_SECONDS});
  Child& saver = *run.saver;
  // A frame called back late pauses the saver too, for a frame; Weston's
  // blank holds it: its last word is that it stopped, and stays so.
  const auto stopped_last = [&] {
    const std::string out = saver.out();
    const std::size_t at = out.rfind("unseen after ");
    return at != std::string::npos && out.find('\n', at) + 1 == out.size();
  };
  std::string before;
  const bool held = wait_until([&] {
    if (!saver.running() || !stopped_last()) return !saver.running();
    before = saver.out();
    return !saver.stays_running(BLANK_FOR) || saver.out() == before;
  });
  ASSERT_TRUE(held && saver.running()) << "the saver never stopped presenting: " << saver.out() << saver.err();
  const std::size_t at = before.rfind("unseen after ");
  const std::string presents = before.substr(at + 13, before.find(' ', at + 13) - (at + 13));
  EXPECT_GT(std::stoi(presents), 0) << "it never presented before Weston blanked";

  // A pointer's nudge of one pixel wakes Weston, and ends no saver.
  move_pointer_through(run.x, {{SCREEN_W / 2 + 1, SCREEN_H / 2}, {SCREEN_W / 2, SCREEN_H / 2}});
  // The count is the same: not one frame was presented in between.
  const std::string seen = "seen after " + presents + " presents, ";
  await_output(saver, seen);
  const std::string after = saver.out().substr(saver.out().find(seen, before.size()) + seen.size());
  EXPECT_GT(std::stoi(after), 0) << "no frame passed unseen: " << saver.out();

  saver.send_signal(SIGTERM);
  EXPECT_EQ(saver.wait_exit(STOP_WAIT), ExitStatus::signalled(SIGTERM)) << saver.err();
}

// Full screen, the saver covers every output of the compositor, each with
// a window of its own, on each present path: SDL, which makes the windows,
// minimises a full-screen window when it hears of another entering its
// output, and Weston 14 tells of such an entry for a moment whenever it
// raises a full-screen surface.
TEST(WaylandPresent, EveryOutputShowsTheRide) {
  if (const char* egl = std::getenv("SDL_VIDEO_EGL_DRIVER"))
    GTEST_SKIP() << "SDL_VIDEO_EGL_DRIVER is set ('" << egl << "'): SDL's Wayland windows need the system's EGL";
  constexpr int OUTPUTS = 2, W = 760, H = 560;
  static_assert(OUTPUTS * W <= SCREEN_W && H <= SCREEN_H);
  // Looks at the outputs once they showed the ride, a few frames apart.
  constexpr int LOOKS = 10;
  constexpr Duration LOOK_GAP = 100ms;
  struct OutputsCase {
    const char* name;
    const char* switched_on;  // a test switch set to "1", or none
    bool own_buffers;         // the frames go through the saver's buffers
  };
  // With several outputs the saver's buffers hold each window's picture.
  const OutputsCase cases[] = {
      {"the saver's buffers", nullptr, true},
      {"SDL's window image", NO_WAYLAND_BUFFERS_VARIABLE, false},
  };
  for (const OutputsCase& c : cases) {
    SCOPED_TRACE(c.name);
    EnvEdits env = path_switches(c.switched_on);
    env.push_back({REPORT_VARIABLE, "1"});
    FullScreenRun run(W, H, env, {.outputs = OUTPUTS});
    Child& saver = *run.saver;
    // Off the outputs, so that Weston draws no pointer over a frame.
    move_pointer_through(run.x, {{SCREEN_W - 2, SCREEN_H - 2}, {SCREEN_W - 1, SCREEN_H - 1}});
    const Image expected = expected_picture(W, H);
    ASSERT_EQ(run.weston.outputs().size(), std::size_t{OUTPUTS});
    for (WindowId output : run.weston.outputs()) {
      SCOPED_TRACE(hex_id(output));
      Image last;
      const bool shown = wait_until([&] {
        last = screenshot(run.x, output);
        return picture_difference(last, expected) < SAME_PICTURE || !saver.running();
      });
      EXPECT_TRUE(shown && saver.running()) << "block difference " << picture_difference(last, expected) << " ("
                                            << saver.wait_exit(0ms) << "): " << saver.err();
    }
    // And every output goes on showing it: a window minimised by SDL comes
    // back at its next frame and is minimised again, so that one look may
    // still find it.
    std::string gone;
    for (int look = 0; look < LOOKS && gone.empty() && saver.stays_running(LOOK_GAP); ++look)
      for (WindowId output : run.weston.outputs())
        if (const double d = picture_difference(screenshot(run.x, output), expected); d >= SAME_PICTURE)
          gone = hex_id(output) + " at look " + std::to_string(look) + ": block difference " + std::to_string(d);
    EXPECT_EQ(gone, "");
    // The first window's frames went the path asked for: the report counts
    // the bytes copied into the saver's buffers, none for SDL's window image.
    saver.send_signal(SIGUSR2);
    await_output(saver, "presented ");
    const std::string out = saver.out();
    const std::size_t at = out.find(", uploaded ");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(std::stoull(out.substr(at + 11)) > 0, c.own_buffers) << out;
    saver.send_signal(SIGTERM);
    EXPECT_EQ(saver.wait_exit(STOP_WAIT), ExitStatus::signalled(SIGTERM)) << saver.err();
  }
}
