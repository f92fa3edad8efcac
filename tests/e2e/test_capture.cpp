// The capture run of the real program: off screen through SDL's dummy
// driver, each run in a fresh working directory.
#include "harness.h"
#include "picture.h"
#include "scene/scene.h"

#include <SDL_image.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

using namespace korvale::e2e;
namespace fs = std::filesystem;

namespace {

// Must list ALL_FRAMES in saving order, as saved_lines() compares the order too. ALL_FRAMES needs
// at least three names and must be initialised before this copy is made.
const std::vector<std::string> FIRST_THREE(ALL_FRAMES.begin(), ALL_FRAMES.begin() + 3);
// The size a run takes when no size argument is given.
constexpr int DEFAULT_W = 1280, DEFAULT_H = 720;

using Names = std::set<std::string>;

// The whole expected standard output, in the order given: {"frame_1.0s.png"} gives "saved
// frame_1.0s.png\n". An empty list gives an empty string, so a run that reaches no frame must
// print nothing.
std::string saved_lines(const std::vector<std::string>& files) {
  std::string out;
  for (const std::string& f : files) out += "saved " + f + "\n";
  return out;
}

using Surface = korvale::SurfacePtr;

// The PNG decoded and converted to 32-bit XRGB; empty when it does not decode.
Surface decode_xrgb(const fs::path& file) {
  const Surface decoded(IMG_Load(file.c_str()));
  if (!decoded) return nullptr;
  // The conversion makes a new surface, so the decoded one can be freed on return. It is null
  // where the conversion fails, so a caller's one check covers both steps. XRGB drops the alpha,
  // which is why opaque() decodes the file again.
  return Surface(SDL_ConvertSurfaceFormat(decoded.get(), SDL_PIXELFORMAT_XRGB8888, 0));
}

// Whether every pixel of the PNG is fully opaque.
bool opaque(const fs::path& file) {
  const Surface decoded(IMG_Load(file.c_str()));
  if (!decoded) return false;
  // ARGB8888 puts alpha in the top byte whatever layout the PNG had; a PNG without alpha comes out
  // as 0xFF throughout.
  const Surface argb(SDL_ConvertSurfaceFormat(decoded.get(), SDL_PIXELFORMAT_ARGB8888, 0));
  if (!argb) return false;
  for (int y = 0; y < argb->h; ++y) {
    // Rows are found by pitch, which counts bytes and may be more than four times the width.
    const auto* row = reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(argb->pixels) +
                                                             static_cast<std::ptrdiff_t>(y) * argb->pitch);
    // 0xFF102030 >> 24 is 0xFF and passes; 0x80102030 gives 0x80 and ends the check.
    if (!std::all_of(row, row + argb->w, [](std::uint32_t p) { return (p >> 24) == 0xFF; })) return false;
  }
  return true;
}

// A capture run in its own working directory, with no display to find.
class Capture : public ::testing::Test {
 protected:
  RunResult capture(const std::vector<std::string>& args, const EnvEdits& env = no_display_env()) const {
    return run(Command{.program = program_path(), .args = args, .env = env, .cwd = work.path()});
  }
  // For a program other than the built one, such as a copy in another directory; the working
  // directory is still `work`.
  RunResult capture_with(const fs::path& program, const std::vector<std::string>& args) const {
    return run(Command{.program = program, .args = args, .env = no_display_env(), .cwd = work.path()});
  }

  // A failed run says why in one line and leaves the directory as it was.
  void expect_clean_failure(const RunResult& r, const Names& before = {}) const {
    // `before` names what the test itself put into `work`. Left empty, it demands that the run
    // created nothing at all, not even the capture directory.
    EXPECT_TRUE(r.status.failed_cleanly()) << r.status;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // rfind from position 0 can match only at the start, so this is a "starts with" test.
    EXPECT_EQ(r.err.rfind("korvale: ", 0), 0u) << r.err;
    EXPECT_EQ(names_in(work.path()), before);
  }

  // gtest builds a new fixture object for each test, so no test sees files left by another.
  TempDir work;
};

}  // namespace

