#include "app/x11/x11_output.h"

#include "app/display/window_image.h"
#include "app/x11/error_trap.h"
#include "app/x11/pixel_conversion.h"
#include "app/x11/visual_plan.h"
#include "app/x11/x_window.h"
#include "scene/failure.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvale {
namespace {

// Servers built on fb refuse a pixmap side beyond this.
constexpr int LARGEST_PIXMAP_SIDE = 32767;
// A side no server makes a pixmap of, for the test switch.
constexpr unsigned REFUSED_SIDE = 65535;
// The monitor's power state, and whether the server's own screen saver
// blanks it, are asked for at most this often.
constexpr std::uint64_t MONITOR_POLL_MS = 250;
constexpr int LAYER_BITS = 32;

// The image byte order in which a 32-bit pixel is one native word.
int native_byte_order() {
  return std::endian::native == std::endian::little ? int{LSBFirst} : int{MSBFirst};
}

// The bits a pixel of `depth` takes in the server's images; 0 if unknown.
int bits_per_pixel(Display* display, int depth) {
  int count = 0;
  XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
  int bits = 0;
  for (int i = 0; i < count; ++i)
    if (formats[i].depth == depth) bits = formats[i].bits_per_pixel;
  if (formats) XFree(formats);
  return bits;
}

VisualTraits traits_of(Display* display, const XWindowAttributes& window) {
  const Visual* v = window.visual;
  VisualTraits traits;
  traits.visual_class = v ? v->c_class : -1;
  traits.depth = window.depth;
  traits.bits_per_pixel = bits_per_pixel(display, window.depth);
  if (v) {
    traits.red_mask = static_cast<std::uint32_t>(v->red_mask);
    traits.green_mask = static_cast<std::uint32_t>(v->green_mask);
    traits.blue_mask = static_cast<std::uint32_t>(v->blue_mask);
  }
  traits.native_byte_order = ImageByteOrder(display) == native_byte_order();
  return traits;
}

// A System V shared memory segment mapped here, that the X server can map
// too: a window's layer lives in one, so that its boxes go up without a
// copy.
class SharedSegment {
 public:
  // Nothing when the system refuses a segment of `bytes`.
  static std::shared_ptr<SharedSegment> make(std::size_t bytes) {
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return nullptr;
    void* address = shmat(id, nullptr, 0);
    // Marked for removal at once: it goes when the server and we let go
    // of it, also when the process dies. (Linux lets the server attach it
    // still.)
    shmctl(id, IPC_RMID, nullptr);
    if (address == reinterpret_cast<void*>(-1)) return nullptr;
    return std::shared_ptr<SharedSegment>(new SharedSegment(id, address, bytes));
  }
  ~SharedSegment() { shmdt(address_); }
  SharedSegment(const SharedSegment&) = delete;
  SharedSegment& operator=(const SharedSegment&) = delete;

  int id() const { return id_; }
  void* address() const { return address_; }
  std::size_t bytes() const { return bytes_; }
  // Has the system give every page now, in one call: far cheaper here
  // than a fault for each page as it is first written.
  void populate() const { populate_pages(address_, bytes_); }

 private:
  SharedSegment(int id, void* address, std::size_t bytes) : id_(id), address_(address), bytes_(bytes) {}
  int id_;
  void* address_;
  std::size_t bytes_;
};

// Whether a frame shown in the window could be seen: the window is mapped
// and not fully covered, and the monitor is on. The window's mapping and
// covering come from SDL's copies of X's events (SDL reports neither for a
// window it did not make, nor covering at all); the monitor's state is
// asked for a few times a second at most.
class WindowWatch {
 public:
  WindowWatch(Display* display, Window window, const XWindowAttributes& attributes);
  ~WindowWatch();
  WindowWatch(const WindowWatch&) = delete;
  WindowWatch& operator=(const WindowWatch&) = delete;

  bool visible();

 private:
  static int note_window_event(void* self, SDL_Event* event);
  void poll_monitor();

