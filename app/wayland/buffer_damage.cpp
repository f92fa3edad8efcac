/*
 * Keeps track of what each of several buffers has missed while others were drawn. A frame's
 * changes are merged into few boxes and can be clipped to the window; noting them adds them to
 * every buffer's pending list. Taking a buffer hands over its list, or word that all of it is due,
 * and starts it afresh.
 */
#include "app/wayland/buffer_damage.h"

#include <algorithm>

namespace korvale {
namespace {

Box bounds(const Box& a, const Box& b) {
  return Box{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// Widened to long before subtracting; an inverted box counts as 0.
long area(const Box& b) { return std::max(0L, long{b.x1} - b.x0) * std::max(0L, long{b.y1} - b.y0); }

}  // namespace

std::vector<Box> merged_changes(const FrameChange& change) {
  const std::span<const Box> restored = change.changed.first(change.restored);
  const std::span<const Box> blended = change.changed.subspan(change.restored);
  std::vector<Box> boxes;
  boxes.reserve(change.changed.size());
  for (std::size_t i = 0; i < blended.size(); ++i) {
    // Boxes with the same index are paired, and joined if that costs no extra pixels. Two 10x10
    // boxes shifted by 2 in x join, as 120 <= 200; shifted by 50 they would need 600 and stay
    // apart.
    if (i < restored.size() && area(bounds(restored[i], blended[i])) <= area(restored[i]) + area(blended[i])) {
      boxes.push_back(bounds(restored[i], blended[i]));
      continue;
    }
    boxes.push_back(blended[i]);
    if (i < restored.size()) boxes.push_back(restored[i]);
  }
  for (std::size_t i = blended.size(); i < restored.size(); ++i) boxes.push_back(restored[i]);
  return boxes;
}

std::vector<Box> in_window(std::span<const Box> boxes, Offset offset, int window_w, int window_h) {
  const Box shown = shown_part(offset, window_w, window_h);
  std::vector<Box> moved;
  moved.reserve(boxes.size());
  for (const Box& b : boxes) {
    const Box clipped{std::max(b.x0, shown.x0) - shown.x0, std::max(b.y0, shown.y0) - shown.y0,
                      std::min(b.x1, shown.x1) - shown.x0, std::min(b.y1, shown.y1) - shown.y0};
    // A box wholly outside the window comes out empty or inverted and is dropped.
    if (clipped.x0 < clipped.x1 && clipped.y0 < clipped.y1) moved.push_back(clipped);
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
    // Caps the list of a buffer that is not taken for long: past the limit it is redrawn whole.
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
  // At another offset the buffer's old pixels sit in the wrong place, so the pending boxes alone
  // would not put it right.
  if (!was || was->x != offset.x || was->y != offset.y) {
    due.whole = true;
    due.boxes.clear();
  }
  pending_[buffer].shown_at = offset;
  return due;
}

}  // namespace korvale
