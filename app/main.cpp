// Korvale: the rider's view at speed, as a screensaver.
#include "app/capture.h"
#include "app/cli.h"
#include "app/saver.h"
#include "scene/sdl.h"

#include <clocale>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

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
        return run_capture(c.out_dir, c.seconds, c.width, c.height);
      }
      case Run::Version: {
        const std::string line = version_line();
        std::fwrite(line.data(), 1, line.size(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 2;
      }
      case Run::Saver:
        return run_saver(false);
      case Run::SaverWindowed:
        return run_saver(true);
    }
  } catch (const PlateMissing& missing) {
    std::fprintf(stderr, "%s\n", missing.what());
    return 1;
  } catch (const Failure& failure) {
    std::fprintf(stderr, "korvale: %s\n", failure.what());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "korvale: out of memory\n");
  }
  return 2;
}

}  // namespace korvale

int main(int argc, char** argv) {
  return korvale::main(std::vector<std::string>(argv, argv + argc));
}
