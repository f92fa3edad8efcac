/*
 * Runs tables of argument lists through the functions that read the command line and compares the
 * results with expected values. The lists hold only the user's arguments, with no program name in
 * front. One group checks which run is chosen, another what a capture is told to do, and the last
 * how a number of seconds is read from text. Bad input is expected to fall back to a default or an
 * empty result, not to an error. Each table loop opens a trace, so that a failure names its row.
 */
#include "app/cli.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using namespace korvale;
using Args = std::vector<std::string>;

// The dash is spelled as its three UTF-8 bytes, so the check does not depend on the encoding of
// this source. The space after it also ends the last hex escape.
TEST(Cli, VersionLineIsExactBytes) { EXPECT_EQ(version_line(), "Korvale 1.0 \xE2\x80\x94 Brevisto\n"); }

// The order of the arguments does not matter, but the options have ranks: capture beats version,
// version beats wallpaper, and wallpaper beats windowed. An option must match a whole argument, so
// "--windowed=1" and " --version" count as unknown and leave the default, Saver.
TEST(Cli, ChoosesTheRun) {
  struct Case {
    Args args;
    korvale::Run run;
  };
  const Case cases[] = {
      {{}, Run::Saver},
      {{"--WINDOWED"}, Run::SaverWindowed},
      {{"--Windowed"}, Run::SaverWindowed},
      {{"--version", "--windowed"}, Run::Version},
      {{"--windowed", "--version"}, Run::Version},
      {{"--VERSION"}, Run::Version},
      {{"--version", "--capture"}, Run::Capture},
      {{"--capture", "--version"}, Run::Capture},
      {{"x", "--CaPtUrE"}, Run::Capture},
      {{"--help"}, Run::Saver},
      {{"-v"}, Run::Saver},
      {{"--windowed=1"}, Run::Saver},
      {{"--window"}, Run::Saver},
      {{"--windowed", "--windowed"}, Run::SaverWindowed},
      {{"--wallpaper"}, Run::Wallpaper},
      {{"--WallPaper"}, Run::Wallpaper},
      {{"--windowed", "--wallpaper"}, Run::Wallpaper},
      {{"--wallpaper", "--windowed"}, Run::Wallpaper},
      {{"--wallpaper", "--version"}, Run::Version},
      {{"--wallpaper", "--capture"}, Run::Capture},
      {{"--wallpaper=1"}, Run::Saver},
      // What the screensaver daemon's line and its preview add.
      {{"--root"}, Run::Saver},
      {{"--root", "--window-id", "0x400007"}, Run::Saver},
      {{" --version"}, Run::Saver},
      // Only A-Z fold: a dotless capital I is not "i".
      {{"--VERS\xC4\xB0ON"}, Run::Saver},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(choose_run(c.args), c.run);
  }
}

