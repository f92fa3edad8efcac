#include "app/outputs.h"

#include "app/display/window_image.h"

namespace korvale {
namespace {

struct Context {
  XErrorTrap& x_errors;
  const OutputSwitches& switches;
};

using MakeOutput = std::unique_ptr<Output> (*)(const OutputRequest&, const Context&);

std::unique_ptr<Output> x11(const OutputRequest& r, const Context& c) {
  return make_x11_output(r.window, c.x_errors, c.switches.x11, r.layer_w, r.layer_h);
}

std::unique_ptr<Output> wayland(const OutputRequest& r, const Context& c) {
  return make_wayland_output(r.window, c.switches.wayland, r.layer_w, r.layer_h, r.full_screen, r.several);
}

std::unique_ptr<Output> window_image(const OutputRequest& r, const Context&) {
  return std::make_unique<WindowImageOutput>(r.window);
}

// In order: each backend declines a window its display does not show; the
// last takes any.
constexpr MakeOutput BACKENDS[] = {x11, wayland, window_image};

}  // namespace

std::unique_ptr<Output> make_output(const OutputRequest& request, XErrorTrap& x_errors,
                                    const OutputSwitches& switches) {
  const Context context{x_errors, switches};
  for (MakeOutput make : BACKENDS)
    if (std::unique_ptr<Output> output = make(request, context)) return output;
  return nullptr;  // not reached: the window image takes any window
}

}  // namespace korvale
