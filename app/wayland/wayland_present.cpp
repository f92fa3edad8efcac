#include "app/wayland/wayland_present.h"

#include "app/display/buffer_damage.h"
#include "scene/failure.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include "xdg-shell-client-protocol.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace korvale {
namespace {

// Two: one the compositor may be reading, one to write.
constexpr std::size_t BUFFERS = 2;
// wl_surface.damage_buffer came with wl_compositor version 4, the highest
// we ask for.
constexpr std::uint32_t DAMAGE_BUFFER_SINCE = 4;
constexpr int PIXEL_BYTES = 4;
// How long wait() waits for the compositor to show a frame.
constexpr std::uint64_t LONGEST_FRAME_WAIT_MS = 1000;
// How long one wait for the compositor's events blocks before looking again.
constexpr int READ_WAIT_MS = 100;
constexpr const char* DRAW_FAILED = "cannot draw into the window";

template <auto Destroy>
struct Destroyer {
  template <typename T>
  void operator()(T* object) const {
    Destroy(object);
  }
};
// A Wayland object of ours, destroyed with its owner.
template <typename T, auto Destroy>
using Owned = std::unique_ptr<T, Destroyer<Destroy>>;

using Queue = Owned<wl_event_queue, wl_event_queue_destroy>;
using Registry = Owned<wl_registry, wl_registry_destroy>;
using Compositor = Owned<wl_compositor, wl_compositor_destroy>;
using Subcompositor = Owned<wl_subcompositor, wl_subcompositor_destroy>;
using Shm = Owned<wl_shm, wl_shm_destroy>;
using Surface = Owned<wl_surface, wl_surface_destroy>;
using Subsurface = Owned<wl_subsurface, wl_subsurface_destroy>;
using Pool = Owned<wl_shm_pool, wl_shm_pool_destroy>;
using BufferObject = Owned<wl_buffer, wl_buffer_destroy>;
using Callback = Owned<wl_callback, wl_callback_destroy>;
using Region = Owned<wl_region, wl_region_destroy>;

// Memory shared with the compositor through a file descriptor.
class SharedMemory {
 public:
  // Nothing when the system gives no such memory.
  static std::unique_ptr<SharedMemory> make(std::size_t bytes) {
    const int fd = memfd_create("korvale-frame", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
      close(fd);
      return nullptr;
    }
    void* address = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) {
      close(fd);
      return nullptr;
    }
    return std::unique_ptr<SharedMemory>(new SharedMemory(fd, address, bytes));
  }
  ~SharedMemory() {
    munmap(address_, bytes_);
    close(fd_);
  }
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  int fd() const { return fd_; }
  std::uint8_t* bytes() const { return static_cast<std::uint8_t*>(address_); }
  std::size_t size() const { return bytes_; }

 private:
  SharedMemory(int fd, void* address, std::size_t bytes) : fd_(fd), address_(address), bytes_(bytes) {}
  int fd_;
  void* address_;
  std::size_t bytes_;
};

// A wl_buffer of XRGB8888 pixels over memory of its own, and whether the
// compositor may still read it.
struct ShmBuffer {
  std::unique_ptr<SharedMemory> memory;
  BufferObject buffer;
  int w = 0, h = 0;
  bool busy = false;

  int stride() const { return PIXEL_BYTES * w; }
};

void note_release(void* data, wl_buffer*) { static_cast<ShmBuffer*>(data)->busy = false; }
constexpr wl_buffer_listener RELEASE_LISTENER{note_release};

// A buffer of w x h on `shm`, its pixels zero (black); nothing when the
// system gives no memory.
std::unique_ptr<ShmBuffer> make_buffer(wl_shm* shm, int w, int h) {
  const std::size_t bytes = std::size_t{PIXEL_BYTES} * static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  auto made = std::make_unique<ShmBuffer>();
  made->memory = SharedMemory::make(bytes);
  if (!made->memory) return nullptr;
  // Every page now, in one call, rather than a fault for each on first write.
  madvise(made->memory->bytes(), bytes, MADV_POPULATE_WRITE);
  made->w = w;
  made->h = h;
  const Pool pool(wl_shm_create_pool(shm, made->memory->fd(), static_cast<std::int32_t>(bytes)));
  made->buffer.reset(wl_shm_pool_create_buffer(pool.get(), 0, w, h, made->stride(), WL_SHM_FORMAT_XRGB8888));
  wl_buffer_add_listener(made->buffer.get(), &RELEASE_LISTENER, made.get());
  return made;
}

