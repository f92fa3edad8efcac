// The window another program hands the saver to draw into. The X
// screensaver daemon names it in XSCREENSAVER_WINDOW for every display
// mode it runs. X's own headers stay inside given_window.cpp: their macros
// (None, Status, Bool) would clash with names elsewhere.
#pragma once

#include "app/failure.h"
#include "scene/sdl.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvale {

inline constexpr const char* GIVEN_WINDOW_VARIABLE = "XSCREENSAVER_WINDOW";

// A window id as written: decimal digits ("4194311") or hexadecimal digits
// after "0x" or "0X" ("0x400007"), leading zeros allowed, with optional
// blanks around it. Nothing for any other text, for 0 (which names no
// window) and for values beyond 32 bits, which X cannot name.
std::optional<std::uint32_t> read_window_id(std::string_view text);

// "0x400007".
std::string window_id_text(std::uint32_t id);

// The id in XSCREENSAVER_WINDOW; nothing when it is unset or empty.
// Throws a Failure quoting the text when it is not a window id.
std::optional<std::uint32_t> given_window_id();

// Asks the X server, on a connection of its own, whether `id` names a
// window that can be drawn into, so that SDL is never handed a bad id.
// Throws a Failure saying why not.
void check_given_window(std::uint32_t id);

// Records X errors while it lives instead of leaving them to Xlib's
// default handler, which would print a dump and end the program in the
// middle of a frame. Xlib's handler takes no context, so the first error
// and the handler to put back are kept in given_window.cpp: one trap at a
// time. A broken connection to the X server ends the program at once with
// status 2 and one line on stderr.
class XErrorTrap {
 public:
  XErrorTrap();
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Throws a Failure "what: <the first X error>" if there was one.
  void check(const std::string& what) const;

  // Forgets a recorded error and says whether there was one: for requests
  // whose refusal the caller meets itself, sent after a check().
  bool forget();
};

// The window `id` as an SDL window, drawn at its own size. SDL is told of
// the window's size changes; nothing else about the window is changed.
// Needs SDL's x11 video driver and a live trap; throws a Failure when the
// driver is another or X reports an error on the way.
WindowPtr open_given_window(std::uint32_t id, const XErrorTrap& errors);

}  // namespace korvale
