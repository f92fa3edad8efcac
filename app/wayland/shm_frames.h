// The saver's frames in wl_shm buffers of its own: shared memory the
// compositor reads, written only where the scene changed something since
// the buffer was last shown. Used by every Wayland surface the saver
// shows frames on, in a window of SDL's or on the desktop's layers.
#pragma once

#include "app/display/buffer_damage.h"
#include "app/wayland/surface_scale.h"
#include "scene/scene.h"

#include <wayland-client.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace korvale {

template <auto Destroy>
struct Destroyer {
  template <typename T>
  void operator()(T* object) const {
    Destroy(object);
  }
};
// A Wayland object of ours, destroyed with its owner (within one file:
// the destroying functions are the protocol header's static ones).
template <typename T, auto Destroy>
using Owned = std::unique_ptr<T, Destroyer<Destroy>>;

using Queue = Owned<wl_event_queue, wl_event_queue_destroy>;
using Registry = Owned<wl_registry, wl_registry_destroy>;
using Compositor = Owned<wl_compositor, wl_compositor_destroy>;
using Subcompositor = Owned<wl_subcompositor, wl_subcompositor_destroy>;
using Shm = Owned<wl_shm, wl_shm_destroy>;
using Surface = Owned<wl_surface, wl_surface_destroy>;
using Subsurface = Owned<wl_subsurface, wl_subsurface_destroy>;
using Callback = Owned<wl_callback, wl_callback_destroy>;
using Region = Owned<wl_region, wl_region_destroy>;

// The format of the saver's own buffers (wl_shm's XRGB8888).
inline constexpr Uint32 WAYLAND_LAYER_FORMAT = SDL_PIXELFORMAT_XRGB8888;
// wl_surface.damage_buffer came with wl_compositor version 4, the highest
// the saver asks for.
inline constexpr std::uint32_t DAMAGE_BUFFER_SINCE = 4;

// Whether the machine's byte order is the buffers': XRGB8888 is a
// little-endian word, the scene's layer a native one.
bool buffers_in_native_order();

// Memory shared with the compositor through a file descriptor.
class SharedMemory {
 public:
  // Nothing when the system gives no such memory (errno says why).
  static std::unique_ptr<SharedMemory> make(std::size_t bytes);
  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  int fd() const { return fd_; }
  std::uint8_t* bytes() const { return static_cast<std::uint8_t*>(address_); }

 private:
  SharedMemory(int fd, void* address, std::size_t bytes) : fd_(fd), address_(address), bytes_(bytes) {}
  int fd_;
  void* address_;
  std::size_t bytes_;
};

// A wl_buffer of XRGB8888 pixels over memory of its own, and whether the
// compositor may still read it.
struct ShmBuffer {
  // wl_buffer_destroy is the protocol header's static inline function,
  // which a type with linkage may not name through a template.
  struct Destroy {
    void operator()(wl_buffer* buffer) const;
  };
  std::unique_ptr<SharedMemory> memory;
  std::unique_ptr<wl_buffer, Destroy> buffer;
  int w = 0, h = 0;
  bool busy = false;

  int stride() const;
};

// A buffer of w x h on `shm`, its pixels zero (black), on the queue `shm`
// is on; nothing when the system gives no memory (errno says why).
std::unique_ptr<ShmBuffer> make_buffer(wl_shm* shm, int w, int h);

// Damages `boxes` of `surface`, whose coordinates are `buffer`'s, drawn at
// `scale`; none means all of it.
void damage_boxes(wl_surface* surface, const std::vector<Box>& boxes, const ShmBuffer& buffer, SurfaceScale scale = {});

// The buffers one surface shows the frames in. Either each holds the whole
// layer (`hold_layer`), and the compositor is told where to place it, or
// each holds the picture a window of the layer's size less two margins
// shows of it at the frame's offset.
class FrameBuffers {
 public:
  // Two: one the compositor may be reading, one to write.
  static constexpr std::size_t COUNT = 2;

  // Makes the buffers for a layer of layer_w x layer_h on `shm`; the errno
  // where the system gives no memory for them, else 0, the old buffers
  // then gone and the layer to be attached anew.
  int make(wl_shm* shm, int layer_w, int layer_h, bool hold_layer);
  bool made() const { return buffers_[0] != nullptr; }
  bool holds_layer() const { return hold_layer_; }
  // The size of each buffer.
  int w() const { return buffers_[0]->w; }
  int h() const { return buffers_[0]->h; }

  // The layer the buffers copy from now on; every buffer is written whole
  // next.
  void attach(const SDL_Surface* layer);
  // A frame changed `change`'s boxes of the layer.
  void note(const FrameChange& change);
  // A buffer the compositor does not read; nothing when all are busy.
  std::optional<std::size_t> free_buffer() const;
  // Brings buffer `i` up to date for a frame at `offset`; the boxes to
  // damage, in the buffer's coordinates. None means all of it, also where
  // nothing changed: a commit without damage may get no repaint, and then
  // no frame callback, which the next frame would wait for in vain.
  std::vector<Box> bring_up_to_date(std::size_t i, Offset offset);
  ShmBuffer& operator[](std::size_t i) { return *buffers_[i]; }

  // Pixels copied into the buffers, in bytes.
  std::uint64_t copied() const { return copied_; }

 private:
  std::array<std::unique_ptr<ShmBuffer>, COUNT> buffers_;
  BufferDamage damage_{COUNT};
  const SDL_Surface* layer_ = nullptr;
  std::uint64_t copied_ = 0;
  bool hold_layer_ = false;
};

}  // namespace korvale
