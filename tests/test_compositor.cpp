/*
 * Checks three decisions about running SDL on Wayland: which needed globals are absent, whether
 * SDL gets as far as its Wayland driver, and whether the file-size limit allows a window's image.
 * The inputs are plain lists, flags and numbers passed in by the tests.
 */
#include "app/wayland/compositor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace korvale;

// Missing names come out in a fixed order, whatever order the others were offered in. Names must
// match whole, and extra globals do no harm.
TEST(CompositorGlobals, WhatSDLNeedsAndLacksIsNamedInOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> offered;
    std::vector<std::string> missing;
  };
  const Case cases[] = {
      {"Weston with a seat",
       {"wl_compositor", "wl_subcompositor", "wl_shm", "wl_seat", "xdg_wm_base", "wp_viewporter", "wl_output"},
       {}},
      {"Weston's headless backend", {"wl_compositor", "wl_shm", "xdg_wm_base", "wl_output"}, {"wl_seat"}},
      {"no shell, no shared memory", {"wl_seat", "wl_compositor"}, {"wl_shm", "xdg_wm_base"}},
      {"nothing", {}, {"wl_compositor", "wl_shm", "wl_seat", "xdg_wm_base"}},
      {"names alike are not the same", {"wl_compositor_v2", "wl_shm", "wl_seat", "xdg_wm_base"}, {"wl_compositor"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(missing_globals(c.offered), c.missing);
  }
}

// An x11 entry ahead of wayland blocks it only when X answers; KMSDRM ahead of it does not. Driver
// names match in either case, and without a wayland entry the answer is no.
TEST(CompositorGlobals, SDLReachesWaylandOnlyPastEveryX11DriverThatOpens) {
  struct Case {
    std::vector<std::string> drivers;
    bool x_answers;
    bool reaches;
  };
  const Case cases[] = {
      {{"x11", "wayland", "KMSDRM"}, false, true},
      {{"x11", "wayland", "KMSDRM"}, true, false},
      {{"wayland"}, true, true},
      {{"Wayland"}, false, true},
      {{"x11", "KMSDRM"}, false, false},
      {{"KMSDRM", "wayland"}, false, true},
      {{}, false, false},
      {{"X11", "wayland"}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.drivers) + (c.x_answers ? ", X answers" : ", no X"));
    EXPECT_EQ(sdl_reaches_wayland(c.drivers, c.x_answers), c.reaches);
  }
}

// A pixel takes 4 bytes, so 640 by 480 needs 1228800. A limit of exactly that passes with no
// refusal text, and one byte less is refused. Zero is a real limit here, not a sign for
// "unlimited".
TEST(WindowImageLimit, TheLimitMustHoldAWholeBufferOfTheWindow) {
  EXPECT_EQ(window_image_refusal(std::uintmax_t{4} * 640 * 480, 640, 480), std::nullopt);
  EXPECT_EQ(window_image_refusal(1ull << 40, 1920, 1080), std::nullopt);
  EXPECT_EQ(window_image_refusal(4 * 640 * 480 - 1, 640, 480),
            "SDL's window image needs files of 1228800 bytes, and the file-size limit is 1228799 bytes");
  EXPECT_EQ(window_image_refusal(0, 1, 1),
            "SDL's window image needs files of 4 bytes, and the file-size limit is 0 bytes");
}
