#include "held_frames.h"

#include "picture.h"
#include "scene/scene.h"
#include "scene/sdl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>

namespace korvale::e2e {
namespace {

const std::vector<int> HELD = {0, 1, 2, 150};
constexpr double DT = 1.0 / 30;  // the fixed step of KORVALE_TEST_FRAMES
// How long a compositor may take to show a frame it has called back for.
constexpr Duration SHOWN_WAIT = std::chrono::seconds(5);
constexpr Duration STOP_WAIT = std::chrono::seconds(10);

// A look's scene and the screen it draws on.
struct Drawn {
  korvale::Scene scene;
  korvale::SurfacePtr screen;
};

}  // namespace

void expect_held_frames(Child& saver, const std::vector<HeldLook>& looks, const std::string& path, ExitStatus stopped) {
  std::vector<Drawn> drawn;
  drawn.reserve(looks.size());
  for (const HeldLook& look : looks)
    drawn.push_back({korvale::Scene(built_plate_fitted(look.w, look.h, SDL_PIXELFORMAT_XRGB8888)),
                     korvale::make_surface(look.w, look.h, SDL_PIXELFORMAT_XRGB8888, "the screen")});
  int stepped = 0;
  for (int held : HELD) {
    SCOPED_TRACE("frame " + std::to_string(held));
    for (; stepped <= held; ++stepped)
      for (Drawn& d : drawn) d.scene.step(d.screen.get(), stepped * DT, DT);
    const std::string said = "frame " + std::to_string(held) + ": ";
    await_output(saver, said);
    EXPECT_NE(saver.out().find(said + path + "\n"), std::string::npos) << saver.out();
    // The compositor has called back for the frame; its output may take a
    // moment more.
    std::string wrong;
    wait_until(
        [&] {
          wrong.clear();
          for (std::size_t i = 0; i < looks.size() && wrong.empty(); ++i)
            if (const std::string d = frame_differences(looks[i].shot(), drawn[i].screen.get()); !d.empty())
              wrong = "look " + std::to_string(i) + ": " + d;
          return wrong.empty();
        },
        SHOWN_WAIT);
    EXPECT_EQ(wrong, "");
    if (!wrong.empty()) break;
    saver.send_signal(SIGUSR2);
  }
  saver.send_signal(SIGTERM);
  EXPECT_EQ(saver.wait_exit(STOP_WAIT), stopped) << saver.err();
}

}  // namespace korvale::e2e
