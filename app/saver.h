// The saver run: the screensaver itself, until the user comes back.
#pragma once

#include "app/loop_rules.h"
#include "app/frame_rates.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvale {

// Of SDL's video drivers (`available`, in SDL's order of preference), those
// a saver may run on when the user names none in SDL_VIDEODRIVER: not the
// ones that show nothing (offscreen, dummy, evdev), and Wayland only when
// WAYLAND_DISPLAY names a compositor (`wayland_named`).
std::vector<std::string> drivers_that_show(const std::vector<std::string>& available, bool wayland_named);

// The displays the environment names, for a diagnostic: a variable that is
// unset (null), "DISPLAY unset"; otherwise its value quoted, "DISPLAY=':89'".
std::string displays_named(const char* display, const char* wayland_display);

int run_saver(bool windowed = false);

}  // namespace korvale
