#include "app/x11/error_trap.h"

#include "scene/failure.h"

#include <X11/Xlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace korvale {
namespace {

// The first X error a trap saw, and the handler the trap replaced.
struct TrapState {
  bool failed = false;
  Display* display = nullptr;
  unsigned char error_code = 0;
  unsigned char request_code = 0;
  unsigned char minor_code = 0;
  XID resource = 0;
  XErrorHandler previous = nullptr;
  XIOErrorHandler previous_io = nullptr;
  int lost_status = 1;
};
TrapState trap_state;

// The connection to the X server broke (the server ended). Xlib ends the
// program once this returns, and its own handler prints two lines and ends
// with status 1. Nothing can be drawn or closed on a broken connection, so
// this says so in one line and ends with the trap's status at once,
// without exit handlers that would talk to X again.
extern "C" int end_on_lost_display(Display* display) {
  // Xlib gives up on the connection too when it cannot get memory for it.
  if (errno == ENOMEM)
    std::fprintf(stderr, "korvale: out of memory talking to the X display %s\n", DisplayString(display));
  else
    std::fprintf(stderr, "korvale: lost the connection to the X display %s\n", DisplayString(display));
  std::fflush(stderr);
  std::_Exit(trap_state.lost_status);
}

extern "C" int record_x_error(Display* display, XErrorEvent* error) {
  if (!trap_state.failed) {
    trap_state.failed = true;
    trap_state.display = display;
    trap_state.error_code = error->error_code;
    trap_state.request_code = error->request_code;
    trap_state.minor_code = error->minor_code;
    trap_state.resource = error->resourceid;
  }
  return 0;
}

constexpr unsigned char FIRST_EXTENSION_REQUEST = 128;

struct ExtensionListFree {
  void operator()(char** names) const { XFreeExtensionList(names); }
};

// The key of a request in Xlib's error database: its number for the core
// protocol ("3"), "NAME.minor" for an extension's ("MIT-SHM.3"). Asks the
// server, so it is called after the error, never inside the handler.
std::string request_key(const TrapState& e) {
  if (e.request_code < FIRST_EXTENSION_REQUEST) return std::to_string(e.request_code);
  int count = 0;
  const std::unique_ptr<char*, ExtensionListFree> names(XListExtensions(e.display, &count));
  for (int i = 0; names && i < count; ++i) {
    int major = 0, first_event = 0, first_error = 0;
    if (XQueryExtension(e.display, names.get()[i], &major, &first_event, &first_error) && major == e.request_code)
      return std::string(names.get()[i]) + "." + std::to_string(e.minor_code);
  }
  return std::to_string(e.request_code) + "." + std::to_string(e.minor_code);
}

// "BadWindow (invalid Window parameter) in X_GetWindowAttributes on 0x400007".
std::string describe_x_error(const TrapState& e) {
  char text[160] = "";
  XGetErrorText(e.display, e.error_code, text, sizeof text);
  const std::string key = request_key(e);
  char request[80] = "";
  XGetErrorDatabaseText(e.display, "XRequest", key.c_str(), "", request, sizeof request);
  const std::string request_name = request[0] != '\0' ? request : "request " + key;
  char resource[24];
  std::snprintf(resource, sizeof resource, "0x%lx", static_cast<unsigned long>(e.resource));
  return std::string(text) + " in " + request_name + " on " + resource;
}

}  // namespace

XErrorTrap::XErrorTrap(int lost_status) {
  trap_state = TrapState{};
  trap_state.lost_status = lost_status;
  trap_state.previous = XSetErrorHandler(record_x_error);
  trap_state.previous_io = XSetIOErrorHandler(end_on_lost_display);
}

XErrorTrap::~XErrorTrap() {
  XSetIOErrorHandler(trap_state.previous_io);
  XSetErrorHandler(trap_state.previous);
}

void XErrorTrap::check(const std::string& what) const {
  if (trap_state.failed) throw Failure(what + ": X error " + describe_x_error(trap_state));
}

bool XErrorTrap::forget() {
  const bool failed = trap_state.failed;
  const XErrorHandler previous = trap_state.previous;
  const XIOErrorHandler previous_io = trap_state.previous_io;
  const int lost_status = trap_state.lost_status;
  trap_state = TrapState{};
  trap_state.previous = previous;
  trap_state.previous_io = previous_io;
  trap_state.lost_status = lost_status;
  return failed;
}

}  // namespace korvale
