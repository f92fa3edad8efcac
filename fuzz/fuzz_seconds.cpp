// read_seconds against a second reading written here from the documented
// form: a state machine decides whether the text is a number of seconds
// and gathers its characters without the underscores, and the C library's
// strtod under the "C" locale gives the value. Both must agree on every
// input, on acceptance and on the value bit for bit (NaN's sign included).
#include "app/cli.h"

#include <cerrno>
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <optional>
#include <string>
#include <string_view>

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_word(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (fold(text[i]) != word[i]) return false;
  return true;
}

// States of the number's grammar, after the sign:
//   [digits with single "_" between digits] ["." [digits...]] [e|E [+|-] digits...]
// with digits on at least one side of the point.
enum class State {
  Start,          // nothing read
  Whole,          // in the whole part, after a digit
  WholeScore,     // "_" in the whole part: a digit must follow
  PointFirst,     // "." with no whole digits: a digit must follow
  Point,          // "." after whole digits
  Fraction,       // in the fraction, after a digit
  FractionScore,  // "_" in the fraction
  ExpMark,        // "e" or "E"
  ExpSign,        // the exponent's sign
  Exponent,       // in the exponent, after a digit
  ExponentScore,  // "_" in the exponent
  Reject,
};

State next(State s, char c) {
  const bool d = is_digit(c);
  switch (s) {
    case State::Start:
      return d ? State::Whole : c == '.' ? State::PointFirst : State::Reject;
    case State::Whole:
      if (d) return State::Whole;
      if (c == '_') return State::WholeScore;
      if (c == '.') return State::Point;
      return c == 'e' || c == 'E' ? State::ExpMark : State::Reject;
    case State::WholeScore:
      return d ? State::Whole : State::Reject;
    case State::PointFirst:
      return d ? State::Fraction : State::Reject;
    case State::Point:
      if (d) return State::Fraction;
      return c == 'e' || c == 'E' ? State::ExpMark : State::Reject;
    case State::Fraction:
      if (d) return State::Fraction;
      if (c == '_') return State::FractionScore;
      return c == 'e' || c == 'E' ? State::ExpMark : State::Reject;
    case State::FractionScore:
      return d ? State::Fraction : State::Reject;
    case State::ExpMark:
      if (d) return State::Exponent;
      return c == '+' || c == '-' ? State::ExpSign : State::Reject;
    case State::ExpSign:
      return d ? State::Exponent : State::Reject;
    case State::Exponent:
      if (d) return State::Exponent;
      return c == '_' ? State::ExponentScore : State::Reject;
    case State::ExponentScore:
      return d ? State::Exponent : State::Reject;
    case State::Reject:
      break;
  }
  return State::Reject;
}

bool is_final(State s) {
  return s == State::Whole || s == State::Point || s == State::Fraction || s == State::Exponent;
}

double c_strtod(const std::string& text) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  char* end = nullptr;
  const double value = strtod_l(text.c_str(), &end, c_locale);
  if (end != text.c_str() + text.size()) {
    std::fprintf(stderr, "strtod stopped early on a validated number\n");
    std::abort();
  }
  return value;
}

// The second reading: the sign and the words by hand, the rest by strtod.
std::optional<double> reference_seconds(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  std::string plain;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    plain += text.front();
    text.remove_prefix(1);
  }
  if (is_word(text, "inf") || is_word(text, "infinity")) return c_strtod(plain + "inf");
  if (is_word(text, "nan")) return c_strtod(plain + "nan");

  State s = State::Start;
  for (char c : text) {
    s = next(s, c);
    if (s == State::Reject) return std::nullopt;
    if (c != '_') plain += c;
  }
  if (!is_final(s)) return std::nullopt;
  return c_strtod(plain);
}

[[noreturn]] void disagree(std::string_view text, const std::optional<double>& ours,
                           const std::optional<double>& theirs) {
  std::fprintf(stderr, "read_seconds(\"%.*s\") = %s%.17g, the second reading = %s%.17g\n",
               static_cast<int>(text.size()), text.data(), ours ? "" : "(none) ", ours.value_or(0.0),
               theirs ? "" : "(none) ", theirs.value_or(0.0));
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<double> ours = korvale::read_seconds(text);
  const std::optional<double> theirs = reference_seconds(text);
  if (ours.has_value() != theirs.has_value()) disagree(text, ours, theirs);
  if (ours && std::memcmp(&*ours, &*theirs, sizeof(double)) != 0) disagree(text, ours, theirs);
  return 0;
}