  Display* display_;
  Window window_;
  bool mapped_ = false, covered_ = false, monitor_off_ = false, destroyed_ = false;
  bool dpms_ = false;
  bool screen_saver_ = false;  // the server's own, through MIT-SCREEN-SAVER
  std::uint64_t polled_at_ = 0;
};

// The scene's layer kept in the X server, by one of the retained paths
// (`path`), or nothing once the server has refused it (the window image).
struct ServerLayer {
  ServerLayer(Display* d, Window id, const XWindowAttributes& attributes, VisualPlan plan, XErrorTrap& e,
              const X11Switches& switches);
  ~ServerLayer() { release(); }
  ServerLayer(const ServerLayer&) = delete;
  ServerLayer& operator=(const ServerLayer&) = delete;

  // Makes room in the server for a layer of width x height in `memory`
  // (none: the scene's own), or for its converted copy; the path is the
  // window image where the server refuses it.
  void prepare(int width, int height, const std::shared_ptr<SharedSegment>& memory);

  // Makes the pixmap for a layer of width x height: a shared pixmap where
  // the server offers one, else a pixmap of the server's own and a shared
  // image to upload from. Either is in `segment` when given (the scene's
  // layer is built there), else in a new one with its pages touched;
  // false, with nothing left behind, when the server refuses any of it.
  bool make_room(int width, int height, std::shared_ptr<SharedSegment> segment = nullptr);
  // Makes the converted copy of a layer of width x height (in shared
  // memory where the server attaches it) and, unless the server refuses
  // it, the pixmap (over that memory where the server offers shared
  // pixmaps); throws a Failure when not even the copy can be made.
  void make_converted_room(int width, int height);
  // The converted copy in memory of our own, with an image over it.
  void make_plain_copy(int width, int height);
  // The pixmap at the window's depth: over the shared copy when the server
  // offers shared pixmaps, else the server's own. None when refused.
  void make_converted_pixmap(int width, int height);
  // Makes the pixmap over the shared memory of a layer of width x height,
  // in `segment` when it is large enough, else in a new one; false, with
  // nothing left behind, when the server refuses it.
  bool share_pixmap(int width, int height, std::shared_ptr<SharedSegment> segment);
  // Takes the scene's layer on, in the room made for it: the shared
  // pixmap or the shared image over the memory it was built in, or an
  // image over its own pixels to upload from. False, with nothing left
  // behind, when the server refuses any of it or the layer is not where
  // the room was made.
  bool keep(const Scene& scene);
  // Shows a kept layer's first frame: the part at `offset` straight into
  // the window, then the whole layer into the pixmap, so that the frame
  // is on screen before the server has taken in the whole layer. False,
  // with nothing left behind, when the server refuses any of it.
  bool show_first(Offset offset);
  // Attaches a shared image of the layer's size in `segment`, or in a new
  // segment when none large enough is given; false when refused.
  bool attach_shared(int w, int h, std::shared_ptr<SharedSegment> segment);
  // Makes `segment` the given one when it holds `bytes`, else a new one,
  // and asks the server to attach it; false when the system gives no
  // segment. The server's answer comes with the caller's next sync.
  bool attach_segment(std::size_t bytes, std::shared_ptr<SharedSegment> given);
  // A GC for the copies into the window and the pixmap.
  GC copying_gc() const;
  // The part of the kept layer the window shows at `offset`.
  struct Shown {
    int x, y;
    unsigned w, h;
  };
  Shown shown(Offset offset) const;
  // Sends `box` of the kept layer to the pixmap.
  void upload(const Box& box);
  // Takes `box` of the layer in: converts it into the copy where the
  // window's pixels are converted, and sends it to a pixmap that does not
  // share the memory.
  void take(const Box& box);
  // Converts `box` of the layer into the converted copy.
  void convert(const Box& box);
  // Puts the part `s` of the copy straight into the window.
  void put_into_window(const Shown& s);
  // Lets go of the image and the shared memory behind it.
  void drop_image();
  // Lets go of everything kept in the server.
  void release();
  // Releases what a refusal left, forgetting the server's errors; false.
  bool refused();
  // The side a pixmap is asked for: `side`, or one no server makes where
  // the test switch refuses the pixmap.
  unsigned pixmap_side(int side) const { return refuse_pixmap ? REFUSED_SIDE : static_cast<unsigned>(side); }
  // Whether the pixmap's pixels are the layer's, in `segment`.
  bool pixmap_shared() const { return path == PresentPath::SharedPixmap; }

