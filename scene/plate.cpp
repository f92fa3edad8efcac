#include "scene/plate.h"

#include <SDL_image.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace korvale {

SurfacePtr make_surface(int width, int height, Uint32 format, const char* what) {
  SurfacePtr surface(SDL_CreateRGBSurfaceWithFormat(0, width, height, 0, format));
  if (!surface) throw sdl_failure(std::string("cannot create ") + what);
  return surface;
}

CoverCrop cover_crop(int w, int h, int pw, int ph) {
  CoverCrop fit{};
  fit.canvas_w = w + 2 * RidePlate::MARGIN;
  fit.canvas_h = h + 2 * RidePlate::MARGIN;
  const double sx = static_cast<double>(fit.canvas_w) / static_cast<double>(pw);
  const double sy = static_cast<double>(fit.canvas_h) / static_cast<double>(ph);
  fit.scale = std::max(sx, sy) * 1.04;
  fit.resampled_w = static_cast<std::int64_t>(static_cast<double>(pw) * fit.scale);
  fit.resampled_h = static_cast<std::int64_t>(static_cast<double>(ph) * fit.scale);
  fit.crop_x = (fit.resampled_w - fit.canvas_w) / 2;
  fit.crop_y = (fit.resampled_h - fit.canvas_h) / 2;
  return fit;
}

namespace {

// Weights are fixed point with 14 fraction bits and sum exactly to ONE for
// every output pixel, so flat areas stay exactly flat.
constexpr int WEIGHT_BITS = 14;
constexpr std::int32_t ONE = 1 << WEIGHT_BITS;

// For each output index of one axis: the first source index it reads and
// its weights, stored one after the other.
struct AxisFilter {
  std::vector<std::int64_t> first;
  std::vector<int> count;
  std::vector<int> offset;
  std::vector<std::int32_t> weights;
};

void add_tap_set(AxisFilter& f, std::int64_t first, const std::vector<double>& w) {
  std::vector<std::int32_t> q(w.size());
  std::int32_t sum = 0;
  std::size_t largest = 0;
  for (std::size_t k = 0; k < w.size(); ++k) {
    q[k] = static_cast<std::int32_t>(std::lround(w[k] * ONE));
    sum += q[k];
    if (q[k] > q[largest]) largest = k;
  }
  // The rounding's leftover goes to the largest weight. When many taps
  // rounded up, the excess can outweigh it: then each tap gives back one
  // unit in turn, since a negative weight lets one pixel swing the average
  // out of the painting's range (and past zero).
  std::int32_t rest = ONE - sum;
  if (q[largest] + rest >= 0) {
    q[largest] += rest;
  } else {
    for (std::size_t k = 0; rest < 0; k = (k + 1) % q.size())
      if (q[k] > 0) --q[k], ++rest;
  }
  // Drop zero weights at either end; they would only cost reads.
  std::size_t lo = 0, hi = q.size();
  while (hi - lo > 1 && q[lo] == 0) ++lo;
  while (hi - lo > 1 && q[hi - 1] == 0) --hi;
  f.first.push_back(first + static_cast<std::int64_t>(lo));
  f.count.push_back(static_cast<int>(hi - lo));
  f.offset.push_back(static_cast<int>(f.weights.size()));
  f.weights.insert(f.weights.end(), q.begin() + static_cast<std::ptrdiff_t>(lo),
                   q.begin() + static_cast<std::ptrdiff_t>(hi));
}

// The filter taking `src` samples to `dst`, for outputs first_out onward.
AxisFilter axis_filter(std::int64_t src, std::int64_t dst, std::int64_t first_out, int n_out) {
  AxisFilter f;
  f.first.reserve(static_cast<std::size_t>(n_out));
  std::vector<double> w;
  const double s = static_cast<double>(src);
  const double d = static_cast<double>(dst);
  for (std::int64_t o = first_out; o < first_out + n_out; ++o) {
    w.clear();
    if (src == dst) {
      w.push_back(1.0);
      add_tap_set(f, o, w);
    } else if (src > dst) {
      // Area average: output o covers [lo, hi) of the source.
      const double ratio = s / d;
      const double lo = static_cast<double>(o) * ratio;
      const double hi = static_cast<double>(o + 1) * ratio;
      const std::int64_t j0 = static_cast<std::int64_t>(std::floor(lo));
      const std::int64_t j1 = std::min(src, static_cast<std::int64_t>(std::ceil(hi)));
      for (std::int64_t j = j0; j < j1; ++j) {
        const double a = std::max(lo, static_cast<double>(j));
        const double b = std::min(hi, static_cast<double>(j + 1));
        w.push_back((b - a) / ratio);
      }
      add_tap_set(f, j0, w);
    } else {
      // Linear interpolation between the two nearest source centres.
      double pos = (static_cast<double>(o) + 0.5) * s / d - 0.5;
      pos = std::clamp(pos, 0.0, s - 1.0);
      const std::int64_t j0 = static_cast<std::int64_t>(std::floor(pos));
      if (j0 >= src - 1) {
        w.push_back(1.0);
        add_tap_set(f, src - 1, w);
      } else {
        const double frac = pos - static_cast<double>(j0);
        w.push_back(1.0 - frac);
        w.push_back(frac);
        add_tap_set(f, j0, w);
      }
    }
  }
  return f;
}

}  // namespace

