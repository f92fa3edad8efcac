// What the frame loop asks of a display backend for one window (or one
// surface): the pixel format and memory the scene is built in, and then
// showing each frame the scene has composed. The backends (app/x11/,
// app/wayland/, SDL's window image in app/display/) sit side by side; one
// list in app/outputs.cpp picks one for each window.
#pragma once

#include "scene/scene.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace korvale {

// How the frames reach the screen; the tests and benchmarks read the names.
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

// What every failure to show a frame starts with.
inline constexpr const char* DRAW_FAILED = "cannot draw into the window";

// The bytes of a layer_w x layer_h layer of 32-bit pixels.
std::size_t layer_bytes(int layer_w, int layer_h);

// Has the system give every page of `bytes` at `address` now, in one call:
// far cheaper than a fault for each page as it is first written.
void populate_pages(void* address, std::size_t bytes);

// One window's frames. Used in this order: format() and layer_pixels()
// before the scene is built; prepare() while it is built; attach() once it
// is; then, each frame the loop draws, visible(), begin_frame(), the
// scene's step and show().
class Output {
 public:
  virtual ~Output() = default;

  // The pixel format the scene must be built in.
  virtual Uint32 format() const = 0;
  // Where the scene's layer must be built; none: in the scene's own memory.
  virtual LayerPixels layer_pixels() const { return {}; }
  // Has the system give every page of layer_pixels() now, in one call:
  // far cheaper than a fault for each page as the layer is first written.
  virtual void populate() const {}

  // Makes room in the display for the layer, ahead of the first frame.
  virtual void prepare() = 0;
  // Takes on the scene whose frames it shows. Throws a Failure when the
  // scene is not built as format() and layer_pixels() said.
  virtual void attach(const Scene& scene) = 0;

  // Whether a frame shown now could be seen (and, where the display paces
  // the frames, whether it wants one). Reads the display's events.
  virtual bool visible() = 0;
  // Before the scene composes a frame on its layer: where the display may
  // still read the layer, waits until it is done.
  virtual void begin_frame() {}
  // Shows the frame the attached scene has just composed.
  virtual void show(const FrameChange& change) = 0;
  // Waits until the display has shown the last frame.
  virtual void wait() = 0;

  // The size the scene is built for: the window's now.
  virtual WindowSize size() const = 0;
  // Where the display draws the window at a scale of its own (a Wayland
  // output's), the size in its pixels the output was made for, which the
  // scene must be built for; none where the scene takes the window's size.
  virtual std::optional<WindowSize> scaled_size() const { return std::nullopt; }
  // Whether the window's scale or size has changed since the output was
  // made for it, so that its ride is to be opened anew.
  virtual bool rescaled() const { return false; }
  // Throws a Failure when the display has reported an error or gone.
  virtual void check_errors() = 0;

  virtual PresentPath path() const = 0;
  // Pixels sent to the display for the frames, in bytes.
  virtual std::uint64_t uploaded_bytes() const = 0;
  // What must outlive the window the output shows in; none by default.
  virtual std::shared_ptr<const void> window_hold() const { return nullptr; }
};

}  // namespace korvale