  Display* display;
  Window window;
  XErrorTrap& errors;
  const bool refuse_pixmap;  // a test switch: ask for a pixmap no server makes
  Visual* visual = nullptr;
  int depth = 0;
  Uint32 format = SDL_PIXELFORMAT_UNKNOWN;  // unknown: the visual takes no retained present
  std::optional<PixelConversion> conversion;  // none: the window's pixels are the layer's bytes
  bool shared_offered = false;
  bool shared_pixmaps_offered = false;

  PresentPath path = PresentPath::WindowImage;  // until room is made, and once refused
  const SDL_Surface* layer = nullptr;  // the scene's, shown through `pixmap`
  int w = 0, h = 0;
  Pixmap pixmap = 0;
  GC gc = nullptr;
  XImage* image = nullptr;  // the shared image, or one over the layer's pixels or the converted copy
  std::vector<std::uint32_t> plain_copy;  // the converted copy where no memory is shared
  int pixel_bytes = 4;                    // of the pixels sent
  XShmSegmentInfo shared{};
  std::shared_ptr<SharedSegment> segment;  // the layer's memory, or the converted copy's
  bool shared_attached = false;
  std::uint64_t uploaded = 0;
};

WindowWatch::WindowWatch(Display* display, Window window, const XWindowAttributes& attributes)
    : display_(display), window_(window), mapped_(attributes.map_state == IsViewable) {
  // Added to what SDL selects, which a plain select would replace.
  XSelectInput(display_, window_, attributes.your_event_mask | VisibilityChangeMask | StructureNotifyMask);
  int event_base = 0, error_base = 0;
  dpms_ = DPMSQueryExtension(display_, &event_base, &error_base) && DPMSCapable(display_);
  screen_saver_ = XScreenSaverQueryExtension(display_, &event_base, &error_base);
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  SDL_AddEventWatch(note_window_event, this);
}

WindowWatch::~WindowWatch() { SDL_DelEventWatch(note_window_event, this); }

int WindowWatch::note_window_event(void* self, SDL_Event* event) {
  if (event->type != SDL_SYSWMEVENT || event->syswm.msg->subsystem != SDL_SYSWM_X11) return 1;
  auto& watch = *static_cast<WindowWatch*>(self);
  const XEvent& e = event->syswm.msg->msg.x11.event;
  if (e.type == VisibilityNotify && e.xvisibility.window == watch.window_)
    watch.covered_ = e.xvisibility.state == VisibilityFullyObscured;
  else if (e.type == MapNotify && e.xmap.window == watch.window_)
    watch.mapped_ = true;
  else if (e.type == UnmapNotify && e.xunmap.window == watch.window_)
    watch.mapped_ = false;
  else if (e.type == DestroyNotify && e.xdestroywindow.window == watch.window_)
    watch.destroyed_ = true;
  return 1;
}

bool WindowWatch::visible() {
  // A window that has gone is drawn into all the same: the server's
  // error then ends the run as it should.
  if (destroyed_) return true;
  poll_monitor();
  return mapped_ && !covered_ && !monitor_off_;
}

ServerLayer::ServerLayer(Display* d, Window id, const XWindowAttributes& attributes, VisualPlan plan, XErrorTrap& e,
                         const X11Switches& switches)
    : display(d),
      window(id),
      errors(e),
      refuse_pixmap(switches.refuse_pixmap),
      visual(attributes.visual),
      depth(attributes.depth) {
  format = plan.layer_format;
  conversion = std::move(plan.conversion);
  shared_offered = XShmQueryExtension(display);
  int major = 0, minor = 0;
  Bool pixmaps = False;
  shared_pixmaps_offered = shared_offered && XShmQueryVersion(display, &major, &minor, &pixmaps) && pixmaps &&
                           XShmPixmapFormat(display) == ZPixmap && !switches.no_shared_pixmap;
}

void ServerLayer::prepare(int width, int height, const std::shared_ptr<SharedSegment>& memory) {
  if (format == SDL_PIXELFORMAT_UNKNOWN) return;
  // The scene's layer is built in the memory; a converted copy needs its own.
  if (conversion)
    make_converted_room(width, height);
  else
    make_room(width, height, memory);
}

void ServerLayer::drop_image() {
  if (image) {
    image->data = nullptr;  // the layer's or the shared segment's, not Xlib's
    XDestroyImage(image);
    image = nullptr;
  }
  if (shared_attached) {
    XShmDetach(display, &shared);
    XSync(display, False);
  }
  segment.reset();
  shared = XShmSegmentInfo{};
  shared_attached = false;
  plain_copy = {};
}

void ServerLayer::release() {
  drop_image();
  if (gc) XFreeGC(display, gc);
  if (pixmap) XFreePixmap(display, pixmap);
  gc = nullptr;
  pixmap = 0;
  path = PresentPath::WindowImage;
  layer = nullptr;
}

bool ServerLayer::refused() {
  release();
  XSync(display, False);
  errors.forget();  // what the server refused, it cannot free either
  return false;
}

bool ServerLayer::attach_shared(int width, int height, std::shared_ptr<SharedSegment> given) {
  image = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &shared,
                          static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (!image) return false;
  const std::size_t bytes = static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(height);
  if (!attach_segment(bytes, std::move(given))) {
    drop_image();
    return false;
  }
  image->data = shared.shmaddr;
  XSync(display, False);
  if (errors.forget()) {  // a remote server cannot reach our memory
    drop_image();
    return false;
  }
  shared_attached = true;
  return true;
}

bool ServerLayer::attach_segment(std::size_t bytes, std::shared_ptr<SharedSegment> given) {
  segment = given && given->bytes() >= bytes ? std::move(given) : SharedSegment::make(bytes);
  if (!segment) return false;
  shared.shmid = segment->id();
  shared.shmaddr = static_cast<char*>(segment->address());
  shared.readOnly = False;  // the server makes no pixmap over read-only memory
  XShmAttach(display, &shared);
  return true;
}

GC ServerLayer::copying_gc() const {
  XGCValues values{};
  values.graphics_exposures = False;  // no NoExpose event for every copy
  return XCreateGC(display, window, GCGraphicsExposures, &values);
}

bool ServerLayer::share_pixmap(int width, int height, std::shared_ptr<SharedSegment> given) {
  const SharedSegment* offered = given.get();
  if (!attach_segment(layer_bytes(width, height), std::move(given))) return false;
  shared_attached = true;
  if (segment.get() != offered) segment->populate();  // the layer moves in at once
  // Rows of width pixels, as the layer's: 32-bit pixels need no padding.
  pixmap = XShmCreatePixmap(display, window, shared.shmaddr, &shared, pixmap_side(width), pixmap_side(height),
                            static_cast<unsigned>(depth));
  gc = copying_gc();
  XSync(display, False);
  if (errors.forget() || !gc) return refused();
  path = PresentPath::SharedPixmap;
  return true;
}

bool ServerLayer::make_room(int width, int height, std::shared_ptr<SharedSegment> given) {
  release();
  if (width > LARGEST_PIXMAP_SIDE || height > LARGEST_PIXMAP_SIDE) return false;
  errors.check(DRAW_FAILED);  // what follows forgets the errors it causes
  if (shared_pixmaps_offered && share_pixmap(width, height, given)) {
    w = width;
    h = height;
    return true;
  }
  pixmap = XCreatePixmap(display, window, pixmap_side(width), pixmap_side(height), static_cast<unsigned>(depth));
  XSync(display, False);
  if (errors.forget()) {  // BadAlloc: no room in the server
    pixmap = 0;
    return refused();
  }
  gc = copying_gc();
  if (!gc) return refused();
  // The server, too, gets the pixmap's pages as they are first written:
  // filled now, it does that beside our own work until the first frame.
  XFillRectangle(display, pixmap, gc, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XFlush(display);
  // Fresh memory is given page by page as it is first written: a segment
  // made here is written now, ahead of the first frame, not by the layer's
  // move into it.
  const SharedSegment* offered = given.get();
  if (shared_offered && attach_shared(width, height, std::move(given)) && segment.get() != offered) {
    segment->populate();
    std::memset(segment->address(), 0, segment->bytes());
  }
  path = shared_attached ? PresentPath::SharedMemory : PresentPath::PlainRequests;
  w = width;
  h = height;
  return true;
}

void ServerLayer::make_converted_room(int width, int height) {
  release();
  errors.check(DRAW_FAILED);  // what follows forgets the errors it causes
  if (shared_offered && attach_shared(width, height, nullptr))
    segment->populate();
  else
    make_plain_copy(width, height);
  pixel_bytes = image->bits_per_pixel / 8;
  make_converted_pixmap(width, height);
  gc = copying_gc();
  if (!gc) throw Failure(std::string(DRAW_FAILED) + ": the server made no graphics context");
  w = width;
  h = height;
}

void ServerLayer::make_plain_copy(int width, int height) {
  constexpr int ROW_PAD = 32;  // bits: rows of whole 32-bit words
  image = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                       static_cast<unsigned>(width), static_cast<unsigned>(height), ROW_PAD, 0);
  if (!image) throw Failure(std::string(DRAW_FAILED) + ": Xlib made no image of " + std::to_string(width) + "x" +
                            std::to_string(height) + " at depth " + std::to_string(depth));
  plain_copy.assign(static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(height) / 4, 0);
  image->data = reinterpret_cast<char*>(plain_copy.data());
}

void ServerLayer::make_converted_pixmap(int width, int height) {
  const bool refuse = refuse_pixmap;
  path = PresentPath::ConvertedImage;  // unless the server makes the pixmap
  if (!refuse && (width > LARGEST_PIXMAP_SIDE || height > LARGEST_PIXMAP_SIDE)) return;
  const unsigned pw = pixmap_side(width), ph = pixmap_side(height);
  const bool over_copy = shared_attached && shared_pixmaps_offered;
  if (over_copy) {
    // Its rows are padded as the shared image's: both follow the server's
    // pixmap format for the depth.
    pixmap = XShmCreatePixmap(display, window, shared.shmaddr, &shared, pw, ph, static_cast<unsigned>(depth));
  } else {
    pixmap = XCreatePixmap(display, window, pw, ph, static_cast<unsigned>(depth));
  }
  XSync(display, False);
  if (!errors.forget()) {
    path = over_copy ? PresentPath::SharedPixmap
                     : (shared_attached ? PresentPath::SharedMemory : PresentPath::PlainRequests);
    return;
  }
  XFreePixmap(display, pixmap);  // refused: there is nothing to free, and the error is forgotten
  XSync(display, False);
  errors.forget();
  pixmap = 0;
}

bool ServerLayer::keep(const Scene& scene) {
  const SDL_Surface* from = scene.layer();
  // The room was made for the layer's size, and in the memory it was
  // built in: a layer anywhere else is not kept.
  if (from->format->format != format || SDL_MUSTLOCK(from) || from->w != w || from->h != h) return refused();
  if (conversion) {
    layer = from;
    return true;
  }
  if (pixmap_shared()) {
    if (from->pixels != segment->address() || from->pitch != 4 * w) return refused();
    layer = from;
    return true;
  }
  if (!shared_attached) {  // an image over the layer's own pixels, which Xlib only reads
    drop_image();
    image = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0,
                         static_cast<char*>(const_cast<void*>(from->pixels)), static_cast<unsigned>(from->w),
                         static_cast<unsigned>(from->h), LAYER_BITS, from->pitch);
  }
  if (!image || image->bits_per_pixel != LAYER_BITS || image->byte_order != native_byte_order()) return refused();
  if (shared_attached && (from->pixels != image->data || from->pitch != image->bytes_per_line)) return refused();
  layer = from;
  return true;
}

