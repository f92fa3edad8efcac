#include "app/x11/retained_layer.h"

#include "app/x11/error_trap.h"
#include "app/x11/x_window.h"
#include "scene/failure.h"

#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>
#include <string>
#include <utility>

namespace korvale {
namespace {

// Servers built on fb refuse a pixmap side beyond this.
constexpr int LARGEST_PIXMAP_SIDE = 32767;
// A side no server makes a pixmap of, for the test switch.
constexpr unsigned REFUSED_SIDE = 65535;
constexpr int LAYER_BITS = 32;
constexpr int LAYER_PIXEL_BYTES = 4;

bool too_large(int w, int h) { return w > LARGEST_PIXMAP_SIDE || h > LARGEST_PIXMAP_SIDE; }

// The side a pixmap is asked for: `side`, or one no server makes where the
// test switch refuses the pixmap.
unsigned pixmap_side(const XTarget& t, int side) {
  return t.refuse_pixmap ? REFUSED_SIDE : static_cast<unsigned>(side);
}

// A GC for the copies into the window and the pixmap.
GC copying_gc(const XTarget& t) {
  XGCValues values{};
  values.graphics_exposures = False;  // no NoExpose event for every copy
  return XCreateGC(t.display, t.window, GCGraphicsExposures, &values);
}

// Makes `given` the segment when it holds `bytes`, else a new one, and
// asks the server to attach it; false when the system gives no segment.
// The server's answer comes with the caller's next sync.
bool attach_segment(const XTarget& t, std::size_t bytes, std::shared_ptr<SharedSegment> given,
                    AttachedSegment& memory) {
  memory.segment = given && given->bytes() >= bytes ? std::move(given) : SharedSegment::make(bytes);
  if (!memory.segment) return false;
  memory.info->shmid = memory.segment->id();
  memory.info->shmaddr = static_cast<char*>(memory.segment->address());
  memory.info->readOnly = False;  // the server makes no pixmap over read-only memory
  XShmAttach(t.display, memory.info.get());
  return true;
}

// A shared image of w x h in `given`, or in a new segment when none large
// enough is given, attached by the server; false when refused.
bool attach_shared(const XTarget& t, int w, int h, std::shared_ptr<SharedSegment> given, AttachedSegment& memory,
                   ImageOver& image) {
  ImageOver made(XShmCreateImage(t.display, t.visual, static_cast<unsigned>(t.depth), ZPixmap, nullptr,
                                 memory.info.get(), static_cast<unsigned>(w), static_cast<unsigned>(h)));
  if (!made.image) return false;
  const std::size_t bytes = static_cast<std::size_t>(made.image->bytes_per_line) * static_cast<std::size_t>(h);
  const bool attached = attach_segment(t, bytes, std::move(given), memory);
  if (attached) {
    made.image->data = memory.info->shmaddr;
    XSync(t.display, False);
  }
  // A remote server cannot reach our memory.
  if (!attached || t.errors.forget()) {
    memory.segment.reset();
    *memory.info = XShmSegmentInfo{};
    return false;
  }
  memory.display = t.display;
  image.image = std::exchange(made.image, nullptr);
  return true;
}

// The server's pixmap over the layer's memory (`given`, when large
// enough); none where refused.
std::optional<SharedPixmapPath> make_shared_pixmap(const XTarget& t, int w, int h,
                                                   std::shared_ptr<SharedSegment> given) {
  SharedPixmapPath p;
  const SharedSegment* offered = given.get();
  if (!attach_segment(t, layer_bytes(w, h), std::move(given), p.memory)) return std::nullopt;
  p.memory.display = t.display;
  if (p.memory.segment.get() != offered) p.memory.segment->populate();  // the layer moves in at once
  p.room.display = t.display;
  // Rows of w pixels, as the layer's: 32-bit pixels need no padding.
  p.room.pixmap = XShmCreatePixmap(t.display, t.window, p.memory.info->shmaddr, p.memory.info.get(), pixmap_side(t, w),
                                   pixmap_side(t, h), static_cast<unsigned>(t.depth));
  p.room.gc = copying_gc(t);
  XSync(t.display, False);
  if (t.errors.forget() || !p.room.gc) return std::nullopt;
  return p;
}

// A pixmap of the server's own, with a shared image over the layer's
// memory to upload from where the server attaches it; none where the
// server refuses the pixmap.
std::optional<UploadPath> make_upload(const XTarget& t, int w, int h, std::shared_ptr<SharedSegment> given) {
  UploadPath p;
  p.room.display = t.display;
  p.room.pixmap =
      XCreatePixmap(t.display, t.window, pixmap_side(t, w), pixmap_side(t, h), static_cast<unsigned>(t.depth));
  XSync(t.display, False);
  if (t.errors.forget()) {  // BadAlloc: no room in the server
    p.room.pixmap = 0;
    return std::nullopt;
  }
  p.room.gc = copying_gc(t);
  if (!p.room.gc) return std::nullopt;
  // The server, too, gets the pixmap's pages as they are first written:
  // filled now, it does that beside our own work until the first frame.
  XFillRectangle(t.display, p.room.pixmap, p.room.gc, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
  XFlush(t.display);
  // Fresh memory is given page by page as it is first written: a segment
  // made here is written now, ahead of the first frame, not by the layer's
  // move into it.
  const SharedSegment* offered = given.get();
  if (t.shared_offered && attach_shared(t, w, h, std::move(given), p.memory, p.image) &&
      p.memory.segment.get() != offered) {
    p.memory.segment->populate();
    std::memset(p.memory.segment->address(), 0, p.memory.segment->bytes());
  }
  return p;
}

// The converted copy of a layer of w x h (in shared memory where the
// server attaches it) and, unless the server refuses it, the pixmap (over
// that memory where the server offers shared pixmaps). Throws a Failure
// when not even the copy can be made.
ConvertedPath make_converted(const XTarget& t, int w, int h, const PixelConversion& conversion) {
  ConvertedPath p{conversion, {}, {}, {}, {}, false};
  if (t.shared_offered && attach_shared(t, w, h, nullptr, p.memory, p.image)) {
    p.memory.segment->populate();
  } else {
    constexpr int ROW_PAD = 32;  // bits: rows of whole 32-bit words
    p.image.image = XCreateImage(t.display, t.visual, static_cast<unsigned>(t.depth), ZPixmap, 0, nullptr,
                                 static_cast<unsigned>(w), static_cast<unsigned>(h), ROW_PAD, 0);
    if (!p.image.image)
      throw Failure(std::string(DRAW_FAILED) + ": Xlib made no image of " + std::to_string(w) + "x" +
                    std::to_string(h) + " at depth " + std::to_string(t.depth));
    p.plain_copy.assign(static_cast<std::size_t>(p.image.image->bytes_per_line) * static_cast<std::size_t>(h) / 4, 0);
    p.image.image->data = reinterpret_cast<char*>(p.plain_copy.data());
  }
  p.room.display = t.display;
  if (t.refuse_pixmap || !too_large(w, h)) {
    const bool over_copy = p.memory.display && t.shared_pixmaps_offered;
    // Over the copy, its rows are padded as the shared image's: both
    // follow the server's pixmap format for the depth.
    p.room.pixmap = over_copy ? XShmCreatePixmap(t.display, t.window, p.memory.info->shmaddr, p.memory.info.get(),
                                                 pixmap_side(t, w), pixmap_side(t, h), static_cast<unsigned>(t.depth))
                              : XCreatePixmap(t.display, t.window, pixmap_side(t, w), pixmap_side(t, h),
                                              static_cast<unsigned>(t.depth));
    XSync(t.display, False);
    if (!t.errors.forget()) {
      p.pixmap_shared = over_copy;
    } else {
      XFreePixmap(t.display, p.room.pixmap);  // refused: nothing to free, and the error is forgotten
      XSync(t.display, False);
      t.errors.forget();
      p.room.pixmap = 0;
    }
  }
  p.room.gc = copying_gc(t);
  if (!p.room.gc) throw Failure(std::string(DRAW_FAILED) + ": the server made no graphics context");
  return p;
}

int converted_bytes(const ConvertedPath& p) { return p.image.image->bits_per_pixel / 8; }

}  // namespace

std::shared_ptr<SharedSegment> SharedSegment::make(std::size_t bytes) {
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return nullptr;
  void* address = shmat(id, nullptr, 0);
  // Marked for removal at once: it goes when the server and we let go of
  // it, also when the process dies. (Linux lets the server attach it
  // still.)
  shmctl(id, IPC_RMID, nullptr);
  if (reinterpret_cast<std::intptr_t>(address) == -1) return nullptr;  // shmat's (void*) -1
  return std::shared_ptr<SharedSegment>(new SharedSegment(id, address, bytes));
}

SharedSegment::~SharedSegment() { shmdt(address_); }

AttachedSegment::AttachedSegment(AttachedSegment&& other) noexcept
    : display(std::exchange(other.display, nullptr)), info(std::move(other.info)), segment(std::move(other.segment)) {}

AttachedSegment::~AttachedSegment() {
  if (!display) return;
  XShmDetach(display, info.get());
  XSync(display, False);
}

ImageOver::~ImageOver() { reset(nullptr); }

void ImageOver::reset(XImage* made) {
  if (image) {
    image->data = nullptr;  // the layer's, a segment's or a copy's: not Xlib's
    XDestroyImage(image);
  }
  image = made;
}

PixmapRoom::PixmapRoom(PixmapRoom&& other) noexcept
    : display(other.display), pixmap(std::exchange(other.pixmap, 0)), gc(std::exchange(other.gc, nullptr)) {}

PixmapRoom::~PixmapRoom() {
  if (gc) XFreeGC(display, gc);
  if (pixmap) XFreePixmap(display, pixmap);
}

void RetainedLayer::make(int w, int h, const std::shared_ptr<SharedSegment>& memory,
                         const std::optional<PixelConversion>& conversion) {
  path_.emplace<std::monostate>();
  layer_ = nullptr;
  w_ = w;
  h_ = h;
  if (!conversion && too_large(w, h)) return;
  target_.errors.check(DRAW_FAILED);  // what follows forgets the errors it causes
  if (conversion) {
    path_.emplace<ConvertedPath>(make_converted(target_, w, h, *conversion));
    return;
  }
  if (target_.shared_pixmaps_offered) {
    if (std::optional<SharedPixmapPath> p = make_shared_pixmap(target_, w, h, memory)) {
      path_.emplace<SharedPixmapPath>(std::move(*p));
      return;
    }
    refused();
  }
  if (std::optional<UploadPath> p = make_upload(target_, w, h, memory))
    path_.emplace<UploadPath>(std::move(*p));
  else
    refused();
}

void RetainedLayer::refused() {
  path_.emplace<std::monostate>();
  layer_ = nullptr;
  XSync(target_.display, False);
  target_.errors.forget();  // what the server refused, it cannot free either
}

bool RetainedLayer::keep(const SDL_Surface* layer) {
  if (SDL_MUSTLOCK(layer) || layer->w != w_ || layer->h != h_) {
    refused();
    return false;
  }
  bool kept = true;
  if (auto* p = std::get_if<SharedPixmapPath>(&path_)) {
    kept = layer->pixels == p->memory.segment->address() && layer->pitch == LAYER_PIXEL_BYTES * w_;
  } else if (auto* u = std::get_if<UploadPath>(&path_)) {
    if (!u->memory.display)  // an image over the layer's own pixels, which Xlib only reads
      u->image.reset(XCreateImage(target_.display, target_.visual, static_cast<unsigned>(target_.depth), ZPixmap, 0,
                                  static_cast<char*>(const_cast<void*>(layer->pixels)), static_cast<unsigned>(layer->w),
                                  static_cast<unsigned>(layer->h), LAYER_BITS, layer->pitch));
    const XImage* image = u->image.image;
    kept = image && image->bits_per_pixel == LAYER_BITS && image->byte_order == native_byte_order() &&
           (!u->memory.display || (layer->pixels == image->data && layer->pitch == image->bytes_per_line));
  }
  if (!kept) {
    refused();
    return false;
  }
  layer_ = layer;
  return true;
}

Shown RetainedLayer::shown(Offset offset) const {
  const Box part = shown_part(offset, screen_side(w_), screen_side(h_));
  return Shown{part.x0, part.y0, static_cast<unsigned>(part.x1 - part.x0), static_cast<unsigned>(part.y1 - part.y0)};
}

bool RetainedLayer::show_first(Offset offset) {
  const Shown s = shown(offset);
  const Box whole{0, 0, w_, h_};
  if (auto* p = std::get_if<SharedPixmapPath>(&path_)) {
    // The pixmap holds the layer already.
    XCopyArea(target_.display, p->room.pixmap, target_.window, p->room.gc, s.x, s.y, s.w, s.h, 0, 0);
  } else if (auto* u = std::get_if<UploadPath>(&path_)) {
    put_into_window(u->room, u->image.image, u->memory.display != nullptr, s, LAYER_PIXEL_BYTES);
    XFlush(target_.display);
    upload(u->room, u->image.image, u->memory.display != nullptr, whole, LAYER_PIXEL_BYTES);
  } else if (auto* c = std::get_if<ConvertedPath>(&path_)) {
    convert(*c, whole);
    if (c->pixmap_shared) {
      XCopyArea(target_.display, c->room.pixmap, target_.window, c->room.gc, s.x, s.y, s.w, s.h, 0, 0);
    } else {
      put_into_window(c->room, c->image.image, c->memory.display != nullptr, s, converted_bytes(*c));
      if (c->room.pixmap) {
        XFlush(target_.display);
        upload(c->room, c->image.image, c->memory.display != nullptr, whole, converted_bytes(*c));
      }
    }
  }
  XSync(target_.display, False);
  if (target_.errors.forget()) {
    refused();
    return false;
  }
  return true;
}

void RetainedLayer::show(const FrameChange& change) {
  if (!std::holds_alternative<SharedPixmapPath>(path_))
    for (const Box& box : merged_changes(change)) take(box);
  show_part(shown(change.offset));
  XFlush(target_.display);
}

void RetainedLayer::take(const Box& box) {
  if (auto* u = std::get_if<UploadPath>(&path_)) {
    upload(u->room, u->image.image, u->memory.display != nullptr, box, LAYER_PIXEL_BYTES);
  } else if (auto* c = std::get_if<ConvertedPath>(&path_)) {
    convert(*c, box);
    if (c->room.pixmap && !c->pixmap_shared)
      upload(c->room, c->image.image, c->memory.display != nullptr, box, converted_bytes(*c));
  }
}

void RetainedLayer::show_part(const Shown& s) {
  const PixmapRoom* room = nullptr;
  if (auto* p = std::get_if<SharedPixmapPath>(&path_)) room = &p->room;
  if (auto* u = std::get_if<UploadPath>(&path_)) room = &u->room;
  if (auto* c = std::get_if<ConvertedPath>(&path_)) {
    if (!c->room.pixmap) {
      put_into_window(c->room, c->image.image, c->memory.display != nullptr, s, converted_bytes(*c));
      return;
    }
    room = &c->room;
  }
  if (room) XCopyArea(target_.display, room->pixmap, target_.window, room->gc, s.x, s.y, s.w, s.h, 0, 0);
}

void RetainedLayer::upload(const PixmapRoom& room, XImage* image, bool shared, const Box& box, int pixel_bytes) {
  const Box c = clip(box, Box{0, 0, w_, h_});
  if (c.empty()) return;
  const auto bw = static_cast<unsigned>(c.x1 - c.x0), bh = static_cast<unsigned>(c.y1 - c.y0);
  if (shared)
    XShmPutImage(target_.display, room.pixmap, room.gc, image, c.x0, c.y0, c.x0, c.y0, bw, bh, False);
  else
    XPutImage(target_.display, room.pixmap, room.gc, image, c.x0, c.y0, c.x0, c.y0, bw, bh);
  uploaded_ += std::uint64_t{bw} * bh * static_cast<unsigned>(pixel_bytes);
}

void RetainedLayer::put_into_window(const PixmapRoom& room, XImage* image, bool shared, const Shown& s,
                                    int pixel_bytes) {
  if (shared)
    XShmPutImage(target_.display, target_.window, room.gc, image, s.x, s.y, 0, 0, s.w, s.h, False);
  else
    XPutImage(target_.display, target_.window, room.gc, image, s.x, s.y, 0, 0, s.w, s.h);
  uploaded_ += std::uint64_t{s.w} * s.h * static_cast<unsigned>(pixel_bytes);
}

void RetainedLayer::convert(ConvertedPath& p, const Box& box) {
  const Box c = clip(box, Box{0, 0, w_, h_});
  if (c.empty()) return;
  XImage* image = p.image.image;
  const int pixel_bytes = converted_bytes(p);
  const auto* from = static_cast<const std::uint8_t*>(layer_->pixels) +
                     static_cast<std::ptrdiff_t>(c.y0) * layer_->pitch + std::ptrdiff_t{4} * c.x0;
  auto* to = reinterpret_cast<std::uint8_t*>(image->data) + static_cast<std::ptrdiff_t>(c.y0) * image->bytes_per_line +
             static_cast<std::ptrdiff_t>(pixel_bytes) * c.x0;
  p.conversion.convert(from, layer_->pitch, to, image->bytes_per_line, c.x1 - c.x0, c.y1 - c.y0);
}

PresentPath RetainedLayer::path() const {
  if (std::holds_alternative<SharedPixmapPath>(path_)) return PresentPath::SharedPixmap;
  if (const auto* u = std::get_if<UploadPath>(&path_))
    return u->memory.display ? PresentPath::SharedMemory : PresentPath::PlainRequests;
  if (const auto* c = std::get_if<ConvertedPath>(&path_)) {
    if (c->pixmap_shared) return PresentPath::SharedPixmap;
    if (!c->room.pixmap) return PresentPath::ConvertedImage;
    return c->memory.display ? PresentPath::SharedMemory : PresentPath::PlainRequests;
  }
  return PresentPath::WindowImage;
}

}  // namespace korvale
