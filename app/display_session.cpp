#include "app/display_session.h"

#include "app/failure.h"
#include "app/wayland/compositor.h"
#include "app/x11/driver.h"
#include "app/x11/given_window.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace korvale {

std::vector<std::string> drivers_that_show(const std::vector<std::string>& available, bool wayland_named) {
  static constexpr std::string_view SHOW_NOTHING[] = {"offscreen", "dummy", "evdev"};
  std::vector<std::string> drivers;
  for (const std::string& name : available) {
    if (std::find(std::begin(SHOW_NOTHING), std::end(SHOW_NOTHING), name) != std::end(SHOW_NOTHING)) continue;
    if (name == "wayland" && !wayland_named) continue;
    drivers.push_back(name);
  }
  return drivers;
}

namespace {

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return value;
}

bool names_something(const std::optional<std::string>& value) { return value && !value->empty(); }

}  // namespace

DisplayNames DisplayNames::from_environment() {
  return {variable("DISPLAY"), variable("WAYLAND_DISPLAY"), variable("WAYLAND_SOCKET")};
}

// libwayland-client takes WAYLAND_SOCKET first, as a host that removed
// WAYLAND_DISPLAY and hands its client a connection expects.
bool DisplayNames::name_wayland() const { return names_something(wayland_socket) || names_something(wayland_display); }

std::string displays_named(const DisplayNames& names) {
  const auto named = [](std::string_view variable, const std::optional<std::string>& value) {
    std::string text(variable);
    if (!value) return text.append(" unset");
    return text.append("='").append(*value).append("'");
  };
  return named("DISPLAY", names.display) + ", " + named("WAYLAND_DISPLAY", names.wayland_display) + ", " +
         named("WAYLAND_SOCKET", names.wayland_socket);
}

namespace {

// Without a GPU, SDL's default window framebuffer on X11 goes through
// software OpenGL; X11's own shared-memory image costs almost nothing.
// Elsewhere (Wayland) SDL's default is the only path, so it stays. The
// user's environment still wins over this hint.
void prefer_native_framebuffer() {
  if (sdl_runs_on_x11()) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
}

// "a, b and c".
std::string spoken_list(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
    text += items[i];
  }
  return text;
}

// SDL 2's Wayland driver crashes inside SDL_Init on a compositor without
// a seat (a headless one, say), and without the globals a window needs.
// So before SDL comes to it, the compositor's globals are looked at on a
// connection of our own; where one is missing the run fails, naming it.
// Where no compositor answers, SDL fails as it would. A connection handed
// over in WAYLAND_SOCKET goes unchecked: it is the only one there is, and
// two clients talking on it would garble the protocol stream.
void check_compositor_for_sdl(const std::vector<std::string>& drivers, bool x_answers) {
  if (!sdl_reaches_wayland(drivers, x_answers)) return;
  const std::optional<std::vector<std::string>> globals = compositor_globals();
  if (!globals) return;
  const std::vector<std::string> missing = missing_globals(*globals);
  if (missing.empty()) return;
  const char* name = std::getenv("WAYLAND_DISPLAY");
  throw Failure("cannot show the saver on the Wayland display '" + std::string(name ? name : "wayland-0") +
                "': its compositor offers no " + spoken_list(missing) + ", which SDL's Wayland driver needs");
}

// SDL_VIDEODRIVER's comma-separated list, in order.
std::vector<std::string> drivers_named(std::string_view list) {
  std::vector<std::string> drivers;
  for (std::size_t from = 0; from <= list.size();) {
    const std::size_t comma = std::min(list.find(',', from), list.size());
    drivers.emplace_back(list.substr(from, comma - from));
    from = comma + 1;
  }
  return drivers;
}

