// The test tool that stands in for a screen locker's nested compositor
// (hiding_proxy.cpp): what a program run through it hears of a real
// compositor (sway) and of one of the test's own that speaks the wire by
// hand, and how the tool ends.
#include "harness.h"
#include "sway.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace korvale::e2e;
using namespace std::chrono_literals;

namespace {

// The wire in the machine's byte order, as libwayland writes it.
std::string words(std::initializer_list<std::uint32_t> values) {
  std::string bytes;
  for (std::uint32_t value : values) bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
  return bytes;
}

// A string argument: its length with the NUL, its bytes, padding to 4.
std::string text(const std::string& value) {
  std::string bytes = words({static_cast<std::uint32_t>(value.size() + 1)}) + value;
  bytes.append(4 - value.size() % 4, '\0');
  return bytes;
}

std::string message(std::uint32_t object, std::uint32_t opcode, const std::string& arguments) {
  return words({object, static_cast<std::uint32_t>(8 + arguments.size()) << 16U | opcode}) + arguments;
}

// wl_registry.global and global_remove, on `registry`.
std::string global(std::uint32_t registry, std::uint32_t name, const std::string& interface) {
  return message(registry, 0, words({name}) + text(interface) + words({1}));
}
std::string global_remove(std::uint32_t registry, std::uint32_t name) { return message(registry, 1, words({name})); }

// `bytes` as printf's octal escapes, for a shell to write.
std::string escaped(const std::string& bytes) {
  std::string out;
  for (char byte : bytes) {
    char digits[5];
    std::snprintf(digits, sizeof digits, "\\%03o", unsigned{static_cast<unsigned char>(byte)});
    out += digits;
  }
  return out;
}

void wait_readable(int fd, const std::string& what) {
  pollfd polled{fd, POLLIN, 0};
  if (poll(&polled, 1, static_cast<int>(LONG_WAIT.count())) != 1) throw std::runtime_error("no " + what + " came");
}

// A compositor of the test's own on a socket in a directory of its own,
// named by its absolute path: it takes one connection and speaks the wire
// by hand. Connections it never takes wait in its listening queue, which
// holds far more than a test makes.
class HandMadeCompositor {
 public:
  HandMadeCompositor() : path_((dir_ / "wayland-hand").string()), listening_(socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path_.copy(address.sun_path, sizeof address.sun_path - 1);
    if (listening_.get() < 0 ||
        bind(listening_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listening_.get(), SOMAXCONN) != 0)
      throw std::runtime_error("cannot listen on " + path_ + ": " + std::strerror(errno));
  }

  const std::string& path() const { return path_; }

