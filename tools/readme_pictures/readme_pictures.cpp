// Makes and checks the README's pictures of the ride.
//
//   readme_pictures still FRAME.png OUT.png          FRAME reduced to 800 x 450
//   readme_pictures ride PLATE.png OUT.webp          seconds 1 to 3 of the ride, animated
//   readme_pictures check-still FRAME.png OUT.png    whether OUT is FRAME reduced, pixel for pixel
//   readme_pictures check-ride PLATE.png OUT.webp    whether OUT shows the ride's frames
//
// FRAME is a 1280 x 720 frame of the capture run; the ride is the scene
// stepped as the capture steps it, at 1280 x 720 and 30 frames a second
// with the fixed step, each frame reduced to 480 x 270. Both reductions
// are the painting's own area averaging. The animation is lossy WebP, whose
// bytes may differ between libwebp versions, so its check compares the
// decoded frames loosely with fresh ones.
//
// Exit status: 0 done (or the picture is current), 1 the picture is not
// current, 2 any failure, with a one-line diagnostic.
#include "scene/failure.h"
#include "app/painting.h"
#include "scene/plate.h"
#include "scene/scene.h"
#include "scene/sdl.h"

#include <SDL.h>
#include <SDL_image.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using korvale::Failure;
using korvale::SurfacePtr;

constexpr int FRAME_W = 1280, FRAME_H = 720;
constexpr int STILL_W = 800, STILL_H = 450;
constexpr int RIDE_W = 480, RIDE_H = 270;
constexpr int FPS = 30;
// The ride from 1 s to 3 s: the streaks have filled the view by then.
constexpr int FIRST_FRAME = 30, FRAME_COUNT = 60;
constexpr float RIDE_QUALITY = 60.0f;
// Largest mean difference per channel (0-255) between a decoded frame of
// the animation and the frame it was made from: encoding costs up to about
// 3.3, and the frame before or after differs by over 7.
constexpr double SAME_FRAME = 5.0;

// An XRGB8888 image, its unused top byte 0xFF as the resample writes it.
struct Picture {
  int w = 0, h = 0;
  std::vector<std::uint32_t> pixels;
};

Picture picture_of(SDL_Surface* s) {
  const SurfacePtr xrgb(SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_XRGB8888, 0));
  if (!xrgb) throw korvale::sdl_failure("cannot convert an image");
  Picture p{xrgb->w, xrgb->h,
            std::vector<std::uint32_t>(static_cast<std::size_t>(xrgb->w) * static_cast<std::size_t>(xrgb->h))};
  for (int y = 0; y < p.h; ++y)
    std::memcpy(&p.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(p.w)],
                static_cast<const std::uint8_t*>(xrgb->pixels) + static_cast<std::ptrdiff_t>(y) * xrgb->pitch,
                static_cast<std::size_t>(p.w) * 4);
  for (std::uint32_t& v : p.pixels) v |= 0xFF000000u;
  return p;
}

Picture load_png(const std::string& path) {
  const SurfacePtr decoded(IMG_Load(path.c_str()));
  if (!decoded) throw Failure("cannot read '" + path + "': " + IMG_GetError());
  return picture_of(decoded.get());
}

// The whole picture reduced to w x h by area averaging.
Picture reduce(Picture p, int w, int h) {
  Picture out{w, h, std::vector<std::uint32_t>(static_cast<std::size_t>(w) * static_cast<std::size_t>(h))};
  korvale::resample_window(korvale::PixelView{p.pixels.data(), p.w, p.h, p.w}, w, h, 0, 0,
                           korvale::PixelView{out.pixels.data(), w, h, w});
  return out;
}

// Writes the file under a temporary name beside it and renames it into
// place once whole, so that a failure leaves no part of a picture.
template <typename Write>
void write_atomically(const std::string& path, Write write) {
  const std::string part = path + ".part";
  try {
    write(part);
  } catch (...) {
    std::remove(part.c_str());
    throw;
  }
  if (std::rename(part.c_str(), path.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    std::remove(part.c_str());
    throw Failure("cannot write '" + path + "': " + why);
  }
}

void save_png(const Picture& p, const std::string& path) {
  const SurfacePtr s(SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint32_t*>(p.pixels.data()), p.w, p.h, 32,
                                                        p.w * 4, SDL_PIXELFORMAT_XRGB8888));
  if (!s) throw korvale::sdl_failure("cannot make an image to save");
  write_atomically(path, [&](const std::string& part) {
    if (IMG_SavePNG(s.get(), part.c_str()) != 0) throw Failure("cannot write '" + part + "': " + IMG_GetError());
  });
}

