#include "app/x11/window_watch.h"

#include <SDL_syswm.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>

namespace korvale {
namespace {

// The monitor's power state, and whether the server's own screen saver
// blanks it, are asked for at most this often.
constexpr std::uint64_t MONITOR_POLL_MS = 250;

}  // namespace

WindowWatch::WindowWatch(Display* display, Window window, const XWindowAttributes& attributes)
    : display_(display), window_(window), mapped_(attributes.map_state == IsViewable) {
  // Added to what SDL selects, which a plain select would replace.
  XSelectInput(display_, window_, attributes.your_event_mask | VisibilityChangeMask | StructureNotifyMask);
  int event_base = 0, error_base = 0;
  dpms_ = DPMSQueryExtension(display_, &event_base, &error_base) && DPMSCapable(display_);
  screen_saver_ = XScreenSaverQueryExtension(display_, &event_base, &error_base);
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  SDL_AddEventWatch(note_window_event, this);
}

WindowWatch::~WindowWatch() { SDL_DelEventWatch(note_window_event, this); }

int WindowWatch::note_window_event(void* self, SDL_Event* event) {
  if (event->type != SDL_SYSWMEVENT || event->syswm.msg->subsystem != SDL_SYSWM_X11) return 1;
  auto& watch = *static_cast<WindowWatch*>(self);
  const XEvent& e = event->syswm.msg->msg.x11.event;
  if (e.type == VisibilityNotify && e.xvisibility.window == watch.window_)
    watch.covered_ = e.xvisibility.state == VisibilityFullyObscured;
  else if (e.type == MapNotify && e.xmap.window == watch.window_)
    watch.mapped_ = true;
  else if (e.type == UnmapNotify && e.xunmap.window == watch.window_)
    watch.mapped_ = false;
  else if (e.type == DestroyNotify && e.xdestroywindow.window == watch.window_)
    watch.destroyed_ = true;
  return 1;
}

bool WindowWatch::visible() {
  // A window that has gone is drawn into all the same: the server's
  // error then ends the run as it should.
  if (destroyed_) return true;
  poll_monitor();
  return mapped_ && !covered_ && !monitor_off_;
}

void WindowWatch::poll_monitor() {
  const std::uint64_t now = SDL_GetTicks64();
  if ((!dpms_ && !screen_saver_) || (polled_at_ != 0 && now - polled_at_ < MONITOR_POLL_MS)) return;
  polled_at_ = now;
  CARD16 level = DPMSModeOn;
  BOOL enabled = False;
  const bool powered_down = dpms_ && DPMSInfo(display_, &level, &enabled) && enabled && level != DPMSModeOn;
  // While the server's saver is on, it covers or blanks every screen.
  XScreenSaverInfo saver{};
  const bool blanked = screen_saver_ && XScreenSaverQueryInfo(display_, DefaultRootWindow(display_), &saver) &&
                       saver.state == ScreenSaverOn;
  monitor_off_ = powered_down || blanked;
}

}  // namespace korvale
