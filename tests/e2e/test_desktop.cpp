// The saver as a guest on the desktop: stopped at any moment, it ends by
// the signal it was sent; it leaves the server's own screen saver and the
// keyboard's focus as it found them, and no process behind.
#include "desktop_state.h"
#include "harness.h"
#include "other_window.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace korvale::e2e;
using namespace std::chrono_literals;

namespace {

constexpr int SCREEN_W = 1280, SCREEN_H = 800;
// A stop signal ends the run between two frames.
constexpr Duration STOP_WAIT = 10s;
// Long enough for a signal that was not ignored to have ended the run.
constexpr Duration STILL_ALIVE = 1500ms;

const int STOP_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

Command saver_on(const Xvfb& x, const std::vector<std::string>& args = {"--windowed"}, EnvEdits extra = {}) {
  EnvEdits env = x.env();
  env.insert(env.end(), extra.begin(), extra.end());
  return Command{.program = program_path(), .args = args, .env = env, .cwd = {}};
}

std::string signal_name(int signal) { return strsignal(signal); }

// Where a stop signal meets the run: before main, in SDL's start, while the
// painting is decoded, in the first frames. The old handling lost one at
// some of these moments and ended with status 0 at others.
TEST(EarlyStopSignal, EndsTheRunByThatSignalAtAnyMoment) {
  const Xvfb x(SCREEN_W, SCREEN_H);
  std::mt19937 random(142);
  std::uniform_int_distribution<int> delay_ms(0, 80);
  for (int trial = 0; trial < 24; ++trial) {
    const int signal = STOP_SIGNALS[trial % 3];
    const Duration delay(delay_ms(random));
    SCOPED_TRACE(signal_name(signal) + " after " + std::to_string(delay.count()) + " ms");
    Child saver(saver_on(x));
    std::this_thread::sleep_for(delay);
    saver.send_signal(signal);
    EXPECT_EQ(saver.wait_exit(STOP_WAIT), ExitStatus::signalled(signal)) << saver.err();
    EXPECT_EQ(saver.err(), "");
  }
}

// `korvale &` from a script, or under nohup: the signal the program comes
// with ignored stays ignored, at whatever moment it arrives.
TEST(EarlyStopSignal, OneInheritedAsIgnoredStaysIgnored) {
  const Xvfb x(SCREEN_W, SCREEN_H);
  for (const Duration delay : {Duration(5), Duration(40), Duration(400)}) {
    SCOPED_TRACE("SIGINT after " + std::to_string(delay.count()) + " ms");
    Command command = saver_on(x);
    command.ignored_signals = {SIGINT};
    Child saver(command);
    std::this_thread::sleep_for(delay);
    saver.send_signal(SIGINT);
    const FoundWindow window = wait_for_window(x, saver);
    wait_until_drawn(x, window.id);
    EXPECT_TRUE(saver.stays_running(STILL_ALIVE)) << saver.wait_exit(Duration(0)) << ": " << saver.err();
    saver.send_signal(SIGTERM);
    EXPECT_EQ(saver.wait_exit(STOP_WAIT), ExitStatus::signalled(SIGTERM)) << saver.err();
  }
}

// ---------------------------------------------------------------- power saving

// Counts the report's lines that begin with `start`.
std::size_t lines_starting(const std::string& text, const std::string& start) {
  std::istringstream in(text);
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);)
    if (line.rfind(start, 0) == 0) ++count;
  return count;
}

// The presents counted when the run last stopped and started drawing:
// "unseen after N presents", then "seen after N presents, M frames unseen".
std::size_t presents_in_last(const std::string& text, const std::string& start) {
  std::istringstream in(text);
  std::size_t presents = 0;
  for (std::string line; std::getline(in, line);)
    if (line.rfind(start, 0) == 0) presents = std::stoul(line.substr(start.size()));
  return presents;
}

