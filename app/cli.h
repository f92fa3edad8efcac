// The command line: the program's identity, the choice of run, and the
// capture run's arguments. Pure functions; nothing here touches SDL.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvale {

inline constexpr std::string_view APP = "Korvale";
inline constexpr std::string_view VERSION = "1.0";

// "Korvale 1.0 — Brevisto" and a newline; the dash is U+2014 in UTF-8.
std::string version_line();

enum class Run { Capture, Version, Saver, SaverWindowed, Wallpaper };

// Chooses the run from the arguments after the program name. Each option
// counts only as a whole argument, compared without regard to A-Z case;
// --capture wins over --version, which wins over --wallpaper, which wins
// over --windowed.
Run choose_run(const std::vector<std::string>& args);

// What a capture run is asked to do. Sizes are kept as read (saturating at
// INT64_MAX) so that the run, not the grammar, decides what it can render.
struct CaptureSettings {
  std::string out_dir = "capture";
  double seconds = 4.0;
  std::int64_t width = 1280;
  std::int64_t height = 720;
  std::string size_token;  // the size as the user wrote it; empty for the default
};

// Reads the arguments after the program name; the capture run takes the
// first "--capture" (any case) and what follows it.
CaptureSettings read_capture_args(const std::vector<std::string>& args);

// A size token: digits, one lower-case "x", digits ("0640x0480"). Tokens
// that pass the size test but are malformed ("5x", "1x2x3") give nothing.
struct Size {
  std::int64_t width;
  std::int64_t height;
};
bool is_size_token(std::string_view token);
std::optional<Size> read_size(std::string_view token);

// A number of seconds: optional blanks around it, a sign, digits with an
// optional point (digits on at least one side), single underscores between
// digits, an optional exponent; or inf, infinity, nan in any case with a
// sign. Too large a magnitude reads as infinity. Independent of the locale.
std::optional<double> read_seconds(std::string_view text);

}  // namespace korvale