// Copies `box` (clipped to both) of `from`, at (dx, dy) in it, to the same
// box of `to`.
void copy_box(const SDL_Surface* from, int dx, int dy, ShmBuffer& to, const Box& box) {
  const Box c = clip(clip(box, Box{0, 0, to.w, to.h}), Box{-dx, -dy, from->w - dx, from->h - dy});
  if (c.empty()) return;
  const int x0 = c.x0, y0 = c.y0, x1 = c.x1, y1 = c.y1;
  const auto* source = static_cast<const std::uint8_t*>(from->pixels) + static_cast<std::ptrdiff_t>(y0 + dy) * from->pitch +
                       std::ptrdiff_t{PIXEL_BYTES} * (x0 + dx);
  std::uint8_t* target = to.memory->bytes() + static_cast<std::ptrdiff_t>(y0) * to.stride() + std::ptrdiff_t{PIXEL_BYTES} * x0;
  const std::size_t row = std::size_t{PIXEL_BYTES} * static_cast<std::size_t>(x1 - x0);
  for (int y = y0; y < y1; ++y, source += from->pitch, target += to.stride()) std::memcpy(target, source, row);
}

long box_bytes(const Box& b) { return long{PIXEL_BYTES} * (long{b.x1} - b.x0) * (long{b.y1} - b.y0); }

}  // namespace

struct WaylandPresent::Objects {
  wl_display* display = nullptr;
  wl_surface* window = nullptr;  // SDL's
  xdg_surface* shell = nullptr;  // SDL's, where the layer is moved
  // Declared first, destroyed last: every object below is on it.
  Queue queue;
  Registry registry;
  Compositor compositor;
  Subcompositor subcompositor;
  Shm shm;
  Surface holder;
  Subsurface holder_place;
  Surface surface;  // the layer's
  Subsurface subsurface;
  Callback frame;  // for the last frame presented, until it is called back
  std::unique_ptr<ShmBuffer> backdrop;  // SDL's surface's
  std::unique_ptr<ShmBuffer> dot;       // the holder's
  std::array<std::unique_ptr<ShmBuffer>, BUFFERS> buffers;
  BufferDamage damage{BUFFERS};
  const SDL_Surface* layer = nullptr;  // the layer the buffers copy
  std::optional<Offset> placed_at;  // the layer's surface's, as last set
  int window_w = 0, window_h = 0;
  std::uint64_t copied = 0;
  int prepare_error = 0;  // errno of the last failed prepare()

  bool moves_layer() const { return shell != nullptr; }
  static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version);
  static void global_remove(void*, wl_registry*, std::uint32_t) {}
  static void frame_done(void* data, wl_callback*, std::uint32_t) { static_cast<Objects*>(data)->frame.reset(); }

  // Reads what the compositor sent, waiting up to `wait_ms` for something
  // (0: not at all), and runs our handlers. Throws a Failure when the
  // connection has failed.
  void pump(int wait_ms);
  void check() const;
  // The buffer to write next: a free one, waited for where none is.
  std::size_t free_buffer();
  // Brings buffer `i` up to date for a frame at `offset`; the boxes to
  // damage, in the buffer's coordinates. None means all of it, also where
  // nothing changed: a commit without damage may get no repaint, and then
  // no frame callback, which the next frame would wait for in vain.
  std::vector<Box> bring_up_to_date(std::size_t i, Offset offset);
  void damage_surface(const std::vector<Box>& boxes, const ShmBuffer& buffer);
  // Damages SDL's surface where the window picture changed, and commits it.
  void damage_window(const std::vector<Box>& boxes);
};

void WaylandPresent::Objects::global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                                     std::uint32_t version) {
  auto& o = *static_cast<Objects*>(data);
  const auto bind = [&](const wl_interface& wanted, std::uint32_t most) {
    return wl_registry_bind(registry, name, &wanted, std::min(version, most));
  };
  if (std::strcmp(interface, wl_compositor_interface.name) == 0)
    o.compositor.reset(static_cast<wl_compositor*>(bind(wl_compositor_interface, DAMAGE_BUFFER_SINCE)));
  else if (std::strcmp(interface, wl_subcompositor_interface.name) == 0)
    o.subcompositor.reset(static_cast<wl_subcompositor*>(bind(wl_subcompositor_interface, 1)));
  else if (std::strcmp(interface, wl_shm_interface.name) == 0)
    o.shm.reset(static_cast<wl_shm*>(bind(wl_shm_interface, 1)));
}

