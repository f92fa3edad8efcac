#include "app/platform.h"

namespace korvale {
namespace {

constexpr int STOP_SIGNALS[3] = {SIGTERM, SIGINT, SIGHUP};
volatile std::sig_atomic_t stop_signal = 0;  // written only by the handler

extern "C" void on_stop_signal(int number) { stop_signal = number; }

}  // namespace

StopSignals::StopSignals() {
  stop_signal = 0;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < 3; ++i) sigaction(STOP_SIGNALS[i], &action, &old_[i]);
}

StopSignals::~StopSignals() {
  for (int i = 0; i < 3; ++i) sigaction(STOP_SIGNALS[i], &old_[i], nullptr);
}

bool StopSignals::requested() const { return stop_signal != 0; }

int StopSignals::signal_number() const { return stop_signal; }

}  // namespace korvale
