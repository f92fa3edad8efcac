/*
 * Runs a headless sway for the tests, and holds the helpers for users, sockets and screenshots
 * that another compositor's class can share. The constructor writes a configuration into a private
 * runtime directory, starts the server there and polls until its two sockets exist and its output
 * reads back as expected. Clients and grim then use the Wayland socket, swaymsg the IPC one. Under
 * root, give_to_compositor_user() has to come before as_compositor_user(): the first creates the
 * unprivileged user, the second merely looks it up.
 */
#include "sway.h"

#include "picture.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace korvale::e2e {
namespace {

using namespace std::chrono_literals;

// The user sway and its clients run as when the tests run as root.
constexpr const char* USER = "korvale-test";
constexpr Duration STOP_WAIT = std::chrono::seconds(10);
// useradd fails while another test's useradd holds the user database.
constexpr int USER_TRIES = 20;
// With 20 tries, the pauses add up to 5 seconds at most before sway_user() gives up.
constexpr Duration USER_RETRY = 250ms;

// No Xwayland, no borders, and a background the painting never shows
// (drawn by swaybg).
constexpr const char* CONFIG = R"(xwayland disable
default_border none
default_floating_border none
)";
// The colour must stay equal to NOT_PAINTED, which all_background() counts; otherwise the
// constructor would wait for a background that never matches.
constexpr const char* BACKGROUND = "output * bg #FF00FF solid_color\n";

struct Ids {
  uid_t uid;
  gid_t gid;
};

std::optional<Ids> user_ids() {
  // getpwnam() returns storage that a later call may overwrite, so the two ids are copied out at
  // once.
  const passwd* entry = getpwnam(USER);
  if (!entry) return std::nullopt;
  return Ids{entry->pw_uid, entry->pw_gid};
}

// The tests' user, made where it is missing; none when not running as root.
std::optional<Ids> sway_user() {
  if (geteuid() != 0) return std::nullopt;
  for (int attempt = 0; attempt < USER_TRIES; ++attempt) {
    if (const std::optional<Ids> ids = user_ids()) return ids;
    // The result of useradd is ignored on purpose of the lookup after it: if another process made
    // the user in the meantime, useradd fails but the user is there all the same.
    run(Command{.program = "useradd",
                .args = {"--system", "--user-group", "--no-create-home", "--home-dir", "/nonexistent", "--shell",
                         "/usr/sbin/nologin", USER},
                .env = {},
                .cwd = {}});
    if (const std::optional<Ids> ids = user_ids()) return ids;
    std::this_thread::sleep_for(USER_RETRY);
  }
  throw std::runtime_error(std::string("cannot make the user ") + USER + " for sway, which refuses to run as root");
}

// The socket in `dir` whose name starts with `prefix`; empty when there is
// none.
std::string socket_named(const std::filesystem::path& dir, std::string_view prefix) {
  // The socket test matters because a Wayland server puts a lock file beside its socket:
  // wayland-1.lock has the prefix as well, but is a regular file.
  for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(dir))
    if (std::string name = e.path().filename().string(); name.starts_with(prefix) && e.is_socket()) return name;
  return {};
}

// grim's binary PPM ("P6 W H 255" and the pixels); an empty image where it
// is not one.
Image from_ppm(const std::string& bytes) {
  std::istringstream in(bytes);
  std::string magic;
  int width = 0, height = 0, most = 0;
  in >> magic >> width >> height >> most;
  in.get();  // the one white-space byte before the pixels
  Image image;
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  const auto start = static_cast<std::size_t>(in.tellg());
  // A failed read makes tellg() return -1, but !in is tested before `start` is used. The length
  // must match exactly, so cut-off output is refused: a 2 x 1 picture needs 6 bytes after the
  // header.
  if (magic != "P6" || most != 255 || !in || bytes.size() - start != 3 * count) return image;
  image.width = width;
  image.height = height;
  image.pixels.resize(count);
  for (std::size_t i = 0; i < count; ++i)
    image.pixels[i] = Rgb{static_cast<std::uint8_t>(bytes[start + 3 * i]),
                          static_cast<std::uint8_t>(bytes[start + 3 * i + 1]),
                          static_cast<std::uint8_t>(bytes[start + 3 * i + 2])};
  return image;
}

