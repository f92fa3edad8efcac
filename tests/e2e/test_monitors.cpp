// The full-screen saver on a screen split into several monitors: a window
// on each, each showing the ride framed to its own monitor.
#include "desktop_state.h"
#include "harness.h"
#include "other_window.h"
#include "picture.h"
#include "png_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace korvale::e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A wide screen holding a 1920 x 1080 monitor with a 1280 x 1024 one to
// its right; the second is shorter, so the screen shows a strip below it
// that no monitor covers.
constexpr int SCREEN_W = 3200, SCREEN_H = 1080;
const std::vector<Geometry> TWO_MONITORS = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};

// How long a run must survive to show that something did not end it.
constexpr Duration STILL_ALIVE = 1500ms;
// Motion is ignored for this long after the run starts.
constexpr Duration ANCHOR_DELAY = 600ms;

Geometry centre_of(const Geometry& g) { return {g.x + g.width / 2, g.y + g.height / 2, 0, 0}; }

// The geometries of `windows`, in the order of `monitors` where they match.
std::vector<Geometry> sorted_geometries(const Xvfb& x, const std::vector<WindowId>& windows) {
  std::vector<Geometry> found;
  found.reserve(windows.size());
  for (const WindowId w : windows) found.push_back(window_geometry(x, w));
  std::sort(found.begin(), found.end(), [](const Geometry& a, const Geometry& b) { return a.x < b.x; });
  return found;
}

// A fresh Xvfb split into `monitors`, with another program's window over
// the whole screen, as a desktop would have, and the pointer at `pointer`.
struct SplitScreen {
  SplitScreen(const std::vector<Geometry>& monitors, const Geometry& pointer,
              OutputMonitor output = OutputMonitor::Replaced)
      : x(SCREEN_W, SCREEN_H), backdrop(x, SCREEN_W, SCREEN_H, NOT_PAINTED_PIXEL) {
    set_monitors(x, monitors, output);
    move_pointer(x, pointer.x, pointer.y);
  }

  Xvfb x;
  OtherClientWindow backdrop;
};

// The full-screen program on a split screen, with `windows_expected`
// windows mapped and drawn.
struct MonitorRun : SplitScreen {
  MonitorRun(const std::vector<Geometry>& monitors, std::size_t windows_expected,
             const Geometry& pointer = centre_of(TWO_MONITORS[0]), OutputMonitor output = OutputMonitor::Replaced,
             const fs::path& program = program_path())
      : SplitScreen(monitors, pointer, output),
        saver(Command{.program = program, .args = {}, .env = x.env(), .cwd = {}}),
        windows(wait_for_windows(x, saver, windows_expected)) {
    for (const WindowId w : windows) wait_until_drawn(x, w);
  }

  Child saver;
  std::vector<WindowId> windows;
};

// Waits until the saver's windows lie exactly on `monitors`. They close
// and open one by one on a change: their count alone says nothing.
bool windows_lie_on(MonitorRun& run, const std::vector<Geometry>& monitors) {
  return wait_until([&] {
    try {
      return sorted_geometries(run.x, visible_windows_of(run.x, run.saver.pid())) == monitors;
    } catch (const std::runtime_error&) {
      return false;  // a window went while it was read
    }
  });
}

}  // namespace

TEST(Monitors, EachGetsAWindowExactlyOnItAboveTheOthers) {
  MonitorRun run(TWO_MONITORS, 2);
  EXPECT_EQ(sorted_geometries(run.x, run.windows), TWO_MONITORS);
  // Above the other program's window, which was there first.
  const std::vector<WindowId> stack = visible_windows(run.x);
  ASSERT_EQ(stack.size(), 3u);
  EXPECT_EQ(stack[0], run.backdrop.id());
  // Both above it, in whichever order they were mapped.
  std::vector<WindowId> above(stack.begin() + 1, stack.end()), saver_windows = run.windows;
  std::sort(above.begin(), above.end());
  std::sort(saver_windows.begin(), saver_windows.end());
  EXPECT_EQ(above, saver_windows);
  for (const WindowId w : run.windows) {
    SCOPED_TRACE(w);
    // What a window manager reads to keep a window above the others on its
    // monitor, as it does the one full-screen window.
    EXPECT_NE(window_property(run.x, w, "_NET_WM_STATE").find("_NET_WM_STATE_FULLSCREEN"), std::string::npos);
    EXPECT_EQ(run.x.tool("xdotool", {"getwindowname", std::to_string(w)}), "Korvale \xE2\x80\x94 Brevisto\n");
  }
  run.saver.send_signal(SIGTERM);
  EXPECT_EQ(run.saver.wait_exit(), ExitStatus::signalled(SIGTERM)) << run.saver.err();
  EXPECT_EQ(run.saver.err(), "");
}

