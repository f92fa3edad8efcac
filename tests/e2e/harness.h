// End-to-end test harness: runs the built program as a real process, on a
// private Xvfb when it needs a display, and drives and inspects its window
// with the real X tools (xdotool, xwininfo, xprop) and libX11.
//
// A typical saver test:
//
//   Xvfb x(1600, 1000);
//   Child saver({.args = {"--windowed"}, .env = x.env()});
//   const FoundWindow w = wait_for_window(x, saver);
//   wait_until_drawn(x, w.id);
//   press_key(x, "space");
//   EXPECT_EQ(saver.wait_exit(), ExitStatus::exited(0));
//
// Helpers that cannot do their job (a tool missing or failing, a window
// that never appears) throw std::runtime_error with a one-line reason,
// which GoogleTest reports as the test's failure. Everything awaited has a
// generous limit so that a loaded machine slows the tests down instead of
// failing them.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace korvale::e2e {

using Clock = std::chrono::steady_clock;
using Duration = std::chrono::milliseconds;

// The limit for anything a test waits for: long enough for a busy machine.
inline constexpr Duration LONG_WAIT = std::chrono::seconds(30);

// The program under test and the painting placed beside it by the build.
std::filesystem::path program_path();
std::filesystem::path built_plate_path();
// The test tool that runs a program as a screen locker's nested compositor
// does, on a connection handed over, with chosen globals hidden
// (hiding_proxy.cpp).
std::filesystem::path hiding_proxy_path();

// The capture's shots, in the order it saves them.
inline const std::vector<std::string> ALL_FRAMES = {"frame_1.0s.png", "frame_1.4s.png", "frame_1.8s.png",
                                                    "frame_3.0s.png"};
// What the program says, alone on standard error, when it has no painting.
inline const std::string MISSING_PLATE = "plate.png not found beside the program\n";

// The whole file as bytes; empty when it cannot be read.
std::string bytes_of(const std::filesystem::path& file);
// Writes a fixture file; throws when it cannot be written whole.
void write_file(const std::filesystem::path& file, const std::string& bytes);
// The names of the entries in `dir`.
std::set<std::string> names_in(const std::filesystem::path& dir);

// Polls `condition` until it holds or `timeout` has passed; checks it once
// more at the deadline. Returns whether it held.
bool wait_until(const std::function<bool()>& condition, Duration timeout = LONG_WAIT);

// A fresh directory under the system's temporary directory, removed with
// everything in it when the owner goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// One change to a child's environment: a value sets the variable, no value
// removes it. Everything else is inherited from the test.
struct EnvEdit {
  std::string name;
  std::optional<std::string> value;
};
using EnvEdits = std::vector<EnvEdit>;

// An environment without any display, for runs that must not find one.
EnvEdits no_display_env();

// How a child ended, or that it had not ended yet when asked.
struct ExitStatus {
  enum class Kind { Exited, Signalled, Running };
  Kind kind = Kind::Running;
  int number = 0;  // the exit code or the signal number

  static ExitStatus exited(int code) { return {Kind::Exited, code}; }
  static ExitStatus signalled(int signal) { return {Kind::Signalled, signal}; }
  static ExitStatus running() { return {Kind::Running, 0}; }

  // An exit with a status other than 0, as opposed to success or a crash.
  bool failed_cleanly() const { return kind == Kind::Exited && number != 0; }
  bool operator==(const ExitStatus&) const = default;
};
// "exit status 2", "killed by signal 11 (Segmentation fault)", "still running".
std::ostream& operator<<(std::ostream& out, const ExitStatus& status);

// Owns one open file descriptor and closes it.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  void reset();

 private:
  int fd_;
};

// What to start. `program` without a "/" is looked up on PATH.
struct Command {
  std::filesystem::path program = program_path();
  std::vector<std::string> args;
  EnvEdits env;
  std::filesystem::path cwd;  // empty: the test's own working directory
  // Signals the program inherits as ignored, as from `nohup` or a shell's
  // background job; every other signal comes to it at its default.
  std::vector<int> ignored_signals = {};
  // Open descriptors of the test's the program inherits, under the same
  // numbers, as from a host that hands over a connection; every other one
  // is closed in the program.
  std::vector<int> inherited_fds = {};
};

// A running child process. Its standard input is /dev/null; its standard
// output and error are captured in memory. It is killed (SIGKILL) if the
// test starts to die, and killed and reaped when the owner goes while it
// still runs.
class Child {
 public:
  explicit Child(const Command& command);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  Clock::time_point started_at() const { return started_; }

