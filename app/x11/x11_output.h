// The saver's frames on X11. The scene's layer is kept in the X server, in
// a pixmap of the canvas's size, and one copy inside the server puts the
// shifted window of it on screen each frame; each frame only the boxes the
// scene changed go up, or nothing where the pixmap shares the layer's
// memory. Where the server refuses all that, SDL's window image.
#pragma once

#include "app/display/output.h"

#include <memory>

struct SDL_Window;

namespace korvale {

class XErrorTrap;

// What the tests and benchmarks take away from the X11 output; all off in
// normal use.
struct X11Switches {
  // Asks for a pixmap no server makes: the window image path is taken
  // (the converted window image, where the window's pixels are converted).
  bool refuse_pixmap = false;
  // Leaves the server's shared pixmaps unused: the boxes are uploaded.
  bool no_shared_pixmap = false;
};

// The output for `window` and a layer of layer_w x layer_h, while SDL
// shows the window on X; `errors` sees X's errors meanwhile. Nothing off
// X. Throws a Failure naming the window's depth and visual class where its
// pixels cannot show the frame.
std::unique_ptr<Output> make_x11_output(SDL_Window* window, XErrorTrap& errors, const X11Switches& switches,
                                        int layer_w, int layer_h);

}  // namespace korvale