// As `xrandr --setmonitor NAME AREA none` leaves a screen split in two:
// the output's own monitor, spanning both, is listed beside them. It would
// cover them with one picture over both.
TEST(Monitors, TheOutputsOwnMonitorSpanningThemGetsNoWindow) {
  MonitorRun run(TWO_MONITORS, 2, centre_of(TWO_MONITORS[0]), OutputMonitor::Kept);
  ASSERT_EQ(run.x.tool("xrandr", {"--listmonitors"}).substr(0, 11), "Monitors: 3");
  ASSERT_TRUE(run.saver.stays_running(1s)) << run.saver.err();
  const std::vector<WindowId> stack = visible_windows(run.x);
  ASSERT_EQ(stack.size(), 3u) << "the backdrop and one window on each monitor";
  EXPECT_EQ(sorted_geometries(run.x, std::vector<WindowId>(stack.begin() + 1, stack.end())), TWO_MONITORS);
  run.saver.send_signal(SIGTERM);
  EXPECT_EQ(run.saver.wait_exit(), ExitStatus::signalled(SIGTERM)) << run.saver.err();
}

TEST(Monitors, EachShowsTheRideFramedToItself) {
  MonitorRun run(TWO_MONITORS, 2);
  ASSERT_TRUE(run.saver.stays_running(1s)) << run.saver.err();
  const Image shot = screenshot(run.x, root_window(run.x));
  // The one picture spanning the screen, which each monitor must not show.
  const Image spanning = expected_picture(SCREEN_W, SCREEN_H);
  for (std::size_t i = 0; i < TWO_MONITORS.size(); ++i) {
    const Geometry& m = TWO_MONITORS[i];
    SCOPED_TRACE(m);
    const Image shown = crop(shot, m);
    EXPECT_EQ(count_colour(shown, NOT_PAINTED), 0u) << "the window leaves part of its monitor uncovered";
    const double own = picture_difference(shown, expected_picture(m.width, m.height));
    EXPECT_LT(own, SAME_PICTURE);
    EXPECT_GT(picture_difference(shown, crop(spanning, m)), SAME_PICTURE);
    if (own >= SAME_PICTURE)
      write_png(shown, fs::path(::testing::TempDir()) / ("korvale-monitor-" + std::to_string(i) + ".png"));
  }
  // Below the shorter monitor no monitor shows, and no window covers it.
  const Geometry& right = TWO_MONITORS[1];
  const Geometry strip{right.x, right.height, right.width, SCREEN_H - right.height};
  EXPECT_EQ(count_colour(crop(shot, strip), NOT_PAINTED),
            static_cast<std::size_t>(strip.width) * static_cast<std::size_t>(strip.height));
  run.saver.send_signal(SIGTERM);
  EXPECT_EQ(run.saver.wait_exit(), ExitStatus::signalled(SIGTERM)) << run.saver.err();
}

namespace {

enum class Ending { Key, Button };

struct EndingOver {
  Ending ending;
  std::size_t monitor;
};

class MonitorsEnding : public ::testing::TestWithParam<EndingOver> {};

}  // namespace

// Keys go to the window under the pointer (no window manager gives the
// focus), buttons too: either window hears them. The pointer rests over
// that window from the start: warped across the seam, it would leave one
// window at its edge and enter the other far off, which ends the run.
TEST_P(MonitorsEnding, EndsTheRunWithStatusZero) {
  const EndingOver c = GetParam();
  MonitorRun run(TWO_MONITORS, 2, centre_of(TWO_MONITORS[c.monitor]));
  ASSERT_TRUE(run.saver.stays_running(STILL_ALIVE)) << run.saver.err();
  EXPECT_FALSE(cursor_visible(run.x)) << "the cursor shows over the window";
  if (c.ending == Ending::Key)
    press_key(run.x, "a");
  else
    click(run.x, 1);
  EXPECT_EQ(run.saver.wait_exit(), ExitStatus::exited(0)) << run.saver.err();
  EXPECT_EQ(run.saver.err(), "");
}

