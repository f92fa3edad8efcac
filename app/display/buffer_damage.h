// Which pixels of a presenter's buffers are out of date, apart from any
// display system. A presenter that keeps copies of the scene's layer in
// buffers of its own (so that one is never written while the compositor
// reads another) brings a buffer up to date just before it shows it, and
// only in the boxes the frames changed since that buffer was last shown.
#pragma once

#include "scene/scene.h"

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace korvale {

// `boxes` of the layer as a window shows them at `offset`: moved into the
// window's coordinates and clipped to it; empty ones are left out.
std::vector<Box> in_window(std::span<const Box> boxes, Offset offset, int window_w, int window_h);

// The boxes each of `buffers` copies still lacks. A fresh tracker, or one
// told the layer is new, has every buffer due whole.
class BufferDamage {
 public:
  // A buffer that has missed more boxes than this is rewritten whole:
  // cheaper than walking a long list of small ones that mostly overlap.
  static constexpr std::size_t MOST_BOXES = 2048;

  explicit BufferDamage(std::size_t buffers);

  // Every buffer must be written whole (a new layer, or new buffers).
  void invalidate();
  // A frame changed `boxes` of the layer: every buffer lacks them.
  void note(std::span<const Box> boxes);

  struct Due {
    bool whole = false;
    std::vector<Box> boxes;  // when not whole, in the layer's coordinates
  };
  // What `buffer`, a copy of the layer, lacks; from now on it counts as
  // up to date.
  Due take(std::size_t buffer);
  // What `buffer`, a copy of the window showing the layer at `offset`,
  // lacks (boxes still in the layer's coordinates): all of it where it
  // last showed another offset, since the whole picture moved.
  Due take_shown(std::size_t buffer, Offset offset);

 private:
  struct Pending {
    bool whole = true;
    std::vector<Box> boxes;
    std::optional<Offset> shown_at;  // for take_shown
  };
  std::vector<Pending> pending_;
};

}  // namespace korvale
