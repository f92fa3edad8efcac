#include "app/x11/x_server.h"

#include <X11/Xlib.h>

#include <cerrno>

namespace korvale {

bool worth_reconnecting(int error_number) {
  switch (error_number) {
    case 0:
    case ECONNREFUSED:
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
      return false;
    default:
      return true;
  }
}

// A connection that meets a reset fails after the server has dropped it;
// the next one waits in the server's queue until the reset is over, so
// the attempts follow each other without a pause.
XServerHold::XServerHold() {
  for (int attempt = 1; attempt <= X_CONNECT_ATTEMPTS; ++attempt) {
    errno = 0;
    display_ = XOpenDisplay(nullptr);
    if (display_ || !worth_reconnecting(errno)) return;
  }
}

bool XServerHold::names_a_later_screen() const { return display_ && DefaultScreen(display_) != 0; }

void XServerHold::release() {
  if (display_) XCloseDisplay(display_);
  display_ = nullptr;
}

}  // namespace korvale