  FileDescriptor accept_one() const {
    wait_readable(listening_.get(), "connection");
    return FileDescriptor(accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  }

 private:
  TempDir dir_;
  std::string path_;
  FileDescriptor listening_;
};

// Exactly `count` bytes from `fd`.
std::string read_bytes(int fd, std::size_t count) {
  std::string bytes;
  while (bytes.size() < count) {
    wait_readable(fd, std::to_string(count) + " bytes");
    char buffer[256];
    const ssize_t got = read(fd, buffer, std::min(sizeof buffer, count - bytes.size()));
    if (got <= 0) throw std::runtime_error("the connection ended after " + std::to_string(bytes.size()) + " bytes");
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

Command proxy(std::vector<std::string> hidden, const std::vector<std::string>& program, EnvEdits env = {}) {
  std::vector<std::string> args;
  for (std::string& interface : hidden) args.insert(args.end(), {"--hide", std::move(interface)});
  args.emplace_back("--");
  args.insert(args.end(), program.begin(), program.end());
  return Command{.program = hiding_proxy_path(), .args = std::move(args), .env = std::move(env), .cwd = {}};
}

// Whether wayland-info listed the global.
bool lists(const std::string& info, const std::string& interface) {
  return info.find("interface: '" + interface + "',") != std::string::npos;
}

}  // namespace

// wayland-info through the proxy on sway lists every global but the hidden
// ones; grim through it takes the same screenshot as without, which needs
// its shared memory's descriptors passed on.
TEST(HidingProxy, HidesTheNamedGlobalsOfSway) {
  struct Case {
    const char* name;
    std::vector<std::string> hidden;
  };
  const Case cases[] = {
      {"nothing hidden", {}},
      {"what a locker's nested compositor lacks", {"xdg_wm_base", "wl_subcompositor", "wl_seat"}},
      {"the shared memory", {"wl_shm"}},
  };
  const std::vector<std::string> shown_by_sway = {"wl_compositor", "wl_shm", "xdg_wm_base", "wl_subcompositor",
                                                  "wl_seat"};
  Sway sway;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = run(sway.plain_client(proxy(c.hidden, {"wayland-info"})));
    ASSERT_EQ(result.status, ExitStatus::exited(0)) << result.err;
    for (const std::string& interface : shown_by_sway) {
      const bool hidden = std::find(c.hidden.begin(), c.hidden.end(), interface) != c.hidden.end();
      EXPECT_EQ(lists(result.out, interface), !hidden) << interface << " in:\n" << result.out;
    }
  }

  sway.set_output_size(320, 200);
  const Command grim{.program = "grim", .args = {"-t", "ppm", "-"}, .env = {}, .cwd = {}};
  const RunResult direct = run(sway.plain_client(grim));
  const RunResult proxied = run(sway.plain_client(proxy({"wl_seat"}, {"grim", "-t", "ppm", "-"})));
  ASSERT_EQ(direct.status, ExitStatus::exited(0)) << direct.err;
  EXPECT_EQ(proxied.status, ExitStatus::exited(0)) << proxied.err;
  EXPECT_TRUE(direct.out.starts_with("P6\n320 200\n")) << direct.out.substr(0, 20);
  EXPECT_TRUE(proxied.out == direct.out) << "grim through the proxy: " << proxied.out.size() << " bytes, directly "
                                         << direct.out.size();
}

// A compositor's events handed on a byte at a time, so that the proxy reads
// messages in pieces: the globals of the hidden interfaces, and their
// removal, are held back, all else comes whole and in order. Once the
// compositor leaves, the program sees its connection end, and the proxy
// ends with its status.
TEST(HidingProxy, FollowsTheWireInPiecesAndEndsWithTheCompositor) {
  constexpr std::uint32_t REGISTRY = 2, OTHER = 5;
  const std::string get_registry = message(1, 1, words({REGISTRY}));
  HandMadeCompositor compositor;
  // The program asks for a registry and writes out all it hears.
  Child proxied(
      proxy({"wl_seat", "xdg_wm_base"},
            {"sh", "-c",
             "printf '" + escaped(get_registry) + "' >&\"$WAYLAND_SOCKET\" && cat <&\"$WAYLAND_SOCKET\" && exit 5"},
            {{"WAYLAND_DISPLAY", compositor.path()}}));
  FileDescriptor connection = compositor.accept_one();
  ASSERT_EQ(read_bytes(connection.get(), get_registry.size()), get_registry);

  struct Event {
    std::string bytes;
    bool passes;
  };
  const Event events[] = {
      {global(REGISTRY, 1, "wl_compositor"), true},
      {global(REGISTRY, 2, "wl_seat"), false},
      {global(REGISTRY, 3, "wl_shm"), true},
      {global(REGISTRY, 4, "xdg_wm_base"), false},
      // Not a registry, whatever its message looks like.
      {global(OTHER, 9, "wl_seat"), true},
      {global_remove(REGISTRY, 2), false},
      {global_remove(REGISTRY, 3), true},
      {global_remove(REGISTRY, 4), false},
      // wl_display.delete_id: the registry's id may now be another object's.
      {message(1, 1, words({REGISTRY})), true},
      {global(REGISTRY, 10, "wl_seat"), true},
  };
  std::string expected;
  for (const Event& e : events) {
    if (e.passes) expected += e.bytes;
    for (char byte : e.bytes) {
      ASSERT_EQ(send(connection.get(), &byte, 1, MSG_NOSIGNAL), 1) << "the proxy left";
      std::this_thread::sleep_for(1ms);
    }
  }
  wait_until([&] { return proxied.out().size() >= expected.size() || !proxied.running(); });
  EXPECT_TRUE(proxied.out() == expected) << "the program heard " << proxied.out().size() << " bytes, not "
                                         << expected.size() << ": " << escaped(proxied.out());

  connection.reset();
  EXPECT_EQ(proxied.wait_exit(), ExitStatus::exited(5)) << proxied.err();
  EXPECT_EQ(proxied.err(), "");
}

// The proxy's status is its program's, which the stop signals reach; bad
// arguments and a compositor that is not there end it with a one-line
// complaint, before the program runs.
TEST(HidingProxy, EndsWithItsProgramsStatus) {
  enum class Display { There, Missing, NoRuntimeDir };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Display display;
    int signal;  // sent once the program said "ready", or 0
    ExitStatus expected;
    std::string out;
    bool complains;  // one line on standard error, else nothing
  };
  const std::string trapping =
      "trap 'exit 71' TERM; trap 'exit 72' INT; trap 'exit 73' HUP; echo ready; "
      "while :; do sleep 0.1; done";
  const std::vector<std::string> says_ran = {"sh", "-c", "echo ran"};
  const auto then = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const std::string environment = "echo \"${WAYLAND_DISPLAY-none} ${DISPLAY-none} ${WAYLAND_SOCKET:+socket}\"";
  // clang-format off
  const Case cases[] = {
      {"an exit code", {"--", "sh", "-c", "exit 3"}, Display::There, 0, ExitStatus::exited(3), "", false},
      {"a program killed", {"--", "sh", "-c", "kill -KILL $$"}, Display::There, 0, ExitStatus::exited(137), "", false},
      {"SIGTERM", {"--", "sh", "-c", trapping}, Display::There, SIGTERM, ExitStatus::exited(71), "ready\n", false},
      {"SIGINT", {"--", "sh", "-c", trapping}, Display::There, SIGINT, ExitStatus::exited(72), "ready\n", false},
      {"SIGHUP", {"--", "sh", "-c", trapping}, Display::There, SIGHUP, ExitStatus::exited(73), "ready\n", false},
      {"no other display named", {"--", "sh", "-c", environment}, Display::There, 0, ExitStatus::exited(0),
       "none none socket\n", false},
      {"a program not found", {"--", "/nonexistent/program"}, Display::There, 0, ExitStatus::exited(127), "", true},
      {"no --", then({"--hide", "wl_seat"}, says_ran), Display::There, 0, ExitStatus::exited(2), "", true},
      {"--hide alone", {"--hide"}, Display::There, 0, ExitStatus::exited(2), "", true},
      {"an unknown option", then({"--show", "x", "--"}, says_ran), Display::There, 0, ExitStatus::exited(2), "", true},
      {"no program", {"--hide", "wl_seat", "--"}, Display::There, 0, ExitStatus::exited(2), "", true},
      {"no compositor", then({"--"}, says_ran), Display::Missing, 0, ExitStatus::exited(1), "", true},
      {"no runtime directory", then({"--"}, says_ran), Display::NoRuntimeDir, 0, ExitStatus::exited(1), "", true},
  };
  // clang-format on
  HandMadeCompositor compositor;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnvEdits env = {{"DISPLAY", ":99"}, {"WAYLAND_DISPLAY", compositor.path()}};
    if (c.display == Display::Missing) env.push_back({"WAYLAND_DISPLAY", compositor.path() + "-missing"});
    if (c.display == Display::NoRuntimeDir)
      env.insert(env.end(), {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", std::nullopt}});
    Child proxied(Command{.program = hiding_proxy_path(), .args = c.args, .env = env, .cwd = {}});
    if (c.signal != 0) {
      await_output(proxied, "ready\n");
      proxied.send_signal(c.signal);
    }
    EXPECT_EQ(proxied.wait_exit(), c.expected) << proxied.err();
    EXPECT_EQ(proxied.out(), c.out);
    const std::string err = proxied.err();
    if (c.complains)
      EXPECT_TRUE(err.starts_with("hiding_proxy: ") && err.find('\n') == err.size() - 1) << err;
    else
      EXPECT_EQ(err, "");
  }
}
