// Work done beside the main thread, joined before its result is used: the
// saver's start is shortened so, the painting decoded while SDL comes up
// and the windows are made, the scenes built while the windows map.
#pragma once

#include "scene/failure.h"
#include "scene/sdl.h"

#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace korvale {

// Runs `work` on a thread of its own from construction; take() waits for
// it and gives its result, or throws what it threw. The destructor waits
// too, so a run that fails elsewhere first never leaves the thread behind.
// A thread the system will not start (its stack does not fit in the
// memory allowed) is a Failure saying so. The work may call SDL.
template <class T>
class Beside {
 public:
  template <class Work>
  explicit Beside(Work work) {
    try {
      thread_ = std::thread([this, work = std::move(work)]() mutable {
        // SDL makes a thread's error record when it first reports an
        // error there; made while memory runs out, SDL's report of that
        // recurses without end. Made now, the record is there.
        SDL_ClearError();
        try {
          result_.emplace(work());
        } catch (...) {
          failure_ = std::current_exception();
        }
        // SDL frees a thread's records only for the threads it made.
        SDL_TLSCleanup();
      });
    } catch (const std::system_error& refused) {
      throw Failure(std::string("cannot start a thread, for want of memory or threads: ") + refused.what());
    }
  }
  ~Beside() {
    if (thread_.joinable()) thread_.join();
  }
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;

  // Once only.
  T take() {
    thread_.join();
    if (failure_) std::rethrow_exception(failure_);
    return std::move(*result_);
  }

 private:
  std::optional<T> result_;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace korvale
