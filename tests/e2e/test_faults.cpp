// Bad input and faults against the real program: broken and unusual
// paintings beside a copy of it, a file-size limit that stops a shot
// halfway, a memory limit that stops a shot's encoder, a standard output
// that takes no lines, an X server that goes away or resets under the
// saver, the stop signals during both runs and a screen locker's SIGUSR1.
#include "harness.h"
#include "png_fixture.h"
#include "scene/sdl.h"

#include <SDL_image.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

using namespace korvale::e2e;
namespace fs = std::filesystem;

namespace {

// The shots' temporary files start with this.
const std::string TEMP_PREFIX = ".korvale-";

// ---------------------------------------------------------------- files

using Bytes = std::string;

bool has_temporary_file(const fs::path& dir) {
  const std::set<std::string> names = names_in(dir);
  return std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.rfind(TEMP_PREFIX, 0) == 0; });
}

std::string last_line(const std::string& text) {
  if (text.empty()) return "";
  const std::size_t end = text.back() == '\n' ? text.size() - 1 : text.size();
  const std::size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

// ---------------------------------------------------------------- PNG fixtures

const Rgb8 BLUE_GREY{40, 90, 160};
const Rgb8 MID_GREY{120, 120, 120};

Bytes truncated_png() {
  const Bytes whole = encode({64, 64, RGB, 8, false, BLUE_GREY});
  return whole.substr(0, whole.size() / 2);  // cut inside the pixel data
}

Bytes corrupt_png() {
  Bytes png = encode({64, 64, RGB, 8, false, BLUE_GREY});
  png[png.size() / 2] = static_cast<char>(png[png.size() / 2] ^ 0x55);  // the IDAT's checksum no longer holds
  return png;
}

// ---------------------------------------------------------------- the program

// A copy of the program alone in a fresh directory, to put a painting
// (or anything else named plate.png) beside it.
struct LonelyProgram {
  LonelyProgram() { fs::copy_file(program_path(), program()); }
  fs::path program() const { return dir / "korvale"; }
  fs::path plate() const { return dir / "plate.png"; }
  fs::path shots() const { return dir / "shots"; }

  TempDir dir;
};

// How much memory a run may map: far below what a refused painting would
// take, well above what a capture needs.
constexpr long long ADDRESS_SPACE_LIMIT = 1LL << 30;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

// The command under a memory limit. AddressSanitizer maps terabytes of
// shadow memory, so under it the largest single allocation is limited
// instead: a larger one aborts the run, which the tests see.
Command with_memory_limit(Command c) {
  if (SANITIZED) {
    const char* options = std::getenv("ASAN_OPTIONS");
    c.env.push_back({"ASAN_OPTIONS", std::string(options ? options : "") +
                                         ":max_allocation_size_mb=" + std::to_string(ADDRESS_SPACE_LIMIT >> 20)});
    return c;
  }
  c.args.insert(c.args.begin(), {"--as=" + std::to_string(ADDRESS_SPACE_LIMIT), "--", c.program.string()});
  c.program = "prlimit";
  return c;
}

// The command with each file it writes limited to `bytes`.
Command with_file_size_limit(Command c, std::uintmax_t bytes) {
  c.args.insert(c.args.begin(), {"--fsize=" + std::to_string(bytes), "--", c.program.string()});
  c.program = "prlimit";
  return c;
}

Command capture_command(const fs::path& program, const fs::path& shots, const std::string& size,
                        const std::string& seconds) {
  return Command{
      .program = program, .args = {"--capture", shots.string(), size, seconds}, .env = no_display_env(), .cwd = {}};
}

// ---------------------------------------------------------------- frames

using Surface = korvale::SurfacePtr;

// The whole PNG decoded as 32-bit ARGB; empty when any of it is missing.
Surface decode_argb(const fs::path& file) {
  const Surface decoded(IMG_Load(file.c_str()));
  if (!decoded) return nullptr;
  return Surface(SDL_ConvertSurfaceFormat(decoded.get(), SDL_PIXELFORMAT_ARGB8888, 0));
}

// What a frame of a flat painting holds: pixels of the painting's colour,
// except where a streak lies over it, blending it towards the streaks'
// light grey (208..236 a channel); every pixel opaque.
struct FlatFrameReport {
  std::size_t pixels = 0, painting = 0, streak_like = 0, other = 0, translucent = 0;
};

constexpr int STREAK_LO = 208, STREAK_HI = 236;

bool between_colour_and_streak(int v, int colour) {
  return v >= std::min(colour, STREAK_LO) && v <= std::max(colour, STREAK_HI);
}

FlatFrameReport inspect_flat_frame(SDL_Surface* argb, Rgb8 colour) {
  const auto between = between_colour_and_streak;
  FlatFrameReport report;
  for (int y = 0; y < argb->h; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(argb->pixels) +
                                                             static_cast<std::ptrdiff_t>(y) * argb->pitch);
    for (int x = 0; x < argb->w; ++x) {
      const std::uint32_t p = row[x];
      const int a = static_cast<int>(p >> 24), r = static_cast<int>((p >> 16) & 0xFF),
                g = static_cast<int>((p >> 8) & 0xFF), b = static_cast<int>(p & 0xFF);
      ++report.pixels;
      if (a != 0xFF) ++report.translucent;
      if (r == colour.r && g == colour.g && b == colour.b) {
        ++report.painting;
      } else if (between(r, colour.r) && between(g, colour.g) && between(b, colour.b)) {
        ++report.streak_like;
      } else {
        ++report.other;
      }
    }
  }
  return report;
}

}  // namespace

