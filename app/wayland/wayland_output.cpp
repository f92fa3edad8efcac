#include "app/wayland/wayland_output.h"

#include "app/display/window_image.h"
#include "app/wayland/compositor.h"
#include "app/wayland/scale_watch.h"
#include "app/wayland/shm_frames.h"
#include "app/wayland/surface_scale.h"
#include "scene/failure.h"

#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include "xdg-shell-client-protocol.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace korvale {
namespace {

// The surfaces, over SDL's window surface:
//
//   SDL's surface: one black buffer of the window's size, attached once,
//   which maps the window.
//   └ the holder: a desynchronised subsurface at the window's corner, one
//     black pixel; its commits are ours alone, never SDL's.
//     └ the layer's surface: a synchronised subsurface that shows the
//       frames, applied with the holder's commits.
//
// Full screen, the layer's buffers are copies of the scene's whole layer:
// each frame the buffer shown next takes the boxes changed since it was
// last shown (app/display/buffer_damage.h), and the layer's surface is placed by
// the frame's offset (wl_subsurface.set_position: a whole-pixel
// translation every compositor applies). That surface overhangs the window by
// the margins, which the output cuts off. What the window is, its
// xdg_surface's window geometry says, which a compositor would otherwise
// take from the bounding box of all its surfaces (wlroots does); Weston's
// desktop shell centres a full-screen window on the box of its direct
// subsurfaces whatever the geometry says, and the holder, not the layer's
// surface, is the one of those. In a window, which no output cuts off, the
// buffers are the window's size and hold the picture at its offset (the
// whole window copied when the offset moved).
//
// No wp_viewport to move the layer: wlroots 0.15's pixman renderer (sway
// 1.7) scales by a viewport's source rectangle but drops its origin,
// showing the layer from its corner.
//
// On an output of another scale than 1 the buffers are the window's size
// in the output's pixels, so that every pixel is the scene's own: at a
// whole scale drawn at that buffer scale, at a fraction drawn at buffer
// scale 1 through a viewport of the window's size (its whole buffer, no
// source rectangle). A subsurface's place is in the window's units, a
// whole pixel only at scale 1, so there the buffers hold the window's
// picture rather than the layer moved. The scene is built for the window's
// size in those pixels; when the scale or the window's size changes, the
// output says so (rescaled) and the run opens the ride anew.
//
// The surfaces take no input (empty input regions), so pointer and keys
// reach SDL's surface beneath as before. At least two buffers, so that
// none is written while the compositor still reads it (wl_buffer.release).
//
// The objects live on an event queue of ours on SDL's wl_display, found
// through a registry of ours: SDL's dispatching never runs our handlers,
// nor we its. Frames are paced by the compositor's frame callbacks.

// How long wait() waits for the compositor to show a frame.
constexpr std::uint64_t LONGEST_FRAME_WAIT_MS = 1000;
// How long one wait for the compositor's events blocks before looking again.
constexpr int READ_WAIT_MS = 100;

// The registry of `display`'s globals, its events and those of everything
// bound through it on `queue`, out of SDL's dispatching; none where
// libwayland cannot make it.
wl_registry* registry_on(wl_display* display, wl_event_queue* queue) {
  auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
  if (!wrapper) return nullptr;
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
  wl_registry* registry = wl_display_get_registry(wrapper);
  wl_proxy_wrapper_destroy(wrapper);
  return registry;
}

// The outputs, bound on SDL's connection for their scales, on a queue of
// their own. The compositor names every output the connection bound in
// the enter and leave events of all its surfaces, SDL's among them: sway
// 1.10 has SDL's surface enter its output once ours no longer cover it, as
// when a ride is opened anew or ends. An output already destroyed, even
// one the compositor named before it heard of the release, libwayland
// hands SDL's handlers as a null output, on which SDL crashes. So the
// outputs are bound once for all our windows on the display and released
// after the last of those windows (Output::window_hold), or each as its
// output goes, as SDL does with its own.
class DisplayOutputs {
 public:
  // The display's outputs, bound where no window of ours holds them now.
  static std::shared_ptr<DisplayOutputs> of(wl_display* display);
  ~DisplayOutputs() = default;
  DisplayOutputs(const DisplayOutputs&) = delete;
  DisplayOutputs& operator=(const DisplayOutputs&) = delete;

