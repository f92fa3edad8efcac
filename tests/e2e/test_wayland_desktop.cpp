// Korvale on a Wayland desktop: the wallpaper, the ride on the background
// layer of every output of a private sway (tests/e2e/sway.h), and the
// saver started by the idle daemon; each output read back with grim. sway
// runs without its own background client here, whose surface would lie
// over ours on the same layer.
#include "harness.h"
#include "held_frames.h"
#include "labwc.h"
#include "picture.h"
#include "sway.h"
#include "weston.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace korvale::e2e;
using namespace std::chrono_literals;

namespace {

constexpr Duration STOP_WAIT = 10s;
// How long a wallpaper that lost an output goes on being watched.
constexpr Duration KEEPS_RUNNING = 1500ms;

Command wallpaper_run(EnvEdits env = {}) {
  return Command{.program = program_path(), .args = {"--wallpaper"}, .env = std::move(env), .cwd = {}};
}

// Polls until `look` shows the ride fitted to w x h (loosely: it moves);
// fails the test with what it last saw otherwise.
void expect_shows_ride(const std::function<Image()>& look, int w, int h, Child& run) {
  const Image expected = expected_picture(w, h);
  Image last;
  const bool shown = wait_until([&] {
    last = look();
    return picture_difference(last, expected) < SAME_PICTURE || !run.running();
  });
  EXPECT_TRUE(shown && run.running()) << "showing " << last.width << "x" << last.height << ", block difference "
                                      << picture_difference(last, expected) << " (" << run.wait_exit(0ms)
                                      << "): " << run.err();
}

// The same of sway's `output`.
void expect_shows_ride(const Sway& sway, const std::string& output, int w, int h, Child& run) {
  SCOPED_TRACE(output);
  expect_shows_ride([&] { return sway.screenshot(output); }, w, h, run);
}

}  // namespace

// Each of two outputs of different sizes holds exactly the frame a scene
// of its size draws. With several outputs the buffers hold each output's
// picture: wlroots 0.18 draws a layer's overhang, beyond its output, on the
// output beside it.
TEST(Wallpaper, EachOutputHoldsExactlyTheFrameTheSceneDraws) {
  Sway sway({.outputs = 2, .background = false});
  sway.set_output_size(800, 600, "HEADLESS-1");
  sway.set_output_size(1024, 640, "HEADLESS-2");
  Child run(sway.client(wallpaper_run({{FRAMES_VARIABLE, HELD_FRAMES}})));
  expect_held_frames(run,
                     {{[&] { return sway.screenshot("HEADLESS-1"); }, 800, 600},
                      {[&] { return sway.screenshot("HEADLESS-2"); }, 1024, 640}},
                     "wayland buffers, window picture");
}

// On labwc, a second compositor with the layer shell, its one output
// shows the ride. Loosely: labwc draws its pointer over the output, which
// the wallpaper leaves to the compositor.
TEST(Wallpaper, ShowsTheRideOnLabwc) {
  if (!Labwc::available()) GTEST_SKIP() << "labwc is not installed (Debian packages it from Debian 13 on)";
  Labwc labwc;
  const Image first = labwc.screenshot();
  Child run(labwc.client(wallpaper_run()));
  expect_shows_ride([&] { return labwc.screenshot(); }, first.width, first.height, run);
  run.send_signal(SIGTERM);
  EXPECT_EQ(run.wait_exit(STOP_WAIT), ExitStatus::signalled(SIGTERM)) << run.err();
}

