// What a compositor says of the scale of the saver's surfaces: each
// output's scale (wl_output.scale), the outputs a surface is on
// (wl_surface.enter and leave), and the scale it prefers for a surface
// (wp_fractional_scale_v1, and wl_surface.preferred_buffer_scale where
// libwayland's headers know it). A surface drawn at a fraction is shown
// through a wp_viewport.
#pragma once

#include "app/wayland/shm_frames.h"
#include "app/wayland/surface_scale.h"

#include <wayland-client.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

struct wp_fractional_scale_manager_v1;
struct wp_fractional_scale_v1;
struct wp_viewporter;
struct wp_viewport;

namespace korvale {

// wl_output.scale and its done event came with version 2, release with 3.
// The outputs bound over SDL's connection must be released, not only
// destroyed: the compositor goes on naming a destroyed one in the enter
// and leave events of SDL's surface, which libwayland hands SDL as a null
// output, and SDL 2.26 crashes on it.
inline constexpr std::uint32_t OUTPUT_SCALE_SINCE = 2;
inline constexpr std::uint32_t OUTPUT_RELEASE_SINCE = 3;

// The wl_compositor version the saver binds at most: 6 tells a surface's
// preferred buffer scale, where libwayland's headers have the event; else
// 4, for wl_surface.damage_buffer.
#ifdef WL_SURFACE_PREFERRED_BUFFER_SCALE_SINCE_VERSION
inline constexpr std::uint32_t COMPOSITOR_VERSION = WL_SURFACE_PREFERRED_BUFFER_SCALE_SINCE_VERSION;
#else
inline constexpr std::uint32_t COMPOSITOR_VERSION = 4;
#endif

// An output of ours, and the scale and current mode its last done event
// gave it (1, and none, until then). Released (or destroyed, before
// version 3) with its owner.
class WatchedOutput {
 public:
  // Owns `output` and listens to it; none listens there yet.
  explicit WatchedOutput(wl_output* output);
  ~WatchedOutput();
  WatchedOutput(const WatchedOutput&) = delete;
  WatchedOutput& operator=(const WatchedOutput&) = delete;

  wl_output* get() const { return output_; }
  std::int32_t scale() const { return scale_; }
  // Its current mode in pixels, as the compositor has it (untransformed).
  WindowSize mode() const { return mode_; }

 private:
  static void geometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                       const char*, const char*, std::int32_t) {}
  static void mode(void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height, std::int32_t);
  static void done(void* data, wl_output*);
  static void scale(void* data, wl_output*, std::int32_t factor);
  static void name(void*, wl_output*, const char*) {}
  static void description(void*, wl_output*, const char*) {}

  wl_output* output_;
  std::int32_t scale_ = 1, pending_ = 1;
  WindowSize mode_, pending_mode_;
};

// What the compositor says of one surface's scale.
class ScaleWatch {
 public:
  // Listens on `surface` (none listens there yet), which must outlive the
  // watch, and asks `fractions`, where given, for its fractional scale.
  ScaleWatch(wl_surface* surface, wp_fractional_scale_manager_v1* fractions);
  ~ScaleWatch();
  ScaleWatch(const ScaleWatch&) = delete;
  ScaleWatch& operator=(const ScaleWatch&) = delete;

  // The scale the compositor wants for the surface, the outputs it is on
  // known by `scale_of` (none: not an output of ours); none while it has
  // said nothing.
  std::optional<SurfaceScale> scale(const std::function<std::optional<std::int32_t>(wl_output*)>& scale_of) const;
  // Forgets an output that went.
  void forget(wl_output* output);

 private:
  static void enter(void* data, wl_surface*, wl_output* output);
  static void leave(void* data, wl_surface*, wl_output* output);
  static void preferred_buffer_scale(void* data, wl_surface*, std::int32_t factor);
  static void preferred_buffer_transform(void*, wl_surface*, std::uint32_t) {}
  static void preferred_fraction(void* data, wp_fractional_scale_v1*, std::uint32_t scale);

  wp_fractional_scale_v1* fraction_object_ = nullptr;
  std::optional<std::uint32_t> fraction_;
  std::optional<std::int32_t> buffer_scale_;
  std::vector<wl_output*> entered_;
};

// A viewport that shows a surface's buffer at `w` x `h` surface units;
// destroyed with its owner, the surface then shown at its buffer's size
// from its next commit.
class Viewport {
 public:
  Viewport(wp_viewporter* viewporter, wl_surface* surface);
  ~Viewport();
  Viewport(const Viewport&) = delete;
  Viewport& operator=(const Viewport&) = delete;

  void show_at(int w, int h);

 private:
  wp_viewport* viewport_;
};

// The manager of fractional scales and the viewporter, each destroyed with
// its owner.
void destroy_fraction_manager(wp_fractional_scale_manager_v1* manager);
void destroy_viewporter(wp_viewporter* viewporter);
const wl_interface& fraction_manager_interface();
const wl_interface& viewporter_interface();
using FractionManager = Owned<wp_fractional_scale_manager_v1, destroy_fraction_manager>;
using Viewporter = Owned<wp_viewporter, destroy_viewporter>;

// Whether `surface` can be drawn at a buffer scale other than 1
// (wl_surface.set_buffer_scale came with version 3).
bool takes_buffer_scale(wl_surface* surface);

// Sets how `surface`'s next buffer is drawn at `scale`: its buffer scale,
// and, where it is a fraction, the viewport's size (`viewport` must then
// be given) at `units`.
void draw_at(wl_surface* surface, Viewport* viewport, SurfaceScale scale, WindowSize units);

}  // namespace korvale
