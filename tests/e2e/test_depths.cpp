// The saver on X servers of every depth a desktop runs: 10 bits a channel
// (depth 30), 8 (24, and the 32-bit ARGB visual of compositing desktops),
// 5 or 6 (16 and 15) and 2 or 3 (8). Every window it can draw into holds
// the frame the scene draws in 8-bit XRGB, converted into the window's
// visual by the one rule of app/x11/pixel_conversion.h; a window whose visual
// has a colormap instead of channel masks ends the run with one line.
#include "app/x11/pixel_conversion.h"
#include "harness.h"
#include "other_window.h"
#include "picture.h"
#include "scene/plate.h"
#include "scene/scene.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace korvale::e2e;
using namespace std::chrono_literals;

namespace {

constexpr const char* FRAMES_VARIABLE = "KORVALE_TEST_FRAMES";
constexpr const char* REFUSE_VARIABLE = "KORVALE_TEST_REFUSE_PIXMAP";
constexpr const char* NO_SHARED_PIXMAP_VARIABLE = "KORVALE_TEST_NO_SHARED_PIXMAP";
constexpr const char* WINDOW_VARIABLE = "XSCREENSAVER_WINDOW";
const std::vector<std::string> NO_SHARED_MEMORY = {"-extension", "MIT-SHM"};

// The first frames, and one after many streaks have flown.
const std::vector<int> HELD = {0, 2, 150};
const std::string HELD_LIST = "0,2,150";
constexpr double DT = 1.0 / 30;  // the fixed step of KORVALE_TEST_FRAMES

// Room for the windowed run's window (1100 x 640 at 60, 40).
constexpr int SCREEN_W = 1200, SCREEN_H = 700;
// Odd sizes: rows of 8- and 16-bit pixels then need padding.
constexpr int DAEMON_W = 641, DAEMON_H = 401;
constexpr int ARGB_DEPTH = 32;
constexpr Duration STOP_WAIT = 10s;
const std::string SHARED_PIXMAP = "retained, shared pixmap";

enum class Window { OwnFullScreen, OwnWindowed, Daemons, DaemonsTrueColor, DaemonsArgb };

struct WindowCase {
  const char* name;
  Window window;
};

const WindowCase WINDOWS[] = {
    {"own full screen", Window::OwnFullScreen},
    {"own window", Window::OwnWindowed},
    {"the daemon's window", Window::Daemons},
    {"the daemon's TrueColor window of the screen's depth", Window::DaemonsTrueColor},
    {"the daemon's ARGB window", Window::DaemonsArgb},
};

bool is_daemons(Window w) { return w != Window::OwnFullScreen && w != Window::OwnWindowed; }

// Where the window's pixel values differ from `frame` (XRGB8888)
// converted into the window's visual, described; empty when none do.
std::string differences(const PixelValues& shown, SDL_Surface* frame) {
  if (shown.width != frame->w || shown.height != frame->h)
    return "the window is " + std::to_string(shown.width) + "x" + std::to_string(shown.height);
  const korvale::ChannelMasks masks = korvale::visual_masks(shown.depth, static_cast<std::uint32_t>(shown.red_mask),
                                                            static_cast<std::uint32_t>(shown.green_mask),
                                                            static_cast<std::uint32_t>(shown.blue_mask));
  if (!korvale::convertible(masks)) return "the window's visual has no channel masks";
  const korvale::PixelConversion conversion(masks, 4);
  std::size_t count = 0;
  std::ostringstream first;
  for (int y = 0; y < frame->h; ++y)
    for (int x = 0; x < frame->w; ++x) {
      const std::uint32_t drawn = static_cast<const std::uint32_t*>(frame->pixels)[y * (frame->pitch / 4) + x];
      const std::uint32_t expected = conversion.pixel(drawn);
      if (shown.at(x, y) == expected) continue;
      if (count++ == 0)
        first << std::hex << " first at (" << std::dec << x << ", " << y << "): 0x" << std::hex << shown.at(x, y)
              << " for 0x" << expected << " (drawn 0x" << drawn << ")";
    }
  return count == 0 ? "" : std::to_string(count) + " pixels differ;" + first.str();
}

// Steps a scene of w x h alongside the run, and compares each held frame
// with what the window shows; `path` is the present path the run must
// report.
void expect_held_frames(const Xvfb& x, Child& saver, WindowId window, int w, int h, const std::string& path) {
  korvale::Scene scene(built_plate_fitted(w, h, SDL_PIXELFORMAT_XRGB8888));
  const korvale::SurfacePtr frame = korvale::make_surface(w, h, SDL_PIXELFORMAT_XRGB8888, "the frame");
  int drawn = 0;
  for (int held : HELD) {
    SCOPED_TRACE("frame " + std::to_string(held));
    for (; drawn <= held; ++drawn) scene.step(frame.get(), drawn * DT, DT);
    const std::string said = "frame " + std::to_string(held) + ": ";
    await_output(saver, said);
    EXPECT_NE(saver.out().find(said + path + "\n"), std::string::npos) << saver.out();
    const std::string wrong = differences(pixel_values(x, window), frame.get());
    EXPECT_EQ(wrong, "");
    if (!wrong.empty()) break;
    saver.send_signal(SIGUSR2);
  }
  saver.send_signal(SIGTERM);
  EXPECT_EQ(saver.wait_exit(STOP_WAIT), ExitStatus::signalled(SIGTERM)) << saver.err();
  EXPECT_EQ(saver.err(), "");
}

// Opens the daemon's window of the case in `into`, on the screen of `x`.
void open_daemons_window(std::optional<OtherClientWindow>& into, const Xvfb& x, Window kind, int depth) {
  if (kind == Window::DaemonsArgb)
    into.emplace(x, DAEMON_W, DAEMON_H, 0, ARGB_DEPTH);
  else if (kind == Window::DaemonsTrueColor)
    into.emplace(x, DAEMON_W, DAEMON_H, 0, depth);
  else
    into.emplace(x, DAEMON_W, DAEMON_H, 0);
}

EnvEdits frames_env(const Xvfb& x) {
  EnvEdits env = x.env();
  env.push_back({FRAMES_VARIABLE, HELD_LIST});
  for (const char* variable : {REFUSE_VARIABLE, NO_SHARED_PIXMAP_VARIABLE}) env.push_back({variable, std::nullopt});
  return env;
}

class Depth : public testing::TestWithParam<int> {};

}  // namespace