// The argument after the first "--capture" is the directory, taken as it stands even if it looks
// like an option or a size. Only what follows it is searched for seconds and a size, and the last
// valid one of each wins: "2 640x480 3.5 800x600" ends as 3.5 seconds at 800 by 600. Tokens that
// are neither are skipped.
TEST(Cli, ReadsCaptureArguments) {
  struct Case {
    Args args;
    std::string dir;
    double seconds;
    // Sizes are plain decimal numbers around a lower-case x, so "0x10" means 0 wide and 10 high,
    // not sixteen. A number too large for 64 bits stops at the maximum and does not wrap.
    std::int64_t w, h;
  };
  const Case cases[] = {
      {{"--capture"}, "capture", 4, 1280, 720},
      {{"--CAPTURE", "Shots"}, "Shots", 4, 1280, 720},
      {{"--capture", "--capture"}, "--capture", 4, 1280, 720},
      {{"--capture", "--version"}, "--version", 4, 1280, 720},
      {{"--capture", "640x480"}, "640x480", 4, 1280, 720},
      {{"640x480", "--capture", "out"}, "out", 4, 1280, 720},
      {{"3", "--capture", "out"}, "out", 4, 1280, 720},
      {{"--capture", "out", "2", "640x480", "3.5", "800x600"}, "out", 3.5, 800, 600},
      {{"--capture", "out", "640X480"}, "out", 4, 1280, 720},
      {{"--capture", "out", "0640x0480"}, "out", 4, 640, 480},
      {{"--capture", "out", "5s"}, "out", 4, 1280, 720},
      {{"--capture", "out", "1,5"}, "out", 4, 1280, 720},
      {{"--capture", "out", " 5 "}, "out", 5, 1280, 720},
      {{"--capture", "out", "0x10"}, "out", 4, 0, 10},
      {{"--capture", "out", "5x", "x5", "1x2x3", "1xx2"}, "out", 4, 1280, 720},
      {{"--capture", "a", "--capture", "b", "2"}, "a", 2, 1280, 720},
      {{"--capture", "out", "99999999999999999999999x1"}, "out", 4, std::numeric_limits<std::int64_t>::max(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const CaptureSettings s = read_capture_args(c.args);
    EXPECT_EQ(s.out_dir, c.dir);
    // Exact comparison works because the expected values, such as 3.5, have exact binary forms.
    EXPECT_EQ(s.seconds, c.seconds);
    EXPECT_EQ(s.width, c.w);
    EXPECT_EQ(s.height, c.h);
  }
}

TEST(Cli, KeepsTheSizeTokenAsWritten) {
  EXPECT_EQ(read_capture_args({"--capture"}).size_token, "");
  EXPECT_EQ(read_capture_args({"--capture", "out", "2"}).size_token, "");
  EXPECT_EQ(read_capture_args({"--capture", "out", "640x480", "0800x0600"}).size_token, "0800x0600");
  // This width is 2^64 + 1, which would wrap to 1 in 64-bit arithmetic. The number is clamped,
  // while the token still shows what was typed.
  const CaptureSettings huge = read_capture_args({"--capture", "out", "18446744073709551617x1"});
  EXPECT_EQ(huge.size_token, "18446744073709551617x1");
  EXPECT_EQ(huge.width, std::numeric_limits<std::int64_t>::max());
  // A malformed token sets nothing, the written size least of all.
  EXPECT_EQ(read_capture_args({"--capture", "out", "640x480", "1x2x3"}).size_token, "640x480");
}

// Digits and exponent must be weighed together before the range is judged: the row ending in e320
// overflows by its exponent alone, yet its leading zeros bring it down to 1e284. A value truly out
// of range becomes infinity or zero and still counts as read.
TEST(Cli, ReadsSeconds) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    double value;
  };
  // One row a case, laid out by hand.
  // clang-format off
  const Case accepted[] = {
      {"5", 5},        {" 5 ", 5},        {"\t3.5\n", 3.5}, {"+2", 2},        {"-1", -1},
      {"1_5", 15},     {"1_000.2_5", 1000.25}, {".5", 0.5},  {"5.", 5},         {"-.5e1", -5},
      {"1e2", 100},    {"1E+2", 100},     {"25e-1", 2.5},   {"1e1_0", 1e10},   {"inf", inf},
      {"-Infinity", -inf}, {"+INF", inf}, {"1e999", inf},   {"-1e999", -inf},  {"1e-999", 0},
      {"0.000000000000000000000000000000000001e320", 1e284},
      {"000000000000000000000000000000000000000000000000000001e-330", 0.0},
      {"3.04", 3.04},
  };
  // clang-format on
  for (const Case& c : accepted) {
    SCOPED_TRACE(c.text);
    const auto v = read_seconds(c.text);
    // Stops the test before an empty optional is dereferenced below.
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, c.value);
  }
  // NaN is unequal even to itself, so it cannot stand in the table above.
  EXPECT_TRUE(std::isnan(*read_seconds("nan")));
  EXPECT_TRUE(std::isnan(*read_seconds("-NaN")));

  // An underscore must stand between two digits. Hexadecimal forms and "nan(1)" are refused
  // although the C library's strtod takes them.
  const char* rejected[] = {"",     "   ",  "5s", "1,5",   "0x10", "0x1p3", "1__5", "_1",     "1_",
                            "1._5", "1_.5", ".",  "e5",    "1e",   "1e+",   "+-1",  "nan(1)", "infinit",
                            "- 1",  "1 2",  "١",  "1e5.5", "++1",  "inf5",  "5 s"};
  for (const char* text : rejected) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_seconds(text).has_value());
  }
}
