// The two runs' frame rates, side by side: the saver paces its frames to
// FPS on the wall clock; the capture advances the ride by 1 / CAPTURE_FPS
// seconds a frame, however long each frame takes to draw.
#pragma once

namespace korvale {

inline constexpr int FPS = 30;
inline constexpr int CAPTURE_FPS = 30;
// The capture's fixed step, in seconds, which the test drive takes too.
inline constexpr double CAPTURE_STEP = 1.0 / CAPTURE_FPS;

}  // namespace korvale