std::string text_of(const ExitStatus& status) {
  std::ostringstream text;
  text << status;
  return text.str();
}

bool all_background(const Image& shown) {
  // Without the first test an empty screenshot would pass, as 0 of its 0 pixels match.
  return !shown.pixels.empty() && count_colour(shown, NOT_PAINTED) == shown.pixels.size();
}

}  // namespace

// Creates the user if need be. When the tests do not run as root there is no other user, and the
// directory keeps its owner.
void give_to_compositor_user(const std::filesystem::path& dir) {
  const std::optional<Ids> user = sway_user();
  if (user && chown(dir.c_str(), user->uid, user->gid) != 0)
    throw std::runtime_error("cannot give " + dir.string() + " to " + USER);
}

Command as_compositor_user(Command command, const std::filesystem::path& runtime) {
  // Both variables point at the runtime directory, since the user is made without a home of its
  // own.
  command.env.push_back({"XDG_RUNTIME_DIR", runtime.string()});
  command.env.push_back({"HOME", runtime.string()});
  const std::optional<Ids> user = user_ids();
  if (geteuid() != 0 || !user) return command;
  // setpriv changes the ids and then executes the program in its own place, so signals sent to the
  // child reach the program itself. The kernel kills it if its parent dies, so a crashed test
  // leaves no compositor behind. The \"--\" ends setpriv's options, which keeps the program's own
  // dashed arguments from being read as such.
  std::vector<std::string> args = {"--reuid=" + std::to_string(user->uid),
                                   "--regid=" + std::to_string(user->gid),
                                   "--clear-groups",
                                   "--pdeathsig=KILL",
                                   "--",
                                   command.program.string()};
  args.insert(args.end(), command.args.begin(), command.args.end());
  command.program = "setpriv";
  command.args = std::move(args);
  return command;
}

std::string wayland_socket_in(const std::filesystem::path& runtime) { return socket_named(runtime, "wayland-"); }

Image grim_shot(const std::filesystem::path& runtime, const std::string& socket, const std::string& output) {
  std::vector<std::string> args = {"-t", "ppm", "-"};
  // Without a name grim captures all outputs together; with one, the arguments become -o NAME -t
  // ppm -, where the last dash sends the picture to standard output.
  if (!output.empty()) args.insert(args.begin(), {"-o", output});
  const RunResult result =
      run(as_compositor_user(Command{.program = "grim", .args = args, .env = {{"WAYLAND_DISPLAY", socket}}, .cwd = {}},
                             runtime));
  // A failure gives an empty image and does not throw, because the start-up polls call this before
  // the compositor can answer.
  return result.status == ExitStatus::exited(0) ? from_ppm(result.out) : Image{};
}

Sway::Sway(SwayOptions options) : background_(options.background) {
  give_to_compositor_user(runtime_.path());
  const std::filesystem::path config = runtime_ / "sway.config";
  std::ofstream out(config);
  out << CONFIG << (options.background ? BACKGROUND : "");
  // Closing flushes the buffer, so the check that follows also catches a write that fails only at
  // that point.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + config.string());
  // Under root the file belongs to root while sway runs as another user, so it must be readable by
  // others whatever the umask is.
  std::filesystem::permissions(config, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read | std::filesystem::perms::others_read);

  server_ = std::make_unique<Child>(as_user(Command{.program = "sway",
                                                    .args = {"--config", config.string()},
                                                    .env = {{"WLR_BACKENDS", "headless"},
                                                            {"WLR_RENDERER", "pixman"},
                                                            {"WLR_LIBINPUT_NO_DEVICES", "1"},
                                                            {"DISPLAY", std::nullopt},
                                                            {"WAYLAND_DISPLAY", std::nullopt},
                                                            {"WAYLAND_SOCKET", std::nullopt},
                                                            {"SWAYSOCK", std::nullopt},
                                                            {"WLR_HEADLESS_OUTPUTS", std::to_string(options.outputs)}},
                                                    .cwd = {}}));
  // Ready when both sockets are there and the background is drawn.
  Image shown;
  const bool ready = wait_until([&] {
    // An exited server ends the wait early; the check after the loop then reports it with its
    // status and standard error.
    if (!server_->running()) return true;
    socket_ = wayland_socket_in(runtime_.path());
    ipc_ = socket_named(runtime_.path(), "sway-ipc.");
    if (socket_.empty() || ipc_.empty()) return false;
    shown = screenshot();
    // With a background, the frame counts only once that colour fills it, since swaybg draws it as
    // a separate client after sway is up. Without one, any readable frame will do.
    return options.background ? all_background(shown) : !shown.pixels.empty();
  });
  if (!ready || !server_->running())
    throw std::runtime_error("sway did not come up (" + text_of(server_->wait_exit(Duration(0))) + ", showing " +
                             std::to_string(count_colour(shown, NOT_PAINTED)) + " of " +
                             std::to_string(shown.pixels.size()) +
                             " pixels in its background colour); its standard error: " + server_->err());
}

