/*
 * Keeps for each buffer a list of the layer boxes it still lacks: note() adds a frame's boxes to
 * the lists, and take() or take_shown() hands one over and starts it afresh.
 */
#include "app/display/buffer_damage.h"

#include <algorithm>

namespace korvale {

std::vector<Box> in_window(std::span<const Box> boxes, Offset offset, int window_w, int window_h) {
  const Box shown = shown_part(offset, window_w, window_h);
  std::vector<Box> moved;
  moved.reserve(boxes.size());
  for (const Box& b : boxes) {
    const Box c = clip(b, shown);
    if (!c.empty()) moved.push_back(Box{c.x0 - shown.x0, c.y0 - shown.y0, c.x1 - shown.x0, c.y1 - shown.y0});
  }
  return moved;
}

BufferDamage::BufferDamage(std::size_t buffers) : pending_(buffers) {}

void BufferDamage::invalidate() {
  for (Pending& p : pending_) {
    p.whole = true;
    p.boxes.clear();
  }
}

void BufferDamage::note(std::span<const Box> boxes) {
  for (Pending& p : pending_) {
    if (p.whole) continue;
    // 2000 boxes held and 49 new make 2049, over the limit, so the flag replaces the list; 48 new
    // ones would still fit.
    if (p.boxes.size() + boxes.size() > MOST_BOXES) {
      p.whole = true;
      p.boxes.clear();
      continue;
    }
    p.boxes.insert(p.boxes.end(), boxes.begin(), boxes.end());
  }
}

BufferDamage::Due BufferDamage::take(std::size_t buffer) {
  Pending& p = pending_.at(buffer);
  Due due{p.whole, std::move(p.boxes)};
  p.whole = false;
  p.boxes.clear();
  return due;
}

BufferDamage::Due BufferDamage::take_shown(std::size_t buffer, Offset offset) {
  const std::optional<Offset> was = pending_.at(buffer).shown_at;
  Due due = take(buffer);
  if (!was || was->x != offset.x || was->y != offset.y) {
    due.whole = true;
    due.boxes.clear();
  }
  // at() above throws on an index out of range before anything changes, so plain indexing is
  // enough here.
  pending_[buffer].shown_at = offset;
  return due;
}

}  // namespace korvale
