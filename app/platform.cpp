#include "app/platform.h"

#include <sys/stat.h>

#include <cstdlib>

namespace korvale {
namespace {

// An address of no transport libdbus knows: a connection fails at once,
// without starting anything.
constexpr const char* NO_BUS_ADDRESS = "disabled:";

bool names_something(const char* value) { return value && value[0] != '\0'; }

// The user's bus where the session manager keeps it, which libdbus tries
// before starting one.
bool user_bus_runs() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!names_something(runtime)) return false;
  struct stat socket_file {};
  return stat((std::string(runtime) + "/bus").c_str(), &socket_file) == 0 && S_ISSOCK(socket_file.st_mode);
}

}  // namespace

void start_no_session_bus() {
  if (names_something(std::getenv("DBUS_SESSION_BUS_ADDRESS")) || user_bus_runs()) return;
  setenv("DBUS_SESSION_BUS_ADDRESS", NO_BUS_ADDRESS, 1);
}

Platform::Platform(Uint32 subsystems) {
  start_no_session_bus();
  // Over the user's environment too: a saver never holds power saving off.
  SDL_SetHintWithPriority(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1", SDL_HINT_OVERRIDE);
  if (SDL_Init(subsystems) != 0) throw sdl_failure("cannot initialise SDL");
}

}  // namespace korvale
