#include "app/present.h"

#include "app/buffer_damage.h"
#include "app/given_window.h"
#include "app/pixel_conversion.h"
#include "app/wayland_present.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>
#include <sys/ipc.h>
#include <sys/mman.h>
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

// The X window behind an SDL window; nothing off X11.
std::optional<SDL_SysWMinfo> x11_info(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return std::nullopt;
  return info;
}

// SDL's wl_display and the window's wl_surface; nothing off Wayland.
std::optional<SDL_SysWMinfo> wayland_info(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_WAYLAND) return std::nullopt;
  return info;
}

// The format of the saver's own Wayland buffers (wl_shm's XRGB8888).
constexpr Uint32 WAYLAND_LAYER_FORMAT = SDL_PIXELFORMAT_XRGB8888;

}  // namespace

Uint32 layer_format_for(SDL_Window* window) {
  if (wayland_info(window)) return WAYLAND_LAYER_FORMAT;
  XWindowAttributes attributes{};
  std::optional<SDL_SysWMinfo> info = x11_info(window);
  const bool on_x11 =
      info && XGetWindowAttributes(info->info.x11.display, info->info.x11.window, &attributes) != 0;
  if (on_x11) {
    if (const Uint32 format = plan_for(info->info.x11.display, attributes).layer_format;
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

LayerPixels layer_pixels_in(const std::shared_ptr<SharedSegment>& segment, int layer_w) {
  if (!segment) return LayerPixels{};
  return LayerPixels{segment->address(), 4 * layer_w, segment};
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
    case PresentPath::WaylandViewport:
      return "wayland buffers, viewport";
    case PresentPath::WaylandWindow:
      return "wayland buffers, window picture";
    case PresentPath::WindowImage:
      break;
  }
  return "window image";
}

// The window on the X server: its visibility, and the layer kept there.
struct Presenter::X {
  X(Display* d, Window id, XErrorTrap& e, const TestSwitches& switches);
  ~X();
  X(const X&) = delete;
  X& operator=(const X&) = delete;

  // Makes the pixmap for a layer of width x height: a shared pixmap where
  // the server offers one, else a pixmap of the server's own and a shared
  // image to upload from. Either is in `segment` when given (the scene
  // writes its pages), else in a new one with its pages touched; false,
  // with nothing left behind, when the server refuses any of it.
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
  // Takes the scene's layer on: a pixmap of its size, made unless there
  // is one already, and an image of it to upload from; with a shared
  // pixmap or a shared image the layer moves into its memory, so that
  // nothing is uploaded, or boxes go up without a copy.
  // False, with nothing left behind, when the server refuses any of it.
  bool keep(Scene& scene);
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
  void poll_monitor();
  // Follows the window's mapping and covering, from SDL's copies of X's
  // events: SDL reports neither for a window it did not make, nor
  // covering at all.
  static int note_window_event(void* self, SDL_Event* event);

  Display* display;
  Window window;
  XErrorTrap& errors;
  const bool refuse_pixmap;  // a test switch: ask for a pixmap no server makes
  Visual* visual = nullptr;
  int depth = 0;
  Uint32 format = SDL_PIXELFORMAT_UNKNOWN;  // unknown: no retained present
  std::optional<PixelConversion> conversion;  // none: the window's pixels are the layer's bytes
  bool shared_offered = false;
  bool shared_pixmaps_offered = false;

  bool mapped = false, covered = false, monitor_off = false, destroyed = false;
  bool dpms = false;
  bool screen_saver = false;  // the server's own, through MIT-SCREEN-SAVER
  std::uint64_t polled_at = 0;

  SDL_Surface* layer = nullptr;  // the scene's, shown through `pixmap`
  int w = 0, h = 0;
  Pixmap pixmap = 0;
  bool pixmap_shared = false;  // its pixels are the layer's, in `segment`
  GC gc = nullptr;
  XImage* image = nullptr;  // the shared image, or one over the layer's pixels or the converted copy
  std::vector<std::uint32_t> plain_copy;  // the converted copy where no memory is shared
  int pixel_bytes = 4;                    // of the pixels sent
  XShmSegmentInfo shared{};
  std::shared_ptr<SharedSegment> segment;  // the scene's layer may hold it too
  bool shared_attached = false;
  std::uint64_t uploaded = 0;
};

int Presenter::X::note_window_event(void* self, SDL_Event* event) {
  if (event->type != SDL_SYSWMEVENT || event->syswm.msg->subsystem != SDL_SYSWM_X11) return 1;
  auto& x = *static_cast<X*>(self);
  const XEvent& e = event->syswm.msg->msg.x11.event;
  if (e.type == VisibilityNotify && e.xvisibility.window == x.window)
    x.covered = e.xvisibility.state == VisibilityFullyObscured;
  else if (e.type == MapNotify && e.xmap.window == x.window)
    x.mapped = true;
  else if (e.type == UnmapNotify && e.xunmap.window == x.window)
    x.mapped = false;
  else if (e.type == DestroyNotify && e.xdestroywindow.window == x.window)
    x.destroyed = true;
  return 1;
}

Presenter::X::X(Display* d, Window id, XErrorTrap& e, const TestSwitches& switches)
    : display(d), window(id), errors(e), refuse_pixmap(switches.refuse_pixmap) {
  errors.check(DRAW_FAILED);
  XWindowAttributes attributes{};
  const bool found = XGetWindowAttributes(display, window, &attributes) != 0;
  errors.check(DRAW_FAILED);
  if (!found) return;
  // Added to what SDL selects, which a plain select would replace.
  XSelectInput(display, window, attributes.your_event_mask | VisibilityChangeMask | StructureNotifyMask);
  mapped = attributes.map_state == IsViewable;
  visual = attributes.visual;
  depth = attributes.depth;
  VisualPlan plan = plan_for(display, attributes);
  format = plan.layer_format;
  conversion = std::move(plan.conversion);
  int event_base = 0, error_base = 0;
  dpms = DPMSQueryExtension(display, &event_base, &error_base) && DPMSCapable(display);
  screen_saver = XScreenSaverQueryExtension(display, &event_base, &error_base);
  shared_offered = XShmQueryExtension(display);
  int major = 0, minor = 0;
  Bool pixmaps = False;
  shared_pixmaps_offered = shared_offered && XShmQueryVersion(display, &major, &minor, &pixmaps) && pixmaps &&
                           XShmPixmapFormat(display) == ZPixmap && !switches.no_shared_pixmap;
  XSync(display, False);
  errors.check(DRAW_FAILED);
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  SDL_AddEventWatch(note_window_event, this);
}

Presenter::X::~X() {
  SDL_DelEventWatch(note_window_event, this);
  release();
}

void Presenter::X::drop_image() {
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

void Presenter::X::release() {
  drop_image();
  if (gc) XFreeGC(display, gc);
  if (pixmap) XFreePixmap(display, pixmap);
  gc = nullptr;
  pixmap = 0;
  pixmap_shared = false;
  layer = nullptr;
}

bool Presenter::X::refused() {
  release();
  XSync(display, False);
  errors.forget();  // what the server refused, it cannot free either
  return false;
}

bool Presenter::X::attach_shared(int width, int height, std::shared_ptr<SharedSegment> given) {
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

bool Presenter::X::attach_segment(std::size_t bytes, std::shared_ptr<SharedSegment> given) {
  segment = given && given->bytes() >= bytes ? std::move(given) : SharedSegment::make(bytes);
  if (!segment) return false;
  shared.shmid = segment->id();
  shared.shmaddr = static_cast<char*>(segment->address());
  shared.readOnly = False;  // the server makes no pixmap over read-only memory
  XShmAttach(display, &shared);
  return true;
}

GC Presenter::X::copying_gc() const {
  XGCValues values{};
  values.graphics_exposures = False;  // no NoExpose event for every copy
  return XCreateGC(display, window, GCGraphicsExposures, &values);
}

bool Presenter::X::share_pixmap(int width, int height, std::shared_ptr<SharedSegment> given) {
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
  pixmap_shared = true;
  return true;
}

bool Presenter::X::make_room(int width, int height, std::shared_ptr<SharedSegment> given) {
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
  w = width;
  h = height;
  return true;
}

void Presenter::X::make_converted_room(int width, int height) {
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

void Presenter::X::make_plain_copy(int width, int height) {
  constexpr int ROW_PAD = 32;  // bits: rows of whole 32-bit words
  image = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                       static_cast<unsigned>(width), static_cast<unsigned>(height), ROW_PAD, 0);
  if (!image) throw Failure(std::string(DRAW_FAILED) + ": Xlib made no image of " + std::to_string(width) + "x" +
                            std::to_string(height) + " at depth " + std::to_string(depth));
  plain_copy.assign(static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(height) / 4, 0);
  image->data = reinterpret_cast<char*>(plain_copy.data());
}

void Presenter::X::make_converted_pixmap(int width, int height) {
  const bool refuse = refuse_pixmap;
  if (!refuse && (width > LARGEST_PIXMAP_SIDE || height > LARGEST_PIXMAP_SIDE)) return;
  const unsigned pw = refuse ? REFUSED_SIDE : static_cast<unsigned>(width);
  const unsigned ph = refuse ? REFUSED_SIDE : static_cast<unsigned>(height);
  if (shared_attached && shared_pixmaps_offered) {
    // Its rows are padded as the shared image's: both follow the server's
    // pixmap format for the depth.
    pixmap = XShmCreatePixmap(display, window, shared.shmaddr, &shared, pw, ph, static_cast<unsigned>(depth));
    pixmap_shared = true;
  } else {
    pixmap = XCreatePixmap(display, window, pw, ph, static_cast<unsigned>(depth));
  }
  XSync(display, False);
  if (!errors.forget()) return;
  XFreePixmap(display, pixmap);  // refused: there is nothing to free, and the error is forgotten
  XSync(display, False);
  errors.forget();
  pixmap = 0;
  pixmap_shared = false;
}

bool Presenter::X::keep(Scene& scene) {
  SDL_Surface* from = scene.layer.get();
  if (from->format->format != format || SDL_MUSTLOCK(from)) {
    release();
    return false;
  }
  if (conversion) {
    if (!image || from->w != w || from->h != h) make_converted_room(from->w, from->h);
    layer = from;
    return true;
  }
  if (!pixmap || from->w != w || from->h != h) {
    if (!make_room(from->w, from->h)) return false;
  }
  if (pixmap_shared) {
    LayerPixels in_pixmap = layer_pixels_in(segment, w);
    if (from->pixels != in_pixmap.pixels || from->pitch != in_pixmap.pitch) scene.move_layer(std::move(in_pixmap));
    layer = scene.layer.get();
    return true;
  }
  if (!shared_attached) {  // an image over the layer's own pixels
    drop_image();
    image = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0, static_cast<char*>(from->pixels),
                         static_cast<unsigned>(from->w), static_cast<unsigned>(from->h), LAYER_BITS, from->pitch);
  }
  if (!image || image->bits_per_pixel != LAYER_BITS || image->byte_order != native_byte_order()) return refused();
  if (shared_attached && (from->pixels != image->data || from->pitch != image->bytes_per_line)) {
    scene.move_layer(LayerPixels{image->data, image->bytes_per_line, segment});
    from = scene.layer.get();
  }
  layer = from;
  return true;
}

Presenter::X::Shown Presenter::X::shown(Offset offset) const {
  const Box part = shown_part(offset, screen_side(w), screen_side(h));
  return Shown{part.x0, part.y0, static_cast<unsigned>(part.x1 - part.x0), static_cast<unsigned>(part.y1 - part.y0)};
}

bool Presenter::X::show_first(Offset offset) {
  const Shown s = shown(offset);
  if (conversion) convert(Box{0, 0, w, h});
  if (pixmap_shared)  // the pixmap holds the layer already
    XCopyArea(display, pixmap, window, gc, s.x, s.y, s.w, s.h, 0, 0);
  else
    put_into_window(s);
  if (pixmap && !pixmap_shared) {
    XFlush(display);
    upload(Box{0, 0, w, h});
  }
  XSync(display, False);
  if (errors.forget()) return refused();
  return true;
}

void Presenter::X::put_into_window(const Shown& s) {
  if (shared_attached)
    XShmPutImage(display, window, gc, image, s.x, s.y, 0, 0, s.w, s.h, False);
  else
    XPutImage(display, window, gc, image, s.x, s.y, 0, 0, s.w, s.h);
  uploaded += std::uint64_t{s.w} * s.h * static_cast<unsigned>(pixel_bytes);
}

void Presenter::X::convert(const Box& box) {
  const int x0 = std::max(box.x0, 0), y0 = std::max(box.y0, 0);
  const int x1 = std::min(box.x1, w), y1 = std::min(box.y1, h);
  if (x0 >= x1 || y0 >= y1) return;
  const auto* from = static_cast<const std::uint8_t*>(layer->pixels) + static_cast<std::ptrdiff_t>(y0) * layer->pitch +
                     std::ptrdiff_t{4} * x0;
  auto* to = reinterpret_cast<std::uint8_t*>(image->data) + static_cast<std::ptrdiff_t>(y0) * image->bytes_per_line +
             static_cast<std::ptrdiff_t>(pixel_bytes) * x0;
  conversion->convert(from, layer->pitch, to, image->bytes_per_line, x1 - x0, y1 - y0);
}

void Presenter::X::take(const Box& box) {
  if (conversion) convert(box);
  if (pixmap && !pixmap_shared) upload(box);
}

void Presenter::X::upload(const Box& box) {
  const int x0 = std::max(box.x0, 0), y0 = std::max(box.y0, 0);
  const int x1 = std::min(box.x1, w), y1 = std::min(box.y1, h);
  if (x0 >= x1 || y0 >= y1) return;
  const auto bw = static_cast<unsigned>(x1 - x0), bh = static_cast<unsigned>(y1 - y0);
  if (shared_attached) {  // the layer's own pixels
    XShmPutImage(display, pixmap, gc, image, x0, y0, x0, y0, bw, bh, False);
  } else {
    XPutImage(display, pixmap, gc, image, x0, y0, x0, y0, bw, bh);
  }
  uploaded += std::uint64_t{bw} * bh * static_cast<unsigned>(pixel_bytes);
}

void Presenter::X::poll_monitor() {
  const std::uint64_t now = SDL_GetTicks64();
  if ((!dpms && !screen_saver) || (polled_at != 0 && now - polled_at < MONITOR_POLL_MS)) return;
  polled_at = now;
  CARD16 level = DPMSModeOn;
  BOOL enabled = False;
  const bool powered_down = dpms && DPMSInfo(display, &level, &enabled) && enabled && level != DPMSModeOn;
  // While the server's saver is on, it covers or blanks every screen.
  XScreenSaverInfo saver{};
  const bool blanked = screen_saver && XScreenSaverQueryInfo(display, DefaultRootWindow(display), &saver) &&
                       saver.state == ScreenSaverOn;
  monitor_off = powered_down || blanked;
}

Presenter::Presenter(SDL_Window* window, XErrorTrap& errors, const TestSwitches& switches) : window_(window) {
  if (const std::optional<SDL_SysWMinfo> info = x11_info(window))
    x_ = std::make_unique<X>(info->info.x11.display, info->info.x11.window, errors, switches);
  // The test switch refuses the buffers here, as a compositor would: the
  // scene, built for them, is then fitted anew in SDL's format.
  const std::optional<SDL_SysWMinfo> info = wayland_info(window);
  if (info && !switches.no_wayland_buffers)
    wayland_ = WaylandPresent::make(info->info.wl.display, info->info.wl.surface, !switches.no_viewporter);
  format_ = x_ ? x_->format : wayland_ ? WAYLAND_LAYER_FORMAT : Uint32{SDL_PIXELFORMAT_UNKNOWN};
  if (format_ == SDL_PIXELFORMAT_UNKNOWN) take_window_image_format();
}

void Presenter::take_window_image_format() {
  SDL_Surface* screen = SDL_GetWindowSurface(window_);
  if (!screen) throw sdl_failure("cannot get the display's image");
  format_ = screen->format->format;
}

Presenter::~Presenter() = default;

void Presenter::take_changes(const FrameChange& change) {
  for (const Box& box : merged_changes(change)) x_->take(box);
}

PresentPath Presenter::path() const {
  if (wayland_) return wayland_->moves_layer() ? PresentPath::WaylandViewport : PresentPath::WaylandWindow;
  if (x_ && x_->format != SDL_PIXELFORMAT_UNKNOWN) {
    if (x_->conversion && x_->image && !x_->pixmap) return PresentPath::ConvertedImage;
    if (x_->pixmap_shared) return PresentPath::SharedPixmap;
    return x_->shared_attached ? PresentPath::SharedMemory : PresentPath::PlainRequests;
  }
  return PresentPath::WindowImage;
}

void Presenter::wait() const {
  if (x_) XSync(x_->display, False);
  if (wayland_) wayland_->wait();
}

std::uint64_t Presenter::uploaded_bytes() const {
  if (wayland_) return wayland_->copied_bytes();
  return x_ ? x_->uploaded : 0;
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

bool Presenter::visible() {
  if (!x_) {
    const bool shown = (SDL_GetWindowFlags(window_) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) == 0;
    return wayland_ ? wayland_->frame_wanted() && shown : shown;
  }
  // A window that has gone is drawn into all the same: the server's
  // error then ends the run as it should.
  if (x_->destroyed) return true;
  x_->poll_monitor();
  return x_->mapped && !x_->covered && !x_->monitor_off;
}

void Presenter::prepare(int layer_w, int layer_h, std::shared_ptr<SharedSegment> segment) {
  if (wayland_ && !wayland_->prepare(layer_w, layer_h)) {
    wayland_.reset();
    take_window_image_format();
  }
  if (!x_ || x_->format == SDL_PIXELFORMAT_UNKNOWN) return;
  // The scene's layer is built in `segment`; a converted copy needs its own.
  if (x_->conversion)
    x_->make_converted_room(layer_w, layer_h);
  else if (!x_->make_room(layer_w, layer_h, std::move(segment)))
    x_->format = SDL_PIXELFORMAT_UNKNOWN;
}

void Presenter::present(Scene& scene, double t, double dt) {
  if (wayland_) {
    wayland_->present(scene, t, dt);
    return;
  }
  // Once refused, the server is not asked again.
  bool first = false;
  if (x_ && x_->format != SDL_PIXELFORMAT_UNKNOWN && x_->layer != scene.layer.get()) {
    first = x_->keep(scene);
    if (!first) x_->format = SDL_PIXELFORMAT_UNKNOWN;
  }
  if (path() != PresentPath::WindowImage) {
    // One frame in flight at most: the server has shown the last one, and
    // is done reading the layer's shared pixels, before this one changes
    // them. Its copy of the last one ran while we slept.
    XSync(x_->display, False);
    const FrameChange change = scene.step(t, dt);
    if (first) {
      if (x_->show_first(change.offset)) return;
      x_->format = SDL_PIXELFORMAT_UNKNOWN;
      show_in_window_image(scene, change.offset);
      return;
    }
    if (!x_->pixmap_shared || x_->conversion) take_changes(change);
    const X::Shown s = x_->shown(change.offset);
    if (x_->pixmap)
      XCopyArea(x_->display, x_->pixmap, x_->window, x_->gc, s.x, s.y, s.w, s.h, 0, 0);
    else
      x_->put_into_window(s);
    XFlush(x_->display);
    return;
  }
  show_in_window_image(scene, scene.step(t, dt).offset);
}

void Presenter::show_in_window_image(const Scene& scene, Offset offset) {
  SDL_Surface* screen = SDL_GetWindowSurface(window_);
  if (!screen) throw sdl_failure("cannot get the display's image");
  scene.show(screen, offset);
  if (SDL_UpdateWindowSurface(window_) != 0) throw sdl_failure("cannot present the frame");
}

}  // namespace korvale