// The ride's frames as the capture run draws them, reduced.
std::vector<Picture> ride_frames(const std::string& plate) {
  const SurfacePtr painting = korvale::read_painting(plate);
  korvale::Scene scene(
      korvale::RidePlate(FRAME_W, FRAME_H, SDL_PIXELFORMAT_XRGB8888, korvale::pixel_view(painting.get())));
  const SurfacePtr screen = korvale::make_surface(FRAME_W, FRAME_H, SDL_PIXELFORMAT_XRGB8888, "the screen");
  const double dt = 1.0 / FPS;
  std::vector<Picture> frames;
  for (int i = 0; i < FIRST_FRAME + FRAME_COUNT; ++i) {
    scene.step(screen.get(), i * dt, dt);
    if (i >= FIRST_FRAME) frames.push_back(reduce(picture_of(screen.get()), RIDE_W, RIDE_H));
  }
  return frames;
}

// When frame i starts, in whole milliseconds: 30 frames a second on average.
int timestamp_ms(int i) { return static_cast<int>(std::lround(i * 1000.0 / FPS)); }

struct AnimEncoderFree {
  void operator()(WebPAnimEncoder* e) const { WebPAnimEncoderDelete(e); }
};
struct AnimDecoderFree {
  void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};
struct WebPDataFree {
  void operator()(WebPData* d) const { WebPDataClear(d); }
};
struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

// One frame of the animation: lossy, and encoded the same way every time.
void add_frame(WebPAnimEncoder* encoder, const Picture& frame, int timestamp) {
  WebPConfig config;
  if (!WebPConfigInit(&config)) throw Failure("cannot set up the WebP encoder");
  config.quality = RIDE_QUALITY;
  config.method = 6;
  config.thread_level = 0;
  WebPPicture picture;
  if (!WebPPictureInit(&picture)) throw Failure("cannot set up a WebP picture");
  picture.width = frame.w;
  picture.height = frame.h;
  picture.use_argb = 1;
  // 0xFFRRGGBB: the encoder's ARGB, opaque.
  std::vector<std::uint32_t> argb(frame.pixels);
  picture.argb = argb.data();
  picture.argb_stride = frame.w;
  const bool added = WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
  if (!added) throw Failure(std::string("cannot encode a frame: ") + WebPAnimEncoderGetError(encoder));
}

void save_ride(const std::vector<Picture>& frames, const std::string& path) {
  WebPAnimEncoderOptions options;
  if (!WebPAnimEncoderOptionsInit(&options)) throw Failure("cannot set up the WebP encoder");
  options.anim_params.loop_count = 0;  // for ever
  options.allow_mixed = 0;
  const std::unique_ptr<WebPAnimEncoder, AnimEncoderFree> encoder(WebPAnimEncoderNew(RIDE_W, RIDE_H, &options));
  if (!encoder) throw Failure("cannot set up the WebP encoder");
  for (std::size_t i = 0; i < frames.size(); ++i)
    add_frame(encoder.get(), frames[i], timestamp_ms(static_cast<int>(i)));
  if (!WebPAnimEncoderAdd(encoder.get(), nullptr, timestamp_ms(static_cast<int>(frames.size())), nullptr))
    throw Failure(std::string("cannot end the animation: ") + WebPAnimEncoderGetError(encoder.get()));
  WebPData data;
  WebPDataInit(&data);
  const std::unique_ptr<WebPData, WebPDataFree> owned(&data);
  if (!WebPAnimEncoderAssemble(encoder.get(), &data))
    throw Failure(std::string("cannot assemble the animation: ") + WebPAnimEncoderGetError(encoder.get()));

  write_atomically(path, [&](const std::string& part) {
    File file(std::fopen(part.c_str(), "wb"));
    if (!file) throw Failure("cannot write '" + part + "': " + std::strerror(errno));
    errno = 0;
    const bool written = std::fwrite(data.bytes, 1, data.size, file.get()) == data.size;
    if (!written || std::fflush(file.get()) != 0)
      throw Failure("cannot write '" + part + "': " + (errno ? std::strerror(errno) : "write error"));
    if (std::fclose(file.release()) != 0) throw Failure("cannot write '" + part + "': " + std::strerror(errno));
  });
}

