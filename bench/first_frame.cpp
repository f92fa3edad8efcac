// Time to first frame: starts a saver and measures, from just before its
// exec, how long the screen stays without a picture. It polls one row
// across the middle of what the saver draws into (the root window for a
// full-screen saver, or a window of its own handed over in
// XSCREENSAVER_WINDOW, as the screensaver daemon does) until that row is
// no longer one flat colour: the saver presents a whole frame at once, so
// the first row with a picture in it is the first frame. Then the saver
// is stopped with SIGTERM and must end by that signal, having cleaned up.
//
//   korvale_first_frame [--given] PROGRAM    prints the milliseconds
//
// DISPLAY names the server, whose root must be one flat colour (Xvfb -br).
// Fails with one line on standard error and status 1.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Anything slower than this is a saver that does not start.
constexpr auto GIVE_UP = 30s;
// Between two looks at the row: short against the times measured, long
// enough to leave the saver and the server the machine's cores.
constexpr auto POLL_PAUSE = 2ms;
// The handed-over window's own colour, which no frame is made of.
constexpr unsigned long GIVEN_BACKGROUND = 0xFF00FF;

double seconds_now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

[[noreturn]] void fail(const std::string& why) { throw std::runtime_error(why); }

struct ImageFree {
  void operator()(XImage* image) const { XDestroyImage(image); }
};

// Whether the row at half the height of `window` (w pixels wide) holds a
// picture: not one flat colour. False when the window cannot be read yet.
bool row_has_picture(Display* display, Window window, int w, int h) {
  const std::unique_ptr<XImage, ImageFree> row(
      XGetImage(display, window, 0, h / 2, static_cast<unsigned>(w), 1, AllPlanes, ZPixmap));
  if (!row) return false;
  const unsigned long first = XGetPixel(row.get(), 0, 0);
  for (int x = 1; x < w; ++x)
    if (XGetPixel(row.get(), x, 0) != first) return true;
  return false;
}

// A window of another client for the saver to draw into: the whole
// screen, mapped, in a flat colour.
Window make_given_window(Display* display, int w, int h) {
  const int screen = DefaultScreen(display);
  const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(w),
                                            static_cast<unsigned>(h), 0, 0, GIVEN_BACKGROUND);
  XMapWindow(display, window);
  XSync(display, False);
  return window;
}

// Forks and execs `program`; the child reads the clock just before its
// exec and hands the reading over through a pipe.
pid_t start(const char* program, double& started) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) fail(std::string("cannot make a pipe: ") + std::strerror(errno));
  const pid_t pid = fork();
  if (pid < 0) fail(std::string("cannot fork: ") + std::strerror(errno));
  if (pid == 0) {
    const double now = seconds_now();
    if (write(pipe_fds[1], &now, sizeof now) != sizeof now) _exit(127);
    execl(program, program, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipe_fds[1]);
  const ssize_t got = read(pipe_fds[0], &started, sizeof started);
  close(pipe_fds[0]);
  if (got != sizeof started) fail(std::string("cannot start ") + program);
  return pid;
}

// Ends the saver with SIGTERM; throws unless it ends by that signal.
void stop(pid_t pid, const char* program) {
  kill(pid, SIGTERM);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) fail(std::string("cannot wait for ") + program);
  if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGTERM)
    fail(std::string(program) + " did not end by SIGTERM (wait status " + std::to_string(status) + ")");
}

double first_frame_ms(const char* program, bool given) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) fail("cannot open the display");
  const int screen = DefaultScreen(display);
  const int w = DisplayWidth(display, screen), h = DisplayHeight(display, screen);
  Window target = RootWindow(display, screen);
  if (given) {
    target = make_given_window(display, w, h);
    const std::string id = std::to_string(target);
    setenv("XSCREENSAVER_WINDOW", id.c_str(), 1);
  } else {
    unsetenv("XSCREENSAVER_WINDOW");
  }
  // The previous saver's window may still be going away.
  const double settle_until = seconds_now() + 5;
  while (row_has_picture(display, target, w, h)) {
    if (seconds_now() > settle_until) fail("the screen shows a picture before the saver starts");
    std::this_thread::sleep_for(10ms);
  }

  double started = 0;
  const pid_t pid = start(program, started);
  double shown = 0;
  for (;;) {
    if (row_has_picture(display, target, w, h)) {
      shown = seconds_now();
      break;
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid)
      fail(std::string(program) + " ended before its first frame (wait status " + std::to_string(status) + ")");
    if (seconds_now() - started > std::chrono::duration<double>(GIVE_UP).count()) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      fail(std::string(program) + " showed no frame within 30 s");
    }
    std::this_thread::sleep_for(POLL_PAUSE);
  }
  stop(pid, program);
  if (given) XDestroyWindow(display, target);
  XCloseDisplay(display);
  return (shown - started) * 1000;
}

}  // namespace

int main(int argc, char** argv) {
  const bool given = argc == 3 && std::strcmp(argv[1], "--given") == 0;
  if (argc != 2 && !given) {
    std::fprintf(stderr, "usage: korvale_first_frame [--given] PROGRAM\n");
    return 2;
  }
  try {
    std::printf("%.1f\n", first_frame_ms(argv[argc - 1], given));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "korvale_first_frame: %s\n", e.what());
    return 1;
  }
  return 0;
}
