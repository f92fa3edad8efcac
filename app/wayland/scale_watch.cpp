/*
 * Gathers what the compositor says about outputs and surfaces into the scale to draw at, and
 * applies that scale to a surface. The handlers run while the display's events are dispatched and
 * only store values; ScaleWatch::scale() weighs the stored ones when asked. Listeners hold a bare
 * this pointer, so a watcher must stay at its address, and no event for its object may be
 * dispatched once it is gone.
 */
#include "app/wayland/scale_watch.h"

#include "fractional-scale-v1-client-protocol.h"
#include "viewporter-client-protocol.h"

#include <algorithm>

namespace korvale {
WatchedOutput::WatchedOutput(wl_output* output) : output_(output) {
  static constexpr wl_output_listener LISTENER{geometry, mode, done, scale, name, description};
  wl_output_add_listener(output_, &LISTENER, this);
}

WatchedOutput::~WatchedOutput() {
  // Release tells the compositor that the output is no longer used, but older bindings lack the
  // request; there only the client's proxy is destroyed.
  if (wl_output_get_version(output_) >= OUTPUT_RELEASE_SINCE)
    wl_output_release(output_);
  else
    wl_output_destroy(output_);
}

// Publishes scale and mode together, so that a reader between two events never sees a new scale
// beside the old mode.
void WatchedOutput::done(void* data, wl_output*) {
  auto& self = *static_cast<WatchedOutput*>(data);
  self.scale_ = self.pending_;
  self.mode_ = self.pending_mode_;
}

void WatchedOutput::mode(void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height,
                         std::int32_t) {
  if (flags & WL_OUTPUT_MODE_CURRENT) static_cast<WatchedOutput*>(data)->pending_mode_ = WindowSize{width, height};
}

void WatchedOutput::scale(void* data, wl_output*, std::int32_t factor) {
  static_cast<WatchedOutput*>(data)->pending_ = factor;
}

ScaleWatch::ScaleWatch(wl_surface* surface, wp_fractional_scale_manager_v1* fractions) {
#ifdef WL_SURFACE_PREFERRED_BUFFER_SCALE_SINCE_VERSION
  static constexpr wl_surface_listener SURFACE_LISTENER{enter, leave, preferred_buffer_scale,
                                                        preferred_buffer_transform};
#else
  static constexpr wl_surface_listener SURFACE_LISTENER{enter, leave};
#endif
  wl_surface_add_listener(surface, &SURFACE_LISTENER, this);
  // Null where the caller has no viewporter, without which a fraction could not be drawn.
  if (!fractions) return;
  fraction_object_ = wp_fractional_scale_manager_v1_get_fractional_scale(fractions, surface);
  static constexpr wp_fractional_scale_v1_listener FRACTION_LISTENER{preferred_fraction};
  wp_fractional_scale_v1_add_listener(fraction_object_, &FRACTION_LISTENER, this);
}

ScaleWatch::~ScaleWatch() {
  if (fraction_object_) wp_fractional_scale_v1_destroy(fraction_object_);
}

// Outputs for which scale_of gives nothing are left out: on its own output of scale 2 and a
// neighbour the caller does not know, the entered hints are just {2}.
std::optional<SurfaceScale> ScaleWatch::scale(
    const std::function<std::optional<std::int32_t>(wl_output*)>& scale_of) const {
  ScaleHints hints{fraction_, buffer_scale_, {}};
  for (wl_output* output : entered_)
    if (const std::optional<std::int32_t> scale = scale_of(output)) hints.entered.push_back(*scale);
  return preferred_scale(hints);
}

void ScaleWatch::forget(wl_output* output) { std::erase(entered_, output); }

// libwayland passes null for an output whose proxy is already destroyed. Each output is kept once,
// so that one leave removes it.
void ScaleWatch::enter(void* data, wl_surface*, wl_output* output) {
  auto& self = *static_cast<ScaleWatch*>(data);
  if (output && std::find(self.entered_.begin(), self.entered_.end(), output) == self.entered_.end())
    self.entered_.push_back(output);
}

void ScaleWatch::leave(void* data, wl_surface*, wl_output* output) { static_cast<ScaleWatch*>(data)->forget(output); }

void ScaleWatch::preferred_buffer_scale(void* data, wl_surface*, std::int32_t factor) {
  static_cast<ScaleWatch*>(data)->buffer_scale_ = factor;
}

// In 120ths, as the protocol counts: 180 is a scale of 1.5.
void ScaleWatch::preferred_fraction(void* data, wp_fractional_scale_v1*, std::uint32_t scale) {
  static_cast<ScaleWatch*>(data)->fraction_ = scale;
}

// A surface may have one viewport at a time; a second is a protocol error, so the old one must be
// destroyed first.
Viewport::Viewport(wp_viewporter* viewporter, wl_surface* surface)
    : viewport_(wp_viewporter_get_viewport(viewporter, surface)) {}

Viewport::~Viewport() { wp_viewport_destroy(viewport_); }

void Viewport::show_at(int w, int h) { wp_viewport_set_destination(viewport_, w, h); }

void destroy_fraction_manager(wp_fractional_scale_manager_v1* manager) {
  wp_fractional_scale_manager_v1_destroy(manager);
}

void destroy_viewporter(wp_viewporter* viewporter) { wp_viewporter_destroy(viewporter); }

const wl_interface& fraction_manager_interface() { return wp_fractional_scale_manager_v1_interface; }

const wl_interface& viewporter_interface() { return wp_viewporter_interface; }

bool takes_buffer_scale(wl_surface* surface) {
  return wl_surface_get_version(surface) >= WL_SURFACE_SET_BUFFER_SCALE_SINCE_VERSION;
}

// Both settings wait for the surface's next commit. The destination is in surface units: at 1.5, a
// 1920 x 1080 buffer is shown at 1280 x 720.
void draw_at(wl_surface* surface, Viewport* viewport, SurfaceScale scale, WindowSize units) {
  if (takes_buffer_scale(surface)) wl_surface_set_buffer_scale(surface, scale.buffer_scale());
  if (scale.fractional && viewport) viewport->show_at(units.w, units.h);
}

}  // namespace korvale