void resample_window(const Pixels32& src, std::int64_t vw, std::int64_t vh,
                     std::int64_t x0, std::int64_t y0, const Pixels32& dst) {
  const AxisFilter fx = axis_filter(src.width, vw, x0, dst.width);
  const AxisFilter fy = axis_filter(src.height, vh, y0, dst.height);

  // Source columns that the window reads.
  const std::int64_t col_lo = fx.first.front();
  const std::int64_t col_hi = fx.first.back() + fx.count.back();
  const std::size_t cols = static_cast<std::size_t>(col_hi - col_lo);
  std::vector<std::uint32_t> acc(cols * 4);
  std::vector<std::uint32_t> row(cols * 4);  // channels with 8 fraction bits

  for (int y = 0; y < dst.height; ++y) {
    // Vertical pass over the columns in use.
    std::fill(acc.begin(), acc.end(), 0u);
    const std::int32_t* wy = &fy.weights[static_cast<std::size_t>(fy.offset[y])];
    for (int k = 0; k < fy.count[y]; ++k) {
      const std::uint32_t wk = static_cast<std::uint32_t>(wy[k]);
      const auto* line = reinterpret_cast<const std::uint8_t*>(
          src.data + (fy.first[y] + k) * src.pitch + col_lo);
      for (std::size_t i = 0; i < cols * 4; ++i) acc[i] += wk * line[i];
    }
    for (std::size_t i = 0; i < cols * 4; ++i) row[i] = (acc[i] + (1u << 5)) >> 6;

    // Horizontal pass into the window.
    auto* out = reinterpret_cast<std::uint8_t*>(dst.data + static_cast<std::int64_t>(y) * dst.pitch);
    for (int x = 0; x < dst.width; ++x) {
      const std::int32_t* wx = &fx.weights[static_cast<std::size_t>(fx.offset[x])];
      const std::uint32_t* in = &row[static_cast<std::size_t>(fx.first[x] - col_lo) * 4];
      std::uint32_t c0 = 0, c1 = 0, c2 = 0;
      for (int k = 0; k < fx.count[x]; ++k) {
        const std::uint32_t wk = static_cast<std::uint32_t>(wx[k]);
        c0 += wk * in[4 * k + 0];
        c1 += wk * in[4 * k + 1];
        c2 += wk * in[4 * k + 2];
      }
      constexpr int shift = 2 * WEIGHT_BITS - 6;
      constexpr std::uint32_t half = 1u << (shift - 1);
      out[4 * x + 0] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (c0 + half) >> shift));
      out[4 * x + 1] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (c1 + half) >> shift));
      out[4 * x + 2] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (c2 + half) >> shift));
      out[4 * x + 3] = 0xFF;
    }
  }
}

