// The saver run as the screensaver daemon runs it: inside a window that
// another X client owns and names in XSCREENSAVER_WINDOW.
#include "harness.h"
#include "other_window.h"
#include "picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <functional>
#include <string>

using namespace korvale::e2e;
using namespace std::chrono_literals;

namespace {

constexpr const char* WINDOW_VARIABLE = "XSCREENSAVER_WINDOW";
constexpr int SCREEN_W = 1024, SCREEN_H = 768;
constexpr int FIRST_W = 640, FIRST_H = 400;
// Larger than the first size both ways but still within the screen, so the whole grown window can
// be seen.
constexpr int GROWN_W = 800, GROWN_H = 500;

// How long a run must survive to show that something did not end it.
constexpr Duration STILL_ALIVE = 1500ms;
// SIGTERM ends the run between two frames.
constexpr Duration STOP_WAIT = 10s;

// The id is passed as text, unchecked, so that tests can also give values that are no window id.
EnvEdits given_window_env(const Xvfb& x, const std::string& id) {
  EnvEdits env = x.env();
  env.push_back({WINDOW_VARIABLE, id});
  return env;
}

// Polls until the window shows the painting at `expected`'s size with not
// one pixel of its own background left; reports the last look otherwise.
void expect_shows_painting(const Xvfb& x, WindowId window, const Image& expected, const std::string& when) {
  // These live outside the lambda so that the failure message can tell what the last poll saw.
  double difference = 0;
  std::size_t background = 0;
  Image last;
  const bool shown = wait_until([&] {
    last = screenshot(x, window);
    difference = picture_difference(last, expected);
    background = count_colour(last, NOT_PAINTED);
    // Both are needed: a thin unpainted strip may barely move the picture difference, but its
    // pixels are still counted as background.
    return difference < SAME_PICTURE && background == 0;
  });
  if (!shown) {
    // `when` becomes part of the file name, so it must hold no slash and should differ between
    // calls.
    const std::string png = ::testing::TempDir() + "korvale-daemon-" + when + ".png";
    write_png(last, png);
    ADD_FAILURE() << when << ": the window (" << last.width << "x" << last.height << ") does not show the painting at "
                  << expected.width << "x" << expected.height << ": block difference " << difference << ", "
                  << background << " pixels of its background; saved as " << png;
  }
}

// One line, "korvale: ...", as every failure reports itself.
void expect_one_line_diagnostic(const std::string& err, const std::string& says) {
  EXPECT_EQ(err.rfind("korvale: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find(says), std::string::npos) << "expected '" << says << "' in: " << err;
}

}  // namespace

TEST(GivenWindow, ShowsThePaintingFollowsTheSizeIgnoresInputAndStopsOnSigterm) {
  // Declared first and so destroyed last: the window and the saver go before their X server does.
  Xvfb x(SCREEN_W, SCREEN_H);
  OtherClientWindow window(x, FIRST_W, FIRST_H, NOT_PAINTED_PIXEL);
  // Taken before the saver starts, so that any change it makes to the window shows in the later
  // comparison.
  const std::string properties_before = x.tool("xprop", {"-id", hex_id(window.id())});
  const Geometry geometry_before = window_geometry(x, window.id());

  Child saver(Command{
      .program = program_path(), .args = {"--root"}, .env = given_window_env(x, hex_id(window.id())), .cwd = {}});
  expect_shows_painting(x, window.id(), expected_picture(FIRST_W, FIRST_H), "first");
  // The picture stays in the window's last look even if the saver then ended, so its being alive
  // is checked apart. The streamed wait_exit() runs only on failure.
  ASSERT_TRUE(saver.running()) << saver.wait_exit(0ms) << ": " << saver.err();

  // The daemon owns the keyboard and the mouse: nothing of theirs ends the run.
  press_key(x, "space");
  press_key(x, "Escape");
  click(x, 1);
  move_pointer_through(x, {{10, 10}, {300, 200}, {600, 380}, {20, 390}});
  EXPECT_TRUE(saver.stays_running(STILL_ALIVE)) << saver.wait_exit(0ms) << ": " << saver.err();

  // Nothing of the window was changed: no title, no position, no property.
  EXPECT_EQ(x.tool("xprop", {"-id", hex_id(window.id())}), properties_before);
  // Must come before the resize below, which changes the geometry on purpose.
  EXPECT_EQ(window_geometry(x, window.id()), geometry_before);

  // The window's owner resizes it, not the saver, which has to notice and redraw at the new size.
  window.resize(GROWN_W, GROWN_H);
  expect_shows_painting(x, window.id(), expected_picture(GROWN_W, GROWN_H), "grown");

  saver.send_signal(SIGTERM);
  // The process must end by the signal itself; a plain exit with status 0 would fail here.
  EXPECT_EQ(saver.wait_exit(STOP_WAIT), ExitStatus::signalled(SIGTERM)) << saver.err();
  EXPECT_EQ(saver.err(), "");
}

TEST(GivenWindow, AWindowThatGoesAwayEndsTheRunWithOneLine) {
  Xvfb x(SCREEN_W, SCREEN_H);
  OtherClientWindow window(x, FIRST_W, FIRST_H, NOT_PAINTED_PIXEL);
  // No "--root" here: the variable alone is enough to put the saver into the window.
  Child saver(
      Command{.program = program_path(), .args = {}, .env = given_window_env(x, hex_id(window.id())), .cwd = {}});
  // Waiting for the painting makes sure that the window vanishes in the middle of drawing, not
  // during startup, which the "vanished" case below covers.
  expect_shows_painting(x, window.id(), expected_picture(FIRST_W, FIRST_H), "before-destroy");

  window.destroy();
  EXPECT_EQ(saver.wait_exit(), ExitStatus::exited(2)) << saver.err();
  // The text stops at "X error" because what follows it is not part of the check.
  expect_one_line_diagnostic(saver.err(), "cannot draw into the window: X error");
}

TEST(GivenWindow, AnIdThatNamesNoUsableWindowIsRefusedWithOneLine) {
  struct Case {
    std::string name;
    std::function<std::string(const Xvfb&)> id;
    std::function<std::string(const std::string&)> says;
  };
  // Each id is made by a function, since the "vanished" one needs a running server; the expected
  // message is then built from that same id.
  const Case cases[] = {
      {"unreadable", [](const Xvfb&) { return std::string("zzz"); },
       [](const std::string&) { return std::string("XSCREENSAVER_WINDOW is not a window id: 'zzz'"); }},
      {"zero", [](const Xvfb&) { return std::string("0"); },
       [](const std::string&) { return std::string("XSCREENSAVER_WINDOW is not a window id: '0'"); }},
      {"vanished",
       [](const Xvfb& x) {
         // An id the server really gave out, well formed but naming nothing once the window is
         // destroyed.
         OtherClientWindow gone(x, FIRST_W, FIRST_H, NOT_PAINTED_PIXEL);
         gone.destroy();
         return hex_id(gone.id());
       },
       [](const std::string& id) { return "cannot use the window " + id + " from XSCREENSAVER_WINDOW"; }},
  };
  Xvfb x(SCREEN_W, SCREEN_H);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Called once per case, because each call of the "vanished" function creates another window.
    const std::string id = c.id(x);
    const RunResult r = run(Command{.program = program_path(), .args = {}, .env = given_window_env(x, id), .cwd = {}});
    EXPECT_EQ(r.status, ExitStatus::exited(2));
    expect_one_line_diagnostic(r.err, c.says(id));
    EXPECT_EQ(r.out, "");
  }
}

TEST(GivenWindow, TheVersionAndCaptureRunsIgnoreTheVariable) {
  TempDir dir;
  EnvEdits env = no_display_env();
  // The test above shows that an ordinary run refuses "zzz", so success here means the value was
  // not acted on.
  env.push_back({WINDOW_VARIABLE, "zzz"});
  const RunResult version = run(Command{.program = program_path(), .args = {"--version"}, .env = env, .cwd = {}});
  EXPECT_EQ(version.status, ExitStatus::exited(0)) << version.err;
  // The three escaped bytes are the UTF-8 form of an em dash.
  EXPECT_EQ(version.out, "Korvale 1.0 \xE2\x80\x94 Brevisto\n");

  // Size and length are given together, in that order; 1.1 seconds reaches only the first frame,
  // hence the single line expected below.
  const RunResult capture = run(Command{
      .program = program_path(), .args = {"--capture", (dir / "out").string(), "64x40", "1.1"}, .env = env, .cwd = {}});
  EXPECT_EQ(capture.status, ExitStatus::exited(0)) << capture.err;
  EXPECT_EQ(capture.out, "saved frame_1.0s.png\n");
}
