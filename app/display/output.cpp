/*
 * Names the present paths, and sizes and pre-faults the memory of a layer.
 */
#include "app/display/output.h"

#include <sys/mman.h>

namespace korvale {

std::string_view path_name(PresentPath path) {
  switch (path) {
    case PresentPath::SharedPixmap:
      return "retained, shared pixmap";
    case PresentPath::SharedMemory:
      return "retained, shared memory";
    case PresentPath::PlainRequests:
      return "retained, plain requests";
    case PresentPath::ConvertedImage:
      return "converted window image";
    case PresentPath::WaylandMoved:
      return "wayland buffers, moved subsurface";
    case PresentPath::WaylandWindow:
      return "wayland buffers, window picture";
    case PresentPath::WindowImage:
      break;
  }
  return "window image";
}

std::size_t layer_bytes(int layer_w, int layer_h) {
  // Widened before multiplying: 32768 x 16384 pixels take 2147483648 bytes, one more than a 32-bit
  // int holds.
  return std::size_t{4} * static_cast<std::size_t>(layer_w) * static_cast<std::size_t>(layer_h);
}

// madvise's result is dropped: where the kernel refuses the call, the pages still come one by one
// as they are written.
void populate_pages(void* address, std::size_t bytes) { madvise(address, bytes, MADV_POPULATE_WRITE); }

}  // namespace korvale