  // Runs our handlers for what was read of the outputs.
  int dispatch() { return wl_display_dispatch_queue_pending(display_, queue_.get()); }
  // The scale of `output`; none where it is not one of these.
  std::optional<std::int32_t> scale_of(wl_output* output) const;
  // The largest scale of the outputs; 1 without any.
  SurfaceScale largest_scale() const;
  // The scale at which a window of `units` fills one of the outputs
  // (either way round, for a turned output); none where it fills none, or
  // outputs of different scales.
  std::optional<SurfaceScale> filling_scale(WindowSize units) const;
  // `watch` hears which outputs go until it is forgotten.
  void tell(ScaleWatch* watch) { watches_.push_back(watch); }
  void forget(ScaleWatch* watch) { std::erase(watches_, watch); }

 private:
  explicit DisplayOutputs(wl_display* display) : display_(display) {}
  static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version);
  static void global_remove(void* data, wl_registry*, std::uint32_t name);

  wl_display* display_;
  // Declared first, destroyed last: every object below is on it.
  Queue queue_;
  Registry registry_;
  std::vector<std::pair<std::uint32_t, std::unique_ptr<WatchedOutput>>> outputs_;  // by registry name
  std::vector<ScaleWatch*> watches_;
};

std::shared_ptr<DisplayOutputs> DisplayOutputs::of(wl_display* display) {
  static std::map<wl_display*, std::weak_ptr<DisplayOutputs>> bound;
  std::erase_if(bound, [](const auto& entry) { return entry.second.expired(); });
  if (const auto found = bound.find(display); found != bound.end()) return found->second.lock();
  std::shared_ptr<DisplayOutputs> made(new DisplayOutputs(display));
  made->queue_.reset(wl_display_create_queue(display));
  if (!made->queue_) return nullptr;
  made->registry_.reset(registry_on(display, made->queue_.get()));
  if (!made->registry_) return nullptr;
  static constexpr wl_registry_listener LISTENER{global, global_remove};
  wl_registry_add_listener(made->registry_.get(), &LISTENER, made.get());
  // The outputs, then what they say of themselves, their scales among it.
  if (wl_display_roundtrip_queue(display, made->queue_.get()) < 0) return nullptr;
  if (!made->outputs_.empty() && wl_display_roundtrip_queue(display, made->queue_.get()) < 0) return nullptr;
  bound[display] = made;
  return made;
}

void DisplayOutputs::global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                            std::uint32_t version) {
  if (std::strcmp(interface, wl_output_interface.name) != 0 || version < OUTPUT_RELEASE_SINCE) return;
  auto* output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, OUTPUT_RELEASE_SINCE));
  static_cast<DisplayOutputs*>(data)->outputs_.emplace_back(name, std::make_unique<WatchedOutput>(output));
}

void DisplayOutputs::global_remove(void* data, wl_registry*, std::uint32_t name) {
  auto& self = *static_cast<DisplayOutputs*>(data);
  std::erase_if(self.outputs_, [&](const auto& entry) {
    if (entry.first != name) return false;
    for (ScaleWatch* watch : self.watches_) watch->forget(entry.second->get());
    return true;
  });
}

std::optional<std::int32_t> DisplayOutputs::scale_of(wl_output* output) const {
  for (const auto& entry : outputs_)
    if (entry.second->get() == output) return entry.second->scale();
  return std::nullopt;
}

SurfaceScale DisplayOutputs::largest_scale() const {
  ScaleHints hints;
  for (const auto& entry : outputs_) hints.entered.push_back(entry.second->scale());
  return preferred_scale(hints).value_or(SurfaceScale{});
}

std::optional<SurfaceScale> DisplayOutputs::filling_scale(WindowSize units) const {
  std::optional<SurfaceScale> found;
  for (const auto& entry : outputs_) {
    const WindowSize mode = entry.second->mode();
    for (const WindowSize pixels : {mode, WindowSize{mode.h, mode.w}}) {
      const std::optional<SurfaceScale> scale = scale_filling(units, pixels);
      if (!scale) continue;
      if (found && *found != *scale) return std::nullopt;
      found = scale;
    }
  }
  return found;
}

