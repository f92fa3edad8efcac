// The saver run: the screensaver itself, until the user comes back.
#pragma once

#include "app/frame_rates.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvale {

inline constexpr std::string_view TITLE = "Korvale \u2014 Brevisto";

inline constexpr double DT_CAP = 0.05;        // seconds of motion a frame may add
inline constexpr double ANCHOR_DELAY = 0.6;   // no mouse anchor before this t
inline constexpr int MOVE_THRESHOLD = 6;      // pixels from the anchor per axis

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
  using Ticks = std::function<std::uint64_t()>;     // milliseconds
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

// Of SDL's video drivers (`available`, in SDL's order of preference), those
// a saver may run on when the user names none in SDL_VIDEODRIVER: not the
// ones that show nothing (offscreen, dummy, evdev), and Wayland only when
// WAYLAND_DISPLAY names a compositor (`wayland_named`).
std::vector<std::string> drivers_that_show(const std::vector<std::string>& available, bool wayland_named);

// The displays the environment names, for a diagnostic: a variable that is
// unset (null), "DISPLAY unset"; otherwise its value quoted, "DISPLAY=':89'".
std::string displays_named(const char* display, const char* wayland_display);

int run_saver(bool windowed = false);

}  // namespace korvale