std::vector<std::uint8_t> read_file(const std::string& path) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) throw Failure("cannot read '" + path + "': " + std::strerror(errno));
  std::vector<std::uint8_t> bytes;
  std::uint8_t block[65536];
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, file.get())) > 0;)
    bytes.insert(bytes.end(), block, block + n);
  if (std::ferror(file.get())) throw Failure("cannot read '" + path + "'");
  return bytes;
}

// The mean difference per channel of two pictures of the same size.
double mean_difference(const std::uint8_t* rgba, const Picture& p) {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < p.pixels.size(); ++i) {
    const std::uint32_t v = p.pixels[i];
    const int channels[3] = {static_cast<int>(v >> 16 & 0xFF), static_cast<int>(v >> 8 & 0xFF),
                             static_cast<int>(v & 0xFF)};
    for (std::size_t c = 0; c < 3; ++c) total += static_cast<std::uint64_t>(std::abs(rgba[4 * i + c] - channels[c]));
  }
  return static_cast<double>(total) / (3.0 * static_cast<double>(p.pixels.size()));
}

// Whether the animation holds `frames` at their times, each within
// SAME_FRAME of the one it was made from; says where it does not.
bool shows_frames(const std::string& path, const std::vector<Picture>& frames) {
  const std::vector<std::uint8_t> bytes = read_file(path);
  const WebPData data{bytes.data(), bytes.size()};
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) throw Failure("cannot set up the WebP decoder");
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  const std::unique_ptr<WebPAnimDecoder, AnimDecoderFree> decoder(WebPAnimDecoderNew(&data, &options));
  if (!decoder) throw Failure("cannot decode '" + path + "'");
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) throw Failure("cannot decode '" + path + "'");
  if (info.canvas_width != RIDE_W || info.canvas_height != RIDE_H || info.frame_count != frames.size()) {
    std::fprintf(stderr, "%s: %u frames of %u x %u, not %zu of %d x %d\n", path.c_str(), info.frame_count,
                 info.canvas_width, info.canvas_height, frames.size(), RIDE_W, RIDE_H);
    return false;
  }
  for (std::size_t i = 0; i < frames.size(); ++i) {
    std::uint8_t* rgba = nullptr;
    int timestamp = 0;  // when the frame ends
    if (!WebPAnimDecoderGetNext(decoder.get(), &rgba, &timestamp)) throw Failure("cannot decode '" + path + "'");
    const double difference = mean_difference(rgba, frames[i]);
    if (timestamp != timestamp_ms(static_cast<int>(i + 1)) || difference > SAME_FRAME) {
      std::fprintf(stderr, "%s: frame %zu ends at %d ms (not %d) and differs by %.2f (more than %.1f is wrong)\n",
                   path.c_str(), i, timestamp, timestamp_ms(static_cast<int>(i + 1)), difference, SAME_FRAME);
      return false;
    }
  }
  return true;
}

bool same_pixels(const Picture& a, const Picture& b, const std::string& path) {
  if (a.w == b.w && a.h == b.h && a.pixels == b.pixels) return true;
  std::fprintf(stderr, "%s: its pixels are not those of the frame reduced (%d x %d)\n", path.c_str(), b.w, b.h);
  return false;
}

Picture still_of(const std::string& frame_path) {
  const Picture frame = load_png(frame_path);
  if (frame.w != FRAME_W || frame.h != FRAME_H)
    throw Failure("'" + frame_path + "' is " + std::to_string(frame.w) + " x " + std::to_string(frame.h) +
                  ", not a 1280 x 720 frame");
  return reduce(frame, STILL_W, STILL_H);
}

int run(const std::string& command, const std::string& from, const std::string& to) {
  if (command == "still") {
    save_png(still_of(from), to);
    return 0;
  }
  if (command == "check-still") return same_pixels(still_of(from), load_png(to), to) ? 0 : 1;
  if (command == "ride") {
    save_ride(ride_frames(from), to);
    return 0;
  }
  if (command == "check-ride") return shows_frames(to, ride_frames(from)) ? 0 : 1;
  throw Failure("unknown command '" + command + "'");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s still|check-still FRAME.png OUT.png, or ride|check-ride PLATE.png OUT.webp\n",
                 argv[0]);
    return 2;
  }
  try {
    return run(argv[1], argv[2], argv[3]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "readme_pictures: %s\n", e.what());
  }
  return 2;
}
