/*
 * Decides which input ends the run, and paces frames on a millisecond tick count while a separate
 * wall clock gives the run's time.
 */
#include "app/loop_rules.h"

#include "app/frame_rates.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>

namespace korvale {

bool judge_event(const InputEvent& event, double t, std::optional<Anchor>& anchor) {
  switch (event.kind) {
    case InputKind::KeyDown:
    case InputKind::ButtonDown:
    case InputKind::Quit:
      return true;
    case InputKind::Motion:
      if (!anchor) {
        if (t > ANCHOR_DELAY) anchor = Anchor{event.x, event.y};
        return false;
      }
      // The anchor stays where it was first set, so slow drift adds up: from x = 100, 106 keeps
      // running and 107 ends the run.
      return std::abs(event.x - anchor->x) > MOVE_THRESHOLD || std::abs(event.y - anchor->y) > MOVE_THRESHOLD;
    case InputKind::Other:
      break;
  }
  return false;
}

double frame_dt(std::uint64_t elapsed_ms) { return std::min(DT_CAP, static_cast<double>(elapsed_ms) / 1000.0); }

namespace {
constexpr std::uint64_t FRAME_MS = 1000 / FPS;  // 33: whole milliseconds
}

FrameClock::FrameClock(Ticks ticks, Sleep sleep, Wall wall)
    : ticks_(std::move(ticks)), sleep_(std::move(sleep)), wall_(std::move(wall)) {
  last_tick_ = ticks_();
  start_ = wall_();
}

FrameTimes FrameClock::next() {
  const std::uint64_t waited = ticks_() - last_tick_;
  // After 10 ms of work this sleeps 23 more; after 80 ms it doesn't sleep.
  if (waited < FRAME_MS) sleep_(static_cast<std::uint32_t>(FRAME_MS - waited));
  const std::uint64_t now = ticks_();
  // Read again after the sleep, so oversleeping counts: 35 ms gives dt 0.035, but 80 ms is capped
  // at 0.05.
  const std::uint64_t elapsed = now - last_tick_;
  last_tick_ = now;
  return FrameTimes{wall_() - start_, frame_dt(elapsed)};
}

double wall_seconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(since_epoch).count();
}

}  // namespace korvale