TEST_F(Capture, DefaultRunSavesFourFullSizeFrames) {
  const RunResult r = capture({"--capture"});
  EXPECT_EQ(r.status, ExitStatus::exited(0)) << r.err;
  EXPECT_EQ(r.out, saved_lines(ALL_FRAMES));
  // The set catches missing and extra files but not their order, which the output above covers. It
  // is an ASSERT because the loop below opens each file.
  ASSERT_EQ(names_in(work / "capture"), Names(ALL_FRAMES.begin(), ALL_FRAMES.end()));
  for (const std::string& f : ALL_FRAMES) {
    const Surface png = decode_xrgb(work / "capture" / f);
    ASSERT_TRUE(png) << f << ": " << IMG_GetError();
    EXPECT_EQ(png->w, DEFAULT_W) << f;
    EXPECT_EQ(png->h, DEFAULT_H) << f;
  }
}

// ---------------------------------------------------------------- lengths

struct Length {
  // Passed to the program as text, so that its own parser meets "inf" and "-5".
  const char* seconds;
  std::vector<std::string> files;
};

class CaptureLength : public Capture, public ::testing::WithParamInterface<Length> {};

TEST_P(CaptureLength, SavesTheFramesItReaches) {
  const Length& length = GetParam();
  const RunResult r = capture({"--capture", "capture", length.seconds});
  EXPECT_EQ(r.status, ExitStatus::exited(0)) << r.err;
  EXPECT_EQ(r.out, saved_lines(length.files));
  // The directory is made even when the length reaches no frame, as with "0" and "-5".
  ASSERT_TRUE(fs::is_directory(work / "capture"));
  EXPECT_EQ(names_in(work / "capture"), Names(length.files.begin(), length.files.end()));
}

// The values sit on both sides of the last frame: 3 seconds still saves three, 3.04 saves all
// four. Negative and infinite lengths are accepted, unlike "nan", which CaptureRefusal covers.
INSTANTIATE_TEST_SUITE_P(Seconds, CaptureLength,
                         ::testing::Values(Length{"1", {}}, Length{"3", FIRST_THREE}, Length{"3.04", ALL_FRAMES},
                                           Length{"2.99", FIRST_THREE}, Length{"0", {}}, Length{"-5", {}},
                                           Length{"inf", ALL_FRAMES}, Length{"-inf", {}}),
                         [](const auto& instance) {
                           // Test names take letters, digits and "_" only: "-2.5" becomes "Sminus2_5".
                           std::string name = "S";
                           // "3" becomes "S3" and "3.04" becomes "S3_04", so the names stay
                           // distinct, as gtest requires within a suite.
                           for (const char c : std::string(instance.param.seconds))
                             name += c == '.' ? std::string("_") : c == '-' ? std::string("minus") : std::string(1, c);
                           return name;
                         });

// ---------------------------------------------------------------- refusals

class CaptureRefusal : public Capture, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(CaptureRefusal, FailsBeforeCreatingAnything) {
  const RunResult r = capture(GetParam());
  expect_clean_failure(r);
  EXPECT_EQ(r.out, "");
}

// "0x10" is a width of 0 and a height of 10, not a hexadecimal number; "20000x10" is over the
// limit of 16384.
INSTANTIATE_TEST_SUITE_P(Arguments, CaptureRefusal,
                         ::testing::Values(std::vector<std::string>{"--capture", "capture", "nan"},
                                           std::vector<std::string>{"--capture", "capture", "0x10"},
                                           std::vector<std::string>{"--capture", "capture", "20000x10"}),
                         [](const auto& instance) {
                           const std::string& a = instance.param.back();
                           return a == "nan" ? std::string("NotANumber") : "Size" + a;
                         });

