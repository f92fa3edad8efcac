// How the saver's frames reach its window: kept in the X server, in a
// pixmap over memory both share or sent there box by box, or through
// SDL's window image where the server will not keep them. Either way the window must hold the very frame the scene
// draws on a screen image; and no frame is drawn that nobody could see.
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
constexpr const char* REPORT_VARIABLE = "KORVALE_TEST_REPORT";
constexpr const char* REFUSE_VARIABLE = "KORVALE_TEST_REFUSE_PIXMAP";
constexpr const char* NO_SHARED_PIXMAP_VARIABLE = "KORVALE_TEST_NO_SHARED_PIXMAP";
constexpr const char* WINDOW_VARIABLE = "XSCREENSAVER_WINDOW";
const std::vector<std::string> NO_SHARED_MEMORY = {"-extension", "MIT-SHM"};

// Frames read back: the first ones, and others after hundreds of frames
// of streaks flying out and being born again.
const std::vector<int> HELD = {0, 1, 2, 150, 333};
constexpr double DT = 1.0 / 30;  // the fixed step of KORVALE_TEST_FRAMES

constexpr Duration STOP_WAIT = 10s;
// Long enough for a covered run to skip a good many frames.
constexpr Duration COVERED_FOR = 1500ms;

std::string frame_list() {
  std::string list;
  for (int f : HELD) {
    if (!list.empty()) list += ',';
    list += std::to_string(f);
  }
  return list;
}

struct IdentityCase {
  const char* name;
  bool given;  // a window of another client, or the saver's own
  std::vector<std::string> args;
  int screen_w, screen_h;  // the Xvfb's screen
  int w, h;                // the window's size
  bool shared_memory_offered;
  const char* switched_on;  // a test switch set to "1", or none
  const char* path;         // the present path the run reports
};

}  // namespace

// The run steps at a fixed step and holds chosen frames; each is read back
// from the window and compared, pixel by pixel, with the frame the scene
// draws on a screen image for the same t and dt.
TEST(Present, TheWindowHoldsExactlyTheFrameTheSceneDraws) {
  // One row a case, laid out by hand.
  // clang-format off
  const IdentityCase cases[] = {
      {"own window", false, {"--windowed"}, 1600, 1000, 1100, 640, true, nullptr, "retained, shared pixmap"},
      {"own full screen", false, {}, 800, 600, 800, 600, true, nullptr, "retained, shared pixmap"},
      {"given window", true, {}, 1024, 768, 640, 400, true, nullptr, "retained, shared pixmap"},
      {"own window, no shared pixmap", false, {"--windowed"}, 1600, 1000, 1100, 640, true, NO_SHARED_PIXMAP_VARIABLE,
       "retained, shared memory"},
      {"given window, no shared pixmap", true, {}, 1024, 768, 640, 400, true, NO_SHARED_PIXMAP_VARIABLE,
       "retained, shared memory"},
      {"own window, no MIT-SHM", false, {"--windowed"}, 1600, 1000, 1100, 640, false, nullptr,
       "retained, plain requests"},
      {"given window, no MIT-SHM", true, {}, 1024, 768, 640, 400, false, nullptr, "retained, plain requests"},
      {"own window, pixmap refused", false, {"--windowed"}, 1600, 1000, 1100, 640, true, REFUSE_VARIABLE,
       "window image"},
      {"given window, pixmap refused", true, {}, 1024, 768, 640, 400, true, REFUSE_VARIABLE, "window image"},
  };
  // clang-format on
  for (const IdentityCase& c : cases) {
    SCOPED_TRACE(c.name);
    Xvfb x(c.screen_w, c.screen_h, c.shared_memory_offered ? std::vector<std::string>{} : NO_SHARED_MEMORY);
    std::optional<OtherClientWindow> other;
    EnvEdits env = x.env();
    env.push_back({FRAMES_VARIABLE, frame_list()});
    for (const char* variable : {REFUSE_VARIABLE, NO_SHARED_PIXMAP_VARIABLE})
      env.push_back({variable, c.switched_on == variable ? std::optional<std::string>("1") : std::nullopt});
    if (c.given) {
      other.emplace(x, c.w, c.h, NOT_PAINTED_PIXEL);
      env.push_back({WINDOW_VARIABLE, hex_id(other->id())});
    }
    Child saver(Command{.program = program_path(), .args = c.args, .env = env, .cwd = {}});
    const WindowId window = c.given ? other->id() : wait_for_window(x, saver).id;

    korvale::Scene scene(built_plate_fitted(c.w, c.h, SDL_PIXELFORMAT_XRGB8888));
    const korvale::SurfacePtr screen = korvale::make_surface(c.w, c.h, SDL_PIXELFORMAT_XRGB8888, "the screen");
    int drawn = 0;
    for (int held : HELD) {
      SCOPED_TRACE("frame " + std::to_string(held));
      for (; drawn <= held; ++drawn) scene.step(screen.get(), drawn * DT, DT);
      await_output(saver, "frame " + std::to_string(held) + ": ");
      EXPECT_NE(saver.out().find("frame " + std::to_string(held) + ": " + c.path + "\n"), std::string::npos)
          << saver.out();
      const std::string wrong = frame_differences(screenshot(x, window), screen.get());
      EXPECT_EQ(wrong, "");
      if (!wrong.empty()) break;
      saver.send_signal(SIGUSR2);
    }
    saver.send_signal(SIGTERM);
    EXPECT_EQ(saver.wait_exit(STOP_WAIT), ExitStatus::signalled(SIGTERM)) << saver.err();
    EXPECT_EQ(saver.err(), "");
  }
}