ServerLayer::Shown ServerLayer::shown(Offset offset) const {
  const Box part = shown_part(offset, screen_side(w), screen_side(h));
  return Shown{part.x0, part.y0, static_cast<unsigned>(part.x1 - part.x0), static_cast<unsigned>(part.y1 - part.y0)};
}

bool ServerLayer::show_first(Offset offset) {
  const Shown s = shown(offset);
  if (conversion) convert(Box{0, 0, w, h});
  if (pixmap_shared())  // the pixmap holds the layer already
    XCopyArea(display, pixmap, window, gc, s.x, s.y, s.w, s.h, 0, 0);
  else
    put_into_window(s);
  if (pixmap && !pixmap_shared()) {
    XFlush(display);
    upload(Box{0, 0, w, h});
  }
  XSync(display, False);
  if (errors.forget()) return refused();
  return true;
}

void ServerLayer::put_into_window(const Shown& s) {
  if (shared_attached)
    XShmPutImage(display, window, gc, image, s.x, s.y, 0, 0, s.w, s.h, False);
  else
    XPutImage(display, window, gc, image, s.x, s.y, 0, 0, s.w, s.h);
  uploaded += std::uint64_t{s.w} * s.h * static_cast<unsigned>(pixel_bytes);
}

void ServerLayer::convert(const Box& box) {
  const Box c = clip(box, Box{0, 0, w, h});
  if (c.empty()) return;
  const int x0 = c.x0, y0 = c.y0, x1 = c.x1, y1 = c.y1;
  const auto* from = static_cast<const std::uint8_t*>(layer->pixels) + static_cast<std::ptrdiff_t>(y0) * layer->pitch +
                     std::ptrdiff_t{4} * x0;
  auto* to = reinterpret_cast<std::uint8_t*>(image->data) + static_cast<std::ptrdiff_t>(y0) * image->bytes_per_line +
             static_cast<std::ptrdiff_t>(pixel_bytes) * x0;
  conversion->convert(from, layer->pitch, to, image->bytes_per_line, x1 - x0, y1 - y0);
}

