// Switches that let the end-to-end tests drive and watch the saver run,
// read from the environment once. All are off in normal use: the run then
// reads its clock and says nothing.
//
//   KORVALE_TEST_FRAMES=40,150,300  Frame i (counted from 0) gets t = i / 30 s
//       and dt = 1 / 30 s at once, without waiting, as the capture run's
//       frames do. Once each listed frame is on screen the run prints
//       "frame N: <present path>" and waits for SIGUSR2; after the last
//       one it waits until it is stopped. Each frame first waits for the
//       last one to be shown (Presenter::wait), so that one paced by a
//       Wayland compositor is drawn rather than skipped.
//   KORVALE_TEST_REPORT=1  Prints "unseen after N presents" when the run
//       stops drawing because nobody could see it, "seen after N presents,
//       M frames unseen" when it draws again, and "presented N frames,
//       uploaded B bytes" at the end and, unless frames are held, after
//       each SIGUSR2 (bench/cpu_use.sh reads the frame rate so).
// The present path is chosen by KORVALE_TEST_REFUSE_PIXMAP,
// KORVALE_TEST_NO_SHARED_PIXMAP, KORVALE_TEST_NO_WAYLAND_BUFFERS and
// KORVALE_TEST_NO_VIEWPORTER (app/present.h).
#pragma once

#include "app/frame_loop.h"

#include <csignal>
#include <cstdint>
#include <vector>

namespace korvale {

class Presenter;

inline constexpr const char* TEST_FRAMES_VARIABLE = "KORVALE_TEST_FRAMES";
inline constexpr const char* TEST_REPORT_VARIABLE = "KORVALE_TEST_REPORT";

// Whether a test switch is on: the variable is set to "1".
bool switched_on(const char* variable);

class TestDrive {
 public:
  // Throws a Failure quoting a frame list it cannot read.
  TestDrive();
  ~TestDrive();
  TestDrive(const TestDrive&) = delete;
  TestDrive& operator=(const TestDrive&) = delete;

  // Whether the frames take the fixed step instead of the clock.
  bool fixed_step() const { return !holds_.empty(); }
  FrameTimes next_times();

  // After each frame, `presented` or not: reports, and holds a listed frame.
  void after_frame(bool presented, const Presenter& presenter);
  // After the last frame.
  void finish(const Presenter& presenter) const;

 private:
  void say_presented(const Presenter& presenter) const;
  bool takes_signal() const { return fixed_step() || report_; }

  std::vector<std::uint64_t> holds_;  // ascending
  std::size_t next_hold_ = 0;
  std::uint64_t frame_ = 0;  // of the next frame
  bool report_ = false;
  bool unseen_ = false;
  std::uint64_t presents_ = 0, unseen_frames_ = 0;
  struct sigaction old_release_{};
};

}  // namespace korvale
