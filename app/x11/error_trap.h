// X's errors, met where they happen instead of in Xlib's default handler.
#pragma once

#include <string>

namespace korvale {

// Records X errors while it lives instead of leaving them to Xlib's
// default handler, which would print a dump and end the program in the
// middle of a frame. Xlib's handler takes no context, so the first error
// and the handler to put back are kept in error_trap.cpp: one trap at a
// time. A broken connection to the X server ends the program at once with
// `lost_status` and one line on stderr.
class XErrorTrap {
 public:
  explicit XErrorTrap(int lost_status);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Throws a Failure "what: <the first X error>" if there was one.
  void check(const std::string& what) const;

  // Forgets a recorded error and says whether there was one: for requests
  // whose refusal the caller meets itself, sent after a check().
  bool forget();
};

}  // namespace korvale