Sway::~Sway() { stop(); }

// Does nothing once the server has ended, so a test may call it and leave the destructor to call
// it again.
void Sway::stop() {
  if (server_ && server_->running()) {
    server_->send_signal(SIGTERM);
    server_->wait_exit(STOP_WAIT);  // ~Child kills it if it lingers
  }
}

Command Sway::as_user(Command command) const { return as_compositor_user(std::move(command), runtime_.path()); }

std::string Sway::message(const std::vector<std::string>& words) const {
  // ipc_ is a bare file name, so it is joined to the directory here. socket_ can be passed as it
  // is, because Wayland clients resolve it against XDG_RUNTIME_DIR.
  const RunResult result = run(as_user(
      Command{.program = "swaymsg", .args = words, .env = {{"SWAYSOCK", (runtime_ / ipc_).string()}}, .cwd = {}}));
  if (result.status != ExitStatus::exited(0))
    throw std::runtime_error("swaymsg failed (" + text_of(result.status) + "): " + result.out + result.err);
  return result.out;
}

// With several outputs, name one: an empty name sets the mode on all of them, but the screenshot
// then spans the whole layout and its size would not match.
void Sway::set_output_size(int width, int height, const std::string& output) {
  message({"output", output.empty() ? "*" : output, "mode", std::to_string(width) + "x" + std::to_string(height)});
  Image shown;
  if (!wait_until([&] {
        shown = screenshot(output);
        // The size alone is not enough where there is a background: swaybg has to redraw it for
        // the new mode, and until then a test could take stale pixels for something a program
        // drew.
        return shown.width == width && shown.height == height && (!background_ || all_background(shown));
      }))
    throw std::runtime_error("sway's output is " + std::to_string(shown.width) + "x" + std::to_string(shown.height) +
                             ", not " + std::to_string(width) + "x" + std::to_string(height));
}

// Unlike set_output_size(), this does not wait for a frame at the new scale; it returns when
// swaymsg has succeeded.
void Sway::set_output_scale(const std::string& scale) { message({"output", "*", "scale", scale}); }

bool Sway::offers(const std::string& interface) const {
  const RunResult listed = run(plain_client(Command{.program = "wayland-info", .args = {}, .env = {}, .cwd = {}}));
  if (listed.status != ExitStatus::exited(0))
    throw std::runtime_error("wayland-info failed (" + text_of(listed.status) + "): " + listed.err);
  // The quotes and the comma make the whole name match: asking for wl_sub does not find
  // wl_subcompositor.
  return listed.out.find("interface: '" + interface + "',") != std::string::npos;
}

// Adds the choice of SDL's Wayland driver to what plain_client() sets; programs that do not use
// SDL can go through plain_client() directly.
Command Sway::client(Command command) const {
  command.env.push_back({"SDL_VIDEODRIVER", "wayland"});
  return plain_client(std::move(command));
}

Command Sway::plain_client(Command command) const {
  command.env.push_back({"DISPLAY", std::nullopt});
  command.env.push_back({"WAYLAND_DISPLAY", socket_});
  return as_user(std::move(command));
}

Image Sway::screenshot(const std::string& output) const { return grim_shot(runtime_.path(), socket_, output); }

}  // namespace korvale::e2e
