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

// A temporary file beside the shot, removed unless it has been renamed
// onto the shot's name: whatever ends a write early (a failure, an
// exception) leaves nothing behind.
class TempFile {
 public:
  explicit TempFile(const std::string& dir) : path_(join_path(dir, ".korvale-XXXXXX")) {
    fd_ = mkstemp(path_.data());
    if (fd_ < 0) path_.clear();
  }
  ~TempFile() {
    if (fd_ >= 0) close(fd_);
    if (!path_.empty()) std::remove(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool created() const { return !path_.empty(); }
  int fd() const { return fd_; }
  // The descriptor now belongs to a stream, which closes it.
  void release_fd() { fd_ = -1; }
  // Renames the file onto `path`; afterwards it is no longer ours to remove.
  bool rename_to(const std::string& path) {
    if (std::rename(path_.c_str(), path.c_str()) != 0) return false;
    path_.clear();
    return true;
  }

 private:
  std::string path_;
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

// Writes the screen as a PNG under a temporary name in the same directory
// and renames it onto `path` once it is whole, so a failed write leaves no
// truncated file under the real name and an old file stays until replaced.
void save_png(SDL_Surface* screen, const std::string& dir, const std::string& path) {
  TempFile temp(dir);
  if (!temp.created()) throw Failure("cannot write '" + path + "': " + last_error());
  FilePtr file(fdopen(temp.fd(), "wb"));
  if (!file) throw Failure("cannot write '" + path + "': " + last_error());
  temp.release_fd();
  std::string problem = write_whole_png(screen, file.get());
  if (std::fclose(file.release()) != 0 && problem.empty()) problem = last_error();
  if (problem.empty() && !temp.rename_to(path)) problem = last_error();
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
    throw Failure("cannot capture at " + size + ": width and height must be 1 to " +
                  std::to_string(MAX_CAPTURE_SIDE));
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
