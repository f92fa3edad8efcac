#include "app/x11/given_window.h"

#include "app/x11/driver.h"
#include "app/x11/error_trap.h"
#include "app/x11/x_window.h"
#include "scene/failure.h"

#include <cstdint>
#include <cstdio>
#include <memory>

namespace korvale {
namespace {

std::string given_window_name(std::uint32_t id) {
  return "window " + window_id_text(id) + " from " + GIVEN_WINDOW_VARIABLE;
}

struct DisplayClose {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayClose>;

}  // namespace

std::string window_id_text(std::uint32_t id) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(id));
  return text;
}

void check_given_window(std::uint32_t id, int lost_status) {
  const std::string where = given_window_name(id);
  const std::string display_name = XDisplayName(nullptr);
  const DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) throw Failure("cannot open the X display '" + display_name + "' to reach the " + where);

  const XErrorTrap errors(lost_status);
  XWindowAttributes attributes{};
  const Status found = XGetWindowAttributes(display.get(), id, &attributes);
  XSync(display.get(), False);
  errors.check("cannot use the " + where);
  if (found == 0) throw Failure("cannot use the " + where + ": no such window");
  if (attributes.c_class == InputOnly) throw Failure("cannot use the " + where + ": it is an input-only window");
}

WindowPtr open_given_window(std::uint32_t id, const XErrorTrap& errors) {
  const std::string where = given_window_name(id);
  // Another driver would read the id as a pointer of its own kind.
  if (!sdl_runs_on_x11()) {
    const char* driver = SDL_GetCurrentVideoDriver();
    throw Failure("cannot draw into the " + where + ": SDL's video driver is " +
                  (driver ? std::string(driver) : std::string("none")) + ", not " + X11_DRIVER);
  }

  // With drops off, SDL marks the window with no drop-target property.
  SDL_EventState(SDL_DROPFILE, SDL_DISABLE);
  SDL_EventState(SDL_DROPTEXT, SDL_DISABLE);
  // SDL takes the X window's id in a pointer: no object lies there.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  WindowPtr window(SDL_CreateWindowFrom(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(id))));
  if (!window) throw sdl_failure("cannot draw into the " + where);
  const XWindowOf x = x_window_of(window.get());
  if (!x.display) throw sdl_failure("cannot reach the X connection of the " + where);
  // SDL listens to no events of a window it did not create; the window's
  // size changes come to it this way, and reach us as a resized surface.
  XSelectInput(x.display, x.window, StructureNotifyMask);
  XSync(x.display, False);
  errors.check("cannot draw into the " + where);
  return window;
}

}  // namespace korvale
