// The saver's start, shortened: the painting is decoded while SDL comes up
// and the windows are made, and the scenes are built while the windows
// map, each on a thread of its own that is joined before its result is
// used.
#pragma once

#include <exception>
#include <optional>
#include <thread>
#include <utility>

namespace korvale {

// Runs `work` on a thread of its own from construction; take() waits for
// it and gives its result, or throws what it threw. The destructor waits
// too, so a run that fails elsewhere first never leaves the thread behind.
template <class T>
class Beside {
 public:
  template <class Work>
  explicit Beside(Work work)
      : thread_([this, work = std::move(work)]() mutable {
          try {
            result_.emplace(work());
          } catch (...) {
            failure_ = std::current_exception();
          }
        }) {}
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
  std::thread thread_;  // last: it starts once the others exist
};

}  // namespace korvale
