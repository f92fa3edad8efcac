// The costs of a frame and of setting the scene up, at three screen sizes,
// with the ratios that the frame's goals are stated in.
#include "bench/pixman_resample.h"
#include "bench/ratio_summary.h"
#include "app/painting.h"
#include "scene/failure.h"
#include "scene/plate.h"
#include "scene/scene.h"
#include "reference/literal_scene.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

namespace korvale::bench {
namespace {

struct ScreenSize {
  int w, h;
};
constexpr ScreenSize SIZES[] = {{1280, 720}, {1920, 1080}, {3840, 2160}};

constexpr Uint32 FORMAT = SDL_PIXELFORMAT_XRGB8888;
constexpr double DT = 1.0 / 30;  // a steady 30 frames per second
constexpr const char* PLATE = KORVALE_PLATE_PNG;
constexpr int IDLE_FRAMES = 90;  // 3 s of pauses

std::size_t screen_bytes(ScreenSize s) { return static_cast<std::size_t>(s.w) * static_cast<std::size_t>(s.h) * 4; }

SurfacePtr make_screen(ScreenSize s) { return make_surface(s.w, s.h, FORMAT, "the screen"); }

// The painting as the runs read it: 32-bit XRGB.
SurfacePtr decode_plate() { return read_painting(PLATE); }

// A canvas-sized image that the resample benchmarks write into.
struct Window {
  explicit Window(const CoverCrop& fit)
      : pixels(static_cast<std::size_t>(fit.canvas_w) * static_cast<std::size_t>(fit.canvas_h)),
        pixels32{pixels.data(), fit.canvas_w, fit.canvas_h, fit.canvas_w} {}
  std::vector<std::uint32_t> pixels;
  PixelView pixels32;
};

// The floor of any frame: one copy of all the screen's bytes.
void floor_memcpy(benchmark::State& state, ScreenSize s) {
  const std::size_t bytes = screen_bytes(s);
  std::vector<std::uint8_t> from(bytes, 0x5A), to(bytes, 0);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}

// The whole-screen copy inside every step: screen-sized rows out of a
// canvas-sized image, at the offsets the ride's vibration gives.
void shown_copy(benchmark::State& state, ScreenSize s) {
  const SurfacePtr canvas =
      make_surface(s.w + 2 * RidePlate::MARGIN, s.h + 2 * RidePlate::MARGIN, FORMAT, "the canvas");
  const SurfacePtr screen = make_screen(s);
  const std::size_t row = static_cast<std::size_t>(s.w) * 4;
  double t = 0.0;
  for (auto _ : state) {
    const Offset o = ride_vibration(t);
    const auto* from = static_cast<const std::uint8_t*>(canvas->pixels) +
                       std::ptrdiff_t{RidePlate::MARGIN - o.y} * canvas->pitch +
                       std::ptrdiff_t{RidePlate::MARGIN - o.x} * 4;
    for (int y = 0; y < s.h; ++y)
      std::memcpy(static_cast<std::uint8_t*>(screen->pixels) + std::ptrdiff_t{y} * screen->pitch,
                  from + std::ptrdiff_t{y} * canvas->pitch, row);
    t += DT;
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(screen_bytes(s)));
}

// Frames as the saver makes them: 30 a second, the clock moving on. Works
// for Scene and for the literal reference alike.
template <class AnyScene>
void run_frames(benchmark::State& state, AnyScene& scene, ScreenSize s) {
  const SurfacePtr screen = make_screen(s);
  double t = 0.0;
  for (auto _ : state) {
    scene.step(screen.get(), t, DT);
    t += DT;
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(screen_bytes(s)));
}

void step(benchmark::State& state, ScreenSize s) {
  Scene scene(RidePlate(s.w, s.h, FORMAT, pixel_view(decode_plate().get())));
  run_frames(state, scene, s);
}

// What happens, untimed, before each composed frame.
enum class Between {
  NOTHING,  // the caches stay warm
  COPY,     // a screen's bytes copied, as the X server's copy pushes the images out
  PAUSE,    // a frame's time asleep, as the running saver waits
};

// The frame composed on `layer` only, as the retained present takes it:
// no whole-screen copy in the process.
void compose_frames(benchmark::State& state, ScreenSize s, Between between) {
  Scene scene(RidePlate(s.w, s.h, FORMAT, pixel_view(decode_plate().get())));
  std::vector<std::uint8_t> from, to;
  if (between == Between::COPY) from.assign(screen_bytes(s), 0x5A), to.assign(screen_bytes(s), 0);
  double t = 0.0;
  for (auto _ : state) {
    if (between != Between::NOTHING) {
      state.PauseTiming();
      if (between == Between::COPY) {
        std::memcpy(to.data(), from.data(), to.size());
        benchmark::ClobberMemory();
      } else {
        std::this_thread::sleep_for(std::chrono::duration<double>(DT));
      }
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(scene.step(t, DT).changed.size());
    t += DT;
    benchmark::ClobberMemory();
  }
}

void compose(benchmark::State& state, ScreenSize s) { compose_frames(state, s, Between::NOTHING); }

// compose with the caches as one whole-screen copy leaves them.
void compose_cold(benchmark::State& state, ScreenSize s) { compose_frames(state, s, Between::COPY); }

// compose as the running saver does it: a frame's time apart. In the
// pause the machine runs other work, and the scene's images leave the
// caches, so that the streak pixels wait for memory.
void compose_idle(benchmark::State& state, ScreenSize s) { compose_frames(state, s, Between::PAUSE); }

// The same frames composed the plain way, every pixel of every image.
void literal(benchmark::State& state, ScreenSize s) {
  const RidePlate plate(s.w, s.h, FORMAT, pixel_view(decode_plate().get()));
  reference::LiteralScene scene(plate.base());
  run_frames(state, scene, s);
}

// Decode, convert, resample and crop, and the scene's layers.
void build_scene(benchmark::State& state, ScreenSize s) {
  for (auto _ : state) {
    Scene scene(RidePlate(s.w, s.h, FORMAT, pixel_view(decode_plate().get())));
    benchmark::DoNotOptimize(scene.layer());
  }
}

void resample(benchmark::State& state, ScreenSize s) {
  const SurfacePtr painting = decode_plate();
  const CoverCrop fit = cover_crop(s.w, s.h, painting->w, painting->h);
  Window window(fit);
  for (auto _ : state) {
    resample_window(pixel_view(painting.get()), fit.resampled_w, fit.resampled_h, fit.crop_x, fit.crop_y,
                    window.pixels32);
    benchmark::DoNotOptimize(window.pixels.data());
    benchmark::ClobberMemory();
  }
}

// The largest difference in any colour channel between two XRGB images.
int largest_channel_difference(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  int largest = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    for (int shift = 0; shift < 24; shift += 8) {
      const int ca = static_cast<int>((a[i] >> shift) & 0xFF), cb = static_cast<int>((b[i] >> shift) & 0xFF);
      largest = std::max(largest, ca > cb ? ca - cb : cb - ca);
    }
  return largest;
}

// pixman on the same job; the counter shows how far its pixels are from
// resample_window's, to show it is the same job.
void pixman_resample(benchmark::State& state, ScreenSize s) {
  const SurfacePtr painting = decode_plate();
  const CoverCrop fit = cover_crop(s.w, s.h, painting->w, painting->h);
  Window ours(fit), theirs(fit);
  resample_window(pixel_view(painting.get()), fit.resampled_w, fit.resampled_h, fit.crop_x, fit.crop_y, ours.pixels32);
  for (auto _ : state) {
    pixman_resample_window(pixel_view(painting.get()), fit.resampled_w, fit.resampled_h, fit.crop_x, fit.crop_y,
                           theirs.pixels32);
    benchmark::DoNotOptimize(theirs.pixels.data());
    benchmark::ClobberMemory();
  }
  state.counters["max_channel_diff"] = largest_channel_difference(ours.pixels, theirs.pixels);
}

std::string name(const char* what, ScreenSize s) {
  return std::string(what) + "/" + std::to_string(s.w) + "x" + std::to_string(s.h);
}

void register_all() {
  using Body = void (*)(benchmark::State&, ScreenSize);
  const std::pair<const char*, Body> bodies[] = {
      {FLOOR, floor_memcpy},        {SHOWN, shown_copy},          {STEP, step},       {COMPOSE, compose},
      {COMPOSE_COLD, compose_cold}, {COMPOSE_IDLE, compose_idle}, {LITERAL, literal}, {BUILD, build_scene},
      {RESAMPLE, resample},         {PIXMAN, pixman_resample}};
  for (const ScreenSize s : SIZES)
    for (const auto& [what, body] : bodies) {
      benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(name(what, s).c_str(), body, s);
      b->Unit(benchmark::kMillisecond);
      // Each of its frames waits a frame's time first: a fixed count
      // keeps the wall time to seconds.
      if (body == compose_idle) b->Iterations(IDLE_FRAMES);
    }
}

}  // namespace
}  // namespace korvale::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  korvale::bench::register_all();
  korvale::bench::RatioSummary summary(isatty(STDOUT_FILENO) == 1);
  try {
    benchmark::RunSpecifiedBenchmarks(&summary);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "korvale_bench: %s\n", e.what());
    return 2;
  }
  benchmark::Shutdown();
  return 0;
}