TEST(ServerScreenSaver, ComesOnWhileTheSaverRunsAndPausesItsDrawing) {
  const Xvfb x(SCREEN_W, SCREEN_H);
  DesktopState desktop(x.display_name());
  x.tool("xset", {"s", "2", "0"});  // on after 2 s without input
  Child saver(saver_on(x, {"--windowed"}, {{"KORVALE_TEST_REPORT", "1"}}));
  wait_until_drawn(x, wait_for_window(x, saver).id);

  // Nothing the saver does counts as input: the server's saver comes on.
  ASSERT_TRUE(wait_until([&] { return desktop.screen_saver_on(); }, 15s)) << saver.err();
  ASSERT_TRUE(wait_until([&] { return lines_starting(saver.out(), "unseen after ") == 1; })) << saver.out();
  x.tool("xset", {"s", "reset"});
  ASSERT_TRUE(wait_until([&] { return lines_starting(saver.out(), "seen after ") == 1; })) << saver.out();
  // Not one frame presented while the screen was blank.
  EXPECT_EQ(presents_in_last(saver.out(), "seen after "), presents_in_last(saver.out(), "unseen after "));

  // Turned on by hand, as `xset s activate` or a locker does.
  x.tool("xset", {"s", "off"});
  x.tool("xset", {"s", "activate"});
  EXPECT_TRUE(wait_until([&] { return lines_starting(saver.out(), "unseen after ") == 2; })) << saver.out();
  x.tool("xset", {"s", "reset"});
  EXPECT_TRUE(wait_until([&] { return lines_starting(saver.out(), "seen after ") == 2; })) << saver.out();
  EXPECT_EQ(presents_in_last(saver.out(), "seen after "), presents_in_last(saver.out(), "unseen after "));
  EXPECT_TRUE(saver.running()) << saver.err();
  saver.send_signal(SIGTERM);
  EXPECT_EQ(saver.wait_exit(STOP_WAIT), ExitStatus::signalled(SIGTERM)) << saver.err();
}

// ---------------------------------------------------------------- nothing left

// The processes whose parent is this test. With the test a subreaper, a
// process the saver left running comes to it when the saver ends.
std::vector<pid_t> children_of_this_test() {
  std::vector<pid_t> children;
  std::ifstream list("/proc/self/task/" + std::to_string(getpid()) + "/children");
  for (pid_t pid = 0; list >> pid;) children.push_back(pid);
  return children;
}

// The System V shared memory segments that `pid` made and that remain:
// how many, and how many of them are not marked for removal.
struct SegmentsLeft {
  std::size_t all = 0, unmarked = 0;
};
SegmentsLeft segments_made_by(pid_t pid) {
  constexpr int MARKED_FOR_REMOVAL = 01000;  // the kernel's SHM_DEST, shown among the permissions
  std::ifstream table("/proc/sysvipc/shm");
  std::string line;
  std::getline(table, line);  // the heading
  SegmentsLeft left;
  for (; std::getline(table, line);) {
    std::istringstream fields(line);
    long key = 0, id = 0, size = 0, creator = 0;
    int perms = 0;
    fields >> key >> id >> std::oct >> perms >> std::dec >> size >> creator;
    if (creator != pid) continue;
    ++left.all;
    if ((perms & MARKED_FOR_REMOVAL) == 0) ++left.unmarked;
  }
  return left;
}

std::string command_line(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (char& c : text)
    if (c == '\0') c = ' ';
  return text;
}

enum class Ending { Key, Sigterm, Sigint, Sighup, Sigkill, LostDisplay };

struct EndingCase {
  const char* name;
  Ending ending;
};

class NothingLeft : public ::testing::TestWithParam<EndingCase> {};

// No session bus runs (a bare X session, xautolock): libdbus would start
// one for SDL, bound to the display, that outlives the saver.
TEST_P(NothingLeft, NoProcessOrSegmentOfItsMakingOutlivesIt) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const TempDir runtime;  // holds no session bus
  auto x = std::make_unique<Xvfb>(SCREEN_W, SCREEN_H);
  const std::vector<pid_t> before = children_of_this_test();
  Child saver(
      saver_on(*x, {}, {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"XDG_RUNTIME_DIR", runtime.path().string()}}));
  wait_until_drawn(*x, wait_for_window(*x, saver).id);

  switch (GetParam().ending) {
    case Ending::Key:
      press_key(*x, "space");
      EXPECT_EQ(saver.wait_exit(STOP_WAIT), ExitStatus::exited(0)) << saver.err();
      break;
    case Ending::Sigterm:
    case Ending::Sigint:
    case Ending::Sighup: {
      const int signal = STOP_SIGNALS[static_cast<int>(GetParam().ending) - static_cast<int>(Ending::Sigterm)];
      saver.send_signal(signal);
      EXPECT_EQ(saver.wait_exit(STOP_WAIT), ExitStatus::signalled(signal)) << saver.err();
      break;
    }
    case Ending::Sigkill:
      saver.send_signal(SIGKILL);
      EXPECT_EQ(saver.wait_exit(STOP_WAIT), ExitStatus::signalled(SIGKILL));
      break;
    case Ending::LostDisplay:
      x.reset();
      EXPECT_EQ(saver.wait_exit(STOP_WAIT), ExitStatus::exited(2)) << saver.err();
      break;
  }
  std::vector<pid_t> left = children_of_this_test();
  std::erase_if(left, [&](pid_t pid) { return std::find(before.begin(), before.end(), pid) != before.end(); });
  for (const pid_t pid : left) {
    ADD_FAILURE() << "process " << pid << " outlived the saver: " << command_line(pid);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  // A segment of the saver's is marked for removal as soon as it is
  // attached, and goes once the X server lets go of it too, which it does
  // when it has handled the saver's disconnection: after a SIGKILL, a
  // moment later on a busy machine. One not marked would stay for good.
  EXPECT_EQ(segments_made_by(saver.pid()).unmarked, 0u);
  EXPECT_TRUE(wait_until([&] { return segments_made_by(saver.pid()).all == 0; }, STOP_WAIT))
      << segments_made_by(saver.pid()).all << " segments left";
}

