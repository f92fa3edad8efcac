// Switches that let the end-to-end tests and the benchmarks drive and
// watch the saver run, read from the environment once, at the run's start,
// and handed to what they change. All are off in normal use: the run then
// reads its clock, says nothing and takes the best present path it can.
//
//   KORVALE_TEST_FRAMES=40,150,300  Frame i (counted from 0) gets t = i / 30 s
//       and dt = 1 / 30 s at once, without waiting, as the capture run's
//       frames do. Once each listed frame is on screen the run prints
//       "frame N: <present path>" and waits for SIGUSR2; after the last
//       one it waits until it is stopped. A display gone ends a held run
//       as it ends any other. Each frame first waits for the
//       last one to be shown (Output::wait), so that one paced by a
//       Wayland compositor is drawn rather than skipped. A ride opened
//       anew for a window's new scale is told as "frame N opens the ride
//       anew at WxH" (also under KORVALE_TEST_REPORT): its scene steps from
//       frame N.
//   KORVALE_TEST_REPORT=1  Prints "unseen after N presents" when the run
//       stops drawing because nobody could see it, "seen after N presents,
//       M frames unseen" when it draws again, and "presented N frames,
//       uploaded B bytes" at the end and, unless frames are held, after
//       each SIGUSR2 (bench/cpu_use.sh reads the frame rate so).
//   KORVALE_TEST_REFUSE_PIXMAP=1  The X server is asked for a pixmap it
//       must refuse (one larger than any server makes), so that the window
//       image path is taken.
//   KORVALE_TEST_NO_SHARED_PIXMAP=1  The server's shared pixmaps go unused,
//       as on a server that does not offer them, so that the boxes are
//       uploaded.
//   KORVALE_TEST_NO_WAYLAND_BUFFERS=1  The saver's own Wayland buffers are
//       refused, as a compositor without them would, so that SDL's window
//       image is the path.
//   KORVALE_TEST_WINDOW_PICTURE=1  The saver's own Wayland buffers hold the
//       window's picture, as they do in a window, also full screen, where
//       they would otherwise hold the layer and be moved.
#pragma once

#include "app/outputs.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace korvale {

struct TestSwitches {
  std::vector<std::uint64_t> hold_frames;  // ascending; none: the clock runs
  bool report = false;
  OutputSwitches outputs;  // handed to the backend each window's output is chosen from
};

// The switches the environment sets. Throws a Failure quoting a frame list
// it cannot read.
TestSwitches read_test_switches();

// "40,150,300": frame numbers, ascending; throws a Failure quoting any
// other text.
std::vector<std::uint64_t> read_frame_list(std::string_view text);

}  // namespace korvale