// A screen locker runs its background program on a connection handed over
// in WAYLAND_SOCKET alone, through a nested compositor that offers no
// xdg_wm_base, wl_subcompositor or wl_seat: a proxy stands in for it, and
// ends with the wallpaper's status. Without subsurfaces the buffers hold
// the output's picture.
TEST(Wallpaper, ShowsTheRideThroughALockersConnection) {
  struct Connection {
    const char* name;
    std::vector<std::string> hidden;
    const char* path;
  };
  const Connection connections[] = {
      {"handed over", {}, "wayland buffers, moved subsurface"},
      {"handed over, three globals hidden",
       {"--hide", "xdg_wm_base", "--hide", "wl_subcompositor", "--hide", "wl_seat"},
       "wayland buffers, window picture"},
  };
  Sway sway({.outputs = 1, .background = false});
  sway.set_output_size(800, 600, "HEADLESS-1");
  for (const Connection& c : connections) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.hidden;
    args.insert(args.end(), {"--", program_path().string(), "--wallpaper"});
    Child run(sway.plain_client(
        Command{.program = hiding_proxy_path(), .args = args, .env = {{FRAMES_VARIABLE, HELD_FRAMES}}, .cwd = {}}));
    expect_held_frames(run, {{[&] { return sway.screenshot("HEADLESS-1"); }, 800, 600}}, c.path,
                       ExitStatus::exited(128 + SIGTERM));
  }
}

// Outputs added, resized and removed while it runs each get their ride or
// lose it; the run opens no window, and ends by SIGTERM as a signal's own.
TEST(Wallpaper, FollowsTheOutputsAndEndsAsAsked) {
  Sway sway({.outputs = 1, .background = false});
  sway.set_output_size(800, 600, "HEADLESS-1");
  Child run(sway.client(wallpaper_run()));
  expect_shows_ride(sway, "HEADLESS-1", 800, 600, run);
  EXPECT_EQ(sway.message({"-t", "get_tree"}).find("\"pid\": " + std::to_string(run.pid())), std::string::npos)
      << "the wallpaper opened a window";

  sway.message({"create_output"});
  sway.set_output_size(640, 480, "HEADLESS-2");
  expect_shows_ride(sway, "HEADLESS-2", 640, 480, run);
  sway.set_output_size(1024, 768, "HEADLESS-1");
  expect_shows_ride(sway, "HEADLESS-1", 1024, 768, run);

  sway.message({"output", "HEADLESS-1", "disable"});
  EXPECT_TRUE(run.stays_running(KEEPS_RUNNING)) << run.err();
  expect_shows_ride(sway, "HEADLESS-2", 640, 480, run);

  run.send_signal(SIGTERM);
  EXPECT_EQ(run.wait_exit(STOP_WAIT), ExitStatus::signalled(SIGTERM)) << run.err();
}

// A screen locker's surfaces cover the wallpaper while the screen is
// locked; the wallpaper carries on beneath, and shows again once the
// locker has gone.
TEST(Wallpaper, CarriesOnUnderTheScreenLocker) {
  constexpr int W = 800, H = 600;
  constexpr Rgb LOCKED{0x00, 0xFF, 0x00};
  Sway sway({.outputs = 1, .background = false});
  sway.set_output_size(W, H, "HEADLESS-1");
  Child run(sway.client(wallpaper_run()));
  expect_shows_ride(sway, "HEADLESS-1", W, H, run);

  // swaylock unlocks and ends on SIGUSR1.
  Child lock(sway.plain_client(Command{.program = "swaylock", .args = {"--color", "00ff00"}, .env = {}, .cwd = {}}));
  Image last;
  EXPECT_TRUE(wait_until([&] {
                last = sway.screenshot("HEADLESS-1");
                return count_colour(last, LOCKED) == std::size_t{W} * H || !lock.running();
              }) &&
              lock.running())
      << "the locker never covered the output: " << count_colour(last, LOCKED) << " pixels its colour; " << lock.err();
  EXPECT_TRUE(run.stays_running(KEEPS_RUNNING)) << run.err();
  lock.send_signal(SIGUSR1);
  EXPECT_EQ(lock.wait_exit(STOP_WAIT), ExitStatus::exited(0)) << lock.err();
  expect_shows_ride(sway, "HEADLESS-1", W, H, run);
  run.send_signal(SIGTERM);
  EXPECT_EQ(run.wait_exit(STOP_WAIT), ExitStatus::signalled(SIGTERM)) << run.err();
}

