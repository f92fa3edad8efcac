#include "weston.h"

#include "picture.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace korvale::e2e {
namespace {

// A name of its own, so that a client which ignored WAYLAND_DISPLAY and
// looked for the default "wayland-0" would find nothing.
constexpr const char* SOCKET = "korvale-test-wayland";
constexpr Duration STOP_WAIT = std::chrono::seconds(10);
// Weston's pointer image is at most this many pixels on a side.
constexpr int POINTER_SIDE = 64;
constexpr std::size_t MOST_POINTER_PIXELS = std::size_t{POINTER_SIDE} * POINTER_SIDE;

// No panel (its clock would change the picture), no animations to wait
// for, no locking, and a background the painting never shows.
constexpr const char* CONFIG = R"([shell]
background-color=0xffff00ff
panel-position=none
locking=false
animation=none
close-animation=none
startup-animation=none
focus-animation=none
)";

// Writes the configuration into `runtime`; returns its path.
std::filesystem::path write_config(const TempDir& runtime) {
  std::filesystem::path config = runtime / "weston.ini";
  std::ofstream out(config);
  out << CONFIG;
  out.close();
  if (!out) throw std::runtime_error("cannot write " + config.string());
  return config;
}

void stop(Child& server) {
  if (!server.running()) return;
  server.send_signal(SIGTERM);
  server.wait_exit(STOP_WAIT);  // ~Child kills it if it lingers
}

// What a client learns of the compositor on `socket`: how many outputs it
// offers and has described in full (wl_output's done event). Nothing
// while it does not answer.
struct OutputsHeard {
  int described = 0;
  std::vector<wl_output*> outputs;

  static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version) {
    if (std::string_view(interface) != wl_output_interface.name) return;
    auto& heard = *static_cast<OutputsHeard*>(data);
    // Version 2 has the done event.
    auto* output =
        static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 2u)));
    static constexpr wl_output_listener LISTENER{
        [](void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, const char*,
           const char*, std::int32_t) {},
        [](void*, wl_output*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) {},
        [](void* self, wl_output*) { ++static_cast<OutputsHeard*>(self)->described; },
        [](void*, wl_output*, std::int32_t) {},
        [](void*, wl_output*, const char*) {},
        [](void*, wl_output*, const char*) {}};
    wl_output_add_listener(output, &LISTENER, data);
    heard.outputs.push_back(output);
  }
};