void ServerLayer::take(const Box& box) {
  if (conversion) convert(box);
  if (pixmap && !pixmap_shared()) upload(box);
}

void ServerLayer::upload(const Box& box) {
  const Box c = clip(box, Box{0, 0, w, h});
  if (c.empty()) return;
  const int x0 = c.x0, y0 = c.y0, x1 = c.x1, y1 = c.y1;
  const auto bw = static_cast<unsigned>(x1 - x0), bh = static_cast<unsigned>(y1 - y0);
  if (shared_attached) {  // the layer's own pixels
    XShmPutImage(display, pixmap, gc, image, x0, y0, x0, y0, bw, bh, False);
  } else {
    XPutImage(display, pixmap, gc, image, x0, y0, x0, y0, bw, bh);
  }
  uploaded += std::uint64_t{bw} * bh * static_cast<unsigned>(pixel_bytes);
}

void WindowWatch::poll_monitor() {
  const std::uint64_t now = SDL_GetTicks64();
  if ((!dpms_ && !screen_saver_) || (polled_at_ != 0 && now - polled_at_ < MONITOR_POLL_MS)) return;
  polled_at_ = now;
  CARD16 level = DPMSModeOn;
  BOOL enabled = False;
  const bool powered_down = dpms_ && DPMSInfo(display_, &level, &enabled) && enabled && level != DPMSModeOn;
  // While the server's saver is on, it covers or blanks every screen.
  XScreenSaverInfo saver{};
  const bool blanked = screen_saver_ && XScreenSaverQueryInfo(display_, DefaultRootWindow(display_), &saver) &&
                       saver.state == ScreenSaverOn;
  monitor_off_ = powered_down || blanked;
}