// ---------------------------------------------------------------- bad paintings

struct BadPainting {
  const char* name;
  // Puts the bad thing at `plate`.
  void (*make)(const fs::path& plate);
  int status;
  const char* reason;  // in the diagnostic, after the painting's path
};

TEST(BadPainting, EachEndsTheRunWithAClearDiagnosticAndItsStatus) {
  const BadPainting cases[] = {
      {"truncated PNG", [](const fs::path& p) { write_file(p, truncated_png()); }, 2, "cannot decode painting"},
      {"damaged PNG", [](const fs::path& p) { write_file(p, corrupt_png()); }, 2, "cannot decode painting"},
      {"not a PNG", [](const fs::path& p) { write_file(p, "GIF89a, or anything else\n"); }, 2, "it is not a PNG file"},
      {"empty file", [](const fs::path& p) { write_file(p, ""); }, 2, "it is not a PNG file"},
      {"directory", [](const fs::path& p) { fs::create_directory(p); }, 2, "it is a directory"},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, 2, "it is not a regular file"},
      {"zero width", [](const fs::path& p) { write_file(p, header_only(0, 64)); }, 2, "cannot decode painting"},
      {"header claims 100000 x 100000", [](const fs::path& p) { write_file(p, header_only(100000, 100000)); }, 2,
       "100000 x 100000 pixels is too large"},
      {"header claims 65535 x 65535", [](const fs::path& p) { write_file(p, header_only(65535, 65535)); }, 2,
       "65535 x 65535 pixels is too large"},
      {"dangling symbolic link", [](const fs::path& p) { fs::create_symlink(p.parent_path() / "gone.png", p); }, 1,
       nullptr},
  };
  for (const BadPainting& c : cases) {
    SCOPED_TRACE(c.name);
    const LonelyProgram lonely;
    c.make(lonely.plate());
    const RunResult r = run(with_memory_limit(capture_command(lonely.program(), lonely.shots(), "160x120", "4")));
    EXPECT_EQ(r.status, ExitStatus::exited(c.status)) << r.err;
    EXPECT_EQ(r.out, "");
    if (c.reason == nullptr) {
      EXPECT_EQ(r.err, MISSING_PLATE);
    } else {
      // One line, the program's own: the decoder adds none of its own.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      const std::string line = last_line(r.err);
      EXPECT_EQ(line.rfind("korvale: ", 0), 0u) << r.err;
      const std::string quoted = std::string(1, '\'').append(lonely.plate().string()).append(1, '\'');
      EXPECT_NE(line.find(quoted), std::string::npos) << r.err;
      EXPECT_NE(line.find(c.reason), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(lonely.shots()));
  }
}