  // Whether the process has not ended yet (reaps it if it has).
  bool running();
  // Waits for the end; ExitStatus::running() when `timeout` passes first.
  ExitStatus wait_exit(Duration timeout = LONG_WAIT);
  // Whether the process is still running after `duration`: an end within
  // it is kept and reported by the next wait_exit.
  bool stays_running(Duration duration) { return wait_exit(duration) == ExitStatus::running(); }
  // Sends `signal`; does nothing once the process has been reaped.
  void send_signal(int signal);

  // Everything the process has written so far.
  std::string out() const;
  std::string err() const;

 private:
  bool poll_exit();

  pid_t pid_ = -1;
  FileDescriptor out_;
  FileDescriptor err_;
  Clock::time_point started_;
  std::optional<ExitStatus> ended_;
};

// Waits until `child` has written `text` on standard output; throws with
// what it wrote when it does not, or ends first.
void await_output(Child& child, const std::string& text);

struct RunResult {
  ExitStatus status;
  std::string out;
  std::string err;
};

// Starts `command`, waits for its end and returns what it wrote. A child
// still running at `timeout` is killed and reported as running.
RunResult run(const Command& command, Duration timeout = LONG_WAIT);

// A private X server: `Xvfb -displayfd ... -screen 0 WxHxDEPTH -nolisten
// tcp` and `extra_args` (say {"-extension", "MIT-SHM"}, to leave one out)
// on a display number the server picks itself among free ones, so that
// tests may run in parallel. Ready to accept clients once constructed;
// stopped (SIGTERM, then SIGKILL) when the owner goes.
class Xvfb {
 public:
  Xvfb(int width, int height, const std::vector<std::string>& extra_args = {}, int depth = 24);
  // Xephyr instead, in windows on `host`: one X screen of each of the
  // sizes in `screens` (width, height), joined side by side by Xinerama
  // into one desktop, as on a machine with an X screen per monitor.
  Xvfb(const Xvfb& host, const std::vector<std::pair<int, int>>& screens);
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& display_name() const { return name_; }  // ":N"
  int width() const { return width_; }
  int height() const { return height_; }

  // The environment edits for a client of this server and no other
  // display: DISPLAY set; SDL_VIDEODRIVER, WAYLAND_DISPLAY and
  // WAYLAND_SOCKET removed.
  EnvEdits env() const;

  // Runs an X tool against this server; throws when it fails.
  std::string tool(const std::string& program, const std::vector<std::string>& args) const;

  // The server connection of the helpers below; opaque to the tests.
  class Connection;
  Connection& connection() const { return *connection_; }

 private:
  // Starts the server, which announces its display on standard output.
  void start(const Command& command);

  int width_, height_;
  std::unique_ptr<Child> server_;
  std::string name_;
  std::unique_ptr<Connection> connection_;
};

