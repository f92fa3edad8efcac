/*
 * Turns window id text into a number in two steps, the prefix choosing the base and one digit loop
 * serving both bases; the environment reader adds the difference between no id and a bad one.
 */
#include "app/window_id.h"

#include "app/text.h"
#include "scene/failure.h"

#include <cstdlib>
#include <string>

namespace korvale {
namespace {

constexpr std::uint64_t LARGEST_ID = 0xFFFFFFFFu;

// The value of a hexadecimal digit, or -1.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads digits of `base` (10 or 16); nothing when a character is not one
// or the value passes LARGEST_ID.
std::optional<std::uint64_t> read_digits(std::string_view digits, int base) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    const int d = hex_value(c);
    // Letters count as 10 to 15 in either base, so the base check is what refuses "12a" as
    // decimal.
    if (d < 0 || d >= base) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    // Checked at each digit, so value stays below 2^36 before the test and cannot wrap however
    // long the text: "4294967296" is refused at its last digit.
    if (value > LARGEST_ID) return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<std::uint32_t> read_window_id(std::string_view text) {
  text = trim_blanks(text);
  const bool hex = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::optional<std::uint64_t> value = hex ? read_digits(text.substr(2), 16) : read_digits(text, 10);
  if (!value || *value == 0) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

std::optional<std::uint32_t> given_window_id() {
  const char* text = std::getenv(GIVEN_WINDOW_VARIABLE);
  if (!text || text[0] == '\0') return std::nullopt;
  const std::optional<std::uint32_t> id = read_window_id(text);
  // "0" ends here too, not as unset.
  if (!id) throw Failure(std::string(GIVEN_WINDOW_VARIABLE) + " is not a window id: '" + text + "'");
  return id;
}

}  // namespace korvale
