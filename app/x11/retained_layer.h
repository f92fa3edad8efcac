// The scene's layer kept in the X server, so that one copy inside the
// server shows the shifted window of it each frame. It brings Xlib's
// headers: for the .cpp files of app/x11/ alone.
//
// One state per path, each made, taking the changed boxes and showing in
// its own way:
// - the shared pixmap: the server's pixmap over the layer's own memory;
//   nothing goes up;
// - the uploaded pixmap: a pixmap of the server's own, taking the changed
//   boxes from the layer through MIT-SHM, or by plain requests where the
//   server cannot map our memory;
// - the converted copy: the layer converted to the window's visual, shown
//   from a pixmap as above or, where the server refuses one, put into the
//   window whole each frame.
// Where the server refuses a path's room, none is kept, and the output
// shows SDL's window image instead.
#pragma once

#include "app/display/output.h"
#include "app/x11/pixel_conversion.h"

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace korvale {

class XErrorTrap;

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
  void populate() const { populate_pages(address_, bytes_); }

 private:
  SharedSegment(int id, void* address, std::size_t bytes) : id_(id), address_(address), bytes_(bytes) {}
  int id_;
  void* address_;
  std::size_t bytes_;
};

// The server, the window, and what the server offers, for every path.
struct XTarget {
  Display* display;
  Window window;
  XErrorTrap& errors;
  Visual* visual;
  int depth;
  bool shared_offered;          // MIT-SHM attaches our memory
  bool shared_pixmaps_offered;  // and makes pixmaps over it
  bool refuse_pixmap;           // a test switch: ask for a pixmap no server makes
};

// A segment the server has attached, detached as it goes.
struct AttachedSegment {
  AttachedSegment() = default;
  AttachedSegment(AttachedSegment&& other) noexcept;
  AttachedSegment& operator=(AttachedSegment&&) = delete;
  AttachedSegment(const AttachedSegment&) = delete;
  ~AttachedSegment();

  Display* display = nullptr;  // none: nothing attached
  // Where Xlib's shared images point: it stays put as the owner moves.
  std::unique_ptr<XShmSegmentInfo> info = std::make_unique<XShmSegmentInfo>();
  std::shared_ptr<SharedSegment> segment;
};

// An image over pixels it does not own, and a pixmap with its GC: freed
// with their owners, the pixels left alone.
struct ImageOver {
  ImageOver() = default;
  explicit ImageOver(XImage* made) : image(made) {}
  ImageOver(ImageOver&& other) noexcept : image(other.image) { other.image = nullptr; }
  ImageOver& operator=(ImageOver&&) = delete;
  ImageOver(const ImageOver&) = delete;
  ~ImageOver();
  // Lets go of the image held, and holds `made`.
  void reset(XImage* made);
  XImage* image = nullptr;
};
struct PixmapRoom {
  PixmapRoom() = default;
  PixmapRoom(PixmapRoom&& other) noexcept;
  PixmapRoom& operator=(PixmapRoom&&) = delete;
  PixmapRoom(const PixmapRoom&) = delete;
  ~PixmapRoom();
  Display* display = nullptr;
  Pixmap pixmap = 0;
  GC gc = nullptr;
};

// The part of the layer the window shows.
struct Shown {
  int x, y;
  unsigned w, h;
};

struct SharedPixmapPath {
  AttachedSegment memory;
  PixmapRoom room;
};

struct UploadPath {
  PixmapRoom room;
  AttachedSegment memory;  // the layer's, where the server maps it
  ImageOver image;         // over `memory`, or over the layer's own pixels
};

struct ConvertedPath {
  PixelConversion conversion;
  AttachedSegment memory;                 // the copy's, where the server maps it
  std::vector<std::uint32_t> plain_copy;  // else the copy, in memory of our own
  ImageOver image;                        // over the copy
  PixmapRoom room;                        // no pixmap: the copy goes into the window whole
  bool pixmap_shared = false;             // the pixmap is over the copy's memory
};

// The layer kept in the server by one of the paths, or none.
class RetainedLayer {
 public:
  explicit RetainedLayer(const XTarget& target) : target_(target) {}

  // Makes room for a layer of w x h: the layer's own bytes in `memory`
  // (when given) or, with `conversion`, a copy converted to the window's
  // visual. None is kept where the server refuses the room. Throws a
  // Failure when not even a converted copy can be made.
  void make(int w, int h, const std::shared_ptr<SharedSegment>& memory,
            const std::optional<PixelConversion>& conversion);
  // Takes the scene's layer on in the room made; none is kept, and false,
  // where the server refuses it.
  bool keep(const SDL_Surface* layer);
  // The layer's first frame: the part at `offset` straight into the
  // window, then the whole layer into the pixmap, so that the frame is on
  // screen before the server has taken in the whole layer; false, none
  // kept, where the server refuses any of it.
  bool show_first(Offset offset);
  // A later frame: the changed boxes taken in, the part at the offset
  // shown.
  void show(const FrameChange& change);

  bool kept() const { return !std::holds_alternative<std::monostate>(path_); }
  PresentPath path() const;
  std::uint64_t uploaded() const { return uploaded_; }

 private:
  void refused();
  void take(const Box& box);
  void show_part(const Shown& s);
  void upload(const PixmapRoom& room, XImage* image, bool shared, const Box& box, int pixel_bytes);
  void put_into_window(const PixmapRoom& room, XImage* image, bool shared, const Shown& s, int pixel_bytes);
  void convert(ConvertedPath& p, const Box& box);
  Shown shown(Offset offset) const;

  XTarget target_;
  std::variant<std::monostate, SharedPixmapPath, UploadPath, ConvertedPath> path_;
  const SDL_Surface* layer_ = nullptr;  // the scene's, once kept
  int w_ = 0, h_ = 0;
  std::uint64_t uploaded_ = 0;
};

}  // namespace korvale
