/*
 * Checks the reading of a window id from text and the writing of one back as text. Reading takes
 * decimal or 0x-prefixed hexadecimal with blanks around it, while writing gives hexadecimal only.
 */
#include "app/window_id.h"
#include "app/x11/given_window.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvale {
namespace {

// An empty id means that the text must be refused.
struct IdCase {
  std::string_view text;
  std::optional<std::uint32_t> id;
};

// The edges are 1 and 4294967295, the largest 32-bit value. One more is refused, since wrapping
// would turn it into 0, and 0 is X's None, not a window. Signs, underscores and exponents are
// refused too.
constexpr IdCase ID_CASES[] = {
    {"4194311", 4194311},
    {"0x400007", 0x400007},
    {"0X400007", 0x400007},
    {"0x40000A", 0x40000A},
    {"0x40000a", 0x40000A},
    {"0x00400007", 0x400007},
    {"000123", 123},  // decimal, not octal
    {"1", 1},
    {" 0x400007\n", 0x400007},
    {"\t42 ", 42},
    {"4294967295", 0xFFFFFFFFu},
    {"0xFFFFFFFF", 0xFFFFFFFFu},
    {"4294967296", std::nullopt},
    {"0x100000000", std::nullopt},
    {"99999999999999999999999", std::nullopt},
    {"0", std::nullopt},
    {"0x0", std::nullopt},
    {"0x", std::nullopt},
    {"x1", std::nullopt},
    {"", std::nullopt},
    {"   ", std::nullopt},
    {"zzz", std::nullopt},
    {"12ab", std::nullopt},
    {"0x12g", std::nullopt},
    {"-5", std::nullopt},
    {"+5", std::nullopt},
    {"1 2", std::nullopt},
    {"0x 12", std::nullopt},
    {"1_000", std::nullopt},
    {"1e3", std::nullopt},
};

TEST(ReadWindowId, ReadsDecimalAndHexadecimalIdsOnly) {
  for (const IdCase& c : ID_CASES) {
    // The quotes make blanks at either end of the text visible in a failure.
    SCOPED_TRACE(::testing::Message() << "text '" << c.text << "'");
    EXPECT_EQ(read_window_id(c.text), c.id);
  }
}

// The digits are not padded to eight, so 1 gives "0x1".
TEST(WindowIdText, IsLowerCaseHexadecimal) {
  EXPECT_EQ(window_id_text(0x40000A), "0x40000a");
  EXPECT_EQ(window_id_text(1), "0x1");
  EXPECT_EQ(window_id_text(0xFFFFFFFFu), "0xffffffff");
}

}  // namespace
}  // namespace korvale
