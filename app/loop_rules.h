// The frame loop's rules, apart from SDL: which input ends the run, and
// the clock that paces the frames.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace korvale {

inline constexpr double DT_CAP = 0.05;       // seconds of motion a frame may add
inline constexpr double ANCHOR_DELAY = 0.6;  // no mouse anchor before this t
inline constexpr int MOVE_THRESHOLD = 6;     // pixels from the anchor per axis

// An input event as far as ending the run goes.
enum class InputKind { KeyDown, ButtonDown, Motion, Quit, Other };
struct InputEvent {
  InputKind kind;
  int x = 0, y = 0;  // pointer position, for Motion
};

struct Anchor {
  int x, y;
};

// Judges one event read in a frame at time t. Returns true when it ends
// the run; a motion after the anchor delay may set the anchor.
bool judge_event(const InputEvent& event, double t, std::optional<Anchor>& anchor);

// dt of a frame whose limiter call returned `elapsed_ms`.
double frame_dt(std::uint64_t elapsed_ms);

struct FrameTimes {
  double t;   // wall-clock seconds since the run started
  double dt;  // seconds the streaks advance
};

// The frame limiter and the run's clock. The clocks are handed in so the
// timing can be tested without waiting.
class FrameClock {
 public:
  using Ticks = std::function<std::uint64_t()>;      // milliseconds
  using Sleep = std::function<void(std::uint32_t)>;  // milliseconds
  using Wall = std::function<double()>;              // seconds since an epoch

  // Creates the limiter, then reads the start time.
  FrameClock(Ticks ticks, Sleep sleep, Wall wall);

  // Waits out the rest of the frame period, then gives the frame's times.
  FrameTimes next();

 private:
  Ticks ticks_;
  Sleep sleep_;
  Wall wall_;
  std::uint64_t last_tick_;
  double start_;
};

// The wall clock in seconds, with sub-second resolution.
double wall_seconds();

}  // namespace korvale
