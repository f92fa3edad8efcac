// A connection of the saver's own to the X server, held while SDL opens
// its own.
#pragma once

struct _XDisplay;  // Xlib's Display

namespace korvale {

// Connection attempts in all when the server drops one, as a server does
// that is resetting because its last client left (at log-in, say).
inline constexpr int X_CONNECT_ATTEMPTS = 3;

// Whether a connection to the X server that failed with `error_number`
// (errno after Xlib gave up) may be tried again at once: the server was
// there and dropped it. Nothing was tried (0: DISPLAY unset or no display
// name), a refusal (nobody listens there) and the network's slow failures
// are final, so a missing server is reported without delay.
bool worth_reconnecting(int error_number);

// Connects to the X server that DISPLAY names, again at once after a
// failure worth_reconnecting allows, and holds the connection until it is
// released or goes: while the server has this client it does not reset,
// so SDL's own connections cannot meet a reset. Holds nothing when no
// server answers; SDL then finds none either, and the run says so.
class XServerHold {
 public:
  XServerHold();
  ~XServerHold() { release(); }
  XServerHold(const XServerHold&) = delete;
  XServerHold& operator=(const XServerHold&) = delete;

  void release();

  // Whether a connection is held: the server answered.
  bool holds() const { return display_ != nullptr; }

  // Whether the display names an X screen other than the first of its
  // server (DISPLAY=:0.1); false when nothing is held.
  bool names_a_later_screen() const;

 private:
  _XDisplay* display_ = nullptr;
};

}  // namespace korvale