INSTANTIATE_TEST_SUITE_P(Input, MonitorsEnding,
                         ::testing::Values(EndingOver{Ending::Key, 0}, EndingOver{Ending::Key, 1},
                                           EndingOver{Ending::Button, 0}, EndingOver{Ending::Button, 1}),
                         [](const auto& instance) {
                           return std::string(instance.param.ending == Ending::Key ? "KeyPress" : "ButtonPress") +
                                  "OverMonitor" + std::to_string(instance.param.monitor);
                         });

namespace {

struct Crossing {
  int from_x, to_x;  // along the row at the screen's middle
};

class MonitorsCrossing : public ::testing::TestWithParam<Crossing> {};

}  // namespace

// The pointer is measured on the whole screen: stepping over the seam onto
// the other window is a move of a few pixels, no jump, and only a move of
// more than 6 pixels from the anchor ends the run.
TEST_P(MonitorsCrossing, IsNoJump) {
  const Crossing c = GetParam();
  // The pointer starts over the window the anchoring motion lies in.
  const Geometry& start = TWO_MONITORS[c.from_x < TWO_MONITORS[1].x ? 0 : 1];
  MonitorRun run(TWO_MONITORS, 2, centre_of(start));
  EXPECT_TRUE(run.saver.stays_running(ANCHOR_DELAY + 400ms)) << run.saver.err();
  const int y = SCREEN_H / 2;
  move_pointer(run.x, c.from_x, y);
  ASSERT_TRUE(run.saver.stays_running(STILL_ALIVE)) << "the first motion only anchors: " << run.saver.err();
  move_pointer(run.x, c.to_x, y);
  EXPECT_TRUE(run.saver.stays_running(STILL_ALIVE)) << run.saver.err();
  move_pointer(run.x, c.to_x + (c.to_x - c.from_x), y);  // and yet it watches the pointer
  EXPECT_EQ(run.saver.wait_exit(), ExitStatus::exited(0)) << run.saver.err();
}

INSTANTIATE_TEST_SUITE_P(Seam, MonitorsCrossing, ::testing::Values(Crossing{1915, 1921}, Crossing{1924, 1918}),
                         [](const auto& instance) {
                           return instance.param.from_x < instance.param.to_x ? "Rightward" : "Leftward";
                         });

// A monitor that goes or comes during the run gets the windows opened
// anew for the monitors there are then.
TEST(Monitors, WindowsFollowAMonitorRemovedAndAdded) {
  MonitorRun run(TWO_MONITORS, 2);
  remove_monitor(run.x, 1);
  ASSERT_TRUE(windows_lie_on(run, {TWO_MONITORS[0]})) << run.saver.err();
  for (const WindowId w : visible_windows_of(run.x, run.saver.pid())) wait_until_drawn(run.x, w);

  set_monitor(run.x, 1, TWO_MONITORS[1]);
  ASSERT_TRUE(windows_lie_on(run, TWO_MONITORS)) << run.saver.err();
  for (const WindowId w : visible_windows_of(run.x, run.saver.pid())) wait_until_drawn(run.x, w);
  EXPECT_TRUE(run.saver.running()) << run.saver.err();

  run.saver.send_signal(SIGTERM);
  EXPECT_EQ(run.saver.wait_exit(), ExitStatus::signalled(SIGTERM)) << run.saver.err();
  EXPECT_EQ(run.saver.err(), "");
}

namespace {

// What becomes of the painting's file while the saver runs: an upgrade
// replaces or removes it, a careless copy rewrites it in place.
enum class PaintingFate { Removed, Truncated, Replaced };

class PaintingFile : public ::testing::TestWithParam<PaintingFate> {};

}  // namespace