void WaylandPresent::Objects::check() const {
  if (const int error = wl_display_get_error(display); error != 0)
    throw Failure(std::string(DRAW_FAILED) + ": the Wayland connection failed (" + std::strerror(error) + ")");
}

void WaylandPresent::Objects::pump(int wait_ms) {
  while (wl_display_prepare_read_queue(display, queue.get()) != 0)
    if (wl_display_dispatch_queue_pending(display, queue.get()) < 0) check();
  wl_display_flush(display);  // a full socket (EAGAIN) is flushed on the next call
  pollfd ready{wl_display_get_fd(display), POLLIN, 0};
  if (poll(&ready, 1, wait_ms) > 0) {
    if (wl_display_read_events(display) < 0) check();
  } else {
    wl_display_cancel_read(display);
  }
  if (wl_display_dispatch_queue_pending(display, queue.get()) < 0) check();
  check();
}

std::size_t WaylandPresent::Objects::free_buffer() {
  for (;;) {
    for (std::size_t i = 0; i < buffers.size(); ++i)
      if (!buffers[i]->busy) return i;
    pump(READ_WAIT_MS);
  }
}

std::vector<Box> WaylandPresent::Objects::bring_up_to_date(std::size_t i, Offset offset) {
  ShmBuffer& buffer = *buffers[i];
  if (moves_layer()) {
    const BufferDamage::Due due = damage.take(i);
    if (due.whole) {
      copy_box(layer, 0, 0, buffer, Box{0, 0, buffer.w, buffer.h});
      copied += static_cast<std::uint64_t>(box_bytes(Box{0, 0, buffer.w, buffer.h}));
      return {};
    }
    for (const Box& b : due.boxes) copy_box(layer, 0, 0, buffer, b);
    for (const Box& b : due.boxes) copied += static_cast<std::uint64_t>(box_bytes(b));
    return due.boxes;
  }
  // The window's picture: the layer's part at `offset`.
  const Box shown = shown_part(offset, buffer.w, buffer.h);
  const BufferDamage::Due due = damage.take_shown(i, offset);
  if (due.whole) {
    copy_box(layer, shown.x0, shown.y0, buffer, Box{0, 0, buffer.w, buffer.h});
    copied += static_cast<std::uint64_t>(box_bytes(Box{0, 0, buffer.w, buffer.h}));
    return {};
  }
  std::vector<Box> boxes = in_window(due.boxes, offset, buffer.w, buffer.h);
  for (const Box& b : boxes) copy_box(layer, shown.x0, shown.y0, buffer, b);
  for (const Box& b : boxes) copied += static_cast<std::uint64_t>(box_bytes(b));
  return boxes;
}

