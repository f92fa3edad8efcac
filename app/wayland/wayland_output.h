// The saver's frames on a Wayland compositor, in wl_shm buffers of its
// own on surfaces over SDL's, so that a frame costs no more than the boxes
// the scene changed (SDL 2's window image on Wayland is a GLES texture,
// uploaded whole and drawn through EGL every frame). Where the compositor
// or the system refuses the buffers, SDL's window image.
#pragma once

#include "app/display/output.h"

#include <memory>

struct SDL_Window;
struct wl_display;

namespace korvale {

// What the tests and benchmarks take away from the Wayland output; all
// off in normal use.
struct WaylandSwitches {
  // Refuses the saver's own buffers, as a compositor without them would:
  // SDL's window image is the path.
  bool no_buffers = false;
  // Has the buffers hold the window's picture also full screen, where they
  // would hold the layer and be moved.
  bool window_picture = false;
};

// SDL's connection to the compositor showing `window`; nullptr off Wayland.
wl_display* wayland_display_of(SDL_Window* window);

// The output for `window` and a layer of layer_w x layer_h, while SDL
// shows the window on Wayland; nothing elsewhere. `full_screen`: the
// window covers its output, which cuts off whatever overhangs it, so the
// compositor may move the layer; `several`: the run has a window on each
// of several outputs. Throws a Failure where the system gives no memory
// for the buffers.
std::unique_ptr<Output> make_wayland_output(SDL_Window* window, const WaylandSwitches& switches, int layer_w,
                                            int layer_h, bool full_screen, bool several);

}  // namespace korvale
