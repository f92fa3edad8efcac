// The window another program hands the saver to draw into, on the X
// server.
#pragma once

#include "scene/sdl.h"

#include <cstdint>
#include <string>

namespace korvale {

class XErrorTrap;

// Where the X screensaver daemon names its window.
inline constexpr const char* GIVEN_WINDOW_VARIABLE = "XSCREENSAVER_WINDOW";

// "0x400007".
std::string window_id_text(std::uint32_t id);

// Asks the X server, on a connection of its own, whether `id` names a
// window that can be drawn into, so that SDL is never handed a bad id.
// Throws a Failure saying why not; a connection lost meanwhile ends the
// program with `lost_status`.
void check_given_window(std::uint32_t id, int lost_status);

// The window `id` as an SDL window, drawn at its own size. SDL is told of
// the window's size changes; nothing else about the window is changed.
// Needs SDL's x11 video driver and a live trap; throws a Failure when the
// driver is another or X reports an error on the way.
WindowPtr open_given_window(std::uint32_t id, const XErrorTrap& errors);

}  // namespace korvale