// A saver whose painting is missing or cannot be decoded ends before any
// window of its own is shown: no black flash, and nothing to look at.
TEST(BadPainting, EndsTheSaverBeforeAnyWindowShows) {
  struct Case {
    const char* name;
    void (*make)(const fs::path& plate);
    int status;
    const char* reason;  // nullptr: the missing painting's message
  };
  const Case cases[] = {
      {"damaged PNG", [](const fs::path& p) { write_file(p, corrupt_png()); }, 2, "cannot decode painting"},
      {"truncated PNG", [](const fs::path& p) { write_file(p, truncated_png()); }, 2, "cannot decode painting"},
      {"no painting", [](const fs::path&) {}, 1, nullptr},
  };
  Xvfb x(640, 480);
  for (const Case& c : cases)
    for (const bool windowed : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (windowed ? ", windowed" : ", full screen"));
      const LonelyProgram lonely;
      c.make(lonely.plate());
      MapWatch watch(x);
      Child saver(Command{.program = lonely.program(),
                          .args = windowed ? std::vector<std::string>{"--windowed"} : std::vector<std::string>{},
                          .env = x.env(),
                          .cwd = {}});
      EXPECT_EQ(saver.wait_exit(), ExitStatus::exited(c.status)) << saver.err();
      EXPECT_EQ(watch.mapped(), 0) << "a window was shown";
      if (c.reason == nullptr) {
        EXPECT_EQ(saver.err(), MISSING_PLATE);
      } else {
        EXPECT_NE(saver.err().find(c.reason), std::string::npos) << saver.err();
      }
    }
}

// ---------------------------------------------------------------- unusual paintings

struct UnusualPainting {
  const char* name;
  FlatPng png;
};

TEST(UnusualPainting, EachIsDrawnInItsStoredColourFullyOpaque) {
  const UnusualPainting cases[] = {
      {"1 x 1", {1, 1, RGB, 8, false, BLUE_GREY}},
      {"4000 x 100", {4000, 100, RGB, 8, false, BLUE_GREY}},
      {"100 x 4000", {100, 4000, RGB, 8, false, BLUE_GREY}},
      {"paletted", {64, 64, PALETTE, 8, false, BLUE_GREY}},
      {"grey", {64, 64, GREY, 8, false, MID_GREY}},
      {"16-bit", {64, 64, RGB, 16, false, BLUE_GREY}},
      {"16-bit grey", {64, 64, GREY, 16, false, MID_GREY}},
      {"interlaced", {64, 64, RGB, 8, true, BLUE_GREY}},
      {"interlaced 16-bit with alpha", {37, 23, RGBA, 16, true, BLUE_GREY, 0x80}},
      {"transparent RGBA", {64, 64, RGBA, 8, false, BLUE_GREY, 0x00}},
      {"transparent grey with alpha", {64, 64, GREY_ALPHA, 8, false, MID_GREY, 0x00}},
      {"transparent colour key", {64, 64, RGB, 8, false, BLUE_GREY, 0xFF, true}},
      {"transparent palette entry", {64, 64, PALETTE, 8, false, BLUE_GREY, 0xFF, true}},
      {"transparent grey key", {64, 64, GREY, 8, false, MID_GREY, 0xFF, true}},
  };
  for (const UnusualPainting& c : cases) {
    SCOPED_TRACE(c.name);
    const LonelyProgram lonely;
    write_file(lonely.plate(), encode(c.png));
    const RunResult r = run(with_memory_limit(capture_command(lonely.program(), lonely.shots(), "160x120", "4")));
    ASSERT_EQ(r.status, ExitStatus::exited(0)) << r.err;
    ASSERT_EQ(names_in(lonely.shots()), std::set<std::string>(ALL_FRAMES.begin(), ALL_FRAMES.end()));
    for (const std::string& frame : ALL_FRAMES) {
      SCOPED_TRACE(frame);
      const Surface argb = decode_argb(lonely.shots() / frame);
      ASSERT_TRUE(argb) << IMG_GetError();
      EXPECT_EQ(argb->w, 160);
      EXPECT_EQ(argb->h, 120);
      const FlatFrameReport seen = inspect_flat_frame(argb.get(), c.png.colour);
      EXPECT_EQ(seen.translucent, 0u);
      EXPECT_EQ(seen.other, 0u) << "pixels neither the painting's colour nor a streak over it";
      // Streaks cover a small part of a frame.
      EXPECT_GE(seen.painting, seen.pixels * 3 / 4) << seen.streak_like << " streak pixels";
    }
  }
}

// ---------------------------------------------------------------- a full disk

// A shot that cannot be written whole ends the run with status 2 and a
// line naming the file and why; no file is left under a shot's name that
// was not there whole before, and no temporary file at all.
void expect_write_failure(const RunResult& r, const fs::path& failed_shot) {
  EXPECT_EQ(r.status, ExitStatus::exited(2)) << r.err;
  EXPECT_EQ(r.err, "korvale: cannot write '" + failed_shot.string() + "': " + std::strerror(EFBIG) + "\n");
  EXPECT_FALSE(has_temporary_file(failed_shot.parent_path()));
}