// The size is quoted as written: a number too large to read is no help.
TEST_F(Capture, RefusedSizeIsQuotedAsWritten) {
  // The first width is 2^64 + 1, which would wrap round to a valid 1 in 64-bit arithmetic. The
  // leading zero of "020000x10" would be lost if the message printed the parsed number instead of
  // the argument.
  for (const std::string size : {"18446744073709551617x1", "1x99999999999999999999", "0x10", "020000x10"}) {
    SCOPED_TRACE(size);
    const RunResult r = capture({"--capture", "capture", size});
    expect_clean_failure(r);
    EXPECT_EQ(r.err, "korvale: cannot capture at '" + size + "': width and height must be 1 to 16384\n");
  }
}

TEST_F(Capture, SavesAtTheSizeAsked) {
  // The third argument may be a size or a length; with a size alone the length keeps its default,
  // so all four frames are due.
  const RunResult r = capture({"--capture", "out", "640x480"});
  EXPECT_EQ(r.status, ExitStatus::exited(0)) << r.err;
  ASSERT_EQ(names_in(work / "out"), Names(ALL_FRAMES.begin(), ALL_FRAMES.end()));
  for (const std::string& f : ALL_FRAMES) {
    const Surface png = decode_xrgb(work / "out" / f);
    ASSERT_TRUE(png) << f << ": " << IMG_GetError();
    EXPECT_EQ(png->w, 640) << f;
    EXPECT_EQ(png->h, 480) << f;
  }
}

// ---------------------------------------------------------------- the directory

TEST_F(Capture, KeepsOtherFilesAndReplacesOldFrames) {
  const fs::path dir = work / "capture";
  fs::create_directory(dir);
  write_file(dir / "notes.txt", "keep me\n");
  // Not a PNG, so decoding this file after the run proves that it was replaced.
  write_file(dir / "frame_1.0s.png", "an old frame");

  // 1.1 seconds reaches only the first frame, so one old name is overwritten and no new one
  // appears.
  const RunResult r = capture({"--capture", "capture", "1.1"});
  EXPECT_EQ(r.status, ExitStatus::exited(0)) << r.err;
  EXPECT_EQ(names_in(dir), (Names{"frame_1.0s.png", "notes.txt"}));
  EXPECT_EQ(bytes_of(dir / "notes.txt"), "keep me\n");
  const Surface png = decode_xrgb(dir / "frame_1.0s.png");
  ASSERT_TRUE(png) << IMG_GetError();
  EXPECT_EQ(png->w, DEFAULT_W);
}

class UnwritableDirectory : public Capture, public ::testing::WithParamInterface<const char*> {};

TEST_P(UnwritableDirectory, FailsNamingThePath) {
  write_file(work / "afile", "in the way\n");
  const RunResult r = capture({"--capture", GetParam()});
  // "afile" is the test's own, so it must be the only name left in the directory.
  expect_clean_failure(r, {"afile"});
  EXPECT_NE(r.err.find(GetParam()), std::string::npos) << r.err;
  EXPECT_EQ(bytes_of(work / "afile"), "in the way\n");
}

// A directory under a file cannot be made; /proc takes no new files, even
// from root, whom permission bits would not stop.
INSTANTIATE_TEST_SUITE_P(Paths, UnwritableDirectory, ::testing::Values("afile/sub", "/proc"), [](const auto& instance) {
  return std::string(instance.param) == "/proc" ? "ReadOnlyDirectory" : "FileInTheWay";
});

// ---------------------------------------------------------------- environment

TEST_F(Capture, LeavesABogusVideoDriverAloneAndFails) {
  EnvEdits env = no_display_env();
  env.push_back({"SDL_VIDEODRIVER", "bogus"});
  // The program must keep a driver that the environment names, even one SDL does not have, and not
  // fall back to the dummy driver.
  const RunResult r = capture({"--capture"}, env);
  expect_clean_failure(r);
  EXPECT_EQ(r.out, "");
}

TEST_F(Capture, SurvivesAnEmptyVideoDriver) {
  EnvEdits env = no_display_env();
  env.push_back({"SDL_VIDEODRIVER", ""});
  const RunResult r = capture({"--capture"}, env);
  // SDL then picks a driver itself, which may or may not work here.
  if (r.status == ExitStatus::exited(0)) {
    EXPECT_EQ(r.out, saved_lines(ALL_FRAMES));
  } else {
    // Looser than expect_clean_failure(): the program's message may stand anywhere among other
    // lines.
    EXPECT_TRUE(r.status.failed_cleanly()) << r.status;
    EXPECT_NE(r.err.find("korvale: "), std::string::npos) << r.err;
  }
}