void WaylandPresent::Objects::damage_surface(const std::vector<Box>& boxes, const ShmBuffer& buffer) {
  // The surface's coordinates are the buffer's (no scale, no viewport);
  // damage_buffer only spares a compositor the conversion.
  const auto add = wl_surface_get_version(surface.get()) < DAMAGE_BUFFER_SINCE ? wl_surface_damage
                                                                                : wl_surface_damage_buffer;
  if (boxes.empty()) add(surface.get(), 0, 0, buffer.w, buffer.h);
  for (const Box& b : boxes) add(surface.get(), b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
}

void WaylandPresent::Objects::damage_window(const std::vector<Box>& boxes) {
  if (boxes.empty()) wl_surface_damage(window, 0, 0, window_w, window_h);
  for (const Box& b : boxes) wl_surface_damage(window, b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
  wl_surface_commit(window);
}

WaylandPresent::WaylandPresent(std::unique_ptr<Objects> objects) : o_(std::move(objects)) {}
WaylandPresent::~WaylandPresent() = default;

namespace {

// SDL's wl_display, the window's wl_surface and its xdg_surface (none
// where SDL made the window otherwise); nothing off Wayland.
struct WaylandWindow {
  wl_display* display = nullptr;
  wl_surface* surface = nullptr;
  xdg_surface* shell = nullptr;
};
WaylandWindow wayland_window_of(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_WAYLAND) return {};
  return {info.info.wl.display, info.info.wl.surface, info.info.wl.xdg_surface};
}

// A surface of ours that takes no input, so that pointer and keys go
// through to SDL's surface beneath, placed on `parent`.
void make_subsurface(wl_compositor* compositor, wl_subcompositor* subcompositor, wl_surface* parent,
                     Surface& surface, Subsurface& place) {
  surface.reset(wl_compositor_create_surface(compositor));
  place.reset(wl_subcompositor_get_subsurface(subcompositor, surface.get(), parent));
  const Region nothing(wl_compositor_create_region(compositor));
  wl_surface_set_input_region(surface.get(), nothing.get());
}

}  // namespace

bool on_wayland(SDL_Window* window) { return wayland_display_of(window) != nullptr; }

wl_display* wayland_display_of(SDL_Window* window) { return wayland_window_of(window).display; }

std::unique_ptr<WaylandPresent> WaylandPresent::make(SDL_Window* sdl_window, bool move_layer) {
  const WaylandWindow wayland = wayland_window_of(sdl_window);
  wl_display* const display = wayland.display;
  wl_surface* const window = wayland.surface;
  // The buffers' XRGB8888 is a little-endian word; the scene's layer is a
  // native one.
  if (std::endian::native != std::endian::little || !display || !window) return nullptr;
  auto o = std::make_unique<Objects>();
  o->display = display;
  o->window = window;
  if (move_layer) o->shell = wayland.shell;
  o->queue.reset(wl_display_create_queue(display));
  if (!o->queue) return nullptr;
  auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
  if (!wrapper) return nullptr;
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), o->queue.get());
  o->registry.reset(wl_display_get_registry(wrapper));
  wl_proxy_wrapper_destroy(wrapper);
  static constexpr wl_registry_listener REGISTRY_LISTENER{Objects::global, Objects::global_remove};
  wl_registry_add_listener(o->registry.get(), &REGISTRY_LISTENER, o.get());
  if (wl_display_roundtrip_queue(display, o->queue.get()) < 0) o->check();
  if (!o->compositor || !o->subcompositor || !o->shm) return nullptr;

  make_subsurface(o->compositor.get(), o->subcompositor.get(), window, o->holder, o->holder_place);
  wl_subsurface_set_desync(o->holder_place.get());
  make_subsurface(o->compositor.get(), o->subcompositor.get(), o->holder.get(), o->surface, o->subsurface);
  // A frame's content and its place take effect together, at the holder's
  // commit.
  wl_subsurface_set_sync(o->subsurface.get());
  return std::unique_ptr<WaylandPresent>(new WaylandPresent(std::move(o)));
}

bool WaylandPresent::prepare(int layer_w, int layer_h) {
  Objects& o = *o_;
  const int window_w = screen_side(layer_w), window_h = screen_side(layer_h);
  const int buffer_w = o.moves_layer() ? layer_w : window_w, buffer_h = o.moves_layer() ? layer_h : window_h;
  std::array<std::unique_ptr<ShmBuffer>, BUFFERS> buffers;
  for (auto& buffer : buffers) {
    buffer = make_buffer(o.shm.get(), buffer_w, buffer_h);
    if (!buffer) {
      o.prepare_error = errno;
      return false;
    }
  }
  std::unique_ptr<ShmBuffer> backdrop = o.backdrop ? nullptr : make_buffer(o.shm.get(), window_w, window_h);
  std::unique_ptr<ShmBuffer> dot = o.dot ? nullptr : make_buffer(o.shm.get(), 1, 1);
  if ((!o.backdrop && !backdrop) || (!o.dot && !dot)) {
    o.prepare_error = errno;
    return false;
  }
  o.buffers = std::move(buffers);
  o.damage.invalidate();
  o.layer = nullptr;
  o.placed_at.reset();
  o.window_w = window_w;
  o.window_h = window_h;
  // Opaque, so that the compositor paints nothing of the surfaces beneath.
  const Region opaque(wl_compositor_create_region(o.compositor.get()));
  wl_region_add(opaque.get(), 0, 0, buffer_w, buffer_h);
  wl_surface_set_opaque_region(o.surface.get(), opaque.get());
  if (backdrop) {
    o.dot = std::move(dot);
    wl_surface_attach(o.holder.get(), o.dot->buffer.get(), 0, 0);
    wl_surface_damage(o.holder.get(), 0, 0, 1, 1);
    wl_surface_commit(o.holder.get());
    // The window is the window's size, not the box of its surfaces.
    if (o.shell) xdg_surface_set_window_geometry(o.shell, 0, 0, window_w, window_h);
    // Maps the window, and places the holder on it; SDL's surface shows
    // only where ours do not.
    o.backdrop = std::move(backdrop);
    wl_surface_attach(o.window, o.backdrop->buffer.get(), 0, 0);
    wl_surface_damage(o.window, 0, 0, window_w, window_h);
    wl_surface_commit(o.window);
  }
  o.pump(0);
  return true;
}