// The buffers and surfaces of ours over one SDL window.
struct Objects {
  wl_display* display = nullptr;
  wl_surface* window = nullptr;  // SDL's
  xdg_surface* shell = nullptr;  // SDL's, where the layer is moved
  // Declared first, destroyed last: every object below is on it.
  Queue queue;
  Registry registry;
  Compositor compositor;
  Subcompositor subcompositor;
  Shm shm;
  FractionManager fractions;
  Viewporter viewporter;
  std::shared_ptr<DisplayOutputs> outputs;  // where the surface's scale is watched
  Surface holder;
  Subsurface holder_place;
  Surface surface;  // the layer's
  Subsurface subsurface;
  Callback frame;                       // for the last frame presented, until it is called back
  std::unique_ptr<ShmBuffer> backdrop;  // SDL's surface's
  std::unique_ptr<ShmBuffer> dot;       // the holder's
  FrameBuffers buffers;
  std::unique_ptr<ScaleWatch> watch;   // the layer's surface's
  std::unique_ptr<Viewport> viewport;  // the layer's surface's, drawn at a fraction
  std::optional<Offset> placed_at;     // the offset of the frame last shown
  int window_w = 0, window_h = 0;
  bool move = false;   // the buffers hold the layer, which the compositor moves
  SurfaceScale scale;  // what the buffers are drawn at

  Objects() = default;
  ~Objects() {
    if (watch) outputs->forget(watch.get());
  }
  Objects(const Objects&) = delete;
  Objects& operator=(const Objects&) = delete;

  bool moves_layer() const { return move; }
  static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version);
  static void global_remove(void*, wl_registry*, std::uint32_t) {}
  static void frame_done(void* data, wl_callback*, std::uint32_t) { static_cast<Objects*>(data)->frame.reset(); }

  // Reads what the compositor sent, waiting up to `wait_ms` for something
  // (0: not at all), and runs our handlers. Throws a Failure when the
  // connection has failed.
  void pump(int wait_ms);
  // Runs our handlers for what was read, the outputs' among them.
  void dispatch();
  void check() const;
  // The buffer to write next: a free one, waited for where none is.
  std::size_t free_buffer();
  // Makes the buffers for a layer of layer_w x layer_h (a window two
  // margins smaller); the errno where the system gives no memory for them,
  // else 0, the old buffers then gone.
  int make_buffers(int layer_w, int layer_h);
  // Maps SDL's window (window_w x window_h) with a black buffer, and our
  // surfaces over it. Throws a Failure where no memory is given for it.
  void map(int window_w_now, int window_h_now);
  // Brings the next free buffer up to date with the frame and shows it.
  void show(const FrameChange& change);
  // Waits, a second at most, until the compositor has shown the last
  // frame.
  void wait();
  // Damages SDL's surface where the window picture changed, and commits it.
  void damage_window(const std::vector<Box>& boxes);
  // The scale the compositor wants for the layer's surface now; none while
  // it has said nothing.
  std::optional<SurfaceScale> wanted_scale() const;
  // The largest scale of the outputs; 1 without any.
  SurfaceScale largest_output_scale() const;
};

void Objects::global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version) {
  auto& o = *static_cast<Objects*>(data);
  const auto bind = [&](const wl_interface& wanted, std::uint32_t most) {
    return wl_registry_bind(registry, name, &wanted, std::min(version, most));
  };
  if (std::strcmp(interface, wl_compositor_interface.name) == 0)
    o.compositor.reset(static_cast<wl_compositor*>(bind(wl_compositor_interface, COMPOSITOR_VERSION)));
  else if (std::strcmp(interface, wl_subcompositor_interface.name) == 0)
    o.subcompositor.reset(static_cast<wl_subcompositor*>(bind(wl_subcompositor_interface, 1)));
  else if (std::strcmp(interface, wl_shm_interface.name) == 0)
    o.shm.reset(static_cast<wl_shm*>(bind(wl_shm_interface, 1)));
  else if (std::strcmp(interface, fraction_manager_interface().name) == 0)
    o.fractions.reset(static_cast<wp_fractional_scale_manager_v1*>(bind(fraction_manager_interface(), 1)));
  else if (std::strcmp(interface, viewporter_interface().name) == 0)
    o.viewporter.reset(static_cast<wp_viewporter*>(bind(viewporter_interface(), 1)));
}

std::optional<SurfaceScale> Objects::wanted_scale() const {
  if (!watch) return std::nullopt;
  return watch->scale([this](wl_output* output) { return outputs->scale_of(output); });
}

SurfaceScale Objects::largest_output_scale() const { return outputs ? outputs->largest_scale() : SurfaceScale{}; }

