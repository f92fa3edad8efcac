#include "app/wayland/layer_desktop.h"

#include "app/display/window_image.h"
#include "app/wayland/scale_watch.h"
#include "app/wayland/shm_frames.h"
#include "app/wayland/surface_scale.h"
#include "scene/failure.h"

#include <poll.h>
#include <wayland-client.h>

#include "wlr-layer-shell-unstable-v1-client-protocol.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace korvale {
namespace {

// The surfaces on each output:
//
//   the place: a layer surface on the background layer, anchored to every
//   edge at the size the compositor configures, over anything's exclusive
//   zone, taking neither keys nor pointer.
//   └ where the compositor offers subsurfaces, the layer's surface: its
//     buffers hold the scene's whole layer, placed by the frame's offset
//     (a whole-pixel translation every compositor applies); the place
//     holds one black buffer and cuts off the margins.
//
// Without subsurfaces the place's own buffers hold the output's picture at
// the frame's offset, the whole picture copied when the offset moved; so
// they do on an output of another scale than 1, where a subsurface's
// place, in surface units, moves by more than a pixel, and where there are
// several outputs: wlroots 0.18 draws the layer's overhang, beyond its
// place, on the output next to it. Either way the
// buffers are the output's own pixels: the place's size times the scale
// the compositor wants for its surface (its fractional scale, drawn
// through a viewport; else its preferred buffer scale; else its output's
// scale), and a ride whose place changes scale is opened anew.
//
// The compositor asks for a size in a configure event; each commit of the
// place is that size, and a configure is acknowledged just before the
// first commit at its size (at once where the size stays). Frames are
// paced by the compositor's frame callbacks: where it shows nothing of a
// surface it sends none, and nothing is drawn there.

// The highest versions the wallpaper uses.
constexpr std::uint32_t LAYER_SHELL_VERSION = 4;
constexpr std::uint32_t OUTPUT_VERSION = 4;
// zwlr_layer_shell_v1.destroy and wl_output.release came with version 3.
constexpr std::uint32_t DESTROY_REQUESTS_SINCE = 3;
// The role the surfaces ask for, by which compositors let their users
// place them.
constexpr const char* LAYER_NAMESPACE = "wallpaper";
constexpr std::uint32_t ALL_EDGES = ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                                    ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT;
// Over the zones that panels keep for themselves.
constexpr std::int32_t OVER_EXCLUSIVE_ZONES = -1;
// How long one wait for a free buffer blocks before looking again.
constexpr int READ_WAIT_MS = 100;
// How long wait() waits for the compositor to show a frame.
constexpr std::uint64_t LONGEST_FRAME_WAIT_MS = 1000;

using LayerShell = std::unique_ptr<zwlr_layer_shell_v1, void (*)(zwlr_layer_shell_v1*)>;

void destroy_layer_shell(zwlr_layer_shell_v1* shell) {
  if (zwlr_layer_shell_v1_get_version(shell) >= DESTROY_REQUESTS_SINCE)
    zwlr_layer_shell_v1_destroy(shell);
  else
    wl_proxy_destroy(reinterpret_cast<wl_proxy*>(shell));
}

void release_output(wl_output* output) {
  if (wl_output_get_version(output) >= DESTROY_REQUESTS_SINCE)
    wl_output_release(output);
  else
    wl_output_destroy(output);
}

void destroy_layer_surface(zwlr_layer_surface_v1* surface) { zwlr_layer_surface_v1_destroy(surface); }

void drop_log(const char*, va_list) {}

// A surface that takes no input.
void take_no_input(wl_compositor* compositor, wl_surface* surface) {
  const Region nothing(wl_compositor_create_region(compositor));
  wl_surface_set_input_region(surface, nothing.get());
}

}  // namespace