std::optional<std::filesystem::path> find_plate_in(const std::filesystem::path& program_dir,
                                                   const std::filesystem::path& unpack_dir) {
  std::array<std::filesystem::path, 2> candidates;
  std::size_t n = 0;
  if (!program_dir.empty()) candidates[n++] = program_dir / "plate.png";
  if (!unpack_dir.empty()) candidates[n++] = unpack_dir / "plate.png";
  for (std::size_t i = 0; i < n; ++i) {
    std::error_code ec;
    if (std::filesystem::exists(candidates[i], ec) && !ec) return candidates[i];
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_plate() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::filesystem::path program_dir = ec ? std::filesystem::path() : exe.parent_path();
  // A self-unpacking package would name its unpack directory here; this
  // build is not shipped as one.
  const std::filesystem::path unpack_dir;
  return find_plate_in(program_dir, unpack_dir);
}

namespace {

std::uint32_t big_endian32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Refuses a painting whose header claims a size we will not allocate.
void check_png_header(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::array<unsigned char, 24> head{};
  if (!in.read(reinterpret_cast<char*>(head.data()), head.size())) return;  // the decoder will say why
  static constexpr std::array<unsigned char, 8> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (!std::equal(signature.begin(), signature.end(), head.begin())) return;
  const std::int64_t w = big_endian32(&head[16]);
  const std::int64_t h = big_endian32(&head[20]);
  if (w > MAX_PLATE_SIDE || h > MAX_PLATE_SIDE || w * h > MAX_PLATE_PIXELS)
    throw Failure("cannot use painting '" + path.string() + "': " + std::to_string(w) + " x " +
                  std::to_string(h) + " pixels is too large");
}

// Decodes the PNG and converts it to 32-bit XRGB; alpha is dropped, so
// transparent pixels keep their stored colours.
SurfacePtr decode_painting(const std::filesystem::path& path) {
  const std::string name = path.string();
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (std::filesystem::is_directory(status))
    throw Failure("cannot read painting '" + name + "': it is a directory");
  // Opening a FIFO would wait for a writer, deaf to the stop signals.
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
    throw Failure("cannot read painting '" + name + "': it is not a regular file");
  check_png_header(path);
  SDL_RWops* file = SDL_RWFromFile(name.c_str(), "rb");
  if (!file) throw sdl_failure("cannot open painting '" + name + "'");
  SurfacePtr decoded(IMG_LoadPNG_RW(file));
  SDL_RWclose(file);
  if (!decoded) throw Failure("cannot decode painting '" + name + "': " + IMG_GetError());
  SurfacePtr rgb(SDL_ConvertSurfaceFormat(decoded.get(), SDL_PIXELFORMAT_XRGB8888, 0));
  if (!rgb) throw sdl_failure("cannot convert painting '" + name + "'");
  return rgb;
}

Pixels32 view(SDL_Surface* s) {
  return Pixels32{static_cast<std::uint32_t*>(s->pixels), s->w, s->h, s->pitch / 4};
}

}  // namespace

RidePlate::RidePlate(int w, int h, Uint32 display_format)
    : RidePlate(w, h, display_format, [] {
        const auto found = find_plate();
        if (!found) throw PlateMissing();
        return *found;
      }()) {}

RidePlate::RidePlate(int w, int h, Uint32 display_format, const std::filesystem::path& painting) {
  {
    const SurfacePtr painted = decode_painting(painting);
    const CoverCrop fit = cover_crop(w, h, painted->w, painted->h);
    canvas_ = make_surface(fit.canvas_w, fit.canvas_h, SDL_PIXELFORMAT_XRGB8888, "the canvas");
    resample_window(view(painted.get()), fit.resampled_w, fit.resampled_h, fit.crop_x, fit.crop_y,
                    view(canvas_.get()));
  }  // the decoded painting goes here, before the canvas is converted
  if (display_format != SDL_PIXELFORMAT_XRGB8888) {
    SurfacePtr converted(SDL_ConvertSurfaceFormat(canvas_.get(), display_format, 0));
    if (!converted) throw sdl_failure("cannot convert the canvas to the display's format");
    canvas_ = std::move(converted);
  }
}

}  // namespace korvale
