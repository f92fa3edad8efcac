/*
 * Makes wl_buffers over anonymous shared memory and copies into each just the parts of the scene's
 * layer it lacks. A frame's changes go to note; free_buffer then finds a buffer the compositor has
 * released, and bring_up_to_date fills it and returns the boxes for damage_boxes to report. make
 * comes first and attach after it, since make drops the layer that bring_up_to_date copies from.
 * The busy flag is shared with the presenting code, which sets it at commit; the release listener
 * here clears it when the queue is dispatched.
 */
#include "app/wayland/shm_frames.h"

#include "app/display/output.h"

#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <utility>

namespace korvale {
namespace {

constexpr int PIXEL_BYTES = 4;

// `data` is the ShmBuffer itself, so it has to stay at one address for as long as its wl_buffer
// lives; make_buffer allocates it on the heap and hands over the pointer, never a copy.
void note_release(void* data, wl_buffer*) { static_cast<ShmBuffer*>(data)->busy = false; }
constexpr wl_buffer_listener RELEASE_LISTENER{note_release};

// Copies `box` (clipped to both) of `from`, at (dx, dy) in it, to the same
// box of `to`.
void copy_box(const SDL_Surface* from, int dx, int dy, ShmBuffer& to, const Box& box) {
  // The second box is the source's extent in the target's coordinates: a source 1000 wide read at
  // dx = 40 has pixels for target columns -40 to 959, and the rest is left unwritten.
  const Box c = clip(clip(box, Box{0, 0, to.w, to.h}), Box{-dx, -dy, from->w - dx, from->h - dy});
  if (c.empty()) return;
  const int x0 = c.x0, y0 = c.y0, x1 = c.x1, y1 = c.y1;
  const auto* source = static_cast<const std::uint8_t*>(from->pixels) +
                       static_cast<std::ptrdiff_t>(y0 + dy) * from->pitch + std::ptrdiff_t{PIXEL_BYTES} * (x0 + dx);
  std::uint8_t* target =
      to.memory->bytes() + static_cast<std::ptrdiff_t>(y0) * to.stride() + std::ptrdiff_t{PIXEL_BYTES} * x0;
  const std::size_t row = std::size_t{PIXEL_BYTES} * static_cast<std::size_t>(x1 - x0);
  // Row by row, because the surface's pitch may be wider than the buffer's stride, which has no
  // padding.
  for (int y = y0; y < y1; ++y, source += from->pitch, target += to.stride()) std::memcpy(target, source, row);
}

std::uint64_t box_bytes(const Box& b) {
  return static_cast<std::uint64_t>(PIXEL_BYTES) * static_cast<std::uint64_t>(b.x1 - b.x0) *
         static_cast<std::uint64_t>(b.y1 - b.y0);
}

}  // namespace

bool buffers_in_native_order() { return std::endian::native == std::endian::little; }

std::unique_ptr<SharedMemory> SharedMemory::make(std::size_t bytes) {
  const int fd = memfd_create("korvale-frame", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
    // close may overwrite errno, which make's callers read to tell why there is no memory.
    const int error = errno;
    close(fd);
    errno = error;
    return nullptr;
  }
  void* address = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (address == MAP_FAILED) {
    const int error = errno;
    close(fd);
    errno = error;
    return nullptr;
  }
  return std::unique_ptr<SharedMemory>(new SharedMemory(fd, address, bytes));
}

SharedMemory::~SharedMemory() {
  munmap(address_, bytes_);
  close(fd_);
}

void ShmBuffer::Destroy::operator()(wl_buffer* object) const { wl_buffer_destroy(object); }

int ShmBuffer::stride() const { return PIXEL_BYTES * w; }

std::unique_ptr<ShmBuffer> make_buffer(wl_shm* shm, int w, int h) {
  const std::size_t bytes = std::size_t{PIXEL_BYTES} * static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  auto made = std::make_unique<ShmBuffer>();
  made->memory = SharedMemory::make(bytes);
  if (!made->memory) return nullptr;
  // Every page now, in one call, rather than a fault for each on first write.
  populate_pages(made->memory->bytes(), bytes);
  made->w = w;
  made->h = h;
  // The pool takes its size as an int32, so w x h x 4 must fit one. The pool goes at the end of
  // this function; the compositor keeps the memory for as long as the buffer made from it exists.
  const Owned<wl_shm_pool, wl_shm_pool_destroy> pool(
      wl_shm_create_pool(shm, made->memory->fd(), static_cast<std::int32_t>(bytes)));
  made->buffer.reset(wl_shm_pool_create_buffer(pool.get(), 0, w, h, made->stride(), WL_SHM_FORMAT_XRGB8888));
  wl_buffer_add_listener(made->buffer.get(), &RELEASE_LISTENER, made.get());
  return made;
}

void damage_boxes(wl_surface* surface, const std::vector<Box>& boxes, const ShmBuffer& buffer, SurfaceScale scale) {
  const Box all{0, 0, buffer.w, buffer.h};
  // Older surfaces take damage only in surface units, so below this the boxes are converted,
  // rounded outward: at scale 2, pixels 3 to 5 become units 1 to 3.
  if (wl_surface_get_version(surface) >= DAMAGE_BUFFER_SINCE) {
    if (boxes.empty()) wl_surface_damage_buffer(surface, 0, 0, buffer.w, buffer.h);
    for (const Box& b : boxes) wl_surface_damage_buffer(surface, b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
    return;
  }
  // In the surface's units, each box's pixels covered.
  for (const Box& pixels : boxes.empty() ? std::vector<Box>{all} : boxes) {
    const Box b = units_covering(pixels, scale);
    wl_surface_damage(surface, b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
  }
}

int FrameBuffers::make(wl_shm* shm, int layer_w, int layer_h, bool hold_layer) {
  const int buffer_w = hold_layer ? layer_w : screen_side(layer_w);
  const int buffer_h = hold_layer ? layer_h : screen_side(layer_h);
  // Built aside and moved in only when all are made, so a failure leaves the old buffers, their
  // damage and the layer as they were.
  std::array<std::unique_ptr<ShmBuffer>, COUNT> made;
  for (auto& buffer : made) {
    buffer = make_buffer(shm, buffer_w, buffer_h);
    if (!buffer) return errno;
  }
  buffers_ = std::move(made);
  hold_layer_ = hold_layer;
  damage_.invalidate();
  layer_ = nullptr;
  return 0;
}

void FrameBuffers::attach(const SDL_Surface* layer) {
  damage_.invalidate();
  layer_ = layer;
}

void FrameBuffers::note(const FrameChange& change) { damage_.note(merged_changes(change)); }

std::optional<std::size_t> FrameBuffers::free_buffer() const {
  // Dereferences each buffer, so make must have succeeded before.
  for (std::size_t i = 0; i < buffers_.size(); ++i)
    if (!buffers_[i]->busy) return i;
  return std::nullopt;
}

std::vector<Box> FrameBuffers::bring_up_to_date(std::size_t i, Offset offset) {
  ShmBuffer& buffer = *buffers_[i];
  const Box all{0, 0, buffer.w, buffer.h};
  // Where the buffer's corner lies in the layer.
  const Box shown = hold_layer_ ? Box{0, 0, buffer.w, buffer.h} : shown_part(offset, buffer.w, buffer.h);
  // A buffer holding the layer is the same at any offset; one holding the window's picture is not,
  // so its damage depends on the offset too.
  const BufferDamage::Due due = hold_layer_ ? damage_.take(i) : damage_.take_shown(i, offset);
  if (due.whole) {
    copy_box(layer_, shown.x0, shown.y0, buffer, all);
    copied_ += box_bytes(all);
    return {};
  }
  // Layer coordinates become buffer coordinates here; copy_box adds the corner `shown` again to
  // find the source pixels.
  std::vector<Box> boxes = hold_layer_ ? due.boxes : in_window(due.boxes, offset, buffer.w, buffer.h);
  for (const Box& b : boxes) {
    copy_box(layer_, shown.x0, shown.y0, buffer, b);
    copied_ += box_bytes(b);
  }
  return boxes;
}

}  // namespace korvale