struct LayerDesktop::Place {
  std::unique_ptr<WatchedOutput> output;
  Surface surface;
  std::unique_ptr<ScaleWatch> watch;  // the surface's; none where it takes no buffer scale
  std::unique_ptr<zwlr_layer_surface_v1, void (*)(zwlr_layer_surface_v1*)> layer{nullptr, destroy_layer_surface};
  WindowSize asked;                  // by the last configure; 0 x 0 before the first
  WindowSize committed;              // the size of the buffer last attached
  std::optional<std::uint32_t> due;  // a configure not yet acknowledged
  bool closed = false;               // by the compositor
  bool removed = false;              // its output gone

  // The scale the compositor wants for the surface: its output's until it
  // says otherwise.
  SurfaceScale scale() const {
    if (!watch) return {};
    wl_output* own = output->get();
    const std::int32_t own_scale = output->scale();
    const std::optional<SurfaceScale> said = watch->scale([&](wl_output* o) -> std::optional<std::int32_t> {
      if (o == own) return own_scale;
      return std::nullopt;
    });
    return said.value_or(preferred_scale({std::nullopt, std::nullopt, {own_scale}}).value_or(SurfaceScale{}));
  }

  // Acknowledges the configure due, where the buffer about to be committed
  // (w x h) is the size it asked for.
  void ack_for(WindowSize size) {
    if (due && size == asked) {
      zwlr_layer_surface_v1_ack_configure(layer.get(), *due);
      due.reset();
    }
  }
};

struct LayerDesktop::Objects {
  WallpaperSwitches switches;
  std::unique_ptr<wl_display, void (*)(wl_display*)> display{nullptr, wl_display_disconnect};
  // Every object below is on the display, and goes before it.
  Registry registry;
  Compositor compositor;
  Subcompositor subcompositor;
  Shm shm;
  FractionManager fractions;
  Viewporter viewporter;
  LayerShell layer_shell{nullptr, destroy_layer_shell};
  // Outputs announced before the registry was read whole, placed then.
  std::vector<std::pair<std::uint32_t, wl_output*>> unplaced;
  bool complete = false;
  std::map<PlaceId, std::unique_ptr<Place>> places;
  bool refused = false;

  static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version);
  static void global_remove(void* data, wl_registry*, std::uint32_t name);
  static void configure(void* data, zwlr_layer_surface_v1*, std::uint32_t serial, std::uint32_t w, std::uint32_t h);
  static void closed(void* data, zwlr_layer_surface_v1*);

  // A background surface on `output` (registry name `name`).
  void place(std::uint32_t name, wl_output* output);
  // Throws a Failure where the connection failed, other than by the
  // compositor ending it.
  void check() const;
  bool ended() const;
};

void LayerDesktop::Objects::global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                                   std::uint32_t version) {
  auto& o = *static_cast<Objects*>(data);
  const auto bind = [&](const wl_interface& wanted, std::uint32_t most) {
    return wl_registry_bind(registry, name, &wanted, std::min(version, most));
  };
  if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
    o.compositor.reset(static_cast<wl_compositor*>(bind(wl_compositor_interface, COMPOSITOR_VERSION)));
  } else if (std::strcmp(interface, fraction_manager_interface().name) == 0) {
    o.fractions.reset(static_cast<wp_fractional_scale_manager_v1*>(bind(fraction_manager_interface(), 1)));
  } else if (std::strcmp(interface, viewporter_interface().name) == 0) {
    o.viewporter.reset(static_cast<wp_viewporter*>(bind(viewporter_interface(), 1)));
  } else if (std::strcmp(interface, wl_subcompositor_interface.name) == 0 && !o.switches.window_picture) {
    o.subcompositor.reset(static_cast<wl_subcompositor*>(bind(wl_subcompositor_interface, 1)));
  } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
    o.shm.reset(static_cast<wl_shm*>(bind(wl_shm_interface, 1)));
  } else if (std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0) {
    o.layer_shell.reset(static_cast<zwlr_layer_shell_v1*>(bind(zwlr_layer_shell_v1_interface, LAYER_SHELL_VERSION)));
  } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
    auto* output = static_cast<wl_output*>(bind(wl_output_interface, OUTPUT_VERSION));
    // The first outputs wait until the registry has been read whole.
    if (o.complete)
      o.place(name, output);
    else
      o.unplaced.emplace_back(name, output);
  }
}