// The output of one window on X: the window watched, the layer kept in
// the server, SDL's window image once the server refuses that.
class X11Output final : public Output {
 public:
  X11Output(SDL_Window* window, Display* display, Window id, const XWindowAttributes& attributes, VisualPlan plan,
            XErrorTrap& errors, const X11Switches& switches, int layer_w, int layer_h);

  Uint32 format() const override { return format_; }
  LayerPixels layer_pixels() const override;
  void populate() const override;
  void prepare() override;
  void attach(const Scene& scene) override;
  bool visible() override { return watch_->visible(); }
  void begin_frame() override;
  void show(const FrameChange& change) override;
  void wait() override { XSync(server_.display, False); }
  WindowSize size() const override;
  void check_errors() override { errors_.check(DRAW_FAILED); }
  PresentPath path() const override { return server_.path; }
  std::uint64_t uploaded_bytes() const override { return server_.uploaded; }

 private:
  // SDL's window image, made when first needed.
  const WindowImage& window_image() const;

  SDL_Window* window_;
  XErrorTrap& errors_;
  Uint32 format_;
  int layer_w_, layer_h_;
  std::shared_ptr<SharedSegment> memory_;  // the layer's; outlives the server's hold on it
  std::optional<WindowWatch> watch_;  // from prepare(): once the window has shown
  ServerLayer server_;
  mutable std::optional<WindowImage> image_;
  const Scene* scene_ = nullptr;
  bool first_ = false;  // the attached scene's first frame is next
};