void Objects::check() const {
  if (const int error = wl_display_get_error(display); error != 0)
    throw Failure(std::string(DRAW_FAILED) + ": the Wayland connection failed (" + std::strerror(error) + ")");
}

void Objects::pump(int wait_ms) {
  dispatch();
  while (wl_display_prepare_read_queue(display, queue.get()) != 0) dispatch();
  wl_display_flush(display);  // a full socket (EAGAIN) is flushed on the next call
  pollfd ready{wl_display_get_fd(display), POLLIN, 0};
  if (poll(&ready, 1, wait_ms) > 0) {
    if (wl_display_read_events(display) < 0) check();
  } else {
    wl_display_cancel_read(display);
  }
  dispatch();
  check();
}

void Objects::dispatch() {
  if (wl_display_dispatch_queue_pending(display, queue.get()) < 0) check();
  if (outputs && outputs->dispatch() < 0) check();
}

std::size_t Objects::free_buffer() {
  for (;;) {
    if (const std::optional<std::size_t> i = buffers.free_buffer()) return *i;
    pump(READ_WAIT_MS);
  }
}

void Objects::damage_window(const std::vector<Box>& boxes) {
  if (boxes.empty()) wl_surface_damage(window, 0, 0, window_w, window_h);
  for (const Box& pixels : boxes) {
    const Box b = units_covering(pixels, scale);
    wl_surface_damage(window, b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
  }
  wl_surface_commit(window);
}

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
void make_subsurface(wl_compositor* compositor, wl_subcompositor* subcompositor, wl_surface* parent, Surface& surface,
                     Subsurface& place) {
  surface.reset(wl_compositor_create_surface(compositor));
  place.reset(wl_subcompositor_get_subsurface(subcompositor, surface.get(), parent));
  const Region nothing(wl_compositor_create_region(compositor));
  wl_surface_set_input_region(surface.get(), nothing.get());
}

// Our objects over SDL's window `window` on `display`, on a queue of ours;
// nothing when the compositor lacks wl_compositor, wl_subcompositor or
// wl_shm, or the machine's byte order is not the buffers'.
std::unique_ptr<Objects> make_objects(wl_display* display, wl_surface* window, bool move_layer) {
  if (!buffers_in_native_order() || !window) return nullptr;
  auto o = std::make_unique<Objects>();
  o->display = display;
  o->window = window;
  o->move = move_layer;
  o->queue.reset(wl_display_create_queue(display));
  if (!o->queue) return nullptr;
  o->registry.reset(registry_on(display, o->queue.get()));
  if (!o->registry) return nullptr;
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
  // A compositor that takes no buffer scale gets every surface at 1.
  if (takes_buffer_scale(o->surface.get())) {
    o->outputs = DisplayOutputs::of(display);
    if (!o->outputs) {
      o->check();
      return nullptr;
    }
    o->watch = std::make_unique<ScaleWatch>(o->surface.get(), o->viewporter ? o->fractions.get() : nullptr);
    o->outputs->tell(o->watch.get());
  }
  return o;
}

int Objects::make_buffers(int layer_w, int layer_h) {
  const int error = buffers.make(shm.get(), layer_w, layer_h, moves_layer());
  if (error == 0) placed_at.reset();
  if (error == 0 && scale.fractional && !viewport)
    viewport = std::make_unique<Viewport>(viewporter.get(), surface.get());
  return error;
}

void Objects::map(int window_w_now, int window_h_now) {
  std::unique_ptr<ShmBuffer> made_backdrop = make_buffer(shm.get(), window_w_now, window_h_now);
  std::unique_ptr<ShmBuffer> made_dot = make_buffer(shm.get(), 1, 1);
  if (!made_backdrop || !made_dot)
    throw Failure(std::string(DRAW_FAILED) + ": cannot make its buffers (" + std::strerror(errno) + ")");
  window_w = window_w_now;
  window_h = window_h_now;
  // Opaque, so that the compositor paints nothing of the surfaces beneath.
  const Region opaque(wl_compositor_create_region(compositor.get()));
  if (moves_layer())
    wl_region_add(opaque.get(), 0, 0, buffers.w(), buffers.h());
  else
    wl_region_add(opaque.get(), 0, 0, window_w, window_h);
  wl_surface_set_opaque_region(surface.get(), opaque.get());
  draw_at(surface.get(), viewport.get(), scale, {window_w, window_h});
  dot = std::move(made_dot);
  wl_surface_attach(holder.get(), dot->buffer.get(), 0, 0);
  wl_surface_damage(holder.get(), 0, 0, 1, 1);
  wl_surface_commit(holder.get());
  // The window is the window's size, not the box of its surfaces.
  if (shell) xdg_surface_set_window_geometry(shell, 0, 0, window_w, window_h);
  // Maps the window, and places the holder on it; SDL's surface shows
  // only where ours do not.
  backdrop = std::move(made_backdrop);
  wl_surface_attach(window, backdrop->buffer.get(), 0, 0);
  wl_surface_damage(window, 0, 0, window_w, window_h);
  wl_surface_commit(window);
  pump(0);
}

void Objects::show(const FrameChange& change) {
  buffers.note(change);
  const std::size_t i = free_buffer();
  ShmBuffer& buffer = buffers[i];
  const std::vector<Box> boxes = buffers.bring_up_to_date(i, change.offset);

  wl_surface_attach(surface.get(), buffer.buffer.get(), 0, 0);
  const bool moved = !placed_at || placed_at->x != change.offset.x || placed_at->y != change.offset.y;
  if (moved) {
    if (moves_layer()) {
      const Box shown = shown_part(change.offset, window_w, window_h);
      wl_subsurface_set_position(subsurface.get(), -shown.x0, -shown.y0);
    }
    placed_at = change.offset;
    // The whole picture moved since the last frame shown: no compositor is
    // left to count a move of the surface as a change of what it shows,
    // and a buffer holding the picture may have needed only its boxes,
    // being last shown at this very offset, while the other buffer showed
    // it elsewhere.
    damage_boxes(surface.get(), {}, buffer, scale);
  } else {
    damage_boxes(surface.get(), boxes, buffer, scale);
  }
  static constexpr wl_callback_listener FRAME_LISTENER{Objects::frame_done};
  frame.reset(wl_surface_frame(surface.get()));
  wl_callback_add_listener(frame.get(), &FRAME_LISTENER, this);
  wl_surface_commit(surface.get());
  // Applies the frame and its place at once.
  wl_surface_commit(holder.get());
  // sway 1.7 places a subsurface's damage as if its window sat at its tile's
  // corner, not centred in it: a window smaller than its tile kept stale
  // strips on the right and at the bottom. Damage on SDL's surface, the
  // window's own, it places right. (A full-screen window fills its output.)
  if (!moves_layer()) damage_window(moved ? std::vector<Box>{} : boxes);
  buffer.busy = true;
  wl_display_flush(display);
  check();
}

void Objects::wait() {
  const std::uint64_t since = SDL_GetTicks64();
  while (frame && SDL_GetTicks64() - since < LONGEST_FRAME_WAIT_MS) pump(READ_WAIT_MS);
}

// Keeps SDL from hearing which outputs a window's surface enters.
//
// SDL's Wayland driver follows them, and when one of the program's
// full-screen windows is said to enter an output where another is full
// screen, it minimises the other. Weston 14 says so for a moment of every
// full-screen surface but the one it raises, each time it raises one (when
// one maps, and when a minimised one commits and so comes back): with a
// window on each output, the first output's window went, came back at its
// next frame and went again. The saver's windows stay each on the output
// it was opened for, so SDL has nothing to follow: the surface's events
// (enter and leave, and the frame callbacks SDL asks of the surface later,
// for damage the saver's presents give anyway) go to a queue of this
// object's that nobody reads. Made before the first frame maps the window,
// and anew when SDL makes the window's surface anew (as it does for its
// window image); it must outlive the window (Output::window_hold), whose surface is on its queue
// until SDL destroys it.
class OutputsUnheard {
 public:
  // Nothing off Wayland.
  static std::unique_ptr<OutputsUnheard> make(SDL_Window* window) {
    const WaylandWindow wayland = wayland_window_of(window);
    if (!wayland.display) return nullptr;
    wl_event_queue* queue = wl_display_create_queue(wayland.display);
    if (!queue) throw Failure("cannot open the display: no event queue for the window's surface");
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wayland.surface), queue);
    return std::unique_ptr<OutputsUnheard>(new OutputsUnheard(queue));
  }
  ~OutputsUnheard() { wl_event_queue_destroy(queue_); }
  OutputsUnheard(const OutputsUnheard&) = delete;
  OutputsUnheard& operator=(const OutputsUnheard&) = delete;

 private:
  explicit OutputsUnheard(wl_event_queue* queue) : queue_(queue) {}
  wl_event_queue* queue_;
};

