/*
 * Answers questions about one X display over an Xlib connection of its own: who has the keyboard
 * focus, which process a window names as its owner, whether the server's saver is on, and what
 * resources a client holds. The constructor opens the connection and the object's end closes it,
 * so every call in between talks to the same server. A display that cannot be opened, or a server
 * that cannot answer about its saver or clients, ends in a std::runtime_error. The error handler
 * that pid_of swaps belongs to the whole process, not to this connection.
 */
#include "desktop_state.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/scrnsaver.h>

#include <stdexcept>

namespace korvale::e2e {

// Sole owner of the Display pointer: a copy would close the same connection twice.
class DesktopState::Connection {
 public:
  explicit Connection(const std::string& name) : display(XOpenDisplay(name.c_str())) {
    if (!display) throw std::runtime_error("cannot connect to the X display " + name);
  }
  ~Connection() { XCloseDisplay(display); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* display;
};

DesktopState::DesktopState(const std::string& display_name) : connection_(std::make_unique<Connection>(display_name)) {}

DesktopState::~DesktopState() = default;

WindowId DesktopState::focus() {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(connection_->display, &focus, &revert);
  return focus;
}

std::optional<pid_t> DesktopState::pid_of(WindowId window) {
  // focus() can return 0 or 1, which are not windows, so its result may be passed here unchecked.
  if (window <= POINTER_ROOT) return std::nullopt;
  Display* display = connection_->display;
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, left = 0;
  unsigned char* data = nullptr;
  // A window gone meanwhile is no error here: its property is just not there.
  int (*before)(Display*, XErrorEvent*) = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const int got = XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False,
                                     XA_CARDINAL, &type, &format, &items, &left, &data);
  // Brings in any error still on its way while the silent handler is installed.
  XSync(display, False);
  XSetErrorHandler(before);
  std::optional<pid_t> pid;
  // Xlib hands out format 32 items as longs, even where a long has 64 bits, so the value is read
  // as one and then narrowed.
  if (got == Success && data && format == 32 && items == 1) pid = static_cast<pid_t>(*reinterpret_cast<long*>(data));
  if (data) XFree(data);
  return pid;
}

void DesktopState::set_focus(WindowId window) {
  XSetInputFocus(connection_->display, window, RevertToPointerRoot, CurrentTime);
  XSync(connection_->display, False);
}

bool DesktopState::screen_saver_on() {
  Display* d = connection_->display;
  int event_base = 0, error_base = 0;
  if (!XScreenSaverQueryExtension(d, &event_base, &error_base))
    throw std::runtime_error("the X server has no MIT-SCREEN-SAVER extension");
  XScreenSaverInfo info{};
  if (!XScreenSaverQueryInfo(d, DefaultRootWindow(d), &info))
    throw std::runtime_error("cannot ask the X server about its screen saver");
  // A saver that is off and one that is disabled both give false.
  return info.state == ScreenSaverOn;
}

std::map<std::string, int> DesktopState::resources_of(pid_t pid) {
  Display* d = connection_->display;
  // Client 0 stands for all clients, so one request fetches every process id.
  XResClientIdSpec everyone{0, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* ids = nullptr;
  if (XResQueryClientIds(d, 1, &everyone, &count, &ids) != Success)
    throw std::runtime_error("cannot list the X server's clients (X-Resource)");
  std::map<std::string, int> resources;
  for (long i = 0; i < count; ++i) {
    if (XResGetClientPid(&ids[i]) != pid) continue;
    int types = 0;
    XResType* held = nullptr;
    if (!XResQueryClientResources(d, ids[i].spec.client, &types, &held)) continue;
    for (int t = 0; t < types; ++t) {
      char* name = XGetAtomName(d, held[t].resource_type);
      // Adds up over all connections of the process: two that hold 3 and 2 windows give 5. A new
      // key starts at 0.
      resources[name ? name : "?"] += static_cast<int>(held[t].count);
      XFree(name);
    }
    XFree(held);
  }
  XResClientIdsDestroy(count, ids);
  return resources;
}

}  // namespace korvale::e2e