TEST(FullDisk, AFailedFirstShotLeavesTheOldFileAsItWas) {
  const LonelyProgram lonely;
  fs::copy_file(built_plate_path(), lonely.plate());
  fs::create_directory(lonely.shots());
  const Bytes old_shot = "an older frame, to be kept\n";
  write_file(lonely.shots() / ALL_FRAMES[0], old_shot);

  const RunResult r =
      run(with_file_size_limit(capture_command(lonely.program(), lonely.shots(), "640x360", "4"), 1000));
  expect_write_failure(r, lonely.shots() / ALL_FRAMES[0]);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(names_in(lonely.shots()), std::set<std::string>{ALL_FRAMES[0]});
  EXPECT_EQ(bytes_of(lonely.shots() / ALL_FRAMES[0]), old_shot);
}

namespace {

// A capture whose shots, in order, include one larger than every shot
// before it, and a file-size limit between the two: the earlier shots fit
// and that one does not. Frames are the same on every run, so a first run
// without a limit tells the sizes.
struct LaterFailure {
  std::string size;
  std::size_t failing = 0;  // index into ALL_FRAMES
  std::uintmax_t limit = 0;
};

std::optional<LaterFailure> find_later_failure(const fs::path& program, const fs::path& scratch) {
  constexpr std::uintmax_t MARGIN = 64;  // bytes on either side of the limit
  for (const std::string size : {"800x600", "1920x1080", "1280x720", "640x360", "320x200"}) {
    fs::remove_all(scratch);
    const RunResult r = run(capture_command(program, scratch, size, "4"));
    if (r.status != ExitStatus::exited(0)) throw std::runtime_error("a capture without a limit failed: " + r.err);
    std::uintmax_t largest = fs::file_size(scratch / ALL_FRAMES[0]);
    for (std::size_t k = 1; k < ALL_FRAMES.size(); ++k) {
      const std::uintmax_t bytes = fs::file_size(scratch / ALL_FRAMES[k]);
      if (bytes > largest + 2 * MARGIN) return LaterFailure{size, k, (largest + bytes) / 2};
      largest = std::max(largest, bytes);
    }
  }
  return std::nullopt;
}

}  // namespace

TEST(FullDisk, ALaterShotFailsLeavingTheEarlierOnesWhole) {
  const LonelyProgram lonely;
  fs::copy_file(built_plate_path(), lonely.plate());
  const std::optional<LaterFailure> plan = find_later_failure(lonely.program(), lonely.dir / "sizes");
  ASSERT_TRUE(plan) << "no capture size has a later shot larger than the earlier ones";
  SCOPED_TRACE(plan->size + ", limit " + std::to_string(plan->limit) + " bytes");

  // An older file under the failing shot's name must survive.
  fs::create_directory(lonely.shots());
  const Bytes old_shot = "an older frame, to be kept\n";
  const fs::path failing = lonely.shots() / ALL_FRAMES[plan->failing];
  write_file(failing, old_shot);

  const RunResult r =
      run(with_file_size_limit(capture_command(lonely.program(), lonely.shots(), plan->size, "4"), plan->limit));
  expect_write_failure(r, failing);
  std::string saved;
  std::set<std::string> expected{ALL_FRAMES[plan->failing]};
  for (std::size_t k = 0; k < plan->failing; ++k) {
    saved += "saved " + ALL_FRAMES[k] + "\n";
    expected.insert(ALL_FRAMES[k]);
    const Surface whole = decode_argb(lonely.shots() / ALL_FRAMES[k]);
    EXPECT_TRUE(whole) << ALL_FRAMES[k] << ": " << IMG_GetError();
  }
  EXPECT_EQ(r.out, saved);
  EXPECT_EQ(names_in(lonely.shots()), expected);
  EXPECT_EQ(bytes_of(failing), old_shot);
}

// ---------------------------------------------------------------- memory running out in a write

