// Showing one window's frames, and knowing when nobody could see them.
//
// On X11 the frame layer is kept in the X server, in a pixmap of the
// canvas's size, and one copy inside the server puts the shifted window of
// it on screen each frame. Where the server offers shared pixmaps (servers
// that keep pixmaps in plain memory, such as Xvfb), the pixmap's pixels
// are the scene's layer itself, in memory both share, and nothing is
// uploaded. Elsewhere the layer is uploaded whole once, then each frame
// only the boxes the scene changed go up (through MIT-SHM where the
// server offers it, plain requests otherwise), so that a pixmap in a
// graphics card's memory stays there. A window whose pixels are not the
// layer's bytes (depth 30, 16, 15 or 8, or a 32-bit ARGB visual) gets a
// copy of the layer converted to its visual (app/pixel_conversion.h) in
// the pixmap instead, and each frame only the changed boxes are converted;
// where the server refuses that pixmap, the converted window goes up whole
// each frame. Where none of it can be had (another video driver, a server
// that refuses the pixmap or the upload at depth 24), the frame goes
// through SDL's window image, without a word. Either way the window shows
// exactly what Scene::step(screen, t, dt) draws, converted where it must
// be.
//
// On Wayland (SDL's wayland driver) the frames go into buffers of the
// saver's own, on a surface over SDL's (app/wayland_present.h): the
// compositor moves the layer, and a frame costs only its changed boxes.
// Where the compositor refuses that, SDL's window image again.
//
// Xlib's headers stay in present.cpp: their macros (None, Status, Bool)
// would clash with names elsewhere.
#pragma once

#include "app/test_switches.h"
#include "scene/scene.h"
#include "scene/sdl.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace korvale {

class XErrorTrap;
class WaylandPresent;

enum class PresentPath {
  SharedPixmap,
  SharedMemory,
  PlainRequests,
  ConvertedImage,
  WaylandViewport,
  WaylandWindow,
  WindowImage
};
// "retained, shared pixmap", "retained, shared memory", "retained, plain
// requests", "converted window image", "wayland buffers, viewport",
// "wayland buffers, window picture", "window image".
std::string_view path_name(PresentPath path);

struct WindowSize {
  int w = 0, h = 0;
  bool operator==(const WindowSize&) const = default;
};

// A System V shared memory segment mapped here, that the X server can map
// too: a window's layer lives in one, so that its boxes go up without a
// copy. Made before the window's scene, the layer is built in it.
class SharedSegment {
 public:
  // Nothing when the system refuses a segment of `bytes`.
  static std::shared_ptr<SharedSegment> make(std::size_t bytes);
  ~SharedSegment();
  SharedSegment(const SharedSegment&) = delete;
  SharedSegment& operator=(const SharedSegment&) = delete;

  int id() const { return id_; }
  void* address() const { return address_; }
  std::size_t bytes() const { return bytes_; }
  // Has the system give every page now, in one call: far cheaper here
  // than a fault for each page as it is first written.
  void populate() const;

 private:
  SharedSegment(int id, void* address, std::size_t bytes) : id_(id), address_(address), bytes_(bytes) {}
  int id_;
  void* address_;
  std::size_t bytes_;
};

// The bytes of a layer_w x layer_h layer of 32-bit pixels.
std::size_t layer_bytes(int layer_w, int layer_h);

// A layer of layer_w pixels a row in `segment` (none: the scene's own).
LayerPixels layer_pixels_in(const std::shared_ptr<SharedSegment>& segment, int layer_w);

// The pixel format a scene for `window` is built in: XRGB8888 on an X11
// visual whose pixels the presenter converts and on Wayland (the saver's
// own buffers), else the window's own.
// Throws a Failure naming the window's depth and visual class where its
// pixels cannot show the frame (a visual with a colormap, such as
// PseudoColor).
Uint32 layer_format_for(SDL_Window* window);

class Presenter {
 public:
  // For `window`, shown and alive; `errors` sees X's errors meanwhile.
  // `switches` may refuse the pixmap (the window image path is taken: the
  // converted window image, where the window's pixels are converted) or
  // the shared pixmap (the boxes are uploaded).
  Presenter(SDL_Window* window, XErrorTrap& errors, const TestSwitches& switches);
  ~Presenter();
  Presenter(const Presenter&) = delete;
  Presenter& operator=(const Presenter&) = delete;

  // The pixel format the window's scene is built in.
  Uint32 format() const { return format_; }
  // The size the window's scene is built for: the window's now.
  WindowSize size() const;

  // Whether a frame presented now could be seen: the window is mapped and
  // not fully covered, and the monitor is on; on Wayland with our own
  // buffers, the compositor has called back for the last frame (it does
  // not while nothing of the window is shown, and this paces the frames
  // to the compositor's). Reads the window's events
  // as SDL queues them; asks the server about the monitor a few times a
  // second at most.
  bool visible();

  // Makes room in the server for a layer of layer_w x layer_h ahead of
  // the first frame, so that the first present only uploads; the server
  // reads the layer from `segment` when one is given and large enough
  // (the scene's layer is then built in it). Once refused, the window
  // image is the path.
  void prepare(int layer_w, int layer_h, std::shared_ptr<SharedSegment> segment = nullptr);

  // Composes the scene's frame for t and dt and shows it in the whole
  // window. A scene with another layer than the last frame's (a new one)
  // is uploaded whole first. On the retained path the server may still be
  // copying the frame when this returns; the next call waits for it.
  void present(Scene& scene, double t, double dt);

  // Waits until the server has shown the last frame presented (on
  // Wayland, a second at most). (SDL's present waits itself.)
  void wait() const;

  PresentPath path() const;
  // Pixels sent to the server for the frames, in bytes.
  std::uint64_t uploaded_bytes() const;

 private:
  // Takes the changed boxes into the server's copy of the layer.
  void take_changes(const FrameChange& change);
  // SDL's window image is the path: its format is the presenter's.
  void take_window_image_format();
  // The frame composed on the scene's layer, through SDL's window image.
  void show_in_window_image(const Scene& scene, Offset offset);

  struct X;
  SDL_Window* window_;
  Uint32 format_ = SDL_PIXELFORMAT_UNKNOWN;
  std::unique_ptr<X> x_;  // none off X11
  std::unique_ptr<WaylandPresent> wayland_;  // none off Wayland, or where refused
};

}  // namespace korvale
