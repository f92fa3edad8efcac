// The saver run of the real program, on a private Xvfb, driven and watched
// through the real X tools.
#include "harness.h"
#include "picture.h"
#include "scene/plate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace korvale::e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string VERSION_LINE = "Korvale 1.0 \xE2\x80\x94 Brevisto\n";
const std::string TITLE = "Korvale \xE2\x80\x94 Brevisto";

// A screen that holds the fixed window, and one of another size than it.
constexpr int WIDE_W = 1600, WIDE_H = 1000;
constexpr int SMALL_W = 1024, SMALL_H = 768;
const Geometry WINDOW{60, 40, 1100, 640};

// Motion is ignored for this long after the run starts.
constexpr Duration ANCHOR_DELAY = 600ms;
// How long a run must survive to show that something did not end it.
constexpr Duration STILL_ALIVE = 1500ms;
// A point inside the window, for the pointer to start from.
constexpr int ANCHOR_X = 400, ANCHOR_Y = 300;
constexpr int FAR_MOVE = 40;

EnvEdits operator+(EnvEdits a, const EnvEdits& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The program on a fresh Xvfb, with its window mapped.
struct SaverRun {
  SaverRun(const std::vector<std::string>& args, int screen_w, int screen_h, const EnvEdits& extra_env = {})
      : x(screen_w, screen_h),
        saver(Command{.program = program_path(), .args = args, .env = x.env() + extra_env, .cwd = {}}),
        window(wait_for_window(x, saver)) {}

  Xvfb x;
  Child saver;
  FoundWindow window;
};

// Waits until the run is past its anchor delay, the state in which the
// next motion anchors the pointer. The first frame comes after the run's
// clock has started, so waiting from it covers the delay.
void wait_past_anchor_delay(SaverRun& session) {
  wait_until_drawn(session.x, session.window.id);
  EXPECT_TRUE(session.saver.stays_running(ANCHOR_DELAY + 400ms)) << session.saver.err();
}

}  // namespace

// ---------------------------------------------------------------- version

TEST(Version, PrintsExactlyTheVersionLineWithoutADisplay) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    EnvEdits env;
  };
  const Case cases[] = {
      {"DISPLAY unset", {"--version"}, {{"DISPLAY", std::nullopt}}},
      {"no display, no driver", {"--version"}, no_display_env()},
      {"with --windowed", {"--VERSION", "--windowed"}, no_display_env()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const RunResult r = run(Command{.program = program_path(), .args = c.args, .env = c.env, .cwd = {}});
    EXPECT_EQ(r.status, ExitStatus::exited(0));
    EXPECT_EQ(r.out, VERSION_LINE);
    EXPECT_EQ(r.err, "");
  }
}

// ---------------------------------------------------------------- no display

namespace {

// A display number no X server here listens on (no socket in /tmp/.X11-unix).
std::string display_without_server() {
  for (int n = 89;; ++n)  // names built without operator+, which GCC 12 at -O3 flags as an overlapping copy
    if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) return std::string(1, ':').append(std::to_string(n));
}

struct NoDisplay {
  std::string name;
  EnvEdits env;
  std::string named;   // how the diagnostic names the displays
  bool wayland_tried;  // among the drivers the diagnostic says were tried
};

}  // namespace