INSTANTIATE_TEST_SUITE_P(Endings, NothingLeft,
                         ::testing::Values(EndingCase{"Key", Ending::Key}, EndingCase{"Sigterm", Ending::Sigterm},
                                           EndingCase{"Sigint", Ending::Sigint}, EndingCase{"Sighup", Ending::Sighup},
                                           EndingCase{"Sigkill", Ending::Sigkill},
                                           EndingCase{"LostDisplay", Ending::LostDisplay}),
                         [](const auto& instance) { return std::string(instance.param.name); });

// ---------------------------------------------------------------- the focus

struct FocusCase {
  const char* name;
  std::vector<std::string> args;
  bool by_key;  // else SIGTERM
};

class FocusReturns : public ::testing::TestWithParam<FocusCase> {};

// No window manager (an xinit session, a kiosk): the window that had the
// keyboard before the saver has it again afterwards.
TEST_P(FocusReturns, ToTheWindowThatHadItWithoutAWindowManager) {
  const Xvfb x(SCREEN_W, SCREEN_H);
  DesktopState desktop(x.display_name());
  const OtherClientWindow before(x, 300, 200, 0x336699);
  desktop.set_focus(before.id());

  Child saver(saver_on(x, GetParam().args));
  wait_until_drawn(x, wait_for_window(x, saver).id);
  EXPECT_NE(desktop.focus(), before.id()) << "the saver's window takes the keys while it runs";
  if (GetParam().by_key) {
    press_key(x, "space");
    EXPECT_EQ(saver.wait_exit(STOP_WAIT), ExitStatus::exited(0)) << saver.err();
  } else {
    saver.send_signal(SIGTERM);
    EXPECT_EQ(saver.wait_exit(STOP_WAIT), ExitStatus::signalled(SIGTERM)) << saver.err();
  }
  EXPECT_EQ(desktop.focus(), before.id());
}

INSTANTIATE_TEST_SUITE_P(Windows, FocusReturns,
                         ::testing::Values(FocusCase{"WindowedByKey", {"--windowed"}, true},
                                           FocusCase{"WindowedBySigterm", {"--windowed"}, false},
                                           FocusCase{"FullScreenByKey", {}, true}),
                         [](const auto& instance) { return std::string(instance.param.name); });

// Two savers on one display: the later one ends on a key, and the earlier
// one has the keyboard again, so that the next key ends it.
TEST(FocusReturnsTo, TheEarlierOfTwoSaversAndThenToThePointer) {
  const Xvfb x(SCREEN_W, SCREEN_H);
  DesktopState desktop(x.display_name());
  ASSERT_EQ(desktop.focus(), POINTER_ROOT);
  Child first(saver_on(x));
  const FoundWindow first_window = wait_for_window(x, first);
  wait_until_drawn(x, first_window.id);
  Child second(saver_on(x));
  wait_until_drawn(x, wait_for_window(x, second).id);

  press_key(x, "space");
  EXPECT_EQ(second.wait_exit(STOP_WAIT), ExitStatus::exited(0)) << second.err();
  EXPECT_EQ(desktop.focus(), first_window.id);
  ASSERT_TRUE(first.running()) << first.err();
  press_key(x, "space");
  EXPECT_EQ(first.wait_exit(STOP_WAIT), ExitStatus::exited(0)) << first.err();
  EXPECT_EQ(desktop.focus(), POINTER_ROOT);
}

