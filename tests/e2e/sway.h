// A private Wayland display for one test: sway on wlroots' headless
// backend with its pixman renderer, no input devices, one output.
//
//   Sway sway;
//   sway.set_output_size(800, 600);
//   Child saver(sway.client({.args = {}, .env = {...}}));
//   ... sway.screenshot() (grim) shows what sway composited ...
//
// sway refuses to run as root: a test run as root runs sway, and every
// client of it, as an unprivileged user of the tests' own, made on first
// use and kept for later runs.
#pragma once

#include "harness.h"

#include <filesystem>
#include <memory>
#include <string>

namespace korvale::e2e {

// What the tests' wlroots compositors share, sway's and labwc's:

// Makes the compositors' user where missing (running as root), and gives
// it `dir`.
void give_to_compositor_user(const std::filesystem::path& dir);
// `command` run as the compositors' user (when running as root), with
// `runtime` as its runtime directory and home.
Command as_compositor_user(Command command, const std::filesystem::path& runtime);
// The name of the Wayland socket in `runtime`; empty when there is none.
std::string wayland_socket_in(const std::filesystem::path& runtime);
// What the compositor at `socket` in `runtime` shows on `output` (on all
// of them, where empty), by grim; an empty image where grim fails.
Image grim_shot(const std::filesystem::path& runtime, const std::string& socket, const std::string& output = {});

struct SwayOptions {
  int outputs = 1;  // HEADLESS-1, HEADLESS-2, ...
  // A NOT_PAINTED background on every output, drawn by sway's background
  // client on the layer shell's background layer; without it sway clears
  // its outputs to a grey of its own.
  bool background = true;
};

class Sway {
 public:
  // sway with its outputs showing nothing but their background, its
  // sockets in a runtime directory of its own. Ready once constructed.
  // Stopped (SIGTERM, then SIGKILL) when the owner goes.
  explicit Sway(SwayOptions options = {});
  ~Sway();
  Sway(const Sway&) = delete;
  Sway& operator=(const Sway&) = delete;

  // Gives every output (or the one named `output`) a mode of width x
  // height (swaymsg), and waits until it is composited at that size.
  void set_output_size(int width, int height, const std::string& output = {});

  // Gives the output a scale (swaymsg), such as "2" or "1.5": its mode
  // stays, its size in surface units becomes the mode's divided by it.
  void set_output_scale(const std::string& scale);

  // Whether sway offers its clients the global `interface` (wayland-info).
  bool offers(const std::string& interface) const;

  // `command` as a client of this compositor and of no X display, run as
  // sway's user: WAYLAND_DISPLAY and XDG_RUNTIME_DIR set, SDL_VIDEODRIVER
  // "wayland", DISPLAY removed.
  Command client(Command command) const;
  // The same without SDL's setting: a plain Wayland client.
  Command plain_client(Command command) const;

  // What the output shows (grim), or the one named `output`.
  Image screenshot(const std::string& output = {}) const;

  // swaymsg `words`, its output; throws with its output where it fails.
  std::string message(const std::vector<std::string>& words) const;

  // sway's runtime directory, which its user may write in.
  const std::filesystem::path& runtime_dir() const { return runtime_.path(); }

  // Stops sway now, as when its session ends (SIGTERM).
  void stop();

 private:
  // A command run as sway's user, with sway's runtime directory.
  Command as_user(Command command) const;

  TempDir runtime_;     // XDG_RUNTIME_DIR, owned by sway's user
  std::string socket_;  // the Wayland display's name in it
  std::string ipc_;     // sway's IPC socket
  bool background_;
  std::unique_ptr<Child> server_;
};

}  // namespace korvale::e2e
