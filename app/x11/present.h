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
// copy of the layer converted to its visual (app/x11/pixel_conversion.h) in
// the pixmap instead, and each frame only the changed boxes are converted;
// where the server refuses that pixmap, the converted window goes up whole
// each frame. Where none of it can be had (another video driver, a server
// that refuses the pixmap or the upload at depth 24), the frame goes
// through SDL's window image, without a word. Either way the window shows
// exactly what Scene::step(screen, t, dt) draws, converted where it must
// be.
//
// On Wayland (SDL's wayland driver) the frames go into buffers of the
// saver's own, on a surface over SDL's (app/wayland/wayland_present.h): full
// screen the compositor moves the layer, and a frame costs only its
// changed boxes.
// Where the compositor refuses that, SDL's window image again.
//
#pragma once

#include "scene/scene.h"
#include "scene/sdl.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

struct wl_display;

namespace korvale {

class XErrorTrap;
class WaylandPresent;

enum class PresentPath {
  SharedPixmap,
  SharedMemory,
  PlainRequests,
  ConvertedImage,
  WaylandMoved,
  WaylandWindow,
  WindowImage
};
// "retained, shared pixmap", "retained, shared memory", "retained, plain
// requests", "converted window image", "wayland buffers, moved subsurface",
// "wayland buffers, window picture", "window image".
std::string_view path_name(PresentPath path);

struct WindowSize {
  int w = 0, h = 0;
  bool operator==(const WindowSize&) const = default;
};

// A System V shared memory segment mapped here, that the X server can map
// too: a window's layer lives in one, so that its boxes go up without a
// copy.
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

// The memory a window's layer is built in, made for the window before its
// scene: on X11 a segment the server can map too, so that the presenter
// shows the layer without a copy; elsewhere, or where the system refuses
// a segment, none, and the scene allocates its own. The window's presenter
// keeps it, and the scene built in it goes first.
class LayerMemory {
 public:
  LayerMemory(SDL_Window* window, int layer_w, int layer_h);

  // Where the scene's layer is built; none: in the scene's own memory.
  LayerPixels pixels() const;
  // Has the system give every page now, in one call: far cheaper than a
  // fault for each page as the layer is first written.
  void populate() const;

  int layer_w() const { return layer_w_; }
  int layer_h() const { return layer_h_; }
  const std::shared_ptr<SharedSegment>& segment() const { return segment_; }

 private:
  std::shared_ptr<SharedSegment> segment_;
  int layer_w_, layer_h_;
};

// The pixel format a scene for `window` is built in: XRGB8888 on an X11
// visual whose pixels the presenter converts and on Wayland (the saver's
// own buffers), else the window's own.
// Throws a Failure naming the window's depth and visual class where its
// pixels cannot show the frame (a visual with a colormap, such as
// PseudoColor).
Uint32 layer_format_for(SDL_Window* window);

// The paths the tests and benchmarks take away from a presenter (part of
// the run's TestSwitches); both off in normal use.
struct PresentSwitches {
  // Asks for a pixmap no server makes: the window image path is taken
  // (the converted window image, where the window's pixels are converted).
  bool refuse_pixmap = false;
  // Leaves the server's shared pixmaps unused: the boxes are uploaded.
  bool no_shared_pixmap = false;
  // Refuses the saver's own Wayland buffers, as a compositor without them
  // would: SDL's window image is the path.
  bool no_wayland_buffers = false;
  // Has the saver's own Wayland buffers hold the window's picture also
  // full screen, where they would hold the layer and be moved.
  bool window_picture = false;
};

// Shows one window's frames. On X11 it keeps the window's layer in the
// server by one of the retained paths, as long as the server allows, and
// watches whether the window could be seen; elsewhere, and once the server
// refuses, the frames go through SDL's window image.
class Presenter {
 public:
  // For `window`, shown and alive; `errors` sees X's errors meanwhile. It
  // keeps `memory` and makes room in the server for the layer to be built
  // there, ahead of the first frame, so that the first present only
  // uploads.
  // `overhang_hidden`: the saver's own window alone covering its output,
  // which cuts off whatever of the saver's surfaces overhangs it (on
  // Wayland). With windows on several outputs an overhang would show on
  // the next output.
  Presenter(SDL_Window* window, XErrorTrap& errors, const PresentSwitches& switches, LayerMemory memory,
            bool overhang_hidden);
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
  // to the compositor's). Reads the window's events as SDL queues them;
  // asks the server about the monitor a few times a second at most.
  bool visible();

  // Composes the scene's frame for t and dt and shows it in the whole
  // window. The scene, built in the presenter's memory, is the same at
  // every call: its first frame goes up whole. On the retained path the
  // server may still be copying the frame when this returns; the next call
  // waits for it.
  void present(Scene& scene, double t, double dt);

  // Waits until the server has shown the last frame presented (on
  // Wayland, a second at most). (SDL's present waits itself.)
  void wait() const;

  // Throws a Failure when the window's Wayland compositor has gone, which
  // SDL tells only as a request to quit. (A lost X server ends the run
  // through the X error trap.)
  void check_connection() const;

  PresentPath path() const;
  // Pixels sent to the server for the frames, in bytes.
  std::uint64_t uploaded_bytes() const;

 private:
  // Takes the changed boxes into the server's copy of the layer.
  void take_changes(const FrameChange& change);
  // The frame composed on the scene's layer, through SDL's window image.
  void show_in_window_image(const Scene& scene, Offset offset);
  // SDL's window image is the path: its format is the presenter's.
  void take_window_image_format();

  class WindowWatch;
  struct ServerLayer;
  SDL_Window* window_;
  wl_display* wayland_display_;  // SDL's, looked up once; none off Wayland
  LayerMemory memory_;  // outlives the server's hold on it
  Uint32 format_ = SDL_PIXELFORMAT_UNKNOWN;
  std::unique_ptr<WindowWatch> watch_;   // none off X11
  std::unique_ptr<ServerLayer> server_;  // none off X11
  std::unique_ptr<WaylandPresent> wayland_;  // none off Wayland, or where refused
};

}  // namespace korvale