// The scale each window's layer was last seen to want, by SDL's window id
// (never reused in a run). A ride opened anew on the window starts at it:
// the guess (the outputs' largest scale) could be another on outputs of
// several scales, and have the ride opened anew again and again.
std::map<std::uint32_t, SurfaceScale>& last_scales() {
  static std::map<std::uint32_t, SurfaceScale> scales;
  return scales;
}

// The scale `window`'s buffers are first made for, before the compositor
// says which it wants for them: the last one seen; else, full screen where
// the compositor gives fractional scales, the one at which the window fills
// its output, which no output event tells (the compositor says it only once
// the layer shows); else the outputs' largest, exact where they are one or
// all alike.
SurfaceScale start_scale(SDL_Window* window, const Objects& o, WindowSize units, bool full_screen) {
  const auto seen = last_scales().find(SDL_GetWindowID(window));
  if (seen != last_scales().end()) return seen->second;
  if (full_screen && o.fractions && o.viewporter && o.outputs)
    if (const std::optional<SurfaceScale> filling = o.outputs->filling_scale(units)) return *filling;
  return o.largest_output_scale();
}

// The output of one window on Wayland: our buffers where the compositor
// and the system give them, else SDL's window image; either way the
// connection is watched, since SDL tells its loss only as a request to
// quit.
class WaylandOutput final : public Output {
 public:
  WaylandOutput(SDL_Window* window, wl_display* display, int layer_w, int layer_h)
      : window_(window), display_(display), layer_w_(layer_w), layer_h_(layer_h) {}
  ~WaylandOutput() override;
  WaylandOutput(const WaylandOutput&) = delete;
  WaylandOutput& operator=(const WaylandOutput&) = delete;