// A descriptor connected to the compositor's socket, closed at an exec;
// -1 with errno set when it cannot connect.
int connect_to(const std::filesystem::path& socket_path) {
  const std::string path = socket_path.string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  path.copy(address.sun_path, path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

std::optional<int> outputs_described(const std::filesystem::path& socket_path) {
  const int fd = connect_to(socket_path);
  if (fd < 0) return std::nullopt;
  wl_display* display = wl_display_connect_to_fd(fd);  // owns fd from here
  if (!display) {
    close(fd);
    return std::nullopt;
  }
  OutputsHeard heard;
  wl_registry* registry = wl_display_get_registry(display);
  static constexpr wl_registry_listener LISTENER{OutputsHeard::global, [](void*, wl_registry*, std::uint32_t) {}};
  wl_registry_add_listener(registry, &LISTENER, &heard);
  // The globals, then what each output says of itself.
  const bool answered = wl_display_roundtrip(display) >= 0 && wl_display_roundtrip(display) >= 0;
  for (wl_output* output : heard.outputs) wl_output_destroy(output);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  if (!answered || heard.described != static_cast<int>(heard.outputs.size())) return std::nullopt;
  return heard.described;
}

std::string to_text(const ExitStatus& status) {
  std::ostringstream text;
  text << status;
  return text.str();
}

std::string hex(unsigned long value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%lx", value);
  return text;
}

// Whether the output's top-left corner, as large as Weston's pointer
// image, shows nothing but the background.
bool corner_is_background(const Image& shown) {
  for (int y = 0; y < std::min(shown.height, POINTER_SIDE); ++y)
    for (int x = 0; x < std::min(shown.width, POINTER_SIDE); ++x)
      if (shown.at(x, y) != NOT_PAINTED) return false;
  return true;
}

// Weston's output `windows` on `x`, `width` wide each, moved side by side
// from the left, in that order: Weston opens every one at the screen's
// upper-left corner, where each would hide the others from a screenshot.
std::vector<WindowId> side_by_side(const Xvfb& x, std::vector<WindowId> windows, int width) {
  for (std::size_t i = 0; i < windows.size(); ++i)
    if (const int left = static_cast<int>(i) * width; window_geometry(x, windows[i]).x != left)
      run(Command{.program = "xdotool",
                  .args = {"windowmove", hex(windows[i]), std::to_string(left), "0"},
                  .env = x.env(),
                  .cwd = {}});
  std::sort(windows.begin(), windows.end(),
            [&](WindowId a, WindowId b) { return window_geometry(x, a).x < window_geometry(x, b).x; });
  return windows;
}

}  // namespace

Weston::Weston(const Xvfb& x, int width, int height, WestonOptions options) {
  // Each output window is its output's size times its scale.
  const int window_w = width * options.scale, window_h = height * options.scale;
  if (options.outputs * window_w >= x.width() && window_h >= x.height())
    throw std::invalid_argument("Weston's outputs must leave the screen's lower-right corner free for the pointer");
  const std::filesystem::path config = write_config(runtime_);

  // No idle time unless asked: Weston would blank its output after five
  // minutes.
  // The pixman renderer: Weston's GL one would go through Mesa's software
  // OpenGL on a machine without a GPU, for nothing.
  server_ = std::make_unique<Child>(
      Command{.program = "weston",
              .args = {"--backend=x11-backend.so", "--use-pixman", "--width=" + std::to_string(width),
                       "--height=" + std::to_string(height), "--socket=" + std::string(SOCKET),
                       "--config=" + config.string(), "--idle-time=" + std::to_string(options.idle_seconds),
                       "--output-count=" + std::to_string(options.outputs), "--scale=" + std::to_string(options.scale)},
              .env = {{"DISPLAY", x.display_name()},
                      {"XDG_RUNTIME_DIR", runtime_.path().string()},
                      {"WAYLAND_DISPLAY", std::nullopt},
                      {"WAYLAND_SOCKET", std::nullopt}},
              .cwd = {}});

  // Ready when a client on its socket hears of every output, described in
  // full, and the desktop shell has drawn the background into every output
  // window: all of it but Weston's own drawing of the pointer, where the
  // pointer is over the window. No pointer moves before Weston answers.
  Image shown;
  const auto leave_and_enter = [&] {
    move_pointer_through(x, {{x.width() - 1, x.height() - 1}, {x.width() / 2, x.height() / 2}});
  };
  bool pointer_entered = false;
  const bool ready = wait_until([&] {
    if (!server_->running()) return true;
    if (outputs_described(runtime_ / SOCKET) != options.outputs) return false;
    const std::vector<WindowId> windows = visible_windows(x);
    if (windows.size() != static_cast<std::size_t>(options.outputs)) return false;
    outputs_ = side_by_side(x, windows, window_w);
    for (WindowId output : outputs_) {
      shown = screenshot(x, output);
      if (shown.width != window_w || shown.height != window_h ||
          count_colour(shown, NOT_PAINTED) < shown.pixels.size() - MOST_POINTER_PIXELS)
        return false;
      // Weston draws its pointer where it last saw the X pointer: at an
      // output's corner until it has seen it at all, even where the X
      // pointer lay over its window when it was mapped; and where it drew
      // no pointer yet, the corner clear at the start, the saver's window
      // may bring it there later (once in six rounds of the Wayland and
      // desktop tests). Motion inside the output does not always show it
      // the pointer either: once the pointer moved while its window was
      // being mapped, Weston's stayed at the corner whatever followed (2
      // starts in 12). A leave and an enter did every time: the pointer
      // goes off the outputs, to the screen's lower-right corner, and back
      // to the screen's centre, where the tests keep it; once when all
      // shows the background, and again while a corner shows the pointer.
      if (!corner_is_background(shown)) {
        leave_and_enter();
        return false;
      }
    }
    if (!pointer_entered) {
      leave_and_enter();
      pointer_entered = true;
      return false;
    }
    return true;
  });
  if (!ready || !server_->running()) {
    std::ostringstream why;
    why << "Weston did not come up on " << x.display_name() << " (" << server_->wait_exit(Duration(0))
        << ", output window " << hex(outputs_.front()) << ")";
    if (!shown.pixels.empty()) {
      const std::string png = (std::filesystem::temp_directory_path() / "korvale-weston-output.png").string();
      write_png(shown, png);
      why << ", showing " << count_colour(shown, NOT_PAINTED) << " of " << shown.pixels.size()
          << " pixels in its background colour, saved as " << png;
    }
    why << "; its standard error: " << server_->err();
    throw std::runtime_error(why.str());
  }
}

Weston::~Weston() {
  if (server_) stop(*server_);
}

FileDescriptor Weston::connect_client() const {
  const int fd = connect_to(runtime_ / SOCKET);
  if (fd < 0) throw std::runtime_error("cannot connect to Weston's socket: " + std::string(std::strerror(errno)));
  return FileDescriptor(fd);
}

EnvEdits Weston::client_env() const {
  return {{"DISPLAY", std::nullopt},
          {"WAYLAND_DISPLAY", SOCKET},
          {"XDG_RUNTIME_DIR", runtime_.path().string()},
          {"SDL_VIDEODRIVER", "wayland"}};
}

HeadlessWeston::HeadlessWeston(int width, int height) {
  const std::filesystem::path config = write_config(runtime_);
  server_ = std::make_unique<Child>(
      Command{.program = "weston",
              .args = {"--backend=headless-backend.so", "--use-pixman", "--width=" + std::to_string(width),
                       "--height=" + std::to_string(height), "--socket=" + std::string(SOCKET),
                       "--config=" + config.string(), "--idle-time=0"},
              .env = {{"DISPLAY", std::nullopt},
                      {"XDG_RUNTIME_DIR", runtime_.path().string()},
                      {"WAYLAND_DISPLAY", std::nullopt},
                      {"WAYLAND_SOCKET", std::nullopt}},
              .cwd = {}});
  const bool ready =
      wait_until([&] { return !server_->running() || outputs_described(runtime_ / SOCKET).value_or(0) > 0; });
  if (!ready || !server_->running())
    throw std::runtime_error("headless Weston did not come up (" + to_text(server_->wait_exit(Duration(0))) +
                             "); its standard error: " + server_->err());
}

HeadlessWeston::~HeadlessWeston() {
  if (server_) stop(*server_);
}

EnvEdits HeadlessWeston::client_env() const {
  return {{"DISPLAY", std::nullopt},
          {"WAYLAND_DISPLAY", SOCKET},
          {"XDG_RUNTIME_DIR", runtime_.path().string()},
          {"SDL_VIDEODRIVER", std::nullopt}};
}

}  // namespace korvale::e2e
