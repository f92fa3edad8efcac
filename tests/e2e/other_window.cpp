/*
 * Gives a test an X window on a connection of its own, with the Xlib parts kept behind the nested
 * Client. Each constructor connects, creates and maps a window and keeps its id, and the later
 * calls act on that id over the same connection. Every operation on the window ends with XSync,
 * because Xlib only queues requests and would otherwise return before the server had handled them.
 */
#include "other_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdexcept>
#include <string>

namespace korvale::e2e {

// The connection, closed with the owner; the server then destroys the
// window if the test has not.
class OtherClientWindow::Client {
 public:
  explicit Client(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
    // Throwing here means the destructor never runs, so XCloseDisplay is not given a null display.
    if (!display_) throw std::runtime_error("cannot connect to Xvfb " + name);
  }
  ~Client() { XCloseDisplay(display_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Display* get() const { return display_; }

 private:
  Display* display_;
};

OtherClientWindow::OtherClientWindow(const Xvfb& x, int width, int height, unsigned long background)
    : client_(std::make_unique<Client>(x.display_name())) {
  Display* d = client_->get();
  id_ = XCreateSimpleWindow(d, XDefaultRootWindow(d), 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            0, 0, background);
  XMapWindow(d, id_);
  XSync(d, False);
}

OtherClientWindow::OtherClientWindow(const Xvfb& x, int width, int height, unsigned long background, int depth)
    : client_(std::make_unique<Client>(x.display_name())) {
  Display* d = client_->get();
  XVisualInfo visual{};
  if (!XMatchVisualInfo(d, XDefaultScreen(d), depth, TrueColor, &visual))
    throw std::runtime_error("Xvfb " + x.display_name() + " has no TrueColor visual of depth " + std::to_string(depth));
  // A window whose visual differs from its parent's cannot inherit the parent's colormap: the
  // server would answer BadMatch. The mask given to XCreateWindow must name each field set here,
  // or the field is ignored.
  XSetWindowAttributes attributes{};
  // Freed by the server with the connection.
  attributes.colormap = XCreateColormap(d, XDefaultRootWindow(d), visual.visual, AllocNone);
  attributes.background_pixel = background;
  attributes.border_pixel = 0;  // the parent's border pixmap would not fit this depth
  id_ = XCreateWindow(d, XDefaultRootWindow(d), 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                      depth, InputOutput, visual.visual, CWColormap | CWBackPixel | CWBorderPixel, &attributes);
  XMapWindow(d, id_);
  XSync(d, False);
}

// Connects just for the question. A missing visual gives false, but a server that cannot be
// reached throws.
bool has_true_color_visual(const Xvfb& x, int depth) {
  const OtherClientWindow::Client client(x.display_name());
  XVisualInfo visual{};
  return XMatchVisualInfo(client.get(), XDefaultScreen(client.get()), depth, TrueColor, &visual) != 0;
}

// Defined here, where Client is complete, because unique_ptr needs the full type to delete it.
OtherClientWindow::~OtherClientWindow() = default;

// Both sizes must be above zero: X refuses a zero, and a negative int would become a huge unsigned
// value.
void OtherClientWindow::resize(int width, int height) {
  XResizeWindow(client_->get(), id_, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSync(client_->get(), False);
}

void OtherClientWindow::unmap() {
  XUnmapWindow(client_->get(), id_);
  XSync(client_->get(), False);
}

void OtherClientWindow::map() {
  XMapWindow(client_->get(), id_);
  XSync(client_->get(), False);
}

// id_ keeps its value, so resize(), map() and unmap() must not be called after this.
void OtherClientWindow::destroy() {
  XDestroyWindow(client_->get(), id_);
  XSync(client_->get(), False);
}

}  // namespace korvale::e2e