  Uint32 format() const override { return o_ ? WAYLAND_LAYER_FORMAT : image_->format(); }
  void prepare() override;
  void attach(const Scene& scene) override;
  bool visible() override;
  void show(const FrameChange& change) override;
  void wait() override {
    if (o_) o_->wait();
  }
  WindowSize size() const override;
  std::optional<WindowSize> scaled_size() const override;
  bool rescaled() const override;
  void check_errors() override { check_wayland_connection(display_); }
  PresentPath path() const override;
  std::uint64_t uploaded_bytes() const override { return o_ ? o_->buffers.copied() : 0; }
  std::shared_ptr<const void> window_hold() const override;

  // Builds the buffers (or, refused, SDL's window image), before the scene.
  void choose(const WaylandSwitches& switches, bool full_screen, bool move_layer, bool several);

 private:
  SDL_Window* window_;
  wl_display* display_;
  int layer_w_, layer_h_;
  WindowSize units_;  // the window's, which the buffers were made for
  // Full screen the window's size is its output's, followed as its scale
  // is; a window keeps the size it was opened at, whatever a tiling
  // compositor makes of it.
  bool follows_size_ = false;
  std::shared_ptr<OutputsUnheard> unheard_;
  std::shared_ptr<DisplayOutputs> outputs_;  // kept where the buffers are not
  std::unique_ptr<Objects> o_;               // none: SDL's window image
  std::optional<WindowImage> image_;
  const Scene* scene_ = nullptr;
};

void WaylandOutput::choose(const WaylandSwitches& switches, bool full_screen, bool move_layer, bool several) {
  // Kept from SDL before anything maps the window.
  if (several) unheard_ = OutputsUnheard::make(window_);
  if (!switches.no_buffers) o_ = make_objects(display_, wayland_window_of(window_).surface, move_layer);
  if (o_) {
    outputs_ = o_->outputs;
    follows_size_ = full_screen;
    units_ = WindowSize{screen_side(layer_w_), screen_side(layer_h_)};
    if (full_screen) SDL_GetWindowSize(window_, &units_.w, &units_.h);
    o_->scale = o_->watch ? start_scale(window_, *o_, units_, full_screen) : SurfaceScale{};
    o_->move = move_layer && moves_by_whole_pixels(o_->scale);
    const WindowSize pixels = pixel_size(units_, o_->scale);
    layer_w_ = canvas_side(pixels.w);
    layer_h_ = canvas_side(pixels.h);
    const int error = o_->make_buffers(layer_w_, layer_h_);
    // Short of memory (or of file descriptors), SDL's window image (an EGL
    // context, a texture) would need more than the buffers, and Mesa
    // crashes without it. A file-size limit is another matter
    // (check_window_image_fits).
    if (error != 0 && error != EFBIG)
      throw Failure(std::string(DRAW_FAILED) + ": cannot make its buffers (" + std::strerror(error) + ")");
    if (error != 0) o_.reset();
  }
  if (o_) return;
  check_window_image_fits(window_);
  image_.emplace(window_);
  // SDL made the window's surface anew for its image.
  if (several) unheard_ = OutputsUnheard::make(window_);
}