TEST(SaverWithoutADisplay, FailsAtOnceNamingTheDisplaysTried) {
  const TempDir runtime;  // a Wayland runtime directory with no compositor in it
  const std::string no_server = display_without_server();
  const NoDisplay cases[] = {
      {"nothing set", {}, "DISPLAY unset, WAYLAND_DISPLAY unset, WAYLAND_SOCKET unset", false},
      {"no X server at DISPLAY",
       {{"DISPLAY", no_server}},
       "DISPLAY='" + no_server + "', WAYLAND_DISPLAY unset, WAYLAND_SOCKET unset",
       false},
      {"DISPLAY names no display",
       {{"DISPLAY", "garbage"}},
       "DISPLAY='garbage', WAYLAND_DISPLAY unset, WAYLAND_SOCKET unset",
       false},
      {"DISPLAY empty", {{"DISPLAY", ""}}, "DISPLAY='', WAYLAND_DISPLAY unset, WAYLAND_SOCKET unset", false},
      {"SDL_VIDEODRIVER empty",
       {{"SDL_VIDEODRIVER", ""}},
       "DISPLAY unset, WAYLAND_DISPLAY unset, WAYLAND_SOCKET unset",
       false},
      {"no compositor at WAYLAND_DISPLAY",
       {{"WAYLAND_DISPLAY", "korvale-none"}, {"XDG_RUNTIME_DIR", runtime.path().string()}},
       "DISPLAY unset, WAYLAND_DISPLAY='korvale-none', WAYLAND_SOCKET unset",
       true},
      // The harness closes every descriptor but the standard three.
      {"WAYLAND_SOCKET names no open descriptor",
       {{"WAYLAND_SOCKET", "999"}},
       "DISPLAY unset, WAYLAND_DISPLAY unset, WAYLAND_SOCKET='999'",
       true},
      {"WAYLAND_SOCKET names no number",
       {{"WAYLAND_SOCKET", "garbage"}},
       "DISPLAY unset, WAYLAND_DISPLAY unset, WAYLAND_SOCKET='garbage'",
       true},
      {"WAYLAND_SOCKET empty",
       {{"WAYLAND_SOCKET", ""}},
       "DISPLAY unset, WAYLAND_DISPLAY unset, WAYLAND_SOCKET=''",
       false},
  };
  // All at once: a saver that does not fail runs on unseen until it is killed.
  struct Run {
    std::string label;
    const NoDisplay& display;
    std::unique_ptr<Child> saver;
  };
  std::vector<Run> runs;
  for (const NoDisplay& c : cases)
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"--windowed"}}) {
      // Nothing of the test's own environment leads to a display.
      EnvEdits env = no_display_env() + EnvEdits{{"XDG_RUNTIME_DIR", std::nullopt}} + c.env;
      runs.push_back(
          {c.name + (args.empty() ? ", full screen" : ", windowed"), c,
           std::make_unique<Child>(Command{.program = program_path(), .args = args, .env = env, .cwd = {}})});
    }
  const Clock::time_point deadline = Clock::now() + LONG_WAIT;  // one limit for all of them
  for (Run& r : runs) {
    SCOPED_TRACE(r.label);
    const Duration left = std::chrono::duration_cast<Duration>(std::max(deadline - Clock::now(), Clock::duration{}));
    EXPECT_EQ(r.saver->wait_exit(left), ExitStatus::exited(2)) << r.saver->err();
    const std::string err = r.saver->err();
    const std::string start =
        "korvale: cannot open a display to show the saver on: " + r.display.named + " (tried SDL's ";
    EXPECT_EQ(err.rfind(start, 0), 0u) << err;
    const std::string tried = err.substr(std::min(start.size(), err.size()));
    EXPECT_EQ(tried.find("wayland") != std::string::npos, r.display.wayland_tried) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(r.saver->out(), "");
  }
}

// The user may ask for a driver that shows nothing, and gets it.
TEST(SaverWithoutADisplay, RunsOnADriverTheUserNames) {
  Child saver(Command{.program = program_path(),
                      .args = {"--windowed"},
                      .env = no_display_env() + EnvEdits{{"SDL_VIDEODRIVER", "offscreen"}},
                      .cwd = {}});
  EXPECT_TRUE(saver.stays_running(STILL_ALIVE)) << saver.wait_exit(0ms) << ": " << saver.err();
  saver.send_signal(SIGTERM);
  EXPECT_EQ(saver.wait_exit(), ExitStatus::signalled(SIGTERM)) << saver.err();
}