// Killed, the saver cannot give the focus back; it then reverts to the
// pointer's window rather than to nothing.
TEST(FocusReturnsTo, ThePointerWhenTheSaverIsKilled) {
  const Xvfb x(SCREEN_W, SCREEN_H);
  DesktopState desktop(x.display_name());
  Child saver(saver_on(x));
  wait_until_drawn(x, wait_for_window(x, saver).id);
  saver.send_signal(SIGKILL);
  EXPECT_EQ(saver.wait_exit(STOP_WAIT), ExitStatus::signalled(SIGKILL));
  EXPECT_TRUE(wait_until([&] { return desktop.focus() == POINTER_ROOT; }, 5s)) << desktop.focus();
}

// Under a window manager the focus is its business; after the saver it is
// where the manager puts it, on the window that had it before.
TEST(FocusReturnsTo, TheWindowAWindowManagerGaveIt) {
  const Xvfb x(SCREEN_W, SCREEN_H);
  Child manager(Command{.program = "openbox", .args = {"--sm-disable"}, .env = x.env(), .cwd = {}});
  DesktopState desktop(x.display_name());
  // The manager is up once it has taken the root's substructure.
  ASSERT_TRUE(wait_until([&] {
    return x.tool("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos;
  })) << manager.wait_exit(Duration(0))
      << ": " << manager.err();
  OtherClientWindow before(x, 300, 200, 0x336699);
  // Managed once the manager has set its state. A window mapped while the
  // manager was still starting may have escaped it: mapped anew, it asks.
  const auto managed = [&] {
    return x.tool("xprop", {"-id", std::to_string(before.id()), "WM_STATE"}).find("window state") != std::string::npos;
  };
  for (int attempt = 0; attempt < 5 && !wait_until(managed, 2s); ++attempt) {
    before.unmap();
    before.map();
  }
  ASSERT_TRUE(managed()) << manager.err();
  // Then it is given the keys, as a click would give them.
  desktop.set_focus(before.id());
  ASSERT_TRUE(wait_until([&] { return desktop.focus() == before.id(); })) << desktop.focus();

  Child saver(saver_on(x));
  // The manager frames the saver's window: it is no top-level window of
  // the saver's own to wait for; the focus moving to it tells it is up.
  ASSERT_TRUE(wait_until([&] { return desktop.focus() != before.id() || !saver.running(); })) << saver.err();
  ASSERT_TRUE(saver.stays_running(500ms)) << saver.err();
  press_key(x, "space");
  EXPECT_EQ(saver.wait_exit(STOP_WAIT), ExitStatus::exited(0)) << saver.err();
  EXPECT_TRUE(wait_until([&] { return desktop.focus() == before.id(); }, 5s)) << desktop.focus();
}

// ---------------------------------------------------------------- X screens

std::size_t saver_windows_on(const Xvfb& x, const std::string& screen) {
  const std::string tree = x.tool("xwininfo", {"-display", screen, "-root", "-children"});
  std::size_t count = 0;
  for (std::size_t at = tree.find("Korvale"); at != std::string::npos; at = tree.find("Korvale", at + 1)) ++count;
  return count;
}

class LaterScreen : public ::testing::TestWithParam<std::vector<std::string>> {};

// DISPLAY=:N.1 names the server's second screen: the saver's windows go
// there, at that screen's size.
TEST_P(LaterScreen, GetsTheWindowsDisplayNames) {
  const Xvfb x(SCREEN_W, SCREEN_H, {"-screen", "1", "800x600x24"});
  const std::string second = x.display_name() + ".1";
  EnvEdits env = x.env();
  env.push_back({"DISPLAY", second});
  Child saver(Command{.program = program_path(), .args = GetParam(), .env = env, .cwd = {}});
  ASSERT_TRUE(wait_until([&] { return saver_windows_on(x, second) == 1 || !saver.running(); })) << saver.err();
  ASSERT_TRUE(saver.stays_running(500ms)) << saver.err();
  EXPECT_EQ(saver_windows_on(x, x.display_name() + ".0"), 0u);
  const std::string info = x.tool("xwininfo", {"-display", second, "-name", "Korvale \xE2\x80\x94 Brevisto"});
  const std::string expected = GetParam().empty() ? "-geometry 800x600+0+0" : "-geometry 1100x640+60+40";
  EXPECT_NE(info.find(expected), std::string::npos) << info;
  saver.send_signal(SIGTERM);
  EXPECT_EQ(saver.wait_exit(STOP_WAIT), ExitStatus::signalled(SIGTERM)) << saver.err();
}

INSTANTIATE_TEST_SUITE_P(Runs, LaterScreen,
                         ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"--windowed"}),
                         [](const auto& instance) {
                           return instance.param.empty() ? std::string("FullScreen") : std::string("Windowed");
                         });

}  // namespace
