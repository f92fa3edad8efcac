#include "app/given_window.h"

#include "app/text.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace korvale {
namespace {

constexpr std::uint64_t LARGEST_ID = 0xFFFFFFFFu;

// The value of a hexadecimal digit, or -1.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads digits of `base` (10 or 16); nothing when a character is not one
// or the value passes LARGEST_ID.
std::optional<std::uint64_t> read_digits(std::string_view digits, int base) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    const int d = hex_value(c);
    if (d < 0 || d >= base) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    if (value > LARGEST_ID) return std::nullopt;
  }
  return value;
}

std::string given_window_name(std::uint32_t id) {
  return "window " + window_id_text(id) + " from " + GIVEN_WINDOW_VARIABLE;
}

struct DisplayClose {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayClose>;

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
};
TrapState trap_state;

// The connection to the X server broke (the server ended). Xlib ends the
// program once this returns, and its own handler prints two lines and ends
// with status 1, a missing painting's. Nothing can be drawn or closed on a
// broken connection, so this says so in one line and ends with status 2
// at once, without exit handlers that would talk to X again.
extern "C" int end_on_lost_display(Display* display) {
  // Xlib gives up on the connection too when it cannot get memory for it.
  if (errno == ENOMEM)
    std::fprintf(stderr, "korvale: out of memory talking to the X display %s\n", DisplayString(display));
  else
    std::fprintf(stderr, "korvale: lost the connection to the X display %s\n", DisplayString(display));
  std::fflush(stderr);
  std::_Exit(STATUS_FAILURE);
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

std::optional<std::uint32_t> read_window_id(std::string_view text) {
  text = trim_blanks(text);
  const bool hex = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::optional<std::uint64_t> value = hex ? read_digits(text.substr(2), 16) : read_digits(text, 10);
  if (!value || *value == 0) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

std::string window_id_text(std::uint32_t id) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(id));
  return text;
}

std::optional<std::uint32_t> given_window_id() {
  const char* text = std::getenv(GIVEN_WINDOW_VARIABLE);
  if (!text || text[0] == '\0') return std::nullopt;
  const std::optional<std::uint32_t> id = read_window_id(text);
  if (!id) throw Failure(std::string(GIVEN_WINDOW_VARIABLE) + " is not a window id: '" + text + "'");
  return id;
}

void check_given_window(std::uint32_t id) {
  const std::string where = given_window_name(id);
  const std::string display_name = XDisplayName(nullptr);
  const DisplayPtr display(XOpenDisplay(nullptr));
  if (!display)
    throw Failure("cannot open the X display '" + display_name + "' to reach the " + where);

  const XErrorTrap errors;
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
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || std::strcmp(driver, "x11") != 0)
    throw Failure("cannot draw into the " + where + ": SDL's video driver is " +
                  (driver ? std::string(driver) : std::string("none")) + ", not x11");

  // With drops off, SDL marks the window with no drop-target property.
  SDL_EventState(SDL_DROPFILE, SDL_DISABLE);
  SDL_EventState(SDL_DROPTEXT, SDL_DISABLE);
  WindowPtr window(SDL_CreateWindowFrom(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(id))));
  if (!window) throw sdl_failure("cannot draw into the " + where);
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window.get(), &info) != SDL_TRUE)
    throw sdl_failure("cannot reach the X connection of the " + where);
  // SDL listens to no events of a window it did not create; the window's
  // size changes come to it this way, and reach us as a resized surface.
  XSelectInput(info.info.x11.display, info.info.x11.window, StructureNotifyMask);
  XSync(info.info.x11.display, False);
  errors.check("cannot draw into the " + where);
  return window;
}

XErrorTrap::XErrorTrap() {
  trap_state = TrapState{};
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
  trap_state = TrapState{};
  trap_state.previous = previous;
  trap_state.previous_io = previous_io;
  return failed;
}

}  // namespace korvale