// ---------------------------------------------------------------- window

class WindowedSaver : public ::testing::TestWithParam<std::optional<std::string>> {};

TEST_P(WindowedSaver, HasItsFixedPlaceSizeAndTitle) {
  SaverRun session({"--windowed"}, WIDE_W, WIDE_H, {{"SDL_VIDEO_WINDOW_POS", GetParam()}});
  EXPECT_EQ(window_geometry(session.x, session.window.id), WINDOW);
  // The EWMH name is the one window managers show; it must be UTF-8.
  EXPECT_EQ(window_property(session.x, session.window.id, "_NET_WM_NAME"),
            "_NET_WM_NAME(UTF8_STRING) = \"" + TITLE + "\"");
  EXPECT_EQ(session.x.tool("xdotool", {"getwindowname", std::to_string(session.window.id)}), TITLE + "\n");
  wait_until_drawn(session.x, session.window.id);
  press_key(session.x, "space");
  EXPECT_EQ(session.saver.wait_exit(), ExitStatus::exited(0)) << session.saver.err();
}

INSTANTIATE_TEST_SUITE_P(WindowPosition, WindowedSaver,
                         ::testing::Values(std::nullopt, std::optional<std::string>("500,500")),
                         [](const auto& instance) { return instance.param ? "Set" : "Unset"; });

TEST(FullScreenSaver, CoversTheWholeScreen) {
  SaverRun session({}, SMALL_W, SMALL_H);
  EXPECT_EQ(window_geometry(session.x, session.window.id), (Geometry{0, 0, SMALL_W, SMALL_H}));
  wait_until_drawn(session.x, session.window.id);
  press_key(session.x, "space");
  EXPECT_EQ(session.saver.wait_exit(), ExitStatus::exited(0)) << session.saver.err();
}

// ---------------------------------------------------------------- ending

enum class Ending { Key, Button, Close };

class SaverEnding : public ::testing::TestWithParam<Ending> {};

TEST_P(SaverEnding, EndsTheRunWithStatusZero) {
  SaverRun session({"--windowed"}, WIDE_W, WIDE_H);
  wait_until_drawn(session.x, session.window.id);
  switch (GetParam()) {
    case Ending::Key:
      press_key(session.x, "a");
      break;
    case Ending::Button:
      click(session.x, 1);  // the pointer starts at the screen's centre, inside the window
      break;
    case Ending::Close:
      request_close(session.x, session.window.id);
      break;
  }
  EXPECT_EQ(session.saver.wait_exit(), ExitStatus::exited(0)) << session.saver.err();
  EXPECT_EQ(session.saver.err(), "");
}

INSTANTIATE_TEST_SUITE_P(Input, SaverEnding, ::testing::Values(Ending::Key, Ending::Button, Ending::Close),
                         [](const auto& instance) {
                           switch (instance.param) {
                             case Ending::Key:
                               return "KeyPress";
                             case Ending::Button:
                               return "ButtonPress";
                             case Ending::Close:
                               break;
                           }
                           return "CloseRequest";
                         });

TEST(SaverIdle, KeepsRunningWithoutInput) {
  SaverRun session({"--windowed"}, WIDE_W, WIDE_H);
  wait_until_drawn(session.x, session.window.id);
  EXPECT_TRUE(session.saver.stays_running(5s)) << session.saver.wait_exit(0ms) << ": " << session.saver.err();
  press_key(session.x, "space");
  EXPECT_EQ(session.saver.wait_exit(), ExitStatus::exited(0));
}

// ---------------------------------------------------------------- the first instant

struct EarlyClick {
  bool windowed;
  int button;
};

class SaverEarlyClick : public ::testing::TestWithParam<EarlyClick> {};

