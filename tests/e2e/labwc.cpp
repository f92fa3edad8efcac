/*
 * Runs a headless labwc in a private runtime directory and lets tests start clients on it and read
 * its output back. The constructor hands the directory to the compositor's user, launches the
 * server there and polls until it is usable. That poll also finds the socket name that client()
 * and screenshot() depend on.
 */
#include "labwc.h"

#include "sway.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace korvale::e2e {
namespace {

constexpr Duration STOP_WAIT = std::chrono::seconds(10);

}  // namespace

bool Labwc::available() {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  // An unset PATH is read as an empty list, which gives false. Empty entries are skipped and do
  // not count as the current directory.
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && access((std::filesystem::path(dir) / "labwc").c_str(), X_OK) == 0) return true;
  return false;
}

Labwc::Labwc() {
  give_to_compositor_user(runtime_.path());
  // An empty configuration folder: labwc's defaults, and nothing started.
  const std::filesystem::path config = runtime_ / "labwc";
  std::filesystem::create_directory(config);
  // Run as root, the new folder belongs to root even though its parent was given away, so it needs
  // its own change of owner.
  give_to_compositor_user(config);
  server_ = std::make_unique<Child>(as_compositor_user(Command{.program = "labwc",
                                                               .args = {"--config-dir", config.string()},
                                                               .env = {{"WLR_BACKENDS", "headless"},
                                                                       {"WLR_RENDERER", "pixman"},
                                                                       {"WLR_LIBINPUT_NO_DEVICES", "1"},
                                                                       {"DISPLAY", std::nullopt},
                                                                       {"WAYLAND_DISPLAY", std::nullopt},
                                                                       {"WAYLAND_SOCKET", std::nullopt}},
                                                               .cwd = {}},
                                                       runtime_.path()));
  const bool ready = wait_until([&] {
    // A server that has already exited ends the wait too, so a failed start is reported at once;
    // the test after the loop tells it from success.
    if (!server_->running()) return true;
    socket_ = wayland_socket_in(runtime_.path());
    return !socket_.empty() && !screenshot().pixels.empty();
  });
  if (!ready || !server_->running()) {
    std::ostringstream status;
    status << server_->wait_exit(Duration(0));
    throw std::runtime_error("labwc did not come up (" + status.str() + "); its standard error: " + server_->err());
  }
}

// server_ is declared after runtime_, so the child object is destroyed before the directory it
// runs in.
Labwc::~Labwc() {
  if (server_ && server_->running()) {
    server_->send_signal(SIGTERM);
    server_->wait_exit(STOP_WAIT);  // ~Child kills it if it lingers
  }
}

Command Labwc::client(Command command) const {
  command.env.push_back({"DISPLAY", std::nullopt});
  command.env.push_back({"WAYLAND_DISPLAY", socket_});
  return as_compositor_user(std::move(command), runtime_.path());
}

Image Labwc::screenshot() const { return grim_shot(runtime_.path(), socket_); }

}  // namespace korvale::e2e
