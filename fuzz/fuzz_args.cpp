// The whole command line: the input is split into arguments at NUL and
// newline bytes, then the run is chosen and the capture settings read.
// What must hold is restated here from the documented rules.
#include "app/cli.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

std::vector<std::string> split_arguments(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\0' || c == '\n') {
      args.emplace_back();
    } else {
      args.back() += c;
    }
  }
  return args;
}

// An option matches a whole argument with A-Z folded and nothing else.
bool names(const std::string& arg, const char* option) {
  if (arg.size() != std::strlen(option)) return false;
  for (std::size_t i = 0; i < arg.size(); ++i) {
    char c = arg[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != option[i]) return false;
  }
  return true;
}

bool any_names(const std::vector<std::string>& args, const char* option) {
  for (const std::string& arg : args)
    if (names(arg, option)) return true;
  return false;
}

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }
}

bool same_double(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void check_run(const std::vector<std::string>& args) {
  korvale::Run expected = korvale::Run::Saver;
  if (any_names(args, "--capture")) {
    expected = korvale::Run::Capture;
  } else if (any_names(args, "--version")) {
    expected = korvale::Run::Version;
  } else if (any_names(args, "--wallpaper")) {
    expected = korvale::Run::Wallpaper;
  } else if (any_names(args, "--windowed")) {
    expected = korvale::Run::SaverWindowed;
  }
  require(korvale::choose_run(args) == expected, "choose_run disagrees with the option rules");
}

void check_capture(const std::vector<std::string>& args) {
  const korvale::CaptureSettings s = korvale::read_capture_args(args);
  std::size_t at = 0;
  while (at < args.size() && !names(args[at], "--capture")) ++at;

  require(s.width >= 0 && s.height >= 0, "a negative capture size");
  if (at + 1 >= args.size()) {
    const korvale::CaptureSettings defaults;
    require(s.out_dir == defaults.out_dir, "a directory without one on the command line");
    require(same_double(s.seconds, defaults.seconds), "seconds without an argument for them");
    require(s.width == defaults.width && s.height == defaults.height, "a size without an argument for it");
    return;
  }
  require(s.out_dir == args[at + 1], "the directory is not the argument after --capture");

  // Later arguments override earlier ones: the last well-formed one of
  // each kind wins, and nothing else can set a value.
  std::optional<korvale::Size> size;
  std::optional<double> seconds;
  for (std::size_t i = at + 2; i < args.size(); ++i) {
    if (korvale::is_size_token(args[i])) {
      if (const auto read = korvale::read_size(args[i])) size = read;
    } else if (const auto read = korvale::read_seconds(args[i])) {
      seconds = read;
    }
  }
  const korvale::CaptureSettings defaults;
  require(s.width == (size ? size->width : defaults.width), "the width is not the last size given");
  require(s.height == (size ? size->height : defaults.height), "the height is not the last size given");
  require(same_double(s.seconds, seconds ? *seconds : defaults.seconds), "seconds are not the last given");
}

// A size token is digits and "x" only; a well-formed one has exactly one
// "x" with digits on both sides, and reads back as those digits (capped).
void check_sizes(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    const auto size = korvale::read_size(arg);
    if (!size) continue;
    require(korvale::is_size_token(arg), "read_size accepted a non-size token");
    const std::size_t x = arg.find('x');
    require(x != 0 && x + 1 < arg.size() && arg.find('x', x + 1) == std::string::npos,
            "read_size accepted a malformed size");
    require(size->width >= 0 && size->height >= 0, "read_size gave a negative side");
    const std::string w = arg.substr(0, x);
    if (w.size() < 18) require(size->width == std::strtoll(w.c_str(), nullptr, 10), "width misread");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> args = split_arguments(data, size);
  check_run(args);
  check_capture(args);
  check_sizes(args);
  return 0;
}
