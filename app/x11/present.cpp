#include "app/x11/present.h"

#include "app/display/buffer_damage.h"
#include "app/wayland/compositor.h"
#include "app/wayland/wayland_present.h"
#include "app/x11/error_trap.h"
#include "app/x11/pixel_conversion.h"
#include "app/x11/x_window.h"
#include "scene/failure.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <cerrno>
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
// The depth whose 32-bit pixels are the layer's XRGB bytes.
constexpr int LAYER_DEPTH = 24;
constexpr int LAYER_BITS = 32;
constexpr const char* DRAW_FAILED = "cannot draw into the window";
// The layer's format where the presenter converts the window's pixels.
constexpr Uint32 CONVERTED_LAYER_FORMAT = SDL_PIXELFORMAT_XRGB8888;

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

// The layer's pixel format, when the window's pixels take exactly its
// bytes (depth 24 in 32-bit words of this machine's byte order, channel
// masks of whole bytes); SDL_PIXELFORMAT_UNKNOWN when they do not. SDL's
// window image puts the same bytes into a TrueColor or a DirectColor
// window, and so does the pixmap.
Uint32 retained_format(Display* display, const XWindowAttributes& window) {
  const Visual* v = window.visual;
  if (!v || (v->c_class != TrueColor && v->c_class != DirectColor) || window.depth != LAYER_DEPTH ||
      bits_per_pixel(display, window.depth) != LAYER_BITS || ImageByteOrder(display) != native_byte_order())
    return SDL_PIXELFORMAT_UNKNOWN;
  const Uint32 format = SDL_MasksToPixelFormatEnum(LAYER_BITS, static_cast<Uint32>(v->red_mask),
                                                   static_cast<Uint32>(v->green_mask),
                                                   static_cast<Uint32>(v->blue_mask), 0);
  return SDL_BYTESPERPIXEL(format) == 4 ? format : Uint32{SDL_PIXELFORMAT_UNKNOWN};
}

const char* class_name(int visual_class) {
  switch (visual_class) {
    case StaticGray:
      return "StaticGray";
    case GrayScale:
      return "GrayScale";
    case StaticColor:
      return "StaticColor";
    case PseudoColor:
      return "PseudoColor";
    case TrueColor:
      return "TrueColor";
    case DirectColor:
      return "DirectColor";
    default:
      return "unknown";
  }
}

// "a window of depth 8 with a PseudoColor visual".
std::string window_named(const XWindowAttributes& window) {
  return "a window of depth " + std::to_string(window.depth) + " with a " +
         class_name(window.visual ? window.visual->c_class : -1) + " visual";
}

// How the window's pixels are made from the layer's.
struct VisualPlan {
  Uint32 layer_format = SDL_PIXELFORMAT_UNKNOWN;  // unknown: SDL's window image, in SDL's format
  std::optional<PixelConversion> conversion;      // none: the layer's own bytes
};

// The plan for the window: its pixels are the layer's bytes (depth 24),
// or are converted into the visual's masks (images of 8, 16 or 32 bits a
// pixel in this machine's byte order), or else are left to SDL's window
// image. A visual without channel masks cannot show the frame: a Failure
// names it.
VisualPlan plan_for(Display* display, const XWindowAttributes& window) {
  const Visual* v = window.visual;
  if (!v || (v->c_class != TrueColor && v->c_class != DirectColor))
    throw Failure("cannot show the saver in " + window_named(window) + ": it needs TrueColor or DirectColor");
  if (const Uint32 format = retained_format(display, window); format != SDL_PIXELFORMAT_UNKNOWN)
    return VisualPlan{format, std::nullopt};
  const int bits = bits_per_pixel(display, window.depth);
  const ChannelMasks masks =
      visual_masks(window.depth, static_cast<std::uint32_t>(v->red_mask), static_cast<std::uint32_t>(v->green_mask),
                   static_cast<std::uint32_t>(v->blue_mask));
  const bool sized = bits == 8 || bits == 16 || bits == LAYER_BITS;
  if (!sized || !convertible(masks) || (bits > 8 && ImageByteOrder(display) != native_byte_order()))
    return VisualPlan{};
  return VisualPlan{CONVERTED_LAYER_FORMAT, PixelConversion(masks, bits / 8)};
}

}  // namespace

