#include "app/capture.h"

#include "app/platform.h"
#include "scene/scene.h"

#include <SDL_image.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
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

// The state of a stream onto an open file for SDL_image, which does not
// pass a failed write on: by the time the PNG is finished errno is long
// gone, so the stream keeps the reason of its first failure itself.
struct FileSink {
  FILE* file;
  int error = 0;  // errno of the first failed write; 0 while all is well
};

size_t SDLCALL sink_write(SDL_RWops* stream, const void* data, size_t size, size_t count) {
  auto* sink = static_cast<FileSink*>(stream->hidden.unknown.data1);
  if (sink->error != 0) return 0;
  errno = 0;
  const size_t written = std::fwrite(data, size, count, sink->file);
  if (written != count) sink->error = errno != 0 ? errno : EIO;
  return written;
}

size_t SDLCALL sink_read(SDL_RWops*, void*, size_t, size_t) {
  SDL_SetError("the stream is write-only");
  return 0;
}

Sint64 SDLCALL sink_size(SDL_RWops*) { return -1; }

Sint64 SDLCALL sink_seek(SDL_RWops* stream, Sint64 offset, int whence) {
  FILE* file = static_cast<FileSink*>(stream->hidden.unknown.data1)->file;
  const int from = whence == RW_SEEK_SET ? SEEK_SET : whence == RW_SEEK_CUR ? SEEK_CUR : SEEK_END;
  if (fseeko(file, static_cast<off_t>(offset), from) != 0) return SDL_SetError("cannot seek: %s", std::strerror(errno));
  return ftello(file);
}

int SDLCALL sink_close(SDL_RWops* stream) {
  SDL_FreeRW(stream);  // the file stays open; its owner closes it
  return 0;
}

// Encodes `screen` as a PNG into `file`; gives the reason it failed, or "".
std::string write_png(SDL_Surface* screen, FILE* file) {
  FileSink sink{file};
  SDL_RWops* out = SDL_AllocRW();
  if (!out) return SDL_GetError();
  out->size = sink_size;
  out->seek = sink_seek;
  out->read = sink_read;
  out->write = sink_write;
  out->close = sink_close;
  out->hidden.unknown.data1 = &sink;
  const bool saved = IMG_SavePNG_RW(screen, out, 0) == 0;
  const std::string encoder_error = saved ? "" : IMG_GetError();
  SDL_RWclose(out);
  if (sink.error != 0) return std::strerror(sink.error);
  return encoder_error;
}

// Writes the screen as a PNG under a temporary name in the same directory
// and renames it onto `path` once it is whole, so a failed write leaves no
// truncated file under the real name and an old file stays until replaced.
void save_png(SDL_Surface* screen, const std::string& dir, const std::string& path) {
  std::string temp = join_path(dir, ".korvale-XXXXXX");
  const int fd = mkstemp(temp.data());
  if (fd < 0) throw Failure("cannot write '" + path + "': " + last_error());

  std::string problem;
  FILE* file = fdopen(fd, "wb");
  if (!file) {
    problem = last_error();
    close(fd);
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    problem = write_png(screen, file);
    errno = 0;
    if (problem.empty() && (std::ferror(file) || std::fflush(file) != 0 || fsync(fileno(file)) != 0))
      problem = errno ? last_error() : "write error";
    if (problem.empty() && fchmod(fileno(file), 0666 & ~mask) != 0) problem = last_error();
    if (std::fclose(file) != 0 && problem.empty()) problem = last_error();
  }
  if (problem.empty() && std::rename(temp.c_str(), path.c_str()) != 0) problem = last_error();
  if (!problem.empty()) {
    std::remove(temp.c_str());
    throw Failure("cannot write '" + path + "': " + problem);
  }
}

// Says on standard output that `file` is saved. A line that cannot be
// written (a full device, a closed pipe) fails the run, as a shot would.
void report_saved(std::string_view file) {
  const std::string line = "saved " + std::string(file) + "\n";
  errno = 0;
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0)
    throw Failure("cannot write 'saved " + std::string(file) + "' to standard output: " +
                  (errno ? last_error() : "write error"));
}

}  // namespace

int run_capture(const std::string& out_dir, double seconds, std::int64_t w, std::int64_t h) {
  if (std::isnan(seconds)) throw Failure("cannot capture: the length in seconds is not a number");
  if (w < 1 || h < 1 || w > MAX_CAPTURE_SIDE || h > MAX_CAPTURE_SIDE)
    throw Failure("cannot capture at " + std::to_string(w) + " x " + std::to_string(h) +
                  ": width and height must be 1 to " + std::to_string(MAX_CAPTURE_SIDE));

  StopSignals stop;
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

  Scene scene(width, height, screen->format->format);
  make_directory(out_dir);

  const int n = frames_to_draw(seconds);
  const double dt = 1.0 / CAPTURE_FPS;
  for (int i = 0; i < n; ++i) {
    if (stop.requested()) throw Failure("capture stopped by signal " + std::to_string(stop.signal_number()));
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
