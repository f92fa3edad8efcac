#include "app/cli.h"

#include "app/text.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <system_error>

namespace korvale {
namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool has_option(const std::vector<std::string>& args, std::string_view option) {
  for (const std::string& arg : args)
    if (lower_ascii(arg) == option) return true;
  return false;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads a run of digits in which single underscores may stand between two
// digits; appends the digits to `out` and returns how many characters it
// consumed (0 when the text does not start with a digit).
std::size_t take_digits(std::string_view text, std::string& out) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (is_digit(text[i])) {
      out += text[i++];
    } else if (text[i] == '_' && i > 0 && i + 1 < text.size() && is_digit(text[i + 1])) {
      ++i;
    } else {
      break;
    }
  }
  return i;
}

// Decimal whole number, saturating instead of overflowing.
std::int64_t read_whole(std::string_view digits) {
  constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (char c : digits) {
    const int d = c - '0';
    if (value > (most - d) / 10) return most;
    value = value * 10 + d;
  }
  return value;
}

// A number as written, "whole.fractionEexponent", its parts' digits
// without the underscores between them.
struct DecimalDigits {
  std::string whole, fraction, exponent;
  bool exponent_negative = false;
};

// The parts of `text`, which must be a number and nothing else: digits,
// an optional point and more digits, an optional exponent.
std::optional<DecimalDigits> read_decimal_digits(std::string_view text) {
  DecimalDigits d;
  std::size_t i = take_digits(text, d.whole);
  if (i < text.size() && text[i] == '.') {
    ++i;
    i += take_digits(text.substr(i), d.fraction);
  }
  if (d.whole.empty() && d.fraction.empty()) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) d.exponent_negative = text[i++] == '-';
    const std::size_t used = take_digits(text.substr(i), d.exponent);
    if (used == 0) return std::nullopt;
    i += used;
  }
  if (i != text.size()) return std::nullopt;
  return d;
}

// The value of `d`, read from a plain "digits.digitsEdigits" copy of it.
std::optional<double> decimal_value(const DecimalDigits& d) {
  std::string plain = (d.whole.empty() ? "0" : d.whole) + "." + (d.fraction.empty() ? "0" : d.fraction);
  if (!d.exponent.empty()) plain += std::string(d.exponent_negative ? "e-" : "e") + d.exponent;

  double value = 0.0;
  const auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  if (error == std::errc::result_out_of_range) {
    // Too large reads as infinity, too small as zero. The decimal magnitude
    // decides which: where the first non-zero digit stands, plus the exponent.
    const std::string digits = d.whole + d.fraction;
    const std::size_t first = digits.find_first_not_of('0');
    const long long lead = static_cast<long long>(d.whole.size()) - static_cast<long long>(first);
    const std::int64_t e = read_whole(d.exponent);
    const bool huge = d.exponent_negative ? lead > e : e > -lead;
    return huge ? std::numeric_limits<double>::infinity() : 0.0;
  }
  if (error != std::errc() || end != plain.data() + plain.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string version_line() { return std::string(APP) + " " + std::string(VERSION) + " \u2014 Brevisto\n"; }

Run choose_run(const std::vector<std::string>& args) {
  if (has_option(args, "--capture")) return Run::Capture;
  if (has_option(args, "--version")) return Run::Version;
  // A wallpaper has no window to open, so --windowed has nothing to say.
  if (has_option(args, "--wallpaper")) return Run::Wallpaper;
  return has_option(args, "--windowed") ? Run::SaverWindowed : Run::Saver;
}

bool is_size_token(std::string_view token) {
  bool has_x = false;
  bool has_digit = false;
  for (char c : token) {
    if (c == 'x') {
      has_x = true;
    } else if (is_digit(c)) {
      has_digit = true;
    } else {
      return false;
    }
  }
  return has_x && has_digit;
}

std::optional<Size> read_size(std::string_view token) {
  if (!is_size_token(token)) return std::nullopt;
  const std::size_t x = token.find('x');
  const std::string_view w = token.substr(0, x);
  const std::string_view h = token.substr(x + 1);
  if (w.empty() || h.empty() || h.find('x') != std::string_view::npos) return std::nullopt;
  return Size{read_whole(w), read_whole(h)};
}

std::optional<double> read_seconds(std::string_view text) {
  text = trim_blanks(text);

  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;

  const std::string word = lower_ascii(text);
  if (word == "inf" || word == "infinity") return sign * std::numeric_limits<double>::infinity();
  if (word == "nan") return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);

  const std::optional<DecimalDigits> digits = read_decimal_digits(text);
  if (!digits) return std::nullopt;
  const std::optional<double> value = decimal_value(*digits);
  if (!value) return std::nullopt;
  return sign * *value;
}

CaptureSettings read_capture_args(const std::vector<std::string>& args) {
  CaptureSettings settings;
  std::size_t at = 0;
  while (at < args.size() && lower_ascii(args[at]) != "--capture") ++at;
  if (at + 1 >= args.size()) return settings;

  settings.out_dir = args[at + 1];
  for (std::size_t i = at + 2; i < args.size(); ++i) {
    const std::string& token = args[i];
    if (is_size_token(token)) {
      if (const auto size = read_size(token)) {
        settings.width = size->width;
        settings.height = size->height;
        settings.size_token = token;
      }
    } else if (const auto seconds = read_seconds(token)) {
      settings.seconds = *seconds;
    }
  }
  return settings;
}

}  // namespace korvale