// A client of `display` that connects, waits for the server's answer and
// leaves again, then pauses for `pause`, over and over on a thread of its
// own until the owner goes. A server started without -noreset resets each
// time its last client leaves, as one does at log-in.
class ClientChurn {
 public:
  ClientChurn(const std::string& display, Duration pause);
  ~ClientChurn();
  ClientChurn(const ClientChurn&) = delete;
  ClientChurn& operator=(const ClientChurn&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

using WindowId = unsigned long;

WindowId root_window(const Xvfb& x);

// "0x400007", as XSCREENSAVER_WINDOW names a window.
std::string hex_id(WindowId id);

// Counts the top-level windows mapped on the screen of `x` from its
// construction on, by the server's own notices on a connection of its own,
// so that no window is missed however briefly it was shown.
class MapWatch {
 public:
  explicit MapWatch(const Xvfb& x);
  ~MapWatch();
  MapWatch(const MapWatch&) = delete;
  MapWatch& operator=(const MapWatch&) = delete;

  // Top-level windows mapped so far.
  int mapped();

 private:
  std::unique_ptr<Xvfb::Connection> connection_;
  int mapped_ = 0;
};

// The mapped top-level windows, bottom to top.
std::vector<WindowId> visible_windows(const Xvfb& x);

// The mapped top-level windows of `pid` (their _NET_WM_PID), bottom to top.
std::vector<WindowId> visible_windows_of(const Xvfb& x, pid_t pid);

// A mapped window of `pid`, if there is one now: the lowest.
std::optional<WindowId> visible_window(const Xvfb& x, pid_t pid);

struct FoundWindow {
  WindowId id;
  // An instant known to lie before the window was mapped: the start of the
  // last search that did not see it (or the child's start). Lets a test
  // bound how long after the mapping something happened.
  Clock::time_point mapped_after;
};
// Polls for a mapped window of `child`; throws with the child's status and
// standard error when none appears within `timeout`.
FoundWindow wait_for_window(const Xvfb& x, Child& child, Duration timeout = LONG_WAIT);

// The window's place on the screen and size, as xwininfo reports them.
struct Geometry {
  int x = 0, y = 0;  // absolute upper-left corner
  int width = 0, height = 0;
  bool operator==(const Geometry&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Geometry& g);
Geometry window_geometry(const Xvfb& x, WindowId window);

// Polls until exactly `count` windows of `child` are mapped and returns
// them, bottom to top; throws with the child's status and standard error
// when that does not come within `timeout`.
std::vector<WindowId> wait_for_windows(const Xvfb& x, Child& child, std::size_t count, Duration timeout = LONG_WAIT);

// Whether the screen's output keeps its own monitor, spanning the screen,
// beside those set: it does when no monitor set takes the output.
enum class OutputMonitor { Replaced, Kept };

// Splits the screen of `x` into RandR monitors as `xrandr --setmonitor`
// does, named monitor-0, monitor-1 and so on: unless the output's monitor
// is kept, the first takes the screen's output (which then has no monitor
// of its own); the others take none. The server keeps them only when it
// does not reset (Xvfb runs with -noreset).
void set_monitors(const Xvfb& x, const std::vector<Geometry>& monitors, OutputMonitor output = OutputMonitor::Replaced);
// Adds monitor-`index` (or moves it) alone, and removes it again.
void set_monitor(const Xvfb& x, std::size_t index, const Geometry& monitor,
                 OutputMonitor output = OutputMonitor::Replaced);
void remove_monitor(const Xvfb& x, std::size_t index);

// A window property as xprop prints it in a UTF-8 locale, e.g. for
// "_NET_WM_NAME": `_NET_WM_NAME(UTF8_STRING) = "Title"`, without the newline.
std::string window_property(const Xvfb& x, WindowId window, const std::string& name);

// Input through the server's XTEST extension, as a user would give it:
// keys go to the focused window, buttons and motion to the window under
// the pointer. `keysym` is an X key name such as "space" or "Escape";
// (x, y) are screen coordinates.
void press_key(const Xvfb& x, const std::string& keysym);
void click(const Xvfb& x, int button);
void move_pointer(const Xvfb& x, int to_x, int to_y);
// Several moves in one go, as fast as the server takes them.
void move_pointer_through(const Xvfb& x, const std::vector<std::pair<int, int>>& points);

// Whether the cursor the server shows at the pointer now (XFixes' cursor
// image) has any pixel that is not fully transparent.
bool cursor_visible(const Xvfb& x);

// Asks the window to close the way a window manager does: a WM_PROTOCOLS
// client message carrying WM_DELETE_WINDOW.
void request_close(const Xvfb& x, WindowId window);

// Red, green and blue of one pixel.
struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Rgb& c);

// Where pixel (x, y) is among pixels kept row after row, `width` a row.
inline std::size_t pixel_index(int x, int y, int width) {
  return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
}

// What a window (or the root) shows, read back with XGetImage.
struct Image {
  int width = 0, height = 0;
  std::vector<Rgb> pixels;  // row after row
  // The server's layout of a pixel value for this image's visual.
  unsigned long red_mask = 0, green_mask = 0, blue_mask = 0;

  const Rgb& at(int x, int y) const { return pixels[pixel_index(x, y, width)]; }
};
Image screenshot(const Xvfb& x, WindowId window);

// A window's pixel values as the server keeps them, read back with
// XGetImage, and its visual's layout.
struct PixelValues {
  int width = 0, height = 0, depth = 0;
  unsigned long red_mask = 0, green_mask = 0, blue_mask = 0;
  std::vector<std::uint32_t> values;  // row after row

  std::uint32_t at(int x, int y) const { return values[pixel_index(x, y, width)]; }
};
PixelValues pixel_values(const Xvfb& x, WindowId window);

// Waits until the window shows something other than one flat colour, the
// sign that a first frame has been presented.
void wait_until_drawn(const Xvfb& x, WindowId window, Duration timeout = LONG_WAIT);

// Writes the image as a PNG, to look at when a test fails.
void write_png(const Image& image, const std::filesystem::path& path);

}  // namespace korvale::e2e