Uint32 layer_format_for(SDL_Window* window) {
  if (on_wayland(window)) return WAYLAND_LAYER_FORMAT;
  XWindowAttributes attributes{};
  const XWindowOf x = x_window_of(window);
  const bool on_x11 = x.display && XGetWindowAttributes(x.display, x.window, &attributes) != 0;
  if (on_x11) {
    if (const Uint32 format = plan_for(x.display, attributes).layer_format;
        format != SDL_PIXELFORMAT_UNKNOWN)
      return format;
  }
  const Uint32 format = SDL_GetWindowPixelFormat(window);
  if (format != SDL_PIXELFORMAT_UNKNOWN) return format;
  if (on_x11) throw Failure("cannot show the saver in " + window_named(attributes) + ": SDL knows no pixel format for it");
  throw sdl_failure("cannot read the window's pixel format");
}

std::shared_ptr<SharedSegment> SharedSegment::make(std::size_t bytes) {
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return nullptr;
  void* address = shmat(id, nullptr, 0);
  // Marked for removal at once: it goes when the server and we let go of
  // it, also when the process dies. (Linux lets the server attach it
  // still.)
  shmctl(id, IPC_RMID, nullptr);
  if (address == reinterpret_cast<void*>(-1)) return nullptr;
  return std::shared_ptr<SharedSegment>(new SharedSegment(id, address, bytes));
}

SharedSegment::~SharedSegment() { shmdt(address_); }

void SharedSegment::populate() const { madvise(address_, bytes_, MADV_POPULATE_WRITE); }

std::size_t layer_bytes(int layer_w, int layer_h) {
  return std::size_t{4} * static_cast<std::size_t>(layer_w) * static_cast<std::size_t>(layer_h);
}

LayerMemory::LayerMemory(SDL_Window* window, int layer_w, int layer_h) : layer_w_(layer_w), layer_h_(layer_h) {
  if (x_window_of(window).display) segment_ = SharedSegment::make(layer_bytes(layer_w, layer_h));
}

LayerPixels LayerMemory::pixels() const {
  if (!segment_) return LayerPixels{};
  return LayerPixels{segment_->address(), 4 * layer_w_};
}

void LayerMemory::populate() const {
  if (segment_) segment_->populate();
}

std::string_view path_name(PresentPath path) {
  switch (path) {
    case PresentPath::SharedPixmap:
      return "retained, shared pixmap";
    case PresentPath::SharedMemory:
      return "retained, shared memory";
    case PresentPath::PlainRequests:
      return "retained, plain requests";
    case PresentPath::ConvertedImage:
      return "converted window image";
    case PresentPath::WaylandMoved:
      return "wayland buffers, moved subsurface";
    case PresentPath::WaylandWindow:
      return "wayland buffers, window picture";
    case PresentPath::WindowImage:
      break;
  }
  return "window image";
}

// Whether a frame shown in the window could be seen: the window is mapped
// and not fully covered, and the monitor is on. The window's mapping and
// covering come from SDL's copies of X's events (SDL reports neither for a
// window it did not make, nor covering at all); the monitor's state is
// asked for a few times a second at most.
class Presenter::WindowWatch {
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
struct Presenter::ServerLayer {
  ServerLayer(Display* d, Window id, const XWindowAttributes& attributes, XErrorTrap& e,
              const PresentSwitches& switches);
  ~ServerLayer() { release(); }
  ServerLayer(const ServerLayer&) = delete;
  ServerLayer& operator=(const ServerLayer&) = delete;