// A button pressed the moment the window is there, while the scene is
// still being built, ends the run: it is read in the first frame, together
// with the window's first focus, and must not pass for the click that gave
// the focus.
TEST_P(SaverEarlyClick, EndsTheRun) {
  const EarlyClick c = GetParam();
  SaverRun session(c.windowed ? std::vector<std::string>{"--windowed"} : std::vector<std::string>{}, WIDE_W, WIDE_H);
  click(session.x, c.button);  // the pointer starts at the screen's centre, inside the window
  EXPECT_EQ(session.saver.wait_exit(), ExitStatus::exited(0)) << session.saver.err();
}

INSTANTIATE_TEST_SUITE_P(Buttons, SaverEarlyClick,
                         ::testing::Values(EarlyClick{true, 1}, EarlyClick{true, 3}, EarlyClick{false, 1},
                                           EarlyClick{false, 3}),
                         [](const auto& instance) {
                           return std::string(instance.param.windowed ? "Windowed" : "FullScreen") + "Button" +
                                  std::to_string(instance.param.button);
                         });

class SaverCursor : public ::testing::TestWithParam<bool> {};

// The cursor is hidden over the window from the moment the window is
// there, before the scene is built and the first frame shown.
TEST_P(SaverCursor, NeverShowsOverTheWindow) {
  const bool windowed = GetParam();
  const Xvfb x(WIDE_W, WIDE_H);
  // The pointer starts at the screen's centre, inside either window; there
  // the root window's cursor shows, so a reading can see one.
  ASSERT_TRUE(cursor_visible(x));
  Child saver(Command{.program = program_path(),
                      .args = windowed ? std::vector<std::string>{"--windowed"} : std::vector<std::string>{},
                      .env = x.env(),
                      .cwd = {}});
  const FoundWindow window = wait_for_window(x, saver);
  int readings = 0, shown = 0;
  const auto cursor_hidden_until_drawn = [&] {
    ++readings;
    if (cursor_visible(x)) ++shown;
    const Image image = screenshot(x, window.id);
    return std::any_of(image.pixels.begin(), image.pixels.end(), [&](const Rgb& c) { return c != image.pixels[0]; });
  };
  ASSERT_TRUE(wait_until(cursor_hidden_until_drawn)) << "no frame was drawn";
  EXPECT_EQ(shown, 0) << "the cursor showed in " << shown << " of " << readings << " readings";
  EXPECT_FALSE(cursor_visible(x)) << "after the first frame";
  press_key(x, "space");
  EXPECT_EQ(saver.wait_exit(), ExitStatus::exited(0)) << saver.err();
}

INSTANTIATE_TEST_SUITE_P(Windows, SaverCursor, ::testing::Values(true, false),
                         [](const auto& instance) { return instance.param ? "Windowed" : "FullScreen"; });

// ---------------------------------------------------------------- motion

TEST(SaverMotion, MotionRightAfterTheStartIsIgnored) {
  SaverRun session({"--windowed"}, WIDE_W, WIDE_H);
  // Two moves far apart: had the first set an anchor, the second would end
  // the run.
  move_pointer_through(session.x, {{300, 200}, {800, 600}});
  // The run's clock starts after its window is mapped, so moves made within
  // 0.5 s of an instant before the mapping are read in the first 0.6 s, a
  // few frames' margin included. A machine too slow for that proves nothing.
  const auto since_map = Clock::now() - session.window.mapped_after;
  if (since_map >= ANCHOR_DELAY - 100ms)
    GTEST_SKIP() << "the moves came " << std::chrono::duration_cast<Duration>(since_map).count()
                 << " ms after the window was mapped, too late to fall inside the first 0.6 s";

  ASSERT_TRUE(session.saver.stays_running(STILL_ALIVE)) << session.saver.wait_exit(0ms) << ": " << session.saver.err();

  // Past the delay, two such moves do end it: the input reaches the run.
  wait_past_anchor_delay(session);
  move_pointer_through(session.x, {{ANCHOR_X, ANCHOR_Y}, {ANCHOR_X + FAR_MOVE, ANCHOR_Y + FAR_MOVE}});
  EXPECT_EQ(session.saver.wait_exit(), ExitStatus::exited(0));
}

