/*
 * Asks the X server, or SDL when that yields nothing, for the desktop's monitors and opens one
 * hidden window per monitor. Each source is first reduced to a plain list of rectangles, which
 * monitors_to_cover filters. What is left becomes Monitor values whose sdl_display carries the
 * choice of source onward: an index of 0 or more leads to SDL's own full-screen window, -1 to a
 * borderless one placed by coordinates. An empty list means "this source knows nothing"
 * throughout, and moves the search on to the next.
 */
#include "app/x11/monitors.h"

#include "app/x11/driver.h"
#include "app/x11/x_window.h"
#include "scene/failure.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xinerama.h>
#include <X11/extensions/Xrandr.h>

#include <memory>
#include <string>

namespace korvale {
namespace {

template <typename T>
struct XFreeDeleter {
  void operator()(T* p) const { XFree(p); }
};

std::vector<Rect> randr_monitors(Display* display) {
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XRRQueryExtension(display, &event_base, &error_base) || !XRRQueryVersion(display, &major, &minor)) return {};
  // XRRGetMonitors is a request of RandR 1.5: a server at 1.4 gives an empty list here, one at 2.0
  // would pass.
  if (major < 1 || (major == 1 && minor < 5)) return {};
  int count = 0;
  const std::unique_ptr<XRRMonitorInfo, decltype(&XRRFreeMonitors)> monitors(
      XRRGetMonitors(display, DefaultRootWindow(display), True, &count), &XRRFreeMonitors);
  std::vector<Rect> areas;
  // A null array ends the loop before it starts, whatever `count` then holds.
  for (int i = 0; monitors && i < count; ++i) {
    const XRRMonitorInfo& m = monitors.get()[i];
    areas.push_back({m.x, m.y, m.width, m.height});
  }
  return areas;
}

std::vector<Rect> xinerama_heads(Display* display) {
  int event_base = 0, error_base = 0;
  if (!XineramaQueryExtension(display, &event_base, &error_base) || !XineramaIsActive(display)) return {};
  int count = 0;
  const std::unique_ptr<XineramaScreenInfo, XFreeDeleter<XineramaScreenInfo>> heads(
      XineramaQueryScreens(display, &count));
  std::vector<Rect> areas;
  for (int i = 0; heads && i < count; ++i) {
    const XineramaScreenInfo& h = heads.get()[i];
    areas.push_back({h.x_org, h.y_org, h.width, h.height});
  }
  return areas;
}

// The index is -1 because X's lists are numbered independently of SDL's displays.
std::vector<Monitor> covered(const std::vector<Rect>& areas) {
  std::vector<Monitor> monitors;
  for (std::size_t i : monitors_to_cover(areas)) monitors.push_back({areas[i], -1});
  return monitors;
}

// The position in `areas` must stay equal to SDL's display index, since it becomes sdl_display
// below. Skipping an unreadable display would shift all later ones; its zero area makes
// monitors_to_cover drop it instead.
std::vector<Monitor> sdl_displays() {
  std::vector<Rect> areas;
  for (int i = 0; i < SDL_GetNumVideoDisplays(); ++i) {
    // A display whose place cannot be read keeps its index, with no area.
    SDL_Rect bounds{0, 0, 0, 0};
    SDL_GetDisplayBounds(i, &bounds);
    areas.push_back({bounds.x, bounds.y, bounds.w, bounds.h});
  }
  std::vector<Monitor> monitors;
  for (std::size_t i : monitors_to_cover(areas)) monitors.push_back({areas[i], static_cast<int>(i)});
  return monitors;
}

// Tells a window manager that the window is full screen: it then keeps
// the window above the others on its monitor and leaves its place alone.
// Set before the window is mapped, as EWMH asks of a client.
void mark_full_screen(SDL_Window* window) {
  const XWindowOf x = x_window_of(window);
  if (!x.display) return;
  Atom full_screen = XInternAtom(x.display, "_NET_WM_STATE_FULLSCREEN", False);
  // Replaces the whole list of states with this one atom. Format 32 makes Xlib read an array of
  // longs, which is what an Atom is.
  XChangeProperty(x.display, x.window, XInternAtom(x.display, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&full_screen), 1);
}

}  // namespace

MonitorFinder::MonitorFinder() {
  if (sdl_runs_on_x11()) display_ = XOpenDisplay(nullptr);
}

MonitorFinder::~MonitorFinder() {
  if (display_) XCloseDisplay(display_);
}

std::vector<Monitor> MonitorFinder::find() const {
  if (display_) {
    // Both lists need names here: monitors_to_go_by returns a reference to one of them.
    const std::vector<Rect> randr = randr_monitors(display_), heads = xinerama_heads(display_);
    if (std::vector<Monitor> m = covered(monitors_to_go_by(randr, heads)); !m.empty()) return m;
  }
  return sdl_displays();
}

bool one_display_covers(const std::vector<Monitor>& monitors) {
  if (monitors.size() != 1) return false;
  // Display 0 needs no comparison. A monitor from X's lists (-1) or from another SDL display
  // counts only when its rectangle equals display 0's, in place as well as size.
  if (monitors[0].sdl_display == 0) return true;
  SDL_Rect bounds;
  if (SDL_GetDisplayBounds(0, &bounds) != 0) return false;
  return monitors[0].area == Rect{bounds.x, bounds.y, bounds.w, bounds.h};
}

SaverWindow open_monitor_window(const Monitor& monitor, const std::string& title) {
  const Rect& a = monitor.area;
  SaverWindow window;
  if (monitor.sdl_display >= 0) {
    const int d = monitor.sdl_display;
    // SDL's position "anywhere on display d": d among the bits of a mask.
    const int anywhere_on_d = static_cast<int>(SDL_WINDOWPOS_UNDEFINED_DISPLAY(static_cast<unsigned>(d)));
    window.reset(SDL_CreateWindow(title.c_str(), anywhere_on_d, anywhere_on_d, a.w, a.h,
                                  SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_HIDDEN));
    if (!window) throw sdl_failure("cannot open a window on display " + std::to_string(d));
    return window;
  }
  window.reset(SDL_CreateWindow(title.c_str(), a.x, a.y, a.w, a.h, SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN));
  if (!window)
    throw sdl_failure("cannot open a window on the " + std::to_string(a.w) + " x " + std::to_string(a.h) +
                      " monitor at (" + std::to_string(a.x) + ", " + std::to_string(a.y) + ")");
  // The window is still hidden, so the property is there before it is mapped.
  mark_full_screen(window.get());
  return window;
}

}  // namespace korvale