// The painting is read once a run: windows opened anew for a monitor
// change show the ride the run started with, whatever the file is now.
TEST_P(PaintingFile, IsNotReadAgainWhenTheMonitorsChange) {
  const TempDir beside;
  fs::copy_file(program_path(), beside / "korvale");
  fs::copy_file(built_plate_path(), beside / "plate.png");
  MonitorRun run(TWO_MONITORS, 2, centre_of(TWO_MONITORS[0]), OutputMonitor::Replaced, beside / "korvale");

  const fs::path plate = beside / "plate.png";
  switch (GetParam()) {
    case PaintingFate::Removed:
      fs::remove(plate);
      break;
    case PaintingFate::Truncated:
      fs::resize_file(plate, fs::file_size(plate) / 2);
      break;
    case PaintingFate::Replaced:
      write_file(plate, encode({64, 64, RGB, 8, false, {200, 30, 30}}));
      break;
  }
  remove_monitor(run.x, 1);
  ASSERT_TRUE(windows_lie_on(run, {TWO_MONITORS[0]})) << run.saver.err();
  for (const WindowId w : visible_windows_of(run.x, run.saver.pid())) wait_until_drawn(run.x, w);
  ASSERT_TRUE(run.saver.stays_running(1s)) << run.saver.err();

  const Geometry& m = TWO_MONITORS[0];
  const Image shown = crop(screenshot(run.x, root_window(run.x)), m);
  EXPECT_LT(picture_difference(shown, expected_picture(m.width, m.height)), SAME_PICTURE);
  run.saver.send_signal(SIGTERM);
  EXPECT_EQ(run.saver.wait_exit(), ExitStatus::signalled(SIGTERM)) << run.saver.err();
  EXPECT_EQ(run.saver.err(), "");
}

INSTANTIATE_TEST_SUITE_P(Fates, PaintingFile,
                         ::testing::Values(PaintingFate::Removed, PaintingFate::Truncated, PaintingFate::Replaced),
                         [](const auto& instance) {
                           switch (instance.param) {
                             case PaintingFate::Removed:
                               return std::string("Removed");
                             case PaintingFate::Truncated:
                               return std::string("Truncated");
                             default:
                               return std::string("Replaced");
                           }
                         });

// A key pressed the moment the windows change for a monitor change still
// reaches the saver: the new windows show before the old ones go.
TEST(Monitors, AKeyPressedWhileTheWindowsChangeEndsTheRun) {
  MonitorRun run(TWO_MONITORS, 2);
  const std::vector<WindowId> before = visible_windows_of(run.x, run.saver.pid());
  remove_monitor(run.x, 1);
  ASSERT_TRUE(wait_until([&] {
    try {
      const std::vector<WindowId> now = visible_windows_of(run.x, run.saver.pid());
      return std::any_of(before.begin(), before.end(),
                         [&](WindowId w) { return std::find(now.begin(), now.end(), w) == now.end(); });
    } catch (const std::runtime_error&) {
      return false;  // a window went while it was read
    }
  })) << run.saver.err();
  press_key(run.x, "space");
  EXPECT_EQ(run.saver.wait_exit(5s), ExitStatus::exited(0)) << run.saver.err();
}