struct Move {
  int dx, dy;
  bool ends;
};

class SaverMotionFromAnchor : public ::testing::TestWithParam<Move> {};

TEST_P(SaverMotionFromAnchor, EndsTheRunOnlyBeyondSixPixels) {
  const Move move = GetParam();
  SaverRun session({"--windowed"}, WIDE_W, WIDE_H);
  wait_past_anchor_delay(session);

  move_pointer(session.x, ANCHOR_X, ANCHOR_Y);
  EXPECT_TRUE(session.saver.stays_running(STILL_ALIVE)) << "the first motion only anchors: " << session.saver.err();

  move_pointer(session.x, ANCHOR_X + move.dx, ANCHOR_Y + move.dy);
  if (move.ends) {
    EXPECT_EQ(session.saver.wait_exit(), ExitStatus::exited(0)) << session.saver.err();
  } else {
    EXPECT_TRUE(session.saver.stays_running(STILL_ALIVE)) << session.saver.err();
    move_pointer(session.x, ANCHOR_X + FAR_MOVE, ANCHOR_Y + FAR_MOVE);  // and yet it watches the pointer
    EXPECT_EQ(session.saver.wait_exit(), ExitStatus::exited(0)) << session.saver.err();
  }
}

INSTANTIATE_TEST_SUITE_P(Distances, SaverMotionFromAnchor,
                         ::testing::Values(Move{7, 0, true}, Move{0, -7, true}, Move{-7, 7, true}, Move{6, 6, false},
                                           Move{-6, -6, false}),
                         [](const auto& instance) {
                           auto name = [](int d) { return (d < 0 ? "Minus" : "") + std::to_string(std::abs(d)); };
                           return "By" + name(instance.param.dx) + "And" + name(instance.param.dy);
                         });

// ---------------------------------------------------------------- painting

TEST(SaverPainting, MissingPaintingEndsWithItsMessageAndStatusOne) {
  const TempDir dir;
  const fs::path lonely = dir / "korvale";
  fs::copy_file(program_path(), lonely);
  const Xvfb x(WIDE_W, WIDE_H);
  const RunResult r = run(Command{.program = lonely, .args = {"--windowed"}, .env = x.env(), .cwd = dir.path()});
  EXPECT_EQ(r.status, ExitStatus::exited(1));
  EXPECT_EQ(r.err, MISSING_PLATE);
  EXPECT_EQ(r.out, "");
}

namespace {

// How well the screenshot matches the canvas seen through the window with
// the picture moved by (dx, dy), as the scene moves it: the share of equal
// pixels among all, among those where the painting changes across (unlike
// the right neighbour) and among those where it changes down (unlike the
// lower one). Flat areas match whatever the offset; the edges pin it down.
struct Match {
  double all = 0;
  double across = 0;
  double down = 0;
};

Match match_at(const Image& shot, const std::vector<Rgb>& canvas, int canvas_w, int dx, int dy) {
  const int margin = korvale::RidePlate::MARGIN;
  std::size_t same = 0, across = 0, same_across = 0, down = 0, same_down = 0;
  for (int y = 0; y < shot.height; ++y) {
    const Rgb* row = &canvas[static_cast<std::size_t>(y + margin - dy) * static_cast<std::size_t>(canvas_w) +
                             static_cast<std::size_t>(margin - dx)];
    const Rgb* below = row + canvas_w;
    for (int x = 0; x < shot.width; ++x) {
      const bool equal = shot.at(x, y) == row[x];
      same += equal;
      if (row[x] != row[x + 1]) ++across, same_across += equal;
      if (row[x] != below[x]) ++down, same_down += equal;
    }
  }
  auto share = [](std::size_t part, std::size_t whole) {
    return static_cast<double>(part) / static_cast<double>(std::max<std::size_t>(whole, 1));
  };
  return {share(same, shot.pixels.size()), share(same_across, across), share(same_down, down)};
}

std::vector<Rgb> rgb_pixels(SDL_Surface* s) {
  std::vector<Rgb> out;
  out.reserve(static_cast<std::size_t>(s->w) * static_cast<std::size_t>(s->h));
  for (int y = 0; y < s->h; ++y)
    for (int x = 0; x < s->w; ++x) {
      const auto* row = static_cast<const std::uint8_t*>(s->pixels) + static_cast<std::ptrdiff_t>(y) * s->pitch;
      Rgb c;
      SDL_GetRGB(reinterpret_cast<const std::uint32_t*>(row)[x], s->format, &c.r, &c.g, &c.b);
      out.push_back(c);
    }
  return out;
}

bool all_black(const Image& shot, int x0, int y0, int dx, int dy, int n) {
  for (int i = 0; i < n; ++i)
    if (shot.at(x0 + i * dx, y0 + i * dy) != Rgb{}) return false;
  return true;
}

}  // namespace

