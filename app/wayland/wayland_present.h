// Showing a window's frames on Wayland with buffers of our own, so that a
// frame costs no more than the boxes the scene changed.
//
// SDL 2's window image on Wayland is a GLES texture, uploaded whole and
// drawn through EGL every frame: without a GPU, half a core at 1920 x
// 1080. Here the frames go instead into wl_shm buffers of ours, on
// surfaces of ours over SDL's window surface:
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
// No wp_viewport: wlroots 0.15's pixman renderer (sway 1.7) scales by a
// viewport's source rectangle but drops its origin, showing the layer from
// its corner.
//
// The surfaces take no input (empty input regions), so pointer and keys
// reach SDL's surface beneath as before. At least two buffers, so that
// none is written while the compositor still reads it (wl_buffer.release).
//
// The objects live on an event queue of ours on SDL's wl_display, found
// through a registry of ours: SDL's dispatching never runs our handlers,
// nor we its. Frames are paced by the compositor's frame callbacks.
#pragma once

#include "scene/scene.h"

#include <cstdint>
#include <memory>

struct SDL_Window;
struct wl_display;
struct wl_event_queue;

namespace korvale {

// The format of the saver's own buffers (wl_shm's XRGB8888).
inline constexpr Uint32 WAYLAND_LAYER_FORMAT = SDL_PIXELFORMAT_XRGB8888;

// Whether SDL shows `window` on a Wayland compositor.
bool on_wayland(SDL_Window* window);

// SDL's connection to the compositor showing `window`; nullptr off Wayland.
wl_display* wayland_display_of(SDL_Window* window);

class WaylandPresent {
 public:
  // Over the surface of SDL's `window`. Nothing off Wayland, or when the
  // compositor lacks wl_compositor, wl_subcompositor or wl_shm (then
  // SDL's window image stays the path). With `move_layer` (the window is
  // full screen: its output cuts off the layer's overhang) the layer is
  // moved where SDL tells the window's xdg_surface; elsewhere the buffers
  // hold the window's picture.
  static std::unique_ptr<WaylandPresent> make(SDL_Window* window, bool move_layer);
  ~WaylandPresent();
  WaylandPresent(const WaylandPresent&) = delete;
  WaylandPresent& operator=(const WaylandPresent&) = delete;

  // Makes the buffers for a layer of layer_w x layer_h (a window two
  // margins smaller) and maps the window; false, with nothing shown, when
  // the system gives no memory for them, prepare_error() then saying why.
  bool prepare(int layer_w, int layer_h);
  int prepare_error() const;

  // Whether the compositor wants a frame: it has called back for the last
  // one (it sends no callback while nothing of the surface is shown).
  // Reads what the compositor sent without waiting.
  bool frame_wanted();

  // Composes the scene's frame for t and dt, brings the next free buffer
  // up to date and shows it. The scene's layer must be XRGB8888.
  void present(Scene& scene, double t, double dt);

  // Waits, a second at most, until the compositor has shown the last
  // frame presented.
  void wait();

  // Whether the buffers hold the layer, which the compositor moves, or
  // the window's picture.
  bool moves_layer() const;
  // Bytes copied into the buffers for the frames.
  std::uint64_t copied_bytes() const;

 private:
  struct Objects;
  explicit WaylandPresent(std::unique_ptr<Objects> objects);
  std::unique_ptr<Objects> o_;
};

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
// window image); it must outlive the window, whose surface is on its queue
// until SDL destroys it.
class OutputsUnheard {
 public:
  // Nothing off Wayland.
  static std::unique_ptr<OutputsUnheard> make(SDL_Window* window);
  ~OutputsUnheard();
  OutputsUnheard(const OutputsUnheard&) = delete;
  OutputsUnheard& operator=(const OutputsUnheard&) = delete;

 private:
  explicit OutputsUnheard(wl_event_queue* queue) : queue_(queue) {}
  wl_event_queue* queue_;
};

}  // namespace korvale