void WaylandOutput::prepare() {
  if (!o_) return;
  // SDL gives the window its xdg_surface once it shows.
  if (o_->move) o_->shell = wayland_window_of(window_).shell;
  if (o_->move && !o_->shell) {
    o_->move = false;
    if (const int error = o_->make_buffers(layer_w_, layer_h_); error != 0)
      throw Failure(std::string(DRAW_FAILED) + ": cannot make its buffers (" + std::strerror(error) + ")");
  }
  o_->map(units_.w, units_.h);
}

void WaylandOutput::attach(const Scene& scene) {
  check_attached(scene, format(), {});
  const SDL_Surface* layer = scene.layer();
  if (layer->w != layer_w_ || layer->h != layer_h_ || SDL_MUSTLOCK(layer))
    throw Failure(std::string(DRAW_FAILED) + ": the scene is not built for the window's size");
  scene_ = &scene;
  if (o_) {
    o_->buffers.attach(layer);
  }
}

bool WaylandOutput::visible() {
  check_wayland_connection(display_);
  if (!window_shown(window_)) return false;
  if (!o_) return true;
  // The compositor wants a frame once it has called back for the last
  // one; it sends no callback while nothing of the surface is shown.
  o_->pump(0);
  if (const std::optional<SurfaceScale> wanted = o_->wanted_scale()) last_scales()[SDL_GetWindowID(window_)] = *wanted;
  return !o_->frame;
}

void WaylandOutput::show(const FrameChange& change) {
  if (o_)
    o_->show(change);
  else
    image_->show(*scene_, change.offset);
}

WindowSize WaylandOutput::size() const {
  if (!o_) return image_->size();
  WindowSize size;
  SDL_GetWindowSize(window_, &size.w, &size.h);
  return size;
}

std::optional<WindowSize> WaylandOutput::scaled_size() const {
  if (!o_) return std::nullopt;
  return WindowSize{screen_side(layer_w_), screen_side(layer_h_)};
}

bool WaylandOutput::rescaled() const {
  if (!o_) return false;
  WindowSize now;
  SDL_GetWindowSize(window_, &now.w, &now.h);
  const std::optional<SurfaceScale> wanted = o_->wanted_scale();
  return (follows_size_ && now != units_) || (wanted && *wanted != o_->scale);
}

WaylandOutput::~WaylandOutput() {
  // SDL's window outlives its output; a ride opened anew on it starts
  // from the scale last seen.
  if (o_)
    if (const std::optional<SurfaceScale> wanted = o_->wanted_scale())
      last_scales()[SDL_GetWindowID(window_)] = *wanted;
}

// What must outlive SDL's window: the queue its surface is on, and the
// outputs whose enter and leave events it may yet be given.
struct WindowHold {
  std::shared_ptr<OutputsUnheard> unheard;
  std::shared_ptr<DisplayOutputs> outputs;
};

std::shared_ptr<const void> WaylandOutput::window_hold() const {
  if (!unheard_ && !outputs_) return nullptr;
  return std::make_shared<const WindowHold>(WindowHold{unheard_, outputs_});
}

PresentPath WaylandOutput::path() const {
  if (!o_) return PresentPath::WindowImage;
  return o_->moves_layer() ? PresentPath::WaylandMoved : PresentPath::WaylandWindow;
}

}  // namespace

wl_display* wayland_display_of(SDL_Window* window) { return wayland_window_of(window).display; }

std::unique_ptr<Output> make_wayland_output(SDL_Window* window, const WaylandSwitches& switches, int layer_w,
                                            int layer_h, bool full_screen, bool several) {
  wl_display* display = wayland_display_of(window);
  if (!display) return nullptr;
  auto output = std::make_unique<WaylandOutput>(window, display, layer_w, layer_h);
  // Weston draws one full-screen window's overhang on the next output.
  output->choose(switches, full_screen, full_screen && !several && !switches.window_picture, several);
  return output;
}

}  // namespace korvale
