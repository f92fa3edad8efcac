/*
 * Checks the saver's decisions on plain values, with neither a window nor a real clock: which
 * input ends it, how frames are paced, which video drivers are tried, when an X connection is
 * worth another attempt and how a frame list is read. Event judging keeps its memory in an
 * optional anchor that the caller owns and passes to each call, so the order of events matters.
 * Frame pacing runs on a fake clock whose ticks and wall time can drift apart, because dt and t
 * are expected to follow different clocks. The two meet where a frame's t is handed to the event
 * judging.
 */
#include "scene/failure.h"
#include "app/display_session.h"
#include "app/saver.h"
#include "app/test_switches.h"
#include "app/x11/x_server.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using namespace korvale;

namespace {

InputEvent motion(int x, int y) { return {InputKind::Motion, x, y}; }

}  // namespace

TEST(EventJudging, KeysButtonsAndQuitEndAtAnyTime) {
  // Each kind gets a fresh anchor and is judged at 0.0 and at 100.0, on either side of the delay
  // that holds motion back. The anchor must still be empty afterwards: only motion may set it.
  for (InputKind kind : {InputKind::KeyDown, InputKind::ButtonDown, InputKind::Quit}) {
    std::optional<Anchor> anchor;
    EXPECT_TRUE(judge_event({kind}, 0.0, anchor));
    EXPECT_TRUE(judge_event({kind}, 100.0, anchor));
    EXPECT_FALSE(anchor.has_value());
  }
  std::optional<Anchor> anchor;
  EXPECT_FALSE(judge_event({InputKind::Other}, 5.0, anchor));
}