TEST(SaverPicture, ShowsThePaintingCoveringTheWindow) {
  SaverRun session({"--windowed"}, WIDE_W, WIDE_H);
  wait_until_drawn(session.x, session.window.id);
  ASSERT_TRUE(session.saver.stays_running(1s)) << session.saver.err();
  const Image shot = screenshot(session.x, session.window.id);
  ASSERT_EQ(shot.width, WINDOW.width);
  ASSERT_EQ(shot.height, WINDOW.height);

  const Uint32 format = SDL_MasksToPixelFormatEnum(32, static_cast<Uint32>(shot.red_mask),
                                                   static_cast<Uint32>(shot.green_mask),
                                                   static_cast<Uint32>(shot.blue_mask), 0);
  ASSERT_NE(format, SDL_PIXELFORMAT_UNKNOWN);
  const korvale::RidePlate plate = built_plate_fitted(shot.width, shot.height, format);
  const std::vector<Rgb> canvas = rgb_pixels(plate.base());

  // The vibration moves the picture by at most 7 pixels across and 5 down;
  // the streaks cover a few percent of it.
  Match best;
  int best_dx = 0, best_dy = 0;
  for (int dy = -5; dy <= 5; ++dy)
    for (int dx = -7; dx <= 7; ++dx)
      if (const Match m = match_at(shot, canvas, plate.base()->w, dx, dy); m.all > best.all)
        best = m, best_dx = dx, best_dy = dy;
  const fs::path saved = fs::path(::testing::TempDir()) / "korvale-saver-window.png";
  EXPECT_GE(best.all, 0.9) << "best at (" << best_dx << ", " << best_dy << "); screenshot in " << saved;
  EXPECT_GE(best.across, 0.8) << "best at (" << best_dx << ", " << best_dy << "); screenshot in " << saved;
  EXPECT_GE(best.down, 0.8) << "best at (" << best_dx << ", " << best_dy << "); screenshot in " << saved;

  // A picture moved past its margin would leave black lines at the edges.
  const int w = shot.width, h = shot.height;
  for (int i = 0; i < 8; ++i) {
    EXPECT_FALSE(all_black(shot, 0, i, 1, 0, w)) << "row " << i;
    EXPECT_FALSE(all_black(shot, 0, h - 1 - i, 1, 0, w)) << "row " << h - 1 - i;
    EXPECT_FALSE(all_black(shot, i, 0, 0, 1, h)) << "column " << i;
    EXPECT_FALSE(all_black(shot, w - 1 - i, 0, 0, 1, h)) << "column " << w - 1 - i;
  }
  if (::testing::Test::HasFailure()) write_png(shot, saved);
  press_key(session.x, "space");
  EXPECT_EQ(session.saver.wait_exit(), ExitStatus::exited(0));
}