X11Output::X11Output(SDL_Window* window, Display* display, Window id, const XWindowAttributes& attributes,
                     VisualPlan plan, XErrorTrap& errors, const X11Switches& switches, int layer_w, int layer_h)
    : window_(window),
      errors_(errors),
      format_(plan.layer_format),
      layer_w_(layer_w),
      layer_h_(layer_h),
      server_(display, id, attributes, std::move(plan), errors, switches) {
  if (format_ == SDL_PIXELFORMAT_UNKNOWN) {
    format_ = window_image().format();
    return;
  }
  // The layer's own bytes are shown from memory the server maps too.
  if (!server_.conversion) memory_ = SharedSegment::make(layer_bytes(layer_w, layer_h));
}

LayerPixels X11Output::layer_pixels() const {
  if (!memory_) return LayerPixels{};
  return LayerPixels{memory_->address(), 4 * layer_w_};
}

void X11Output::populate() const {
  if (memory_) memory_->populate();
}

void X11Output::prepare() {
  // Watched as it is now: SDL waits for its own windows to map, taking the
  // MapNotify no watch would see.
  XWindowAttributes attributes{};
  const bool found = XGetWindowAttributes(server_.display, server_.window, &attributes) != 0;
  errors_.check(DRAW_FAILED);
  if (!found) throw Failure(std::string(DRAW_FAILED) + ": the X server knows no such window");
  watch_.emplace(server_.display, server_.window, attributes);
  XSync(server_.display, False);
  errors_.check(DRAW_FAILED);
  server_.prepare(layer_w_, layer_h_, memory_);
}

void X11Output::attach(const Scene& scene) {
  check_attached(scene, format_, layer_pixels());
  const SDL_Surface* layer = scene.layer();
  if (layer->w != layer_w_ || layer->h != layer_h_)
    throw Failure(std::string(DRAW_FAILED) + ": the scene is not built for the window's size");
  scene_ = &scene;
  // The server takes the layer on, or refuses, and is not asked again.
  first_ = path() != PresentPath::WindowImage && server_.keep(scene);
}

void X11Output::begin_frame() {
  // One frame in flight at most: the server has shown the last one, and
  // is done reading the layer's shared pixels, before this one changes
  // them. Its copy of the last one ran while we slept.
  if (path() != PresentPath::WindowImage) XSync(server_.display, False);
}

void X11Output::show(const FrameChange& change) {
  if (path() == PresentPath::WindowImage) {
    window_image().show(*scene_, change.offset);
    return;
  }
  ServerLayer& server = server_;
  if (first_) {
    first_ = false;
    if (!server.show_first(change.offset)) window_image().show(*scene_, change.offset);
    return;
  }
  if (!server.pixmap_shared() || server.conversion)
    for (const Box& box : merged_changes(change)) server.take(box);
  const ServerLayer::Shown s = server.shown(change.offset);
  if (server.pixmap)
    XCopyArea(server.display, server.pixmap, server.window, server.gc, s.x, s.y, s.w, s.h, 0, 0);
  else
    server.put_into_window(s);
  XFlush(server.display);
}

WindowSize X11Output::size() const {
  if (path() == PresentPath::WindowImage) return window_image().size();
  WindowSize size;
  SDL_GetWindowSize(window_, &size.w, &size.h);
  return size;
}

const WindowImage& X11Output::window_image() const {
  if (!image_) image_.emplace(window_);
  return *image_;
}

}  // namespace

std::unique_ptr<Output> make_x11_output(SDL_Window* window, XErrorTrap& errors, const X11Switches& switches,
                                        int layer_w, int layer_h) {
  const XWindowOf x = x_window_of(window);
  if (!x.display) return nullptr;
  errors.check(DRAW_FAILED);
  XWindowAttributes attributes{};
  const bool found = XGetWindowAttributes(x.display, x.window, &attributes) != 0;
  errors.check(DRAW_FAILED);
  if (!found) throw Failure(std::string(DRAW_FAILED) + ": the X server knows no such window");
  VisualPlan plan = plan_for(traits_of(x.display, attributes));
  return std::make_unique<X11Output>(window, x.display, x.window, attributes, std::move(plan), errors, switches,
                                     layer_w, layer_h);
}

}  // namespace korvale