TEST_F(Capture, MissingPaintingEndsWithItsMessageAndStatusOne) {
  // A directory apart from `work`, so that the copied program does not count as something the run
  // left behind.
  const TempDir bin;
  // Only the executable is copied, so nothing the program looks for beside itself is there.
  fs::copy_file(program_path(), bin / "korvale");
  const RunResult r = capture_with(bin / "korvale", {"--capture"});
  EXPECT_EQ(r.status, ExitStatus::exited(1));
  EXPECT_EQ(r.err, MISSING_PLATE);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(names_in(work.path()), Names{});
}

// ---------------------------------------------------------------- the pixels

TEST_F(Capture, TwoRunsWriteTheSameBytes) {
  const RunResult first = capture({"--capture", "a"});
  const RunResult second = capture({"--capture", "b"});
  ASSERT_EQ(first.status, ExitStatus::exited(0)) << first.err;
  ASSERT_EQ(second.status, ExitStatus::exited(0)) << second.err;
  for (const std::string& f : ALL_FRAMES) {
    const std::string a = bytes_of(work / "a" / f);
    // Two empty results would compare equal, so the first must hold something.
    EXPECT_FALSE(a.empty()) << f;
    // EXPECT_TRUE on the comparison keeps the bytes of whole PNG files out of the failure message.
    EXPECT_TRUE(a == bytes_of(work / "b" / f)) << f << " differs between the runs";
  }
}

TEST_F(Capture, FrameHoldsExactlyTheRenderedScreen) {
  const RunResult r = capture({"--capture", "capture", "1.1"});
  ASSERT_EQ(r.status, ExitStatus::exited(0)) << r.err;
  const Surface png = decode_xrgb(work / "capture" / "frame_1.0s.png");
  ASSERT_TRUE(png) << IMG_GetError();
  ASSERT_EQ(png->w, DEFAULT_W);
  ASSERT_EQ(png->h, DEFAULT_H);
  // Checked apart, because the comparison below ignores the top byte.
  EXPECT_TRUE(opaque(work / "capture" / "frame_1.0s.png"));

  // The same 31 frames drawn here, onto a screen like the dummy driver's.
  korvale::Scene scene(built_plate_fitted(DEFAULT_W, DEFAULT_H, SDL_PIXELFORMAT_XRGB8888));
  const korvale::SurfacePtr screen = korvale::make_surface(DEFAULT_W, DEFAULT_H, SDL_PIXELFORMAT_XRGB8888, "screen");
  const double dt = 1.0 / 30;
  // Both ends count: i runs from 0 to 30, and the last step is at 30 / 30 = 1.0 seconds, the time
  // in the frame's name. The steps must run in order on one screen, as each builds on the scene's
  // state.
  for (int i = 0; i <= 30; ++i) scene.step(screen.get(), i * dt, dt);

  int differing = 0;
  for (int y = 0; y < DEFAULT_H; ++y) {
    const auto* want = reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(screen->pixels) +
                                                              static_cast<std::ptrdiff_t>(y) * screen->pitch);
    const auto* got = reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(png->pixels) +
                                                             static_cast<std::ptrdiff_t>(y) * png->pitch);
    for (int x = 0; x < DEFAULT_W; ++x) {
      // The top byte of XRGB carries no colour and may differ: 0xFF102030 and 0x00102030 count as
      // equal.
      if ((want[x] & 0xFFFFFFu) == (got[x] & 0xFFFFFFu)) continue;
      // Only the first difference is reported by place; the rest of the 921600 pixels are just
      // counted, so a wrong frame does not flood the log.
      if (differing++ == 0) ADD_FAILURE() << "first difference at (" << x << ", " << y << ")";
    }
  }
  EXPECT_EQ(differing, 0);
}