// Under a window manager the keyboard goes to a new window a moment after
// it maps. Across a monitor change the focus must stay on a window of the
// saver's all along, or a key pressed just then is lost; and a key after
// it still ends the run.
TEST(Monitors, TheKeyboardStaysWithTheSaverWhileAWindowManagerMovesIt) {
  SplitScreen screen(TWO_MONITORS, centre_of(TWO_MONITORS[0]));
  Child manager(Command{.program = "openbox", .args = {"--sm-disable"}, .env = screen.x.env(), .cwd = {}});
  ASSERT_TRUE(wait_until([&] {
    return screen.x.tool("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos;
  })) << manager.err();
  DesktopState desktop(screen.x.display_name());
  Child saver(Command{.program = program_path(), .args = {}, .env = screen.x.env(), .cwd = {}});
  const auto focus_of_saver = [&] {
    const WindowId focus = desktop.focus();
    return desktop.pid_of(focus) == saver.pid() ? focus : NO_FOCUS;
  };
  // The manager frames the saver's windows; the focus going to one of
  // them tells they are up.
  ASSERT_TRUE(wait_until([&] { return focus_of_saver() != NO_FOCUS || !saver.running(); })) << saver.err();
  ASSERT_TRUE(saver.stays_running(1s)) << saver.err();

  const WindowId first = focus_of_saver();
  remove_monitor(screen.x, 1);
  // Read as fast as the server answers: the gap, where there is one, is a
  // few frames long.
  std::vector<WindowId> elsewhere;
  const Clock::time_point deadline = Clock::now() + LONG_WAIT;
  WindowId now = first;
  while ((now == first || now == NO_FOCUS) && Clock::now() < deadline && saver.running()) {
    now = focus_of_saver();
    if (now == NO_FOCUS) elsewhere.push_back(desktop.focus());
  }
  EXPECT_TRUE(elsewhere.empty()) << "the focus left the saver for window " << elsewhere.front();
  ASSERT_NE(now, first) << "the focus never came to a new window of the saver's: " << saver.err();
  press_key(screen.x, "space");
  EXPECT_EQ(saver.wait_exit(5s), ExitStatus::exited(0)) << saver.err();
}

// Every window opened anew on a monitor change takes with it what was made
// for it in the server: colormaps too, which SDL makes for each window and
// frees only with its connection. The counts after the first change stay.
TEST(Monitors, WindowsOpenedAnewLeaveNoResourceInTheServer) {
  constexpr int CHANGES = 12;  // each one is a removal or an addition
  MonitorRun run(TWO_MONITORS, 2);
  DesktopState desktop(run.x.display_name());
  std::map<std::string, int> after_first;
  for (int change = 1; change <= CHANGES; ++change) {
    SCOPED_TRACE("change " + std::to_string(change));
    if (change % 2 == 1) {
      remove_monitor(run.x, 1);
      ASSERT_TRUE(windows_lie_on(run, {TWO_MONITORS[0]})) << run.saver.err();
    } else {
      set_monitor(run.x, 1, TWO_MONITORS[1]);
      ASSERT_TRUE(windows_lie_on(run, TWO_MONITORS)) << run.saver.err();
    }
    for (const WindowId w : visible_windows_of(run.x, run.saver.pid())) wait_until_drawn(run.x, w);
    const std::map<std::string, int> now = desktop.resources_of(run.saver.pid());
    if (change == 2) after_first = now;  // the same monitors as at the start
    if (change > 2 && change % 2 == 0) {
      EXPECT_EQ(now, after_first);
    }
  }
  ASSERT_TRUE(after_first.count("COLORMAP")) << "X-Resource lists no colormap of the saver's";
  run.saver.send_signal(SIGTERM);
  EXPECT_EQ(run.saver.wait_exit(), ExitStatus::signalled(SIGTERM)) << run.saver.err();
}

// Two X screens that Xinerama joins into one desktop, of which RandR knows
// only the first: each still gets its window.
TEST(Monitors, XineramaScreensEachGetAWindow) {
  const Xvfb host(SCREEN_W, SCREEN_H);
  std::vector<std::pair<int, int>> screens;
  screens.reserve(TWO_MONITORS.size());
  for (const Geometry& m : TWO_MONITORS) screens.emplace_back(m.width, m.height);
  const Xvfb x(host, screens);
  Child saver(Command{.program = program_path(), .args = {}, .env = x.env(), .cwd = {}});
  const std::vector<WindowId> windows = wait_for_windows(x, saver, 2);
  EXPECT_EQ(sorted_geometries(x, windows), TWO_MONITORS);
  for (const WindowId w : windows) wait_until_drawn(x, w);
  saver.send_signal(SIGTERM);
  EXPECT_EQ(saver.wait_exit(), ExitStatus::signalled(SIGTERM)) << saver.err();
  EXPECT_EQ(saver.err(), "");
}

// Mirrored monitors show the same place: one window serves both.
TEST(Monitors, MirroredOnesShareOneWindow) {
  MonitorRun run({TWO_MONITORS[0], TWO_MONITORS[0]}, 1);
  EXPECT_EQ(window_geometry(run.x, run.windows[0]), TWO_MONITORS[0]);
  EXPECT_TRUE(run.saver.stays_running(STILL_ALIVE)) << run.saver.err();
  EXPECT_EQ(visible_windows_of(run.x, run.saver.pid()).size(), 1u);
  run.saver.send_signal(SIGTERM);
  EXPECT_EQ(run.saver.wait_exit(), ExitStatus::signalled(SIGTERM)) << run.saver.err();
}

// With the screen its only monitor, the saver opens one window of the
// screen's size, as it always has.
TEST(Monitors, OneMonitorGetsOneWindowOfTheScreensSize) {
  const Xvfb x(1024, 768);
  Child saver(Command{.program = program_path(), .args = {}, .env = x.env(), .cwd = {}});
  const std::vector<WindowId> windows = wait_for_windows(x, saver, 1);
  EXPECT_EQ(window_geometry(x, windows[0]), (Geometry{0, 0, 1024, 768}));
  wait_until_drawn(x, windows[0]);
  EXPECT_EQ(visible_windows_of(x, saver.pid()).size(), 1u);
  press_key(x, "space");
  EXPECT_EQ(saver.wait_exit(), ExitStatus::exited(0)) << saver.err();
}
