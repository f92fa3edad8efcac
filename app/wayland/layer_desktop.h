// The desktop's background on a Wayland compositor with the layer shell:
// a surface of ours on the background layer of each output, each to show
// a ride of its own, followed as outputs come and go. The connection is
// ours, not SDL's, and there is no SDL window: it also runs where SDL
// cannot open one, as inside a screen locker's nested compositor, which
// offers no xdg_wm_base, wl_subcompositor or wl_seat.
#pragma once

#include "app/display/output.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

struct wl_display;

namespace korvale {

// What the tests take away from the wallpaper; off in normal use.
struct WallpaperSwitches {
  // The buffers hold each output's picture, as they must where the
  // compositor offers no subsurfaces, rather than the layer moved.
  bool window_picture = false;
};

class LayerDesktop {
 public:
  // The compositor the environment names (WAYLAND_SOCKET, else
  // WAYLAND_DISPLAY), connected as libwayland-client does; nothing when
  // none answers. Throws a Failure where it lacks what a wallpaper needs
  // (the layer shell, wl_compositor, wl_shm), or the buffers' byte order is
  // not the machine's.
  static std::unique_ptr<LayerDesktop> connect(const WallpaperSwitches& switches);
  ~LayerDesktop();
  LayerDesktop(const LayerDesktop&) = delete;
  LayerDesktop& operator=(const LayerDesktop&) = delete;

  // Reads and handles what the compositor sent, waiting up to `wait_ms`
  // for something (0: not at all). False once the compositor has ended the
  // connection; throws a Failure where the connection failed otherwise (a
  // protocol error, say).
  bool read(int wait_ms);

  // An output's background surface, by the output's name in the registry.
  struct Place;
  using PlaceId = std::uint32_t;
  // The size each surface that may be drawn on is to be, in its output's
  // pixels: as the compositor asked, times the scale it wants there.
  // Surfaces whose output is still there and that are not closed.
  std::map<PlaceId, WindowSize> sizes() const;
  // Whether the compositor closed a surface of ours whose output it kept:
  // it wants no wallpaper there, which ends the run.
  bool refused() const;
  // Forgets the surfaces of outputs removed and the surfaces closed. The
  // outputs made for them (output_on) must be gone first.
  void forget_gone();

  // The output that shows a layer of layer_w x layer_h (the place's size
  // in its pixels, as sizes() gives it, and two margins) on place `id`,
  // which must be one of sizes(); `alone`: the only place there is, whose
  // layer may overhang it, since no other output lies beside it. Throws a
  // Failure where the system gives no memory for its buffers.
  std::unique_ptr<Output> output_on(PlaceId id, int layer_w, int layer_h, bool alone);

 private:
  struct Objects;
  explicit LayerDesktop(std::unique_ptr<Objects> objects);
  std::unique_ptr<Objects> o_;
};

}  // namespace korvale