namespace {

constexpr std::uint64_t PAGE = 4096;

// The command with its address space limited to `bytes`.
Command with_address_space_limit(Command c, std::uint64_t bytes) {
  c.args.insert(c.args.begin(), {"--as=" + std::to_string(bytes), "--", c.program.string()});
  c.program = "prlimit";
  return c;
}

// The least address space, to a page, under which `command` ends with
// status 0; nothing when even `most` is too little. A run's memory is the
// same every time, so the search can trust each answer.
std::optional<std::uint64_t> least_address_space(const Command& command, std::uint64_t most) {
  const auto enough = [&](std::uint64_t bytes) {
    return run(with_address_space_limit(command, bytes)).status == ExitStatus::exited(0);
  };
  if (!enough(most)) return std::nullopt;
  std::uint64_t too_little = 0, least = most;
  while (least - too_little > PAGE) {
    const std::uint64_t middle = (too_little + least) / 2 / PAGE * PAGE;
    (enough(middle) ? least : too_little) = middle;
  }
  return least;
}

}  // namespace

// Under the least memory that builds the scene and draws the frames before
// the first shot, the shot's encoder then runs out. From there upward,
// until the shot fits, every run must fail as a write does: one line, no
// "saved" line, the older file whole and no temporary file left.
TEST(OutOfMemory, AShotTheEncoderCannotFinishFailsAndKeepsTheOlderFile) {
  if (SANITIZED) GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space, so no limit can be set";
  const LonelyProgram lonely;
  write_file(lonely.plate(), encode({64, 64, RGB, 8, false, BLUE_GREY}));
  const std::string size = "640x360";
  // 1 s draws frames 0 to 29; the first shot is frame 30.
  const std::optional<std::uint64_t> scene_only =
      least_address_space(capture_command(lonely.program(), lonely.dir / "scratch", size, "1"), ADDRESS_SPACE_LIMIT);
  ASSERT_TRUE(scene_only) << "a capture without shots fails even with " << ADDRESS_SPACE_LIMIT << " bytes";

  fs::create_directory(lonely.shots());
  const fs::path shot = lonely.shots() / ALL_FRAMES[0];
  const Bytes old_shot = "an older frame, to be kept\n";
  write_file(shot, old_shot);

  constexpr std::uint64_t STEP = 4 * PAGE, MOST_EXTRA = 256 * STEP;
  int failed_writes = 0;
  for (std::uint64_t limit = *scene_only;; limit += STEP) {
    SCOPED_TRACE("address space limited to " + std::to_string(limit) + " bytes");
    const RunResult r =
        run(with_address_space_limit(capture_command(lonely.program(), lonely.shots(), size, "1.1"), limit));
    if (r.status == ExitStatus::exited(0)) {
      EXPECT_EQ(r.out, "saved " + ALL_FRAMES[0] + "\n");
      const Surface whole = decode_argb(shot);
      ASSERT_TRUE(whole) << "the shot saved under a limit does not decode: " << IMG_GetError();
      EXPECT_EQ(whole->w, 640);
      break;
    }
    ++failed_writes;
    EXPECT_EQ(r.status, ExitStatus::exited(2)) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("korvale: cannot write '" + shot.string() + "': ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(bytes_of(shot), old_shot);
    EXPECT_FALSE(has_temporary_file(lonely.shots()));
    ASSERT_LT(limit, *scene_only + MOST_EXTRA) << "the shot is still not written";
  }
  EXPECT_GT(failed_writes, 0) << "no limit left the encoder short of memory";
}

// Short of memory at any step of its start (SDL's threads, its X
// connection, the painting, the windows), the saver ends with status 2 and
// one line, never by a crash, and never puts it on the display: the X
// server is there. Runs under the limit the dynamic loader cannot start
// (status 127, its own message), and libX11's failed assertion below, are
// none of the program's.
TEST(OutOfMemory, TheSaverShortOfMemoryAnywhereInItsStartEndsWithOneLine) {
  if (SANITIZED) GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space, so no limit can be set";
  // Checked with SDL 2.26 (Debian 12). With SDL 2.32 (Debian 13) a few
  // limits end in a segmentation fault inside libX11: starting its x11
  // driver, SDL calls XSetLocaleModifiers, and libX11's
  // _XlcResolveLocaleName takes the length of a name its failed allocation
  // left null. That is the system's library, as the assertion below is,
  // but a crash cannot be told apart from one of the program's from
  // outside, so the sweep keeps to 2.26.
  SDL_version sdl{};
  SDL_GetVersion(&sdl);
  if (sdl.major != 2 || sdl.minor != 26) GTEST_SKIP() << "the sweep is held to SDL 2.26, where it was checked";
  constexpr std::uint64_t MB = 1 << 20, SWEPT = 12 * MB, STEP = 4 * PAGE;
  const Xvfb x(640, 480);
  const LonelyProgram lonely;
  write_file(lonely.plate(), encode({64, 64, RGB, 8, false, BLUE_GREY}));
  const Command saver{.program = lonely.program(), .args = {"--windowed"}, .env = x.env(), .cwd = {}};
  // Whether the saver comes up under `bytes`; a run that does not is
  // checked.
  const auto starts = [&](std::uint64_t bytes) {
    SCOPED_TRACE("address space limited to " + std::to_string(bytes) + " bytes");
    Child c(with_address_space_limit(saver, bytes));
    wait_until([&] { return visible_window(x, c.pid()).has_value() || !c.running(); });
    // Up, or short of memory later on.
    if (c.running()) c.send_signal(SIGTERM);
    const ExitStatus status = c.wait_exit();
    if (status == ExitStatus::signalled(SIGTERM)) return true;
    const std::string err = c.err();
    if (status == ExitStatus::exited(127) && err.rfind("korvale:", 0) != 0) return false;
    // libX11 asserts that its malloc succeeded while SDL opens the display
    // (xcb_io.c), and the C library, with no memory left to word the
    // assertion, says only this before it aborts: a fault of the system's
    // library, in none of the program's code.
    if (status == ExitStatus::signalled(SIGABRT) && err == "Unexpected error.\n") return false;
    EXPECT_EQ(status, ExitStatus::exited(2)) << err;
    EXPECT_EQ(err.rfind("korvale: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.find("cannot open a display"), std::string::npos) << err;
    EXPECT_EQ(err.find("lost the connection"), std::string::npos) << err;
    return false;
  };
  // The least limit it starts under, to a page.
  std::uint64_t too_little = 8 * MB, least = ADDRESS_SPACE_LIMIT;
  ASSERT_TRUE(starts(least));
  while (least - too_little > PAGE) {
    const std::uint64_t middle = (too_little + least) / 2 / PAGE * PAGE;
    (starts(middle) ? least : too_little) = middle;
  }
  // Below it, where each step of the start in turn runs short.
  for (std::uint64_t limit = least - STEP; limit + SWEPT > least && !HasFailure(); limit -= STEP) starts(limit);
}

// ---------------------------------------------------------------- standard output

struct OutputFault {
  const char* name;
  // A shell script that runs "$0" "$@" with the fault on its standard
  // output and exits with the program's status.
  const char* script;
  int error;
};

// The reader of a pipe goes away before the program starts, so every write
// meets a pipe without a reader.
constexpr const char* BROKEN_PIPE_SCRIPT =
    "d=$(mktemp -d) || exit 99\n"
    "{ until [ -e \"$d/closed\" ]; do sleep 0.01; done; \"$0\" \"$@\"; echo $? > \"$d/status\"; } |\n"
    "  { exec 0<&-; : > \"$d/closed\"; }\n"
    "status=$(cat \"$d/status\"); rm -rf \"$d\"; exit \"$status\"\n";

TEST(StandardOutput, ALineThatCannotBeWrittenFailsTheCaptureAfterAWholeShot) {
  const OutputFault cases[] = {
      {"full device", "exec \"$0\" \"$@\" > /dev/full", ENOSPC},
      {"closed", "exec \"$0\" \"$@\" >&-", EBADF},
      {"pipe without a reader", BROKEN_PIPE_SCRIPT, EPIPE},
  };
  for (const OutputFault& c : cases) {
    SCOPED_TRACE(c.name);
    const LonelyProgram lonely;
    fs::copy_file(built_plate_path(), lonely.plate());
    Command command = capture_command(lonely.program(), lonely.shots(), "160x120", "4");
    command.args.insert(command.args.begin(), {"-c", c.script, command.program.string()});
    command.program = "sh";
    const RunResult r = run(command);
    EXPECT_EQ(r.status, ExitStatus::exited(2)) << r.err;
    EXPECT_EQ(r.err, std::string("korvale: cannot write 'saved frame_1.0s.png' to standard output: ") +
                         std::strerror(c.error) + "\n");
    // The shot was whole before its line was due; nothing else was begun.
    EXPECT_EQ(names_in(lonely.shots()), std::set<std::string>{ALL_FRAMES[0]});
    EXPECT_TRUE(decode_argb(lonely.shots() / ALL_FRAMES[0])) << IMG_GetError();
  }
}

TEST(StandardOutput, AVersionLineThatCannotBeWrittenFailsWithADiagnostic) {
  for (const auto& [script, error] :
       {std::pair{"exec \"$0\" \"$@\" > /dev/full", ENOSPC}, std::pair{"exec \"$0\" \"$@\" >&-", EBADF}}) {
    SCOPED_TRACE(script);
    const RunResult r = run(Command{.program = "sh",
                                    .args = {"-c", script, program_path().string(), "--version"},
                                    .env = no_display_env(),
                                    .cwd = {}});
    EXPECT_EQ(r.status, ExitStatus::exited(2)) << r.err;
    EXPECT_EQ(r.err, std::string("korvale: cannot write the version line: ") + std::strerror(error) + "\n");
  }
}

// ---------------------------------------------------------------- the X server itself

namespace {

enum class Resets { WHEN_IDLE, NEVER };

// A server of the test's own, with no connection of the test's holding it.
// Resets::WHEN_IDLE starts it as a log-in's server is, without -noreset, so
// that it resets whenever its last client leaves; Resets::NEVER keeps the
// test's polling from resetting it under a saver that is still connecting.
// It picks a free display and writes its number on its standard output.
struct BareXvfb {
  explicit BareXvfb(Resets resets)
      : server(Command{.program = "Xvfb", .args = server_args(resets), .env = {}, .cwd = {}}) {
    if (!wait_until([&] { return server.out().find('\n') != std::string::npos; }))
      throw std::runtime_error("Xvfb did not start: " + server.err());
    const std::string number = server.out().substr(0, server.out().find('\n'));
    display = std::string(1, ':').append(number);  // not "+": GCC 12 -O3 warns of overlap
    env = {{"DISPLAY", display}, {"SDL_VIDEODRIVER", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
  }

  // Polls until `saver` has a visible window or has ended.
  bool wait_for_window_or_end(Child& saver) const {
    const Command find_window{.program = "xdotool",
                              .args = {"search", "--onlyvisible", "--pid", std::to_string(saver.pid())},
                              .env = env,
                              .cwd = {}};
    return wait_until([&] { return !run(find_window).out.empty() || !saver.running(); });
  }

  static std::vector<std::string> server_args(Resets resets) {
    std::vector<std::string> args = {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
    if (resets == Resets::NEVER) args.push_back("-noreset");
    return args;
  }

  Child server;
  std::string display;
  EnvEdits env;
};

}  // namespace

TEST(LostDisplay, EndsTheSaverWithStatusTwoAndOneLine) {
  BareXvfb x(Resets::NEVER);
  Child saver(Command{.program = program_path(), .args = {"--windowed"}, .env = x.env, .cwd = {}});
  ASSERT_TRUE(x.wait_for_window_or_end(saver)) << saver.err();

  x.server.send_signal(SIGTERM);
  EXPECT_EQ(saver.wait_exit(), ExitStatus::exited(2)) << saver.err();
  EXPECT_EQ(saver.err(), "korvale: lost the connection to the X display " + x.display + "\n");
}

// A server resetting drops a connection that arrives as its last client
// leaves; one that comes next waits until the reset is over. Under a client
// that comes and goes every 5 ms, a saver that took its first dropped
// connection for "no display" failed within twenty starts every time.
TEST(ResettingDisplay, TheSaverStartsWhileItsServerResets) {
  constexpr int STARTS = 20;
  const BareXvfb x(Resets::WHEN_IDLE);
  const LonelyProgram lonely;  // a small painting: the starts are what counts
  write_file(lonely.plate(), encode({64, 64, RGB, 8, false, BLUE_GREY}));
  const ClientChurn churn(x.display, Duration(5));
  for (int i = 1; i <= STARTS; ++i) {
    SCOPED_TRACE("start " + std::to_string(i));
    Child saver(Command{.program = lonely.program(), .args = {"--windowed"}, .env = x.env, .cwd = {}});
    ASSERT_TRUE(x.wait_for_window_or_end(saver)) << saver.err();
    ASSERT_TRUE(saver.running()) << saver.wait_exit(Duration(0)) << ": " << saver.err();
    saver.send_signal(SIGTERM);
    EXPECT_EQ(saver.wait_exit(), ExitStatus::signalled(SIGTERM)) << saver.err();
  }
}

// ---------------------------------------------------------------- stop signals

class StopSignal : public ::testing::TestWithParam<int> {};

TEST_P(StopSignal, EndsTheSaverByThatSignalAndTakesItsWindow) {
  const Xvfb x(1600, 1000);
  Child saver(Command{.program = program_path(), .args = {"--windowed"}, .env = x.env(), .cwd = {}});
  const FoundWindow window = wait_for_window(x, saver);
  wait_until_drawn(x, window.id);

  saver.send_signal(GetParam());
  EXPECT_EQ(saver.wait_exit(), ExitStatus::signalled(GetParam())) << saver.err();
  EXPECT_EQ(saver.err(), "");
  EXPECT_TRUE(wait_until([&] { return !visible_window(x, saver.pid()); }));
}

TEST_P(StopSignal, EndsACaptureByThatSignalLeavingOnlyWholeShots) {
  const TempDir work;
  const fs::path shots = work / "shots";
  // Large frames, so that the run is still busy when the signal comes.
  Child capture(capture_command(program_path(), shots, "3840x2160", "4"));
  ASSERT_TRUE(wait_until([&] { return capture.out().find("saved ") != std::string::npos || !capture.running(); }))
      << capture.err();
  capture.send_signal(GetParam());

  const ExitStatus status = capture.wait_exit();
  EXPECT_EQ(status, ExitStatus::signalled(GetParam())) << capture.err();
  EXPECT_EQ(capture.err(), "");
  const std::set<std::string> names = names_in(shots);
  EXPECT_FALSE(names.empty());
  EXPECT_FALSE(has_temporary_file(shots));
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_NE(std::find(ALL_FRAMES.begin(), ALL_FRAMES.end(), name), ALL_FRAMES.end());
    const Surface whole = decode_argb(shots / name);
    ASSERT_TRUE(whole) << IMG_GetError();
    EXPECT_EQ(whole->w, 3840);
    EXPECT_EQ(whole->h, 2160);
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP), [](const auto& instance) {
  switch (instance.param) {
    case SIGTERM:
      return std::string("Term");
    case SIGINT:
      return std::string("Int");
    default:
      return std::string("Hup");
  }
});

namespace {

// Whether `pid` holds a file in `dir` open, with a name there or none yet.
bool writes_into(pid_t pid, const fs::path& dir) {
  std::error_code ec;
  for (const fs::directory_entry& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const fs::path target = fs::read_symlink(fd.path(), ec);
    if (!ec && target.parent_path() == dir) return true;
  }
  return false;
}

}  // namespace

// SIGKILL cannot be caught: a shot killed in the middle must have had no
// name yet.
TEST(KilledCapture, LeavesNothingButWholeShotsWhenKilledInAWrite) {
  const TempDir work;
  fs::create_directory(work / "shots");
  const fs::path shots = fs::canonical(work / "shots");  // as /proc names it
  Child capture(capture_command(program_path(), shots, "3840x2160", "4"));
  ASSERT_TRUE(wait_until([&] { return writes_into(capture.pid(), shots) || !capture.running(); })) << capture.err();
  capture.send_signal(SIGKILL);

  EXPECT_EQ(capture.wait_exit(), ExitStatus::signalled(SIGKILL)) << capture.err();
  for (const std::string& name : names_in(shots)) {
    SCOPED_TRACE(name);
    EXPECT_NE(std::find(ALL_FRAMES.begin(), ALL_FRAMES.end(), name), ALL_FRAMES.end());
    EXPECT_TRUE(decode_argb(shots / name)) << IMG_GetError();
  }
}

// A screen locker's SIGUSR1 asks the saver to start afresh; it carries on.
TEST(CarryOnSignal, LeavesTheSaverRunningAndDrawing) {
  const Xvfb x(1600, 1000);
  Child saver(Command{.program = program_path(), .args = {"--windowed"}, .env = x.env(), .cwd = {}});
  const FoundWindow window = wait_for_window(x, saver);
  wait_until_drawn(x, window.id);

  saver.send_signal(SIGUSR1);
  EXPECT_TRUE(saver.stays_running(std::chrono::milliseconds(1500)))
      << saver.wait_exit(Duration(0)) << ": " << saver.err();
  EXPECT_TRUE(visible_window(x, saver.pid()));
  saver.send_signal(SIGTERM);
  EXPECT_EQ(saver.wait_exit(), ExitStatus::signalled(SIGTERM)) << saver.err();
  EXPECT_EQ(saver.err(), "");
}