// The compositor going ends the run, quietly: nothing failed.
TEST(Wallpaper, EndsQuietlyWhenTheCompositorGoes) {
  Sway sway({.outputs = 1, .background = false});
  sway.set_output_size(640, 480, "HEADLESS-1");
  Child run(sway.client(wallpaper_run()));
  expect_shows_ride(sway, "HEADLESS-1", 640, 480, run);
  sway.stop();
  EXPECT_EQ(run.wait_exit(STOP_WAIT), ExitStatus::exited(0)) << run.err();
  EXPECT_EQ(run.err(), "");
}

// It holds no idleness off: an idle daemon's timeout fires while it runs.
TEST(Wallpaper, LetsTheIdleDaemonsTimeoutFire) {
  Sway sway({.outputs = 1, .background = false});
  sway.set_output_size(640, 480, "HEADLESS-1");
  Child run(sway.client(wallpaper_run()));
  expect_shows_ride(sway, "HEADLESS-1", 640, 480, run);
  const std::filesystem::path fired = sway.runtime_dir() / "idle";
  Child idle(sway.client(
      Command{.program = "swayidle", .args = {"-w", "timeout", "1", "touch " + fired.string()}, .env = {}, .cwd = {}}));
  wait_until([&] { return std::filesystem::exists(fired) || !idle.running(); });
  EXPECT_TRUE(std::filesystem::exists(fired)) << "swayidle's timeout never fired: " << idle.err();
  EXPECT_TRUE(run.running()) << run.err();
}

// Where no compositor with the layer shell is found, one line says so.
TEST(Wallpaper, RefusesWhereNoLayerShellIsFound) {
  const Xvfb x(800, 600);
  const Weston weston(x, 640, 480);  // offers no layer shell
  struct Refusal {
    const char* name;
    EnvEdits env;
    std::string line;
  };
  EnvEdits on_weston = weston.client_env();
  on_weston.push_back({"DISPLAY", std::nullopt});
  const Refusal refusals[] = {
      {"X11 alone",
       {{"DISPLAY", ":97"}, {"WAYLAND_DISPLAY", std::nullopt}, {"WAYLAND_SOCKET", std::nullopt}},
       "korvale: cannot open a Wayland display to show the wallpaper on: DISPLAY=':97', WAYLAND_DISPLAY unset, "
       "WAYLAND_SOCKET unset\n"},
      {"no compositor there",
       {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", "korvale-nobody"}, {"WAYLAND_SOCKET", std::nullopt}},
       "korvale: cannot open a Wayland display to show the wallpaper on: DISPLAY unset, "
       "WAYLAND_DISPLAY='korvale-nobody', WAYLAND_SOCKET unset\n"},
      {"a compositor without the layer shell", on_weston,
       "korvale: cannot show the wallpaper: the compositor offers no zwlr_layer_shell_v1 (the layer shell)\n"},
  };
  const TempDir runtime;
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    EnvEdits env = {{"XDG_RUNTIME_DIR", runtime.path().string()}};
    env.insert(env.end(), r.env.begin(), r.env.end());
    const RunResult result = run(wallpaper_run(env));
    EXPECT_EQ(result.status, ExitStatus::exited(2));
    EXPECT_EQ(result.err, r.line);
  }
}

// The idle daemon starts the saver, full screen, once the desktop is idle.
TEST(WaylandDesktop, TheIdleDaemonStartsTheSaver) {
  if (const char* egl = std::getenv("SDL_VIDEO_EGL_DRIVER"))
    GTEST_SKIP() << "SDL_VIDEO_EGL_DRIVER is set ('" << egl << "'): SDL's Wayland windows need the system's EGL";
  Sway sway({.outputs = 1, .background = false});
  sway.set_output_size(800, 600, "HEADLESS-1");
  Child idle(sway.client(
      Command{.program = "swayidle", .args = {"-w", "timeout", "1", program_path().string()}, .env = {}, .cwd = {}}));
  // The saver goes with sway, its display.
  expect_shows_ride(sway, "HEADLESS-1", 800, 600, idle);
}
