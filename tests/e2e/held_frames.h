// Frames held on screen and read back, pixel by pixel, against the frames
// the scene draws: the run steps at a fixed step (KORVALE_TEST_FRAMES),
// says when each listed frame is shown and waits for SIGUSR2.
#pragma once

#include "harness.h"

#include <csignal>
#include <functional>
#include <string>
#include <vector>

namespace korvale::e2e {

inline constexpr const char* FRAMES_VARIABLE = "KORVALE_TEST_FRAMES";
// The frames held: the first ones, and one after many frames of streaks.
inline constexpr const char* HELD_FRAMES = "0,1,2,150";

// One place a run shows frames of w x h, and how to read it back.
struct HeldLook {
  std::function<Image()> shot;
  int w = 0, h = 0;
};

// Reads each held frame of `saver` (started with HELD_FRAMES) back through
// each of `looks`, comparing it with the frame a scene of the look's size
// draws for the same t and dt; the run must report `path`. Stops the run
// with SIGTERM, which must end it with `stopped`.
void expect_held_frames(Child& saver, const std::vector<HeldLook>& looks, const std::string& path,
                        ExitStatus stopped = ExitStatus::signalled(SIGTERM));

}  // namespace korvale::e2e