int WaylandPresent::prepare_error() const { return o_->prepare_error; }

bool WaylandPresent::frame_wanted() {
  o_->pump(0);
  return !o_->frame;
}

void WaylandPresent::present(Scene& scene, double t, double dt) {
  Objects& o = *o_;
  const SDL_Surface* layer = scene.layer();
  if (layer->format->format != SDL_PIXELFORMAT_XRGB8888 || SDL_MUSTLOCK(layer))
    throw Failure(std::string(DRAW_FAILED) + ": the frame is not in the buffers' pixel format");
  if (o.moves_layer() && (layer->w != o.buffers[0]->w || layer->h != o.buffers[0]->h) &&
      !prepare(layer->w, layer->h))
    throw Failure(std::string(DRAW_FAILED) + ": no memory for its buffers");
  if (layer != o.layer) o.damage.invalidate();
  o.layer = layer;

  const FrameChange change = scene.step(t, dt);
  o.damage.note(merged_changes(change));
  const std::size_t i = o.free_buffer();
  ShmBuffer& buffer = *o.buffers[i];
  const std::vector<Box> boxes = o.bring_up_to_date(i, change.offset);

  wl_surface_attach(o.surface.get(), buffer.buffer.get(), 0, 0);
  const bool moved = !o.placed_at || o.placed_at->x != change.offset.x || o.placed_at->y != change.offset.y;
  if (o.moves_layer() && moved) {
    const Box shown = shown_part(change.offset, o.window_w, o.window_h);
    wl_subsurface_set_position(o.subsurface.get(), -shown.x0, -shown.y0);
    o.placed_at = change.offset;
    // The whole picture moved: no compositor is left to count a move of
    // the surface as a change of what it shows.
    o.damage_surface({}, buffer);
  } else {
    o.damage_surface(boxes, buffer);
  }
  static constexpr wl_callback_listener FRAME_LISTENER{Objects::frame_done};
  o.frame.reset(wl_surface_frame(o.surface.get()));
  wl_callback_add_listener(o.frame.get(), &FRAME_LISTENER, &o);
  wl_surface_commit(o.surface.get());
  // Applies the frame and its place at once.
  wl_surface_commit(o.holder.get());
  // sway 1.7 places a subsurface's damage as if its window sat at its tile's
  // corner, not centred in it: a window smaller than its tile kept stale
  // strips on the right and at the bottom. Damage on SDL's surface, the
  // window's own, it places right. (A full-screen window fills its output.)
  if (!o.moves_layer()) o.damage_window(boxes);
  buffer.busy = true;
  wl_display_flush(o.display);
  o.check();
}

void WaylandPresent::wait() {
  const std::uint64_t since = SDL_GetTicks64();
  while (o_->frame && SDL_GetTicks64() - since < LONGEST_FRAME_WAIT_MS) o_->pump(READ_WAIT_MS);
}

bool WaylandPresent::moves_layer() const { return o_->moves_layer(); }

std::uint64_t WaylandPresent::copied_bytes() const { return o_->copied; }

std::unique_ptr<OutputsUnheard> OutputsUnheard::make(SDL_Window* window) {
  const WaylandWindow wayland = wayland_window_of(window);
  if (!wayland.display) return nullptr;
  wl_event_queue* queue = wl_display_create_queue(wayland.display);
  if (!queue) throw Failure("cannot open the display: no event queue for the window's surface");
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wayland.surface), queue);
  return std::unique_ptr<OutputsUnheard>(new OutputsUnheard(queue));
}

OutputsUnheard::~OutputsUnheard() { wl_event_queue_destroy(queue_); }

}  // namespace korvale