  // Makes room in the server for a layer of width x height in `memory`,
  // or for its converted copy; the path is the window image where the
  // server refuses it.
  void prepare(const LayerMemory& memory);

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

Presenter::WindowWatch::WindowWatch(Display* display, Window window, const XWindowAttributes& attributes)
    : display_(display), window_(window), mapped_(attributes.map_state == IsViewable) {
  // Added to what SDL selects, which a plain select would replace.
  XSelectInput(display_, window_, attributes.your_event_mask | VisibilityChangeMask | StructureNotifyMask);
  int event_base = 0, error_base = 0;
  dpms_ = DPMSQueryExtension(display_, &event_base, &error_base) && DPMSCapable(display_);
  screen_saver_ = XScreenSaverQueryExtension(display_, &event_base, &error_base);
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  SDL_AddEventWatch(note_window_event, this);
}

Presenter::WindowWatch::~WindowWatch() { SDL_DelEventWatch(note_window_event, this); }

int Presenter::WindowWatch::note_window_event(void* self, SDL_Event* event) {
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

bool Presenter::WindowWatch::visible() {
  // A window that has gone is drawn into all the same: the server's
  // error then ends the run as it should.
  if (destroyed_) return true;
  poll_monitor();
  return mapped_ && !covered_ && !monitor_off_;
}

Presenter::ServerLayer::ServerLayer(Display* d, Window id, const XWindowAttributes& attributes, XErrorTrap& e,
                                    const PresentSwitches& switches)
    : display(d),
      window(id),
      errors(e),
      refuse_pixmap(switches.refuse_pixmap),
      visual(attributes.visual),
      depth(attributes.depth) {
  VisualPlan plan = plan_for(display, attributes);
  format = plan.layer_format;
  conversion = std::move(plan.conversion);
  shared_offered = XShmQueryExtension(display);
  int major = 0, minor = 0;
  Bool pixmaps = False;
  shared_pixmaps_offered = shared_offered && XShmQueryVersion(display, &major, &minor, &pixmaps) && pixmaps &&
                           XShmPixmapFormat(display) == ZPixmap && !switches.no_shared_pixmap;
}

void Presenter::ServerLayer::prepare(const LayerMemory& memory) {
  if (format == SDL_PIXELFORMAT_UNKNOWN) return;
  // The scene's layer is built in the memory; a converted copy needs its own.
  if (conversion)
    make_converted_room(memory.layer_w(), memory.layer_h());
  else
    make_room(memory.layer_w(), memory.layer_h(), memory.segment());
}

void Presenter::ServerLayer::drop_image() {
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

void Presenter::ServerLayer::release() {
  drop_image();
  if (gc) XFreeGC(display, gc);
  if (pixmap) XFreePixmap(display, pixmap);
  gc = nullptr;
  pixmap = 0;
  path = PresentPath::WindowImage;
  layer = nullptr;
}

bool Presenter::ServerLayer::refused() {
  release();
  XSync(display, False);
  errors.forget();  // what the server refused, it cannot free either
  return false;
}

bool Presenter::ServerLayer::attach_shared(int width, int height, std::shared_ptr<SharedSegment> given) {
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

bool Presenter::ServerLayer::attach_segment(std::size_t bytes, std::shared_ptr<SharedSegment> given) {
  segment = given && given->bytes() >= bytes ? std::move(given) : SharedSegment::make(bytes);
  if (!segment) return false;
  shared.shmid = segment->id();
  shared.shmaddr = static_cast<char*>(segment->address());
  shared.readOnly = False;  // the server makes no pixmap over read-only memory
  XShmAttach(display, &shared);
  return true;
}

GC Presenter::ServerLayer::copying_gc() const {
  XGCValues values{};
  values.graphics_exposures = False;  // no NoExpose event for every copy
  return XCreateGC(display, window, GCGraphicsExposures, &values);
}

bool Presenter::ServerLayer::share_pixmap(int width, int height, std::shared_ptr<SharedSegment> given) {
  const SharedSegment* offered = given.get();
  if (!attach_segment(layer_bytes(width, height), std::move(given))) return false;
  shared_attached = true;
  if (segment.get() != offered) segment->populate();  // the layer moves in at once
  const bool refuse = refuse_pixmap;
  // Rows of width pixels, as the layer's: 32-bit pixels need no padding.
  pixmap = XShmCreatePixmap(display, window, shared.shmaddr, &shared,
                            refuse ? REFUSED_SIDE : static_cast<unsigned>(width),
                            refuse ? REFUSED_SIDE : static_cast<unsigned>(height), static_cast<unsigned>(depth));
  gc = copying_gc();
  XSync(display, False);
  if (errors.forget() || !gc) return refused();
  path = PresentPath::SharedPixmap;
  return true;
}

bool Presenter::ServerLayer::make_room(int width, int height, std::shared_ptr<SharedSegment> given) {
  release();
  if (width > LARGEST_PIXMAP_SIDE || height > LARGEST_PIXMAP_SIDE) return false;
  errors.check(DRAW_FAILED);  // what follows forgets the errors it causes
  if (shared_pixmaps_offered && share_pixmap(width, height, given)) {
    w = width;
    h = height;
    return true;
  }
  const bool refuse = refuse_pixmap;
  pixmap = XCreatePixmap(display, window, refuse ? REFUSED_SIDE : static_cast<unsigned>(width),
                         refuse ? REFUSED_SIDE : static_cast<unsigned>(height), static_cast<unsigned>(depth));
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

void Presenter::ServerLayer::make_converted_room(int width, int height) {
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

void Presenter::ServerLayer::make_plain_copy(int width, int height) {
  constexpr int ROW_PAD = 32;  // bits: rows of whole 32-bit words
  image = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                       static_cast<unsigned>(width), static_cast<unsigned>(height), ROW_PAD, 0);
  if (!image) throw Failure(std::string(DRAW_FAILED) + ": Xlib made no image of " + std::to_string(width) + "x" +
                            std::to_string(height) + " at depth " + std::to_string(depth));
  plain_copy.assign(static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(height) / 4, 0);
  image->data = reinterpret_cast<char*>(plain_copy.data());
}

void Presenter::ServerLayer::make_converted_pixmap(int width, int height) {
  const bool refuse = refuse_pixmap;
  path = PresentPath::ConvertedImage;  // unless the server makes the pixmap
  if (!refuse && (width > LARGEST_PIXMAP_SIDE || height > LARGEST_PIXMAP_SIDE)) return;
  const unsigned pw = refuse ? REFUSED_SIDE : static_cast<unsigned>(width);
  const unsigned ph = refuse ? REFUSED_SIDE : static_cast<unsigned>(height);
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

bool Presenter::ServerLayer::keep(const Scene& scene) {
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

Presenter::ServerLayer::Shown Presenter::ServerLayer::shown(Offset offset) const {
  const Box part = shown_part(offset, screen_side(w), screen_side(h));
  return Shown{part.x0, part.y0, static_cast<unsigned>(part.x1 - part.x0), static_cast<unsigned>(part.y1 - part.y0)};
}

bool Presenter::ServerLayer::show_first(Offset offset) {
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

void Presenter::ServerLayer::put_into_window(const Shown& s) {
  if (shared_attached)
    XShmPutImage(display, window, gc, image, s.x, s.y, 0, 0, s.w, s.h, False);
  else
    XPutImage(display, window, gc, image, s.x, s.y, 0, 0, s.w, s.h);
  uploaded += std::uint64_t{s.w} * s.h * static_cast<unsigned>(pixel_bytes);
}

void Presenter::ServerLayer::convert(const Box& box) {
  const Box c = clip(box, Box{0, 0, w, h});
  if (c.empty()) return;
  const int x0 = c.x0, y0 = c.y0, x1 = c.x1, y1 = c.y1;
  const auto* from = static_cast<const std::uint8_t*>(layer->pixels) + static_cast<std::ptrdiff_t>(y0) * layer->pitch +
                     std::ptrdiff_t{4} * x0;
  auto* to = reinterpret_cast<std::uint8_t*>(image->data) + static_cast<std::ptrdiff_t>(y0) * image->bytes_per_line +
             static_cast<std::ptrdiff_t>(pixel_bytes) * x0;
  conversion->convert(from, layer->pitch, to, image->bytes_per_line, x1 - x0, y1 - y0);
}

void Presenter::ServerLayer::take(const Box& box) {
  if (conversion) convert(box);
  if (pixmap && !pixmap_shared()) upload(box);
}

void Presenter::ServerLayer::upload(const Box& box) {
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

void Presenter::WindowWatch::poll_monitor() {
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

Presenter::Presenter(SDL_Window* window, XErrorTrap& errors, const PresentSwitches& switches, LayerMemory memory,
                     bool overhang_hidden)
    : window_(window), wayland_display_(wayland_display_of(window)), memory_(std::move(memory)) {
  if (const XWindowOf x = x_window_of(window); x.display) {
    errors.check(DRAW_FAILED);
    XWindowAttributes attributes{};
    const bool found = XGetWindowAttributes(x.display, x.window, &attributes) != 0;
    errors.check(DRAW_FAILED);
    if (found) {
      watch_ = std::make_unique<WindowWatch>(x.display, x.window, attributes);
      server_ = std::make_unique<ServerLayer>(x.display, x.window, attributes, errors, switches);
      XSync(x.display, False);
      errors.check(DRAW_FAILED);
      server_->prepare(memory_);
    }
  }
  // The test switch refuses the buffers here, as a compositor would: the
  // scene, built for them, is then fitted anew in SDL's format.
  if (!switches.no_wayland_buffers) wayland_ = WaylandPresent::make(window, overhang_hidden && !switches.window_picture);
  if (wayland_ && !wayland_->prepare(memory_.layer_w(), memory_.layer_h())) {
    // Short of memory (or of file descriptors), SDL's window image (an EGL
    // context, a texture) would need more than the buffers, and Mesa
    // crashes without it. A file-size limit is another matter
    // (check_window_image_fits).
    if (wayland_->prepare_error() != EFBIG)
      throw Failure(std::string(DRAW_FAILED) + ": cannot make its buffers (" +
                    std::strerror(wayland_->prepare_error()) + ")");
    wayland_.reset();
  }
  format_ = server_ ? server_->format : wayland_ ? WAYLAND_LAYER_FORMAT : Uint32{SDL_PIXELFORMAT_UNKNOWN};
  if (format_ == SDL_PIXELFORMAT_UNKNOWN) {
    check_window_image_fits(window);
    take_window_image_format();
  }
}

void Presenter::take_window_image_format() {
  SDL_Surface* screen = SDL_GetWindowSurface(window_);
  if (!screen) throw sdl_failure("cannot get the display's image");
  format_ = screen->format->format;
}

Presenter::~Presenter() = default;

void Presenter::take_changes(const FrameChange& change) {
  for (const Box& box : merged_changes(change)) server_->take(box);
}

PresentPath Presenter::path() const {
  if (wayland_) return wayland_->moves_layer() ? PresentPath::WaylandMoved : PresentPath::WaylandWindow;
  return server_ ? server_->path : PresentPath::WindowImage;
}

void Presenter::wait() const {
  if (server_) XSync(server_->display, False);
  if (wayland_) wayland_->wait();
}

std::uint64_t Presenter::uploaded_bytes() const {
  if (wayland_) return wayland_->copied_bytes();
  return server_ ? server_->uploaded : 0;
}

WindowSize Presenter::size() const {
  WindowSize size;
  if (path() != PresentPath::WindowImage) {
    SDL_GetWindowSize(window_, &size.w, &size.h);
    return size;
  }
  SDL_Surface* screen = SDL_GetWindowSurface(window_);
  if (!screen) throw sdl_failure("cannot get the display's image");
  return WindowSize{screen->w, screen->h};
}

void Presenter::check_connection() const { check_wayland_connection(wayland_display_); }

bool Presenter::visible() {
  if (watch_) return watch_->visible();
  check_connection();
  const bool shown = (SDL_GetWindowFlags(window_) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) == 0;
  return wayland_ ? wayland_->frame_wanted() && shown : shown;
}

void Presenter::present(Scene& scene, double t, double dt) {
  if (wayland_) {
    wayland_->present(scene, t, dt);
    return;
  }
  // The scene's first frame here: the server takes its layer on, or
  // refuses, and is not asked again.
  const bool first = path() != PresentPath::WindowImage && server_->layer != scene.layer();
  if (first) server_->keep(scene);
  if (path() == PresentPath::WindowImage) {
    show_in_window_image(scene, scene.step(t, dt).offset);
    return;
  }
  // One frame in flight at most: the server has shown the last one, and
  // is done reading the layer's shared pixels, before this one changes
  // them. Its copy of the last one ran while we slept.
  ServerLayer& server = *server_;
  XSync(server.display, False);
  const FrameChange change = scene.step(t, dt);
  if (first) {
    if (!server.show_first(change.offset)) show_in_window_image(scene, change.offset);
    return;
  }
  if (!server.pixmap_shared() || server.conversion) take_changes(change);
  const ServerLayer::Shown s = server.shown(change.offset);
  if (server.pixmap)
    XCopyArea(server.display, server.pixmap, server.window, server.gc, s.x, s.y, s.w, s.h, 0, 0);
  else
    server.put_into_window(s);
  XFlush(server.display);
}

void Presenter::show_in_window_image(const Scene& scene, Offset offset) {
  SDL_Surface* screen = SDL_GetWindowSurface(window_);
  if (!screen) throw sdl_failure("cannot get the display's image");
  scene.show(screen, offset);
  if (SDL_UpdateWindowSurface(window_) != 0) throw sdl_failure("cannot present the frame");
}

}  // namespace korvale
