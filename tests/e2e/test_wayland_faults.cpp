// The saver on Wayland where something is wrong around it: a file-size
// limit, a compositor without a seat, a compositor that goes away. Each
// run ends with one line and status 2, or runs as promised; never a crash.
#include "harness.h"
#include "picture.h"
#include "weston.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace korvale::e2e;
using namespace std::chrono_literals;

namespace {

constexpr int SCREEN_W = 800, SCREEN_H = 600;
constexpr int OUTPUT_W = 640, OUTPUT_H = 480;
constexpr Duration STOP_WAIT = 10s;
constexpr const char* FRAMES_VARIABLE = "KORVALE_TEST_FRAMES";
constexpr const char* NO_WAYLAND_BUFFERS_VARIABLE = "KORVALE_TEST_NO_WAYLAND_BUFFERS";

// SDL 2 makes its Wayland windows through EGL, which `make sanitize` keeps
// SDL from (see test_wayland.cpp).
#define SKIP_WITHOUT_EGL()                                   \
  if (const char* egl = std::getenv("SDL_VIDEO_EGL_DRIVER")) \
  GTEST_SKIP() << "SDL_VIDEO_EGL_DRIVER is set ('" << egl << "'): SDL's Wayland windows need the system's EGL"

// The command with each file it writes limited to `bytes`.
Command with_file_size_limit(Command c, std::uintmax_t bytes) {
  c.args.insert(c.args.begin(), {"--fsize=" + std::to_string(bytes), "--", c.program.string()});
  c.program = "prlimit";
  return c;
}

// The full-screen saver as a client of `weston`, with `env` added.
Command full_screen_on(const Weston& weston, const EnvEdits& env) {
  EnvEdits all = weston.client_env();
  all.insert(all.end(), env.begin(), env.end());
  return Command{.program = program_path(), .args = {}, .env = all, .cwd = {}};
}

long lines_in(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

}  // namespace

// The buffers of Wayland clients are memory files, sized with ftruncate: past
// a file-size limit that raises SIGXFSZ, which would kill the saver. Its own
// buffers (a layer larger than the window) refused, SDL's window image
// takes over where the limit admits a buffer of the window's size; below
// that, Mesa's EGL would crash making it, and the run ends with one line.
TEST(WaylandFaults, UnderAFileSizeLimitTheSaverShowsTheWindowImageOrEndsWithOneLine) {
  SKIP_WITHOUT_EGL();
  constexpr std::uintmax_t WINDOW_BYTES = std::uintmax_t{4} * OUTPUT_W * OUTPUT_H;
  struct LimitCase {
    const char* name;
    std::uintmax_t bytes;
    bool shows;  // else it ends with status 2
  };
  const LimitCase cases[] = {
      {"100 kB", std::uintmax_t{100} * 1024, false},
      {"one byte short of the window's buffer", WINDOW_BYTES - 1, false},
      {"the window's buffer", WINDOW_BYTES, true},
  };
  const Xvfb x(SCREEN_W, SCREEN_H);
  const Weston weston(x, OUTPUT_W, OUTPUT_H);
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    Child saver(with_file_size_limit(full_screen_on(weston, {{FRAMES_VARIABLE, "0"}}), c.bytes));
    if (c.shows) {
      await_output(saver, "frame 0: ");
      EXPECT_EQ(saver.out(), "frame 0: window image\n");
      EXPECT_EQ(saver.err(), "");
      saver.send_signal(SIGTERM);
      EXPECT_EQ(saver.wait_exit(STOP_WAIT), ExitStatus::signalled(SIGTERM)) << saver.err();
      continue;
    }
    EXPECT_EQ(saver.wait_exit(), ExitStatus::exited(2)) << saver.err();
    EXPECT_EQ(saver.err(), "korvale: cannot draw into the window: SDL's window image needs files of " +
                               std::to_string(WINDOW_BYTES) + " bytes, and the file-size limit is " +
                               std::to_string(c.bytes) + " bytes\n");
    EXPECT_EQ(saver.out(), "");
  }
}