// Brings SDL's video up. Left to itself, SDL falls back to its off-screen
// driver when no display opens, and the saver would run on unseen, deaf to
// any input. So unless the user names a driver in SDL_VIDEODRIVER, SDL
// chooses only among the drivers that show something, and when none opens
// a display the run fails, naming the displays tried. `x_answers`: the X
// server DISPLAY names took a connection of ours, so SDL's x11 driver met a
// server there and failed for want of something else, memory above all.
void start_video(bool x_answers) {
  // No decorations on Wayland: libdecor's shadow subsurface, still attached
  // when the saver's first frame maps the window, moves a full-screen
  // window off its output's corner (Weston centres the box of all its
  // surfaces), and its title bar belongs on no saver window. Its plugins
  // (cairo, fontconfig, pango) also crash short of address space or under
  // a file-size limit, and talk on stderr.
  SDL_SetHintWithPriority(SDL_HINT_VIDEO_WAYLAND_ALLOW_LIBDECOR, "0", SDL_HINT_OVERRIDE);
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  if (asked && asked[0] != '\0') {
    check_compositor_for_sdl(drivers_named(asked), x_answers);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) throw sdl_failure("cannot initialise SDL");
    return;
  }
  const DisplayNames names = DisplayNames::from_environment();
  std::vector<std::string> available;
  available.reserve(static_cast<std::size_t>(std::max(SDL_GetNumVideoDrivers(), 0)));
  for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) available.emplace_back(SDL_GetVideoDriver(i));
  const std::vector<std::string> drivers = drivers_that_show(available, names.name_wayland());
  check_compositor_for_sdl(drivers, x_answers);
  std::string list;
  for (const std::string& d : drivers) list += (list.empty() ? "" : ",") + d;
  // Over an empty SDL_VIDEODRIVER too, which SDL reads as "any driver".
  if (drivers.empty() || SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, list.c_str(), SDL_HINT_OVERRIDE) != SDL_TRUE ||
      SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    if (x_answers && std::find(drivers.begin(), drivers.end(), X11_DRIVER) != drivers.end())
      throw Failure("cannot open the X display '" + names.display.value_or("") +
                    "' through SDL although its server answers, most likely for want of memory (SDL: " + sdl_reason() +
                    ")");
    throw Failure("cannot open a display to show the saver on: " + displays_named(names) + " (tried SDL's " +
                  (drivers.empty() ? std::string("no") : spoken_list(drivers)) + " video drivers)");
  }
}

}  // namespace

DisplaySession::DisplaySession(std::optional<std::uint32_t> given) {
  if (given) check_given_window(*given, STATUS_FAILURE);
}

void DisplaySession::start() {
  // Set before SDL starts: SDL hands X errors on to the handler it finds,
  // until its display is closed, which is after the window has gone.
  x_errors_.emplace(STATUS_FAILURE);
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // the stop signals are ours
  // SDL lists the outputs of every X screen, the first screen's first, and
  // puts a window on the display its position falls in; every screen's
  // desktop starts at (0, 0), so the windows would land on the first
  // screen. Without RandR SDL knows the screen DISPLAY names alone, and the
  // monitors are still found through RandR on a connection of our own.
  if (x_server_.names_a_later_screen()) SDL_SetHintWithPriority(SDL_HINT_VIDEO_X11_XRANDR, "0", SDL_HINT_OVERRIDE);
  platform_.emplace(SDL_INIT_EVENTS | SDL_INIT_TIMER);
  // SDL 2.26 loads Mesa's EGL for every Wayland window, even where the
  // saver's own buffers show it, and libxkbcommon for the keyboard; short
  // of memory both write errors of their own on stderr (Mesa's loader with
  // a blank line) before the run's own line says what failed. Their fatal
  // messages stay, and so does a level the user set.
  setenv("EGL_LOG_LEVEL", "fatal", 0);
  setenv("XKB_LOG_LEVEL", "critical", 0);
  start_video(x_server_.holds());
  x_server_.release();
  prefer_native_framebuffer();
}

FocusReturn& DisplaySession::return_focus_from(SDL_Window* first) {
  focus_.emplace(first, *x_errors_);
  return *focus_;
}

}  // namespace korvale
