// The saver's start, shortened: the painting is decoded while SDL comes up
// and the window is made, and the scene is built while the window maps,
// each on a thread of its own that is joined before its result is used.
#pragma once

#include "scene/scene.h"
#include "scene/sdl.h"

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

// The scene for a w x h screen in `format`, from the decoded painting,
// which is let go once fitted.
Scene fitted_scene(SurfacePtr painting, int w, int h, Uint32 format);

// Writes every pixel of `image` once, so that its pages are in memory
// before a frame is drawn into it; what it then shows is of no account.
void touch_pixels(SDL_Surface* image);

// `scene` when its canvas has the screen's pixel format; otherwise a scene
// fitted anew in that format from the painting beside the program.
Scene scene_for_screen(Scene scene, const SDL_Surface* screen);

}  // namespace korvale
