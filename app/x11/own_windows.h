// The saver's windows on X, made by SDL, and what they change on the
// desktop: each window's colormap, and the keyboard's focus.
#pragma once

#include "scene/sdl.h"

#include <memory>
#include <vector>

struct _XDisplay;  // Xlib's Display

namespace korvale {

class XErrorTrap;

// Destroys a window, and with a window SDL made on X the colormap SDL made
// for it: SDL leaves that to the end of its connection, so a run that opens
// its windows anew on every monitor change would pile them up in the
// server. The window another program gave (SDL's foreign window) keeps its
// colormap, which is not ours.
struct WindowClose {
  void operator()(SDL_Window* window) const;
};
using SaverWindow = std::unique_ptr<SDL_Window, WindowClose>;

// The keyboard's focus as it was before the saver's own windows showed,
// given back once they have gone. Without a window manager SDL gives a
// window it shows the focus, to revert to nothing when the window goes:
// the keyboard would then be dead for every other window. So the focus
// this saver took reverts to the pointer's window (also when the process
// is killed), and once its windows are gone, the focus goes back where it
// was: to the window that held it, if it is still shown, else to the
// pointer's window. A focus that another window has taken meanwhile is
// left alone, which is all that happens under a window manager.
class FocusReturn {
 public:
  // Notes the focus now, before `window` (any of the saver's, on SDL's
  // connection) and the others show. Not on X: does nothing.
  FocusReturn(SDL_Window* window, XErrorTrap& errors);
  ~FocusReturn();
  FocusReturn(const FocusReturn&) = delete;
  FocusReturn& operator=(const FocusReturn&) = delete;

  // After `windows` have shown: the focus SDL gave one of them reverts to
  // the pointer's window rather than to nothing.
  void taken_by(const std::vector<SDL_Window*>& windows);

 private:
  _XDisplay* display_ = nullptr;
  XErrorTrap& errors_;
  unsigned long before_ = 0;  // the focus window, or None or PointerRoot
  int before_revert_ = 0;
};

}  // namespace korvale
