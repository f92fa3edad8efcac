// The installed program: `cmake --install` of this build into a staging
// directory, run from there the way users start it, through links; and
// its manual page.
#include "harness.h"

#include <SDL_image.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

using namespace korvale::e2e;
namespace fs = std::filesystem;

namespace {

constexpr const char* PREFIX = "/usr/local";
const std::string SAVED_FIRST = "saved frame_1.0s.png\n";
const std::string MANUAL_PAGE = KORVALE_SOURCE_DIR "/doc/korvale.6";

struct SurfaceFree {
  void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};

// This build installed under PREFIX, staged in `destdir`.
void stage_install(const fs::path& destdir) {
  const RunResult r = run(Command{.program = KORVALE_CMAKE,
                                  .args = {"--install", KORVALE_BUILD_DIR, "--prefix", PREFIX},
                                  .env = {{"DESTDIR", destdir.string()}},
                                  .cwd = {}});
  ASSERT_EQ(r.status, ExitStatus::exited(0)) << r.out << r.err;
}

// A short capture run of `program`, started in `cwd`, into `out`: the
// first frame only, written beside nothing of the program's.
void expect_capture_works(const fs::path& program, const fs::path& cwd, const fs::path& out) {
  const RunResult r = run(Command{
      .program = program, .args = {"--capture", out.string(), "320x200", "1.1"}, .env = no_display_env(), .cwd = cwd});
  EXPECT_EQ(r.status, ExitStatus::exited(0)) << r.err;
  EXPECT_EQ(r.out, SAVED_FIRST);
  const std::unique_ptr<SDL_Surface, SurfaceFree> frame(IMG_Load((out / "frame_1.0s.png").c_str()));
  ASSERT_TRUE(frame) << IMG_GetError();
  EXPECT_EQ(frame->w, 320);
  EXPECT_EQ(frame->h, 200);
}

}  // namespace

TEST(Install, TheInstalledProgramFindsItsPaintingThroughLinks) {
  TempDir stage, elsewhere, work;
  stage_install(stage.path());
  const fs::path root = stage / "usr/local";
  EXPECT_TRUE(fs::is_symlink(root / "bin/korvale"));
  EXPECT_EQ(fs::read_symlink(root / "bin/korvale"), "../lib/korvale/korvale");
  EXPECT_TRUE(fs::is_regular_file(root / "lib/korvale/korvale"));
  EXPECT_EQ(bytes_of(root / "lib/korvale/plate.png"), bytes_of(built_plate_path()));
  EXPECT_EQ(bytes_of(root / "share/man/man6/korvale.6"), bytes_of(MANUAL_PAGE));
  EXPECT_NE(bytes_of(root / "share/xscreensaver/config/korvale.xml").find("<screensaver name=\"korvale\""),
            std::string::npos);

  const fs::path installed_link = root / "bin/korvale";
  fs::create_directory(elsewhere / "bin");
  fs::create_symlink(installed_link, elsewhere / "bin/korvale");

  struct Case {
    std::string name;
    fs::path program;
  };
  const Case cases[] = {
      {"the installed link", installed_link},
      {"a link to it in another directory", elsewhere / "bin/korvale"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = work / c.name;
    expect_capture_works(c.program, work.path(), out);
  }

  // The program alone, away from its painting, does not find one: the
  // runs above found theirs beside the link's target, not by chance.
  fs::copy_file(stage / "usr/local/lib/korvale/korvale", elsewhere / "korvale");
  const RunResult alone = run(Command{.program = elsewhere / "korvale",
                                      .args = {"--capture", (work / "alone").string(), "320x200", "1.1"},
                                      .env = no_display_env(),
                                      .cwd = work.path()});
  EXPECT_EQ(alone.status, ExitStatus::exited(1));
  EXPECT_EQ(alone.err, MISSING_PLATE);
}

TEST(Install, TheManualPageRendersWithoutWarnings) {
  const RunResult r = run(Command{.program = "man",
                                  .args = {"--warnings=w", "-l", MANUAL_PAGE},
                                  .env = {{"MANWIDTH", "80"}, {"MANPAGER", "cat"}, {"PAGER", "cat"}},
                                  .cwd = {}});
  EXPECT_EQ(r.status, ExitStatus::exited(0));
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("XSCREENSAVER_WINDOW"), std::string::npos) << r.out;
}