// Short of address space, SDL 2.26's Wayland driver cannot load Mesa's
// EGL, which it wants for every window: Mesa's loader warned on stderr (two
// lines) before the run's own line. Only the run's line is left. (SDL 2.32
// loads EGL only for SDL's window image.)
TEST(WaylandFaults, ShortOfAddressSpaceOnlyTheRunsOwnLineIsSaid) {
  SKIP_WITHOUT_EGL();
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space, so no limit can be set";
#endif
  SDL_version sdl{};
  SDL_GetVersion(&sdl);
  if (sdl.major != 2 || sdl.minor != 26) GTEST_SKIP() << "held to SDL 2.26, which loads EGL for every Wayland window";
  // Enough for the program and SDL, far too little for Mesa's driver.
  constexpr std::uint64_t LIMIT = 200 << 20;
  const Xvfb x(SCREEN_W, SCREEN_H);
  const Weston weston(x, OUTPUT_W, OUTPUT_H);
  Command saver = full_screen_on(weston, {});
  saver.args.insert(saver.args.begin(), {"--as=" + std::to_string(LIMIT), "--", saver.program.string()});
  saver.program = "prlimit";
  const RunResult r = run(saver);
  EXPECT_EQ(r.status, ExitStatus::exited(2)) << r.err;
  EXPECT_EQ(r.err.rfind("korvale: ", 0), 0u) << r.err;
  EXPECT_EQ(lines_in(r.err), 1) << r.err;
}

// Weston's headless backend has no seat: SDL 2.26's Wayland driver crashes
// inside SDL_Init there. Whether SDL comes to Wayland by WAYLAND_DISPLAY
// alone or by SDL_VIDEODRIVER, full screen or in a window, the saver ends
// with one line naming what the compositor lacks.
TEST(WaylandFaults, ACompositorWithoutASeatEndsTheRunWithOneLine) {
  struct SeatlessCase {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> driver;  // SDL_VIDEODRIVER
  };
  const SeatlessCase cases[] = {
      {"full screen, WAYLAND_DISPLAY alone", {}, std::nullopt},
      {"windowed, SDL_VIDEODRIVER=wayland", {"--windowed"}, "wayland"},
  };
  const HeadlessWeston weston(OUTPUT_W, OUTPUT_H);
  for (const SeatlessCase& c : cases) {
    SCOPED_TRACE(c.name);
    EnvEdits env = weston.client_env();
    env.push_back({"SDL_VIDEODRIVER", c.driver});
    const RunResult r = run(Command{.program = program_path(), .args = c.args, .env = env, .cwd = {}});
    EXPECT_EQ(r.status, ExitStatus::exited(2)) << r.err;
    EXPECT_EQ(r.err,
              "korvale: cannot show the saver on the Wayland display 'korvale-test-wayland': its compositor "
              "offers no wl_seat, which SDL's Wayland driver needs\n");
  }
}

// A compositor gone ends the run with status 2 and one line, on either
// present path: a run holding a frame for a test too (which would
// otherwise outlive it), and a free run on SDL's window image (which SDL
// tells of the loss only by a request to quit).
TEST(WaylandFaults, TheRunEndsWhenItsCompositorGoes) {
  SKIP_WITHOUT_EGL();
  struct GoneCase {
    const char* name;
    EnvEdits env;
  };
  const GoneCase cases[] = {
      {"held, own buffers", {{FRAMES_VARIABLE, "0"}}},
      {"held, SDL's window image", {{FRAMES_VARIABLE, "0"}, {NO_WAYLAND_BUFFERS_VARIABLE, "1"}}},
      {"free, SDL's window image", {{NO_WAYLAND_BUFFERS_VARIABLE, "1"}}},
  };
  const Xvfb x(SCREEN_W, SCREEN_H);
  for (const GoneCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto weston = std::make_unique<Weston>(x, OUTPUT_W, OUTPUT_H);
    Child saver(full_screen_on(*weston, c.env));
    if (c.env.front().name == FRAMES_VARIABLE) {
      await_output(saver, "frame 0: ");
    } else {
      // Drawing: the ride covers most of Weston's output.
      const bool drawn = wait_until([&] {
        const Image shown = screenshot(x, weston->output());
        return count_colour(shown, NOT_PAINTED) < shown.pixels.size() / 2 || !saver.running();
      });
      ASSERT_TRUE(drawn && saver.running()) << saver.wait_exit(0ms) << ": " << saver.err();
    }
    weston.reset();
    EXPECT_EQ(saver.wait_exit(STOP_WAIT), ExitStatus::exited(2)) << saver.err();
    const std::string err = saver.err();
    EXPECT_EQ(err.rfind("korvale: lost the connection to the Wayland display (", 0), 0u) << err;
    EXPECT_EQ(lines_in(err), 1) << err;
  }
}
