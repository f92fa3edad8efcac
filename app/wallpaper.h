// The wallpaper run: the ride on the background layer of every output of
// a Wayland compositor, until it is stopped by a signal or the compositor
// ends it. It takes no input.
#pragma once

namespace korvale {

int run_wallpaper();

}  // namespace korvale