void LayerDesktop::Objects::global_remove(void* data, wl_registry*, std::uint32_t name) {
  auto& o = *static_cast<Objects*>(data);
  if (const auto found = o.places.find(name); found != o.places.end()) found->second->removed = true;
  std::erase_if(o.unplaced, [&](const auto& waiting) {
    if (waiting.first != name) return false;
    release_output(waiting.second);
    return true;
  });
}

void LayerDesktop::Objects::configure(void* data, zwlr_layer_surface_v1*, std::uint32_t serial, std::uint32_t w,
                                      std::uint32_t h) {
  auto& place = *static_cast<Place*>(data);
  // Beyond any size a buffer can have: no size at all.
  constexpr std::uint32_t MOST = 1U << 15;
  place.asked = w > MOST || h > MOST ? WindowSize{} : WindowSize{static_cast<int>(w), static_cast<int>(h)};
  place.due = serial;
  // Where the size stays, the next commit is already right.
  if (place.committed.w > 0) place.ack_for(place.committed);
}

void LayerDesktop::Objects::closed(void* data, zwlr_layer_surface_v1*) { static_cast<Place*>(data)->closed = true; }

void LayerDesktop::Objects::place(std::uint32_t name, wl_output* output) {
  auto made = std::make_unique<Place>();
  made->output = std::make_unique<WatchedOutput>(output);
  made->surface.reset(wl_compositor_create_surface(compositor.get()));
  if (takes_buffer_scale(made->surface.get()))
    made->watch = std::make_unique<ScaleWatch>(made->surface.get(), viewporter ? fractions.get() : nullptr);
  made->layer.reset(zwlr_layer_shell_v1_get_layer_surface(layer_shell.get(), made->surface.get(), output,
                                                          ZWLR_LAYER_SHELL_V1_LAYER_BACKGROUND, LAYER_NAMESPACE));
  static constexpr zwlr_layer_surface_v1_listener LISTENER{configure, closed};
  zwlr_layer_surface_v1_add_listener(made->layer.get(), &LISTENER, made.get());
  zwlr_layer_surface_v1_set_size(made->layer.get(), 0, 0);
  zwlr_layer_surface_v1_set_anchor(made->layer.get(), ALL_EDGES);
  zwlr_layer_surface_v1_set_exclusive_zone(made->layer.get(), OVER_EXCLUSIVE_ZONES);
  zwlr_layer_surface_v1_set_keyboard_interactivity(made->layer.get(),
                                                   ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
  take_no_input(compositor.get(), made->surface.get());
  // With no buffer: the compositor answers with the size to draw.
  wl_surface_commit(made->surface.get());
  places[name] = std::move(made);
}

bool LayerDesktop::Objects::ended() const {
  const int error = wl_display_get_error(display.get());
  return error == EPIPE || error == ECONNRESET;
}

void LayerDesktop::Objects::check() const {
  const int error = wl_display_get_error(display.get());
  if (error == 0 || ended()) return;
  std::string why = std::strerror(error);
  const wl_interface* interface = nullptr;
  std::uint32_t object = 0;
  if (error == EPROTO) {
    const std::uint32_t code = wl_display_get_protocol_error(display.get(), &interface, &object);
    why += std::string(": ") + (interface ? interface->name : "an object") + " error " + std::to_string(code);
  }
  throw Failure(std::string(DRAW_FAILED) + ": the Wayland connection failed (" + why + ")");
}

namespace {

// The frames of one place.
class LayerOutput final : public Output {
 public:
  LayerOutput(LayerDesktop& desktop, wl_display* display, wl_compositor* compositor, wl_subcompositor* subcompositor,
              wl_shm* shm, wp_viewporter* viewporter, LayerDesktop::Place& place, int layer_w, int layer_h, bool alone);

  Uint32 format() const override { return WAYLAND_LAYER_FORMAT; }
  void prepare() override;
  void attach(const Scene& scene) override;
  bool visible() override { return !frame_ && !place_.closed && !place_.removed; }
  void show(const FrameChange& change) override;
  void wait() override;
  WindowSize size() const override { return {screen_side(layer_w_), screen_side(layer_h_)}; }
  bool rescaled() const override { return place_.asked != units_ || place_.scale() != scale_; }
  // Serves the connection meanwhile, as a held frame waits.
  void check_errors() override { desktop_.read(0); }
  PresentPath path() const override { return subsurface_ ? PresentPath::WaylandMoved : PresentPath::WaylandWindow; }
  std::uint64_t uploaded_bytes() const override { return buffers_.copied(); }

 private:
  static void frame_done(void* data, wl_callback*, std::uint32_t) { static_cast<LayerOutput*>(data)->frame_.reset(); }
  // The surface the frames are attached to.
  wl_surface* frame_surface() const { return subsurface_ ? layer_surface_.get() : place_.surface.get(); }

  LayerDesktop& desktop_;
  wl_display* display_;
  wl_compositor* compositor_;
  LayerDesktop::Place& place_;
  int layer_w_, layer_h_;
  SurfaceScale scale_;                  // what the buffers are drawn at
  WindowSize units_;                    // the place's size, which the buffers were made for
  std::unique_ptr<Viewport> viewport_;  // the place's, drawn at a fraction
  Surface layer_surface_;               // with subsurfaces: the layer's
  Subsurface subsurface_;
  std::unique_ptr<ShmBuffer> backdrop_;  // with subsurfaces: the place's
  FrameBuffers buffers_;
  Callback frame_;  // for the last frame shown, until it is called back
  std::optional<Offset> placed_at;
};

LayerOutput::LayerOutput(LayerDesktop& desktop, wl_display* display, wl_compositor* compositor,
                         wl_subcompositor* subcompositor, wl_shm* shm, wp_viewporter* viewporter,
                         LayerDesktop::Place& place, int layer_w, int layer_h, bool alone)
    : desktop_(desktop),
      display_(display),
      compositor_(compositor),
      place_(place),
      layer_w_(layer_w),
      layer_h_(layer_h),
      scale_(place.scale()),
      units_(place.asked) {
  if (pixel_size(units_, scale_) != size())
    throw Failure(std::string(DRAW_FAILED) + ": the layer is not the output's size in its pixels");
  if (!alone || !moves_by_whole_pixels(scale_)) subcompositor = nullptr;
  if (scale_.fractional) {
    if (!viewporter) throw Failure(std::string(DRAW_FAILED) + ": a fractional scale without a viewport");
    viewport_ = std::make_unique<Viewport>(viewporter, place.surface.get());
  }
  if (subcompositor) {
    backdrop_ = make_buffer(shm, units_.w, units_.h);
    if (!backdrop_)
      throw Failure(std::string(DRAW_FAILED) + ": cannot make its buffers (" + std::strerror(errno) + ")");
  }
  if (const int error = buffers_.make(shm, layer_w, layer_h, subcompositor != nullptr); error != 0)
    throw Failure(std::string(DRAW_FAILED) + ": cannot make its buffers (" + std::strerror(error) + ")");
  if (!subcompositor) return;
  layer_surface_.reset(wl_compositor_create_surface(compositor));
  subsurface_.reset(wl_subcompositor_get_subsurface(subcompositor, layer_surface_.get(), place.surface.get()));
  // A frame's content and its place take effect together, at the place's
  // commit.
  wl_subsurface_set_sync(subsurface_.get());
  take_no_input(compositor, layer_surface_.get());
}

void LayerOutput::prepare() {
  // Opaque, so that the compositor paints nothing beneath.
  const Region opaque(wl_compositor_create_region(compositor_));
  if (subsurface_)
    wl_region_add(opaque.get(), 0, 0, buffers_.w(), buffers_.h());
  else
    wl_region_add(opaque.get(), 0, 0, units_.w, units_.h);
  wl_surface_set_opaque_region(frame_surface(), opaque.get());
  // The place's surface may have shown another output's buffers, drawn at
  // another scale.
  if (place_.watch) draw_at(place_.surface.get(), viewport_.get(), backdrop_ ? SurfaceScale{} : scale_, units_);
  if (!backdrop_) return;  // the first frame is the place's first buffer
  place_.ack_for(units_);
  wl_surface_attach(place_.surface.get(), backdrop_->buffer.get(), 0, 0);
  wl_surface_damage(place_.surface.get(), 0, 0, units_.w, units_.h);
  place_.committed = units_;
  wl_surface_commit(place_.surface.get());
}

void LayerOutput::attach(const Scene& scene) {
  check_attached(scene, format(), {});
  const SDL_Surface* layer = scene.layer();
  if (layer->w != layer_w_ || layer->h != layer_h_ || SDL_MUSTLOCK(layer))
    throw Failure(std::string(DRAW_FAILED) + ": the scene is not built for the output's size");
  buffers_.attach(layer);
}

void LayerOutput::show(const FrameChange& change) {
  buffers_.note(change);
  std::optional<std::size_t> free = buffers_.free_buffer();
  while (!free) {
    if (!desktop_.read(READ_WAIT_MS)) return;  // the compositor ended the connection
    free = buffers_.free_buffer();
  }
  ShmBuffer& buffer = buffers_[*free];
  const std::vector<Box> boxes = buffers_.bring_up_to_date(*free, change.offset);
  wl_surface* surface = frame_surface();
  wl_surface_attach(surface, buffer.buffer.get(), 0, 0);
  const bool moved = !placed_at || placed_at->x != change.offset.x || placed_at->y != change.offset.y;
  if (moved) {
    if (subsurface_) {
      const Box shown = shown_part(change.offset, place_.committed.w, place_.committed.h);
      wl_subsurface_set_position(subsurface_.get(), -shown.x0, -shown.y0);
    }
    placed_at = change.offset;
    // The whole picture moved since the last frame shown (a buffer holding
    // the picture may have needed only its boxes, last shown at this
    // offset while the other showed it elsewhere).
    damage_boxes(surface, {}, buffer, scale_);
  } else {
    damage_boxes(surface, boxes, buffer, scale_);
  }
  static constexpr wl_callback_listener FRAME_LISTENER{frame_done};
  frame_.reset(wl_surface_frame(surface));
  wl_callback_add_listener(frame_.get(), &FRAME_LISTENER, this);
  if (subsurface_) {
    wl_surface_commit(surface);
  } else {
    place_.ack_for(units_);
    place_.committed = units_;
  }
  // Applies the frame (and its place) at once.
  wl_surface_commit(place_.surface.get());
  buffer.busy = true;
  wl_display_flush(display_);
}

void LayerOutput::wait() {
  const std::uint64_t since = SDL_GetTicks64();
  while (frame_ && SDL_GetTicks64() - since < LONGEST_FRAME_WAIT_MS)
    if (!desktop_.read(READ_WAIT_MS)) return;
}

}  // namespace

LayerDesktop::LayerDesktop(std::unique_ptr<Objects> objects) : o_(std::move(objects)) {}

LayerDesktop::~LayerDesktop() {
  if (!o_) return;
  for (const auto& unplaced : o_->unplaced) release_output(unplaced.second);
  // Every object before the display it is on.
  o_->places.clear();
  o_->layer_shell.reset();
  o_->shm.reset();
  o_->viewporter.reset();
  o_->fractions.reset();
  o_->subcompositor.reset();
  o_->compositor.reset();
  o_->registry.reset();
  if (!o_->ended()) wl_display_flush(o_->display.get());
}

std::unique_ptr<LayerDesktop> LayerDesktop::connect(const WallpaperSwitches& switches) {
  // libwayland-client writes its own lines to standard error (a broken
  // pipe as the compositor goes, which ends the run quietly; a protocol
  // error, which check() names): the run says what failed, once.
  wl_log_set_handler_client(drop_log);
  auto o = std::make_unique<Objects>();
  o->switches = switches;
  o->display.reset(wl_display_connect(nullptr));
  if (!o->display) return nullptr;
  // Made here so that the destructor releases whatever the registry binds.
  std::unique_ptr<LayerDesktop> desktop(new LayerDesktop(std::move(o)));
  Objects& objects = *desktop->o_;
  if (!buffers_in_native_order())
    throw Failure("cannot show the wallpaper: the compositor's pixel formats are little-endian, this machine is not");
  objects.registry.reset(wl_display_get_registry(objects.display.get()));
  static constexpr wl_registry_listener REGISTRY_LISTENER{Objects::global, Objects::global_remove};
  wl_registry_add_listener(objects.registry.get(), &REGISTRY_LISTENER, &objects);
  if (wl_display_roundtrip(objects.display.get()) < 0) {
    objects.check();
    throw Failure("cannot show the wallpaper: the compositor closed the connection");
  }
  for (const auto& [present, name] :
       {std::pair{objects.compositor != nullptr, "wl_compositor"}, std::pair{objects.shm != nullptr, "wl_shm"},
        std::pair{objects.layer_shell != nullptr, "zwlr_layer_shell_v1"}})
    if (!present)
      throw Failure(std::string("cannot show the wallpaper: the compositor offers no ") + name +
                    (std::strcmp(name, "zwlr_layer_shell_v1") == 0 ? " (the layer shell)" : ""));
  objects.complete = true;
  for (const auto& [name, output] : objects.unplaced) objects.place(name, output);
  objects.unplaced.clear();
  return desktop;
}

bool LayerDesktop::read(int wait_ms) {
  wl_display* display = o_->display.get();
  while (wl_display_prepare_read(display) != 0)
    if (wl_display_dispatch_pending(display) < 0) break;
  if (o_->ended()) return false;
  o_->check();
  wl_display_flush(display);  // a full socket (EAGAIN) is flushed on the next call
  pollfd ready{wl_display_get_fd(display), POLLIN, 0};
  if (poll(&ready, 1, wait_ms) > 0)
    wl_display_read_events(display);
  else
    wl_display_cancel_read(display);
  wl_display_dispatch_pending(display);
  if (o_->ended()) return false;
  o_->check();
  return true;
}

std::map<LayerDesktop::PlaceId, WindowSize> LayerDesktop::sizes() const {
  std::map<PlaceId, WindowSize> sizes;
  for (const auto& [id, place] : o_->places)
    if (!place->closed && !place->removed && place->asked.w > 0 && place->asked.h > 0)
      sizes[id] = pixel_size(place->asked, place->scale());
  return sizes;
}

bool LayerDesktop::refused() const {
  return std::any_of(o_->places.begin(), o_->places.end(),
                     [](const auto& entry) { return entry.second->closed && !entry.second->removed; });
}

void LayerDesktop::forget_gone() {
  std::erase_if(o_->places, [](const auto& entry) { return entry.second->closed || entry.second->removed; });
}

std::unique_ptr<Output> LayerDesktop::output_on(PlaceId id, int layer_w, int layer_h, bool alone) {
  Place& place = *o_->places.at(id);
  return std::make_unique<LayerOutput>(*this, o_->display.get(), o_->compositor.get(), o_->subcompositor.get(),
                                       o_->shm.get(), o_->viewporter.get(), place, layer_w, layer_h, alone);
}

}  // namespace korvale
