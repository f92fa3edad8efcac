#include "app/x11/own_windows.h"

#include "app/x11/error_trap.h"
#include "app/x11/x_window.h"

#include <algorithm>

namespace korvale {
namespace {

// Whether `window` is a window now shown on the screen.
bool shown(Display* display, Window window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

}  // namespace

void WindowClose::operator()(SDL_Window* window) const {
  Colormap made = 0;
  const XWindowOf x = (SDL_GetWindowFlags(window) & SDL_WINDOW_FOREIGN) ? XWindowOf{} : x_window_of(window);
  XWindowAttributes attributes{};
  if (x.display && XGetWindowAttributes(x.display, x.window, &attributes) != 0 && attributes.colormap != 0 &&
      attributes.colormap != DefaultColormapOfScreen(attributes.screen))
    made = attributes.colormap;
  SDL_DestroyWindow(window);
  if (made == 0) return;
  XFreeColormap(x.display, made);
  XFlush(x.display);
}

FocusReturn::FocusReturn(SDL_Window* window, XErrorTrap& errors) : errors_(errors) {
  display_ = x_window_of(window).display;
  if (!display_) return;
  Window focus = 0;
  XGetInputFocus(display_, &focus, &before_revert_);
  before_ = focus;
}

void FocusReturn::taken_by(const std::vector<SDL_Window*>& windows) {
  if (!display_) return;
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  const bool ours =
      std::any_of(windows.begin(), windows.end(), [&](SDL_Window* w) { return x_window_of(w).window == focus; });
  if (ours && revert == RevertToNone) XSetInputFocus(display_, focus, RevertToPointerRoot, CurrentTime);
}

FocusReturn::~FocusReturn() {
  if (!display_) return;
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  // Another window holds it: a window manager's choice, or the user's.
  if (focus != None && focus != PointerRoot) return;
  Window to = before_;
  int to_revert = before_revert_;
  // The window that held it may have gone meanwhile, or been hidden.
  if (to != None && to != PointerRoot && !shown(display_, to)) {
    to = PointerRoot;
    to_revert = RevertToPointerRoot;
  }
  if (to != focus) XSetInputFocus(display_, to, to_revert, CurrentTime);
  XSync(display_, False);
  errors_.forget();  // a window that went between the two requests
}

}  // namespace korvale
