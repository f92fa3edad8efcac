#include "app/capture.h"

#include "app/painting.h"
#include "app/platform.h"
#include "app/stop_signals.h"
#include "app/text.h"
#include "app/png.h"
#include "scene/scene.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvale {

int frames_to_draw(double seconds) {
  constexpr int enough = SHOTS[std::size(SHOTS) - 1].frame + 1;
  const double n = std::trunc(seconds * CAPTURE_FPS);
  if (!(n > 0)) return 0;
  return n >= enough ? enough : static_cast<int>(n);
}

std::string join_path(const std::string& dir, std::string_view name) {
  if (!dir.empty() && dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

namespace {

void make_directory(const std::string& dir) {
  if (dir.empty()) throw Failure("cannot create directory '': the name is empty");
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw Failure("cannot create directory '" + dir + "': " + ec.message());
  if (!std::filesystem::is_directory(dir, ec))
    throw Failure("cannot create directory '" + dir + "': " + std::strerror(ENOTDIR));
}

std::string last_error() { return std::strerror(errno); }

// The file a shot is written into before it has its name. Where the file
// system can, it has no name at all (O_TMPFILE) until it is linked in whole,
// so even SIGKILL leaves nothing behind; elsewhere a hidden temporary
// beside the shot, removed unless it was renamed onto the shot's name.
class ShotFile {
 public:
  explicit ShotFile(const std::string& dir) : dir_(dir) {
    // Linked in through /proc; without /proc it could never be named.
    if (access("/proc/self/fd", X_OK) == 0) fd_ = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ >= 0) return;
    named_ = join_path(dir, ".korvale-XXXXXX");
    fd_ = mkostemp(named_.data(), O_CLOEXEC);
    if (fd_ < 0) named_.clear();
  }
  ~ShotFile() {
    if (fd_ >= 0) close(fd_);
    if (!named_.empty()) std::remove(named_.c_str());
  }
  ShotFile(const ShotFile&) = delete;
  ShotFile& operator=(const ShotFile&) = delete;

  bool created() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Gives the file the name `path`, replacing what was there at once, so an
  // old shot stays whole until then; afterwards it is no longer ours to
  // remove.
  bool name_as(const std::string& path) {
    if (!named_.empty()) {
      if (std::rename(named_.c_str(), path.c_str()) != 0) return false;
      named_.clear();
      return true;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != EEXIST) return false;
    // A link cannot replace a file: linked under a passing name, then
    // renamed over the old shot, which leaves a name behind only for a kill
    // between the two calls.
    for (int attempt = 0; attempt < PASSING_NAME_ATTEMPTS; ++attempt) {
      named_ = join_path(dir_, ".korvale-" + std::to_string(getpid()) + "-" + std::to_string(attempt));
      if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, named_.c_str(), AT_SYMLINK_FOLLOW) == 0) return name_as(path);
      named_.clear();
      if (errno != EEXIST) return false;
    }
    return false;
  }

 private:
  static constexpr int PASSING_NAME_ATTEMPTS = 100;
  std::string dir_;
  std::string named_;  // the hidden temporary's name while it has one
  int fd_ = -1;
};

// Encodes the screen into `file`, flushes it, syncs it to disk and gives it
// the mode a new file would have; gives the reason it failed, or "".
std::string write_whole_png(SDL_Surface* screen, FILE* file) {
  std::string problem = write_png(screen, file);
  if (!problem.empty()) return problem;
  errno = 0;
  if (std::ferror(file) || std::fflush(file) != 0 || fsync(fileno(file)) != 0)
    return errno ? last_error() : "write error";
  const mode_t mask = umask(0);
  umask(mask);
  if (fchmod(fileno(file), 0666 & ~mask) != 0) return last_error();
  return "";
}

// Writes the screen as a PNG into a file with no name of its own yet and
// names it `path` once it is whole, so a failed write leaves no truncated
// file under the real name and an old file stays until replaced. The
// stream writes through a copy of the descriptor: the file must stay open
// until it is named.
void save_png(SDL_Surface* screen, const std::string& dir, const std::string& path) {
  ShotFile shot(dir);
  if (!shot.created()) throw Failure("cannot write '" + path + "': " + last_error());
  const int stream_fd = fcntl(shot.fd(), F_DUPFD_CLOEXEC, 0);
  FilePtr file(stream_fd < 0 ? nullptr : fdopen(stream_fd, "wb"));
  if (!file) {
    const std::string problem = last_error();
    if (stream_fd >= 0) close(stream_fd);
    throw Failure("cannot write '" + path + "': " + problem);
  }
  std::string problem = write_whole_png(screen, file.get());
  if (std::fclose(file.release()) != 0 && problem.empty()) problem = last_error();
  if (problem.empty() && !shot.name_as(path)) problem = last_error();
  if (!problem.empty()) throw Failure("cannot write '" + path + "': " + problem);
}

// Says on standard output that `file` is saved. A line that cannot be
// written (a full device, a closed pipe) fails the run, as a shot would.
void report_saved(std::string_view file) {
  write_to_stdout("saved " + std::string(file) + "\n", "'saved " + std::string(file) + "' to standard output");
}

}  // namespace

int run_capture(const std::string& out_dir, double seconds, std::int64_t w, std::int64_t h,
                std::string_view size_token) {
  if (std::isnan(seconds)) throw Failure("cannot capture: the length in seconds is not a number");
  if (w < 1 || h < 1 || w > MAX_CAPTURE_SIDE || h > MAX_CAPTURE_SIDE) {
    // Built without operator+, which GCC 12 at -O3 flags as an overlapping copy.
    const std::string size = size_token.empty() ? std::to_string(w).append(" x ").append(std::to_string(h))
                                                : std::string(1, '\'').append(size_token).append(1, '\'');
    throw Failure("cannot capture at " + size + ": width and height must be 1 to " + std::to_string(MAX_CAPTURE_SIDE));
  }

  // A full disk, a file-size limit or a closed pipe must fail the write,
  // not kill us.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  if (setenv("SDL_VIDEODRIVER", "dummy", 0) != 0) throw Failure("cannot set SDL_VIDEODRIVER");
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  Platform platform(SDL_INIT_VIDEO);

  const int width = static_cast<int>(w), height = static_cast<int>(h);
  WindowPtr window(SDL_CreateWindow("", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height, 0));
  if (!window) throw sdl_failure("cannot open the display");
  SDL_Surface* screen = SDL_GetWindowSurface(window.get());
  if (!screen) throw sdl_failure("cannot get the display's image");

  Scene scene(fitted_plate(width, height, screen->format->format));
  make_directory(out_dir);

  const int n = frames_to_draw(seconds);
  const double dt = CAPTURE_STEP;
  for (int i = 0; i < n; ++i) {
    // Stopped: the shots written are whole, and main ends by the signal.
    if (stop_requested()) return 0;
    scene.step(screen, i * dt, dt);
    for (const Shot& shot : SHOTS) {
      if (shot.frame != i) continue;
      save_png(screen, out_dir, join_path(out_dir, shot.file));
      report_saved(shot.file);
    }
  }
  return 0;
}

}  // namespace korvale
