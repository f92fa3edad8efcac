// Korvale: the rider's view at speed, as a screensaver.
#include "app/capture.h"
#include "app/cli.h"
#include "app/failure.h"
#include "app/saver.h"
#include "app/stop_signals.h"
#include "app/text.h"
#include "app/wallpaper.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>

namespace korvale {

namespace {

// Xlib converts the window title through the C library's character-type
// locale, and every program starts in the "C" one: there the title reaches
// the window manager as UTF-8 bytes labelled Latin-1 in WM_NAME, with no
// _NET_WM_NAME at all, and shows garbled. Only character types change.
// Without any UTF-8 locale on the system only the title suffers, so the
// run goes on.
void use_utf8_characters() {
  if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, "");
}

// A standard stream closed when the program starts keeps its number
// taken by /dev/null opened read-only: writes to it still fail as on a
// closed stream, and no file or socket opened later (SDL's D-Bus link, a
// shot) can become standard output and take in its lines.
void hold_closed_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free number, which is fd; without /dev/null
    // nothing can be held, and the run goes on as it would have.
    if (open("/dev/null", O_RDONLY) != fd) return;
  }
}

}  // namespace

// Chooses the run from the arguments (program name first) and returns the
// exit status: 0 after a normal run, 1 without a painting, 2 on failure.
int main(const std::vector<std::string>& argv) {
  const std::vector<std::string> args(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
  use_utf8_characters();
  try {
    switch (choose_run(args)) {
      case Run::Capture: {
        const CaptureSettings c = read_capture_args(args);
        return run_capture(c.out_dir, c.seconds, c.width, c.height, c.size_token);
      }
      case Run::Version:
        write_to_stdout(version_line(), "the version line");
        return 0;
      case Run::Saver:
        return run_saver(false);
      case Run::SaverWindowed:
        return run_saver(true);
      case Run::Wallpaper:
        return run_wallpaper();
    }
  } catch (const PlateMissing& missing) {
    std::fprintf(stderr, "%s\n", missing.what());
    return STATUS_PLATE_MISSING;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "korvale: out of memory\n");
  } catch (const std::exception& failure) {
    // A Failure, or whatever else the library throws.
    std::fprintf(stderr, "korvale: %s\n", failure.what());
  }
  return STATUS_FAILURE;
}

}  // namespace korvale

int main(int argc, char** argv) {
  // First of all: a host may stop the saver the moment it has started it.
  korvale::catch_stop_signals();
  korvale::hold_closed_standard_streams();
  const int status = korvale::main(std::vector<std::string>(argv, argv + argc));
  // A run stopped by a signal has cleaned up; the process then ends by that
  // signal. A failure keeps its own status, which says more.
  if (status == 0) korvale::end_by_stop_signal();
  return status;
}
