// The installed program: `cmake --install` of this build into a staging
// directory, run from there the way users and the screensaver hosts start
// it, through links; the files the hosts, man and Debian look for; and
// the manual page.
#include "harness.h"

#include <SDL_image.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

using namespace korvale::e2e;
namespace fs = std::filesystem;

namespace {

constexpr const char* PREFIX = "/usr/local";
const std::string SAVED_FIRST = "saved frame_1.0s.png\n";
const std::string MANUAL_PAGE = KORVALE_SOURCE_DIR "/doc/korvale.6";
const fs::path SOURCE_DIR = KORVALE_SOURCE_DIR;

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

// The text of a gzip-compressed file, as `gzip -dc` gives it; fails the
// test when gzip does.
std::string decompressed(const fs::path& file) {
  const RunResult r = run(Command{.program = "gzip", .args = {"-dc", file.string()}, .env = {}, .cwd = {}});
  EXPECT_EQ(r.status, ExitStatus::exited(0)) << file << ": " << r.err;
  return r.out;
}

}  // namespace

TEST(Install, TheInstalledProgramFindsItsPaintingThroughLinks) {
  TempDir stage, elsewhere, work;
  stage_install(stage.path());
  const fs::path root = stage / "usr/local";
  EXPECT_TRUE(fs::is_regular_file(root / "lib/korvale/korvale"));
  EXPECT_TRUE(fs::is_regular_file(root / "share/korvale/plate.png"));
  EXPECT_EQ(bytes_of(root / "share/korvale/plate.png"), bytes_of(built_plate_path()));

  // On PATH, and in the folder MATE's and Xfce's screensavers start their
  // themes from; the painting, data, under share/ with a link beside the
  // program: relative links, so the tree may be moved whole.
  struct Link {
    fs::path path;
    fs::path target;
    fs::path leads_to;
  };
  const Link links[] = {
      {root / "bin/korvale", "../lib/korvale/korvale", root / "lib/korvale/korvale"},
      {root / "libexec/xscreensaver/korvale", "../../lib/korvale/korvale", root / "lib/korvale/korvale"},
      {root / "lib/korvale/plate.png", "../../share/korvale/plate.png", root / "share/korvale/plate.png"},
  };
  for (const Link& link : links) {
    SCOPED_TRACE(link.path.string());
    ASSERT_TRUE(fs::is_symlink(link.path));
    EXPECT_EQ(fs::read_symlink(link.path), link.target);
    EXPECT_TRUE(fs::equivalent(link.path, link.leads_to));
  }

  fs::create_directory(elsewhere / "bin");
  fs::create_symlink(root / "bin/korvale", elsewhere / "bin/korvale");

  struct Case {
    std::string name;
    fs::path program;
  };
  const Case cases[] = {
      {"the installed link", root / "bin/korvale"},
      {"the hosts' link", root / "libexec/xscreensaver/korvale"},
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

TEST(Install, InstallsWhatTheHostsManAndDebianLookFor) {
  TempDir stage;
  stage_install(stage.path());
  const fs::path root = stage / "usr/local";

  EXPECT_NE(bytes_of(root / "share/xscreensaver/config/korvale.xml").find("<screensaver name=\"korvale\""),
            std::string::npos);
  EXPECT_EQ(bytes_of(root / "share/applications/screensavers/korvale.desktop"),
            bytes_of(SOURCE_DIR / "data/korvale.desktop"));
  EXPECT_EQ(bytes_of(root / "share/doc/korvale/copyright"), bytes_of(SOURCE_DIR / "debian/copyright"));
  // Compressed, as Debian wants them; the text is the source's.
  EXPECT_EQ(decompressed(root / "share/doc/korvale/changelog.gz"), bytes_of(SOURCE_DIR / "debian/changelog"));
  EXPECT_EQ(decompressed(root / "share/man/man6/korvale.6.gz"), bytes_of(MANUAL_PAGE));
  EXPECT_FALSE(fs::exists(root / "share/man/man6/korvale.6"));

  // man finds the compressed page by its name in the installed tree.
  const RunResult man = run(Command{.program = "man",
                                    .args = {"-w", "6", "korvale"},
                                    .env = {{"MANPATH", (root / "share/man").string()}},
                                    .cwd = {}});
  EXPECT_EQ(man.status, ExitStatus::exited(0)) << man.err;
  EXPECT_EQ(man.out, (root / "share/man/man6/korvale.6.gz").string() + "\n");
}

// MATE's and Xfce's screensavers list the theme from this file and run its
// Exec line from their fixed folders; desktop-file-validate holds it to
// the format (a hint that a screensaver has no main menu category is fine).
TEST(Install, TheScreensaverThemeEntryIsValid) {
  const fs::path entry = SOURCE_DIR / "data/korvale.desktop";
  const RunResult r = run(Command{.program = "desktop-file-validate", .args = {entry.string()}, .env = {}, .cwd = {}});
  EXPECT_EQ(r.status, ExitStatus::exited(0)) << r.out << r.err;
  std::istringstream report(r.out + r.err);
  for (std::string line; std::getline(report, line);) {
    EXPECT_NE(line.find(": hint: "), std::string::npos) << line;
  }

  const std::string text = bytes_of(entry);
  for (const char* line : {"Exec=korvale --root\n", "TryExec=korvale\n", "Categories=Screensaver;\n",
                           "OnlyShowIn=MATE;XFCE;\n", "Name=Korvale\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << "no line " << line;
  }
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