TEST(EventJudging, MotionAgainstTheAnchor) {
  struct Step {
    double t;
    InputEvent event;
    bool ends;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // The steps of a case share one anchor, so each builds on those before it. The axes are judged
  // separately: from (20, 20), the point (14, 26) is six off on both and does not end, though it
  // lies about 8.5 pixels away in a straight line; (20, 13) is seven off on one axis and ends. The
  // anchor stays at the first accepted motion; if it followed the pointer, the creeping case would
  // never end.
  const Case cases[] = {
      {"motion at or before the delay is dropped",
       {{0.0, motion(500, 500), false},
        {0.6, motion(900, 0), false},
        {0.61, motion(10, 10), false},
        {0.61, motion(16, 16), false},
        {0.61, motion(17, 10), true}}},
      {"the anchoring motion is compared with nothing", {{0.7, motion(500, 500), false}}},
      {"an anchor at (0, 0) is present",
       {{1.0, motion(0, 0), false}, {1.0, motion(6, 6), false}, {1.0, motion(7, 0), true}}},
      {"negative side, strictly more than six",
       {{1.0, motion(20, 20), false}, {1.0, motion(14, 26), false}, {1.0, motion(20, 13), true}}},
      {"a creeping pointer ends at the seventh pixel",
       {{1.0, motion(100, 100), false},
        {1.0, motion(101, 100), false},
        {1.0, motion(102, 100), false},
        {1.0, motion(103, 100), false},
        {1.0, motion(104, 100), false},
        {1.0, motion(105, 100), false},
        {1.0, motion(106, 100), false},
        {1.0, motion(107, 100), true}}},
      {"time set back: the anchor waits",
       {{-3.0, motion(0, 0), false},
        {0.5, motion(300, 0), false},
        {0.9, motion(50, 50), false},
        {0.9, motion(57, 50), true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Anchor> anchor;
    for (const Step& s : c.steps) EXPECT_EQ(judge_event(s.event, s.t, anchor), s.ends);
  }
}

// Milliseconds go in and seconds come out, with a ceiling of 0.05: 34 gives 0.034, while 120 is
// cut to 0.05.
TEST(FrameTiming, DtIsCappedElapsedTime) {
  EXPECT_EQ(frame_dt(120), 0.05);
  EXPECT_EQ(frame_dt(34), 0.034);
  EXPECT_EQ(frame_dt(50), 0.05);
  EXPECT_EQ(frame_dt(0), 0.0);
}

namespace {

// A hand-driven clock: ticks move only when the limiter sleeps or the
// test says that work took time.
struct FakeClocks {
  std::uint64_t ticks = 1000;
  double wall = 5000.0;
  std::vector<std::uint32_t> sleeps;

  // The three callbacks hold a pointer to this object, so it must outlive the FrameClock and stay
  // where it is.
  FrameClock make() {
    return FrameClock([this] { return ticks; },
                      [this](std::uint32_t ms) {
                        // Sleeping moves both clocks, as real time would; otherwise the wait would
                        // be missing from the dt and t that the tests expect.
                        sleeps.push_back(ms);
                        ticks += ms;
                        wall += ms / 1000.0;
                      },
                      [this] { return wall; });
  }
  void work(std::uint64_t ms) {
    ticks += ms;
    wall += static_cast<double>(ms) / 1000.0;
  }
};

}  // namespace

TEST(FrameTiming, LimiterWaitsOutThePeriodAndCountsTheWholeFrame) {
  FakeClocks c;
  FrameClock clock = c.make();
  c.work(10);  // the scene took 10 ms after the clock was made
  FrameTimes f = clock.next();
  // 10 ms of work leave 23 of the 33 ms period to sleep, and dt counts both parts.
  ASSERT_EQ(c.sleeps.size(), 1u);
  EXPECT_EQ(c.sleeps[0], 23u);
  EXPECT_EQ(f.dt, 0.033);
  EXPECT_NEAR(f.t, 0.033, 1e-9);

  c.work(40);  // a slow frame: no wait, dt covers it
  f = clock.next();
  EXPECT_EQ(c.sleeps.size(), 1u);
  EXPECT_EQ(f.dt, 0.04);
}

TEST(FrameTiming, StallCapsDtButNotT) {
  FakeClocks c;
  FrameClock clock = c.make();
  // This first frame sleeps a full 33 ms, which is why t is 5.033 after the stall and not 5.
  clock.next();
  c.work(5000);  // the machine stalled for five seconds
  const FrameTimes f = clock.next();
  EXPECT_EQ(f.dt, 0.05);
  EXPECT_NEAR(f.t, 5.033, 1e-9);
}

TEST(FrameTiming, WallClockSetBackMakesTNegativeAndTheAnchorWaits) {
  FakeClocks c;
  FrameClock clock = c.make();
  c.work(2000);
  EXPECT_NEAR(clock.next().t, 2.0, 1e-9);
  c.wall -= 3600.0;  // someone set the clock back an hour
  const FrameTimes f = clock.next();
  EXPECT_LT(f.t, 0.0);
  // Here t is about 2.033 - 3600 seconds, yet dt stays at 0.033 because the ticks were not set
  // back.
  EXPECT_EQ(f.dt, 0.033);
  std::optional<Anchor> anchor;
  EXPECT_FALSE(judge_event(motion(0, 0), f.t, anchor));
  EXPECT_FALSE(anchor.has_value());
}

TEST(DisplayChoice, OnlyDriversThatShowSomething) {
  using Names = std::vector<std::string>;
  const Names sdl = {"x11", "wayland", "KMSDRM", "offscreen", "dummy", "evdev"};
  EXPECT_EQ(drivers_that_show(sdl, true), (Names{"x11", "wayland", "KMSDRM"}));
  // Without WAYLAND_DISPLAY no compositor is named: Wayland is not tried.
  EXPECT_EQ(drivers_that_show(sdl, false), (Names{"x11", "KMSDRM"}));
  EXPECT_EQ(drivers_that_show({"offscreen", "dummy"}, true), Names{});
  EXPECT_EQ(drivers_that_show({"KMSDRM", "x11"}, false), (Names{"KMSDRM", "x11"}));  // SDL's order stays
}

TEST(DisplayChoice, WaylandIsTriedWhereTheEnvironmentNamesACompositor) {
  using Names = std::vector<std::string>;
  const Names sdl = {"x11", "wayland", "KMSDRM", "offscreen"};
  const std::optional<std::string> unset;
  struct Case {
    DisplayNames names;
    Names drivers;
    std::string named;  // as the diagnostic names the displays
  };
  // Either Wayland variable is enough if it is not empty. An empty one counts as unset for the
  // choice, but the diagnostic still tells the two apart. DISPLAY has no say in the drivers: x11
  // stays in the list even when it is unset.
  const Case cases[] = {
      {{unset, unset, unset}, {"x11", "KMSDRM"}, "DISPLAY unset, WAYLAND_DISPLAY unset, WAYLAND_SOCKET unset"},
      {{":89", unset, unset}, {"x11", "KMSDRM"}, "DISPLAY=':89', WAYLAND_DISPLAY unset, WAYLAND_SOCKET unset"},
      {{"", "wayland-1", unset},
       {"x11", "wayland", "KMSDRM"},
       "DISPLAY='', WAYLAND_DISPLAY='wayland-1', WAYLAND_SOCKET unset"},
      {{unset, "", unset}, {"x11", "KMSDRM"}, "DISPLAY unset, WAYLAND_DISPLAY='', WAYLAND_SOCKET unset"},
      // A connection handed over alone, as a screen locker hands its saver.
      {{unset, unset, "7"}, {"x11", "wayland", "KMSDRM"}, "DISPLAY unset, WAYLAND_DISPLAY unset, WAYLAND_SOCKET='7'"},
      {{":0", "wayland-1", "7"},
       {"x11", "wayland", "KMSDRM"},
       "DISPLAY=':0', WAYLAND_DISPLAY='wayland-1', WAYLAND_SOCKET='7'"},
      {{unset, unset, ""}, {"x11", "KMSDRM"}, "DISPLAY unset, WAYLAND_DISPLAY unset, WAYLAND_SOCKET=''"},
      {{unset, "wayland-1", ""},
       {"x11", "wayland", "KMSDRM"},
       "DISPLAY unset, WAYLAND_DISPLAY='wayland-1', WAYLAND_SOCKET=''"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    EXPECT_EQ(drivers_that_show(sdl, c.names.name_wayland()), c.drivers);
    EXPECT_EQ(displays_named(c.names), c.named);
  }
}

TEST(XReconnection, OnlyAfterTheServerDroppedTheConnection) {
  // What a resetting server does to a connection that comes as it begins.
  for (int dropped : {EAGAIN, ECONNRESET, EPIPE}) EXPECT_TRUE(worth_reconnecting(dropped)) << dropped;
  // Nothing tried, nobody listening, or a network that takes long to say no.
  for (int final : {0, ECONNREFUSED, ETIMEDOUT, EHOSTUNREACH, ENETUNREACH})
    EXPECT_FALSE(worth_reconnecting(final)) << final;
}

TEST(TestSwitches, AFrameListIsReadInAnyOrderOrRefusedWhole) {
  EXPECT_EQ(read_frame_list("40,150,300"), (std::vector<std::uint64_t>{40, 150, 300}));
  EXPECT_EQ(read_frame_list(" 333 , 0,2"), (std::vector<std::uint64_t>{0, 2, 333}));
  // One bad item spoils the list, as in "3,x", and the message quotes the whole text, not just
  // that item.
  for (const char* bad : {"a", "1,,2", "1;2", "-1", "1234567890", "3,x"}) {
    SCOPED_TRACE(bad);
    try {
      read_frame_list(bad);
      // Reached only when nothing was thrown, so a bad list that is accepted fails the test.
      ADD_FAILURE() << "read";
    } catch (const Failure& refused) {
      EXPECT_EQ(std::string(refused.what()),
                std::string("KORVALE_TEST_FRAMES is not a list of frame numbers: '") + bad + "'");
    }
  }
}
