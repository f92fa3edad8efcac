// SDL's window image: the frame copied into the window's surface and
// presented by SDL. It works on every video driver; a backend ends on it
// where its display refuses the faster paths.
#pragma once

#include "app/display/output.h"

namespace korvale {

class WindowImage {
 public:
  // Makes the window's surface; throws a Failure when SDL cannot.
  explicit WindowImage(SDL_Window* window);

  Uint32 format() const { return format_; }
  // The surface's size.
  WindowSize size() const;
  // Copies the part of the scene's layer the window shows at `offset`
  // into the surface and presents it. Throws a Failure when the scene is
  // not in the surface's format, or SDL fails.
  void show(const Scene& scene, Offset offset) const;

 private:
  SDL_Window* window_;
  Uint32 format_;
};

// A window on any other video driver: SDL's window image alone, shown
// while the window is neither hidden nor minimised.
class WindowImageOutput final : public Output {
 public:
  explicit WindowImageOutput(SDL_Window* window) : window_(window), image_(window) {}

  Uint32 format() const override { return image_.format(); }
  void prepare() override {}
  void attach(const Scene& scene) override;
  bool visible() override;
  void show(const FrameChange& change) override { image_.show(*scene_, change.offset); }
  void wait() override {}
  WindowSize size() const override { return image_.size(); }
  void check_errors() override {}
  PresentPath path() const override { return PresentPath::WindowImage; }
  std::uint64_t uploaded_bytes() const override { return 0; }

 private:
  SDL_Window* window_;
  WindowImage image_;
  const Scene* scene_ = nullptr;
};

// Whether `window` is neither hidden nor minimised.
bool window_shown(SDL_Window* window);

// Throws a Failure when `scene` is not built in `format`, in memory of its
// own or at `pixels`.
void check_attached(const Scene& scene, Uint32 format, const LayerPixels& pixels);

}  // namespace korvale