// Xvfb's depth-8 screen has a PseudoColor default visual and TrueColor
// and DirectColor ones beside it; SDL makes the saver's own windows on a
// DirectColor or TrueColor visual of the screen's depth where there is
// one.
TEST_P(Depth, EveryWindowShowsTheFrameInItsVisualOrTheRunSaysWhyNot) {
  const int depth = GetParam();
  Xvfb x(SCREEN_W, SCREEN_H, {}, depth);
  for (const WindowCase& c : WINDOWS) {
    SCOPED_TRACE(c.name);
    if (c.window == Window::DaemonsArgb && !has_true_color_visual(x, ARGB_DEPTH)) continue;
    if (c.window == Window::DaemonsTrueColor && !has_true_color_visual(x, depth)) continue;
    std::optional<OtherClientWindow> daemons;
    EnvEdits env = frames_env(x);
    if (is_daemons(c.window)) {
      open_daemons_window(daemons, x, c.window, depth);
      env.push_back({WINDOW_VARIABLE, hex_id(daemons->id())});
    }
    const std::vector<std::string> args = c.window == Window::OwnWindowed ? std::vector<std::string>{"--windowed"}
                                                                          : std::vector<std::string>{};
    const Command command{.program = program_path(), .args = args, .env = env, .cwd = {}};
    if (depth == 8 && c.window == Window::Daemons) {  // PseudoColor
      const RunResult r = run(command);
      EXPECT_EQ(r.status, ExitStatus::exited(2)) << r.err;
      EXPECT_EQ(r.err,
                "korvale: cannot show the saver in a window of depth 8 with a PseudoColor visual: "
                "it needs TrueColor or DirectColor\n");
      continue;
    }
    Child saver(command);
    const WindowId window = daemons ? daemons->id() : wait_for_window(x, saver).id;
    const Geometry size = window_geometry(x, window);
    expect_held_frames(x, saver, window, size.width, size.height, SHARED_PIXMAP);
  }
}

INSTANTIATE_TEST_SUITE_P(Desktops, Depth, testing::Values(30, 24, 16, 15, 8),
                         [](const testing::TestParamInfo<int>& depth) {
                           return "depth" + std::to_string(depth.param);
                         });

// A window whose pixels are converted takes every path the server allows:
// shared pixmap (above), the pixmap the boxes are uploaded into, through
// shared memory or plain requests, and the converted window sent whole
// where the server refuses the pixmap.
TEST(DepthPaths, ConvertedFramesTakeEveryPresentPath) {
  struct Case {
    const char* name;
    int depth;
    bool shared_memory_offered;
    const char* switched_on;
    const char* path;
  };
  const Case cases[] = {
      {"depth 16, no shared pixmap", 16, true, NO_SHARED_PIXMAP_VARIABLE, "retained, shared memory"},
      {"depth 16, no MIT-SHM", 16, false, nullptr, "retained, plain requests"},
      {"depth 16, pixmap refused", 16, true, REFUSE_VARIABLE, "converted window image"},
      {"depth 30, no MIT-SHM", 30, false, nullptr, "retained, plain requests"},
      {"depth 8, pixmap refused, no MIT-SHM", 8, false, REFUSE_VARIABLE, "converted window image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Xvfb x(SCREEN_W, SCREEN_H, c.shared_memory_offered ? std::vector<std::string>{} : NO_SHARED_MEMORY, c.depth);
    const OtherClientWindow daemons(x, DAEMON_W, DAEMON_H, 0, c.depth);
    EnvEdits env = frames_env(x);
    env.push_back({WINDOW_VARIABLE, hex_id(daemons.id())});
    if (c.switched_on) env.push_back({c.switched_on, "1"});
    Child saver(Command{.program = program_path(), .args = {}, .env = env, .cwd = {}});
    expect_held_frames(x, saver, daemons.id(), DAEMON_W, DAEMON_H, c.path);
  }
}
