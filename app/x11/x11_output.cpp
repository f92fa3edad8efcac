#include "app/x11/x11_output.h"

#include "app/display/window_image.h"
#include "app/x11/error_trap.h"
#include "app/x11/pixel_conversion.h"
#include "app/x11/retained_layer.h"
#include "app/x11/visual_plan.h"
#include "app/x11/window_watch.h"
#include "app/x11/x_window.h"
#include "scene/failure.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <memory>
#include <optional>
#include <string>

namespace korvale {
namespace {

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

// What the server offers for the window's layer.
XTarget x_target_of(Display* display, Window id, const XWindowAttributes& attributes, XErrorTrap& errors,
                    const X11Switches& switches) {
  const bool shared = XShmQueryExtension(display);
  int major = 0, minor = 0;
  Bool pixmaps = False;
  const bool shared_pixmaps = shared && XShmQueryVersion(display, &major, &minor, &pixmaps) && pixmaps &&
                              XShmPixmapFormat(display) == ZPixmap && !switches.no_shared_pixmap;
  return XTarget{display,          id,     errors,         attributes.visual,
                 attributes.depth, shared, shared_pixmaps, switches.refuse_pixmap};
}

// The output of one window on X: the window watched, the layer kept in
// the server, SDL's window image where the visual or the server refuses
// that.
class X11Output final : public Output {
 public:
  X11Output(SDL_Window* window, const XTarget& target, const VisualPlan& plan, int layer_w, int layer_h);

  Uint32 format() const override { return format_; }
  LayerPixels layer_pixels() const override;
  void populate() const override;
  void prepare() override;
  void attach(const Scene& scene) override;
  bool visible() override { return watch_->visible(); }
  void begin_frame() override;
  void show(const FrameChange& change) override;
  void wait() override { XSync(target_.display, False); }
  WindowSize size() const override;
  void check_errors() override { target_.errors.check(DRAW_FAILED); }
  PresentPath path() const override { return server_.path(); }
  std::uint64_t uploaded_bytes() const override { return server_.uploaded(); }

 private:
  // SDL's window image, made when first needed.
  const WindowImage& window_image() const;

  SDL_Window* window_;
  XTarget target_;
  VisualPlan plan_;
  Uint32 format_;
  int layer_w_, layer_h_;
  std::shared_ptr<SharedSegment> memory_;  // the layer's; outlives the server's hold on it
  std::optional<WindowWatch> watch_;       // from prepare(): once the window has shown
  RetainedLayer server_;
  mutable std::optional<WindowImage> image_;
  const Scene* scene_ = nullptr;
  bool first_ = false;  // the attached scene's first frame is next
};

X11Output::X11Output(SDL_Window* window, const XTarget& target, const VisualPlan& plan, int layer_w, int layer_h)
    : window_(window),
      target_(target),
      plan_(plan),
      format_(plan_.layer_format),
      layer_w_(layer_w),
      layer_h_(layer_h),
      server_(target) {
  if (format_ == SDL_PIXELFORMAT_UNKNOWN) {
    format_ = window_image().format();
    return;
  }
  // The layer's own bytes are shown from memory the server maps too.
  if (!plan_.conversion) memory_ = SharedSegment::make(layer_bytes(layer_w, layer_h));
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
  const bool found = XGetWindowAttributes(target_.display, target_.window, &attributes) != 0;
  target_.errors.check(DRAW_FAILED);
  if (!found) throw Failure(std::string(DRAW_FAILED) + ": the X server knows no such window");
  watch_.emplace(target_.display, target_.window, attributes);
  XSync(target_.display, False);
  target_.errors.check(DRAW_FAILED);
  // The scene's layer is built in the memory; a converted copy needs its own.
  if (plan_.layer_format != SDL_PIXELFORMAT_UNKNOWN) server_.make(layer_w_, layer_h_, memory_, plan_.conversion);
}

void X11Output::attach(const Scene& scene) {
  check_attached(scene, format_, layer_pixels());
  const SDL_Surface* layer = scene.layer();
  if (layer->w != layer_w_ || layer->h != layer_h_)
    throw Failure(std::string(DRAW_FAILED) + ": the scene is not built for the window's size");
  scene_ = &scene;
  // The server takes the layer on, or refuses, and is not asked again.
  first_ = server_.kept() && server_.keep(layer);
}

void X11Output::begin_frame() {
  // One frame in flight at most: the server has shown the last one, and
  // is done reading the layer's shared pixels, before this one changes
  // them. Its copy of the last one ran while we slept.
  if (server_.kept()) XSync(target_.display, False);
}

void X11Output::show(const FrameChange& change) {
  if (!server_.kept()) {
    window_image().show(*scene_, change.offset);
    return;
  }
  if (first_) {
    first_ = false;
    if (!server_.show_first(change.offset)) window_image().show(*scene_, change.offset);
    return;
  }
  server_.show(change);
}

WindowSize X11Output::size() const {
  if (!server_.kept()) return window_image().size();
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
  return std::make_unique<X11Output>(window, x_target_of(x.display, x.window, attributes, errors, switches), plan,
                                     layer_w, layer_h);
}

}  // namespace korvale