// The frame in which a key ends the run is still finished and shown: a
// run held at frame 3 with a key waiting reads it in frame 4, shows that
// frame, and has presented five when it ends.
TEST(Present, TheFrameThatReadsTheEndingKeyIsStillShown) {
  Xvfb x(1600, 1000);
  EnvEdits env = x.env();
  env.push_back({FRAMES_VARIABLE, "3,100"});
  env.push_back({REPORT_VARIABLE, "1"});
  Child saver(Command{.program = program_path(), .args = {"--windowed"}, .env = env, .cwd = {}});
  wait_for_window(x, saver);
  await_output(saver, "frame 3: ");
  press_key(x, "space");
  saver.send_signal(SIGUSR2);
  EXPECT_EQ(saver.wait_exit(STOP_WAIT), ExitStatus::exited(0)) << saver.err();
  EXPECT_NE(saver.out().find("\npresented 5 frames, "), std::string::npos) << saver.out();
}

// While nobody could see the window (covered whole by another client's
// window, or unmapped), the run presents nothing; once it can be seen, it
// presents again, the whole window.
TEST(Present, NothingIsPresentedWhileTheWindowCannotBeSeen) {
  struct Case {
    const char* name;
    bool given;
  };
  const Case cases[] = {{"own window covered by another", false}, {"given window unmapped", true}};
  constexpr int SCREEN_W = 1600, SCREEN_H = 1000, GIVEN_W = 640, GIVEN_H = 400;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Xvfb x(SCREEN_W, SCREEN_H);
    std::optional<OtherClientWindow> given;
    EnvEdits env = x.env();
    env.push_back({REPORT_VARIABLE, "1"});
    if (c.given) {
      given.emplace(x, GIVEN_W, GIVEN_H, NOT_PAINTED_PIXEL);
      env.push_back({WINDOW_VARIABLE, hex_id(given->id())});
    }
    const std::vector<std::string> args = c.given ? std::vector<std::string>{} : std::vector<std::string>{"--windowed"};
    Child saver(Command{.program = program_path(), .args = args, .env = env, .cwd = {}});
    const WindowId window = c.given ? given->id() : wait_for_window(x, saver).id;
    const Image expected = expected_picture(c.given ? GIVEN_W : 1100, c.given ? GIVEN_H : 640);
    wait_until_drawn(x, window);

    std::optional<OtherClientWindow> cover;
    if (c.given)
      given->unmap();
    else
      cover.emplace(x, SCREEN_W, SCREEN_H, NOT_PAINTED_PIXEL);
    await_output(saver, "unseen after ");
    const std::string out = saver.out();
    const std::size_t at = out.find("unseen after ");
    const std::string presents = out.substr(at + 13, out.find(' ', at + 13) - (at + 13));
    EXPECT_TRUE(saver.stays_running(COVERED_FOR)) << saver.err();

    if (c.given)
      given->map();
    else
      cover->destroy();
    // The count is the same: not one frame was presented in between.
    const std::string seen = "seen after " + presents + " presents, ";
    await_output(saver, seen);
    const std::string after = saver.out().substr(saver.out().find(seen) + seen.size());
    EXPECT_GT(std::stoi(after), 0) << "no frame passed unseen: " << saver.out();
    // The next frame shows the whole window again: none of what covered
    // it, or of its own background, is left.
    Image shown;
    const bool whole = wait_until([&] {
      shown = screenshot(x, window);
      return count_colour(shown, NOT_PAINTED) == 0 && picture_difference(shown, expected) < SAME_PICTURE;
    });
    EXPECT_TRUE(whole) << count_colour(shown, NOT_PAINTED) << " pixels not painted";

    saver.send_signal(SIGTERM);
    EXPECT_EQ(saver.wait_exit(STOP_WAIT), ExitStatus::signalled(SIGTERM)) << saver.err();
    EXPECT_EQ(saver.err(), "");
  }
}
