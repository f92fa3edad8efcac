#include "app/run_watch.h"

#include "app/frame_rates.h"
#include "app/display/output.h"
#include "app/stop_signals.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace korvale {
namespace {

constexpr int RELEASE_SIGNAL = SIGUSR2;
constexpr std::uint32_t HOLD_POLL_MS = 2;

volatile std::sig_atomic_t released = 0;
extern "C" void note_release(int) { released = 1; }

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

RunWatch::RunWatch(const TestSwitches& switches) : holds_(switches.hold_frames), report_(switches.report) {
  if (takes_signal()) {
    released = 0;
    struct sigaction release {};
    release.sa_handler = note_release;
    sigemptyset(&release.sa_mask);
    sigaction(RELEASE_SIGNAL, &release, &old_release_);
  }
}

RunWatch::~RunWatch() {
  if (takes_signal()) sigaction(RELEASE_SIGNAL, &old_release_, nullptr);
}

FrameTimes RunWatch::next_times() {
  if (!fixed_step()) {
    if (!clock_) clock_.emplace([] { return SDL_GetTicks64(); }, [](std::uint32_t ms) { SDL_Delay(ms); }, wall_seconds);
    return clock_->next();
  }
  const double dt = CAPTURE_STEP;
  return FrameTimes{static_cast<double>(frame_) * dt, dt};
}

void RunWatch::pace(Output& output) const {
  if (fixed_step()) output.wait();
}

void RunWatch::after_frame(bool presented, Output& output) {
  if (presented) ++presents_;
  if (report_ && !presented && !unseen_) say("unseen after " + std::to_string(presents_) + " presents");
  if (report_ && presented && unseen_)
    say("seen after " + std::to_string(presents_ - 1) + " presents, " + std::to_string(unseen_frames_) +
        " frames unseen");
  unseen_frames_ = presented ? 0 : unseen_frames_ + 1;
  unseen_ = !presented;
  if (report_ && !fixed_step() && released != 0) {
    released = 0;
    say_presented(output);
  }

  const std::uint64_t frame = frame_++;
  if (next_hold_ >= holds_.size() || holds_[next_hold_] != frame) return;
  while (next_hold_ < holds_.size() && holds_[next_hold_] == frame) ++next_hold_;
  const bool last = next_hold_ == holds_.size();
  released = 0;
  output.wait();
  say("frame " + std::to_string(frame) + ": " + std::string(path_name(output.path())));
  // A held run goes on reading the display's events, as a running saver
  // does between frames: on Wayland the pointer's entry into a window just
  // mapped, which SDL answers with the empty cursor (until then the
  // compositor draws the cursor it showed before, over the frame), and the
  // compositor's pings, unanswered ones getting a busy cursor. The input is
  // queued for the frames after the hold. A display gone ends it, as it
  // ends a free run.
  while (!stop_requested() && (last || released == 0)) {
    SDL_PumpEvents();
    output.check_errors();
    SDL_Delay(HOLD_POLL_MS);
  }
}

void RunWatch::opened_anew(WindowSize size) const {
  if (takes_signal())
    say("frame " + std::to_string(frame_) + " opens the ride anew at " + std::to_string(size.w) + "x" +
        std::to_string(size.h));
}

void RunWatch::say_presented(const Output& output) const {
  say("presented " + std::to_string(presents_) + " frames, uploaded " + std::to_string(output.uploaded_bytes()) +
      " bytes");
}

void RunWatch::finish(const Output& output) const {
  if (report_) say_presented(output);
}

}  // namespace korvale
