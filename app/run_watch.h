// What the switches (app/test_switches.h) ask of the saver run, for the
// end-to-end tests and the benchmarks: frames held at fixed times, and
// reports of what was presented. With no switch on it does nothing.
#pragma once

#include "app/display/output.h"
#include "app/loop_rules.h"
#include "app/test_switches.h"

#include <csignal>
#include <cstdint>
#include <optional>
#include <vector>

namespace korvale {

class RunWatch {
 public:
  explicit RunWatch(const TestSwitches& switches);
  ~RunWatch();
  RunWatch(const RunWatch&) = delete;
  RunWatch& operator=(const RunWatch&) = delete;

  // The next frame's times: from the clock, which waits out the frame
  // period, or the fixed step, at once.
  FrameTimes next_times();
  // Before a frame is shown on `output`: a fixed step draws every frame,
  // so it waits for the display to want the next one rather than skip it.
  void pace(Output& output) const;

  // After each frame, `presented` or not: reports, and holds a listed frame.
  void after_frame(bool presented, Output& output);
  // Before the next frame, whose ride was opened anew at `size`: says so
  // ("frame N opens the ride anew at WxH") where the run is watched, so
  // that a test knows from which frame the new scene steps.
  void opened_anew(WindowSize size) const;
  // After the last frame.
  void finish(const Output& output) const;

 private:
  // Whether the frames take the fixed step instead of the clock.
  bool fixed_step() const { return !holds_.empty(); }
  void say_presented(const Output& output) const;
  bool takes_signal() const { return fixed_step() || report_; }

  std::optional<FrameClock> clock_;   // from the first frame on, unless the step is fixed
  std::vector<std::uint64_t> holds_;  // ascending
  std::size_t next_hold_ = 0;
  std::uint64_t frame_ = 0;  // of the next frame
  bool report_ = false;
  bool unseen_ = false;
  std::uint64_t presents_ = 0, unseen_frames_ = 0;
  struct sigaction old_release_ {};
};

}  // namespace korvale
