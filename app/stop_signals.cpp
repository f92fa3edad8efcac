/*
 * The handler only stores the signal's number in one flag. The run polls that flag, and the
 * process ends by raising the same signal under its default action.
 */
#include "app/stop_signals.h"

#include <csignal>
#include <cstdio>

namespace korvale {
namespace {

constexpr int STOP_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};
volatile std::sig_atomic_t caught = 0;  // written only by the handler

extern "C" void note_stop_signal(int number) { caught = number; }

}  // namespace

void catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = note_stop_signal;
  sigemptyset(&action.sa_mask);
  for (int number : STOP_SIGNALS) {
    struct sigaction inherited {};
    if (sigaction(number, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
    sigaction(number, &action, nullptr);
  }
}

bool stop_requested() { return caught != 0; }

int stop_signal() { return caught; }

void end_by_stop_signal() {
  const int number = caught;
  if (number == 0) return;
  std::fflush(nullptr);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  // The default action must be back before the raise, or the handler would just set the flag
  // again.
  sigaction(number, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  // While blocked, the raised signal would stay pending and the process would live on.
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  std::raise(number);
}

}  // namespace korvale
