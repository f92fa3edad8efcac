// A Wayland proxy for the end-to-end tests, standing in for a screen
// locker's nested compositor:
//
//   korvale_hiding_proxy [--hide IFACE ...] -- PROGRAM [ARGS...]
//
// It connects to the compositor the environment names, as libwayland's
// clients do, and runs PROGRAM on a connection of its own, handed over in
// WAYLAND_SOCKET with WAYLAND_DISPLAY and DISPLAY removed, as such a
// locker runs its background program. Everything passes between the two
// unchanged but the globals of the interfaces named with --hide, which
// PROGRAM never hears of: so a real compositor can offer a program no
// xdg_wm_base, say, or no wl_seat.
//
// SIGTERM, SIGINT, SIGHUP, SIGUSR1 and SIGUSR2 (by which the tests release
// a held frame) go on to PROGRAM. The proxy ends with
// PROGRAM's status (its exit code, or 128 + the signal that ended it), 2
// on bad arguments, 1 on any other failure of its own.
#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// The wire: object id, then size << 16 | opcode, then the arguments.
constexpr std::size_t HEADER = 8;
constexpr std::uint32_t DISPLAY = 1;        // wl_display's object id
constexpr std::uint32_t GET_REGISTRY = 1;   // wl_display's request (new_id)
constexpr std::uint32_t DELETE_ID = 1;      // wl_display's event (uint id)
constexpr std::uint32_t GLOBAL = 0;         // wl_registry's event (name, interface, version)
constexpr std::uint32_t GLOBAL_REMOVE = 1;  // wl_registry's event (name)
// libwayland takes no more descriptors than this with one read; the kernel
// passes no more than SCM_MAX_FD with one message.
constexpr std::size_t FDS_OUT = 28;
constexpr std::size_t FDS_IN = 253;

[[noreturn]] void fail(const std::string& why, int status = 1) {
  std::fprintf(stderr, "hiding_proxy: %s\n", why.c_str());
  std::exit(status);
}

std::string error_text() { return std::strerror(errno); }

std::uint32_t word(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

struct Options {
  std::set<std::string, std::less<>> hidden;
  std::vector<char*> program;  // with its closing null, for execvp
};

Options parse(int argc, char** argv) {
  const char* usage = "usage: hiding_proxy [--hide IFACE ...] -- PROGRAM [ARGS...]";
  Options options;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; i += 2) {
    if (std::strcmp(argv[i], "--hide") != 0 || i + 1 >= argc) fail(usage, 2);
    options.hidden.insert(argv[i + 1]);
  }
  if (i + 1 >= argc) fail(usage, 2);
  options.program.assign(argv + i + 1, argv + argc);
  options.program.push_back(nullptr);
  return options;
}

// The compositor's socket, found as libwayland's clients find it.
int connect_compositor() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  std::string path = display && *display ? display : "wayland-0";
  if (path.front() != '/') {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) fail("XDG_RUNTIME_DIR is not set, so " + path + " cannot be found");
    path = std::string(runtime) + "/" + path;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) fail("the socket's path is too long: " + path);
  path.copy(address.sun_path, path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    fail("cannot connect to " + path + ": " + error_text());
  return fd;
}

// PROGRAM on `handed`, with the signal mask the proxy was started with.
pid_t start(const Options& options, int handed, const sigset_t& mask) {
  const pid_t pid = fork();
  if (pid < 0) fail("cannot fork: " + error_text());
  if (pid > 0) return pid;
  // Open across exec in the child alone: every other descriptor of the
  // proxy is close-on-exec.
  if (fcntl(handed, F_SETFD, 0) != 0 || setenv("WAYLAND_SOCKET", std::to_string(handed).c_str(), 1) != 0 ||
      unsetenv("WAYLAND_DISPLAY") != 0 || unsetenv("DISPLAY") != 0)
    fail("cannot hand the connection over: " + error_text());
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  execvp(options.program[0], options.program.data());
  std::fprintf(stderr, "hiding_proxy: cannot run %s: %s\n", options.program[0], error_text().c_str());
  _exit(127);
}

// Follows the registries the client makes, and keeps the globals of the
// hidden interfaces, and their removal, from it.
class Filter {
 public:
  explicit Filter(std::set<std::string, std::less<>> hidden) : hidden_(std::move(hidden)) {}

  // Every request passes; a registry made is noted.
  bool request(std::string_view message) {
    if (word(message, 0) == DISPLAY && opcode(message) == GET_REGISTRY && message.size() >= HEADER + 4)
      registries_.insert(word(message, HEADER));
    return true;
  }

  bool event(std::string_view message) {
    if (message.size() < HEADER + 4) return true;
    const std::uint32_t object = word(message, 0), first = word(message, HEADER);
    // An id the compositor frees may come back as an object of another kind.
    if (object == DISPLAY && opcode(message) == DELETE_ID) registries_.erase(first);
    if (!registries_.contains(object)) return true;
    if (opcode(message) == GLOBAL_REMOVE) return !hidden_names_.contains(first);
    if (opcode(message) != GLOBAL || message.size() < HEADER + 8) return true;
    // A string: its length with the closing NUL, then its bytes.
    const std::uint32_t length = word(message, HEADER + 4);
    if (length == 0 || length > message.size() - HEADER - 8) return true;
    if (!hidden_.contains(message.substr(HEADER + 8, length - 1))) return true;
    hidden_names_.insert(first);
    return false;
  }

 private:
  static std::uint32_t opcode(std::string_view message) { return word(message, 4) & 0xffffU; }

  std::set<std::string, std::less<>> hidden_;
  std::set<std::uint32_t> registries_;    // object ids
  std::set<std::uint32_t> hidden_names_;  // the globals held back
};

// What one side sent that has not gone on yet: a message goes on whole,
// with the descriptors that came with it or before.
struct Pending {
  std::string bytes;
  std::vector<int> fds;
};

enum class Got { Data, Nothing, End };

// Adds what `fd` has to `pending`.
Got receive(int fd, Pending& pending, int flags) {
  char data[4096];
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * FDS_IN)];
  iovec io{data, sizeof data};
  msghdr header{};
  header.msg_iov = &io;
  header.msg_iovlen = 1;
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  ssize_t got = 0;
  do got = recvmsg(fd, &header, flags | MSG_CMSG_CLOEXEC);
  while (got < 0 && errno == EINTR);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Got::Nothing;
  if (got <= 0) return Got::End;  // a reset is as good as a close
  for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int passed = -1;
      std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof passed);
      pending.fds.push_back(passed);
    }
  }
  if ((header.msg_flags & MSG_CTRUNC) != 0) fail("descriptors were lost on the way");
  pending.bytes.append(data, static_cast<std::size_t>(got));
  return Got::Data;
}

// Sends `bytes` to `fd`, and `fds` with them: no more than FDS_OUT with one
// sendmsg, as libwayland reads no more at once, and while more wait, each
// batch goes with a single byte.
bool send_all(int fd, std::string_view bytes, std::vector<int>& fds) {
  while (!bytes.empty()) {
    const std::size_t batch = std::min(fds.size(), FDS_OUT);
    iovec io{const_cast<char*>(bytes.data()), fds.size() > FDS_OUT ? 1 : bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * FDS_OUT)] = {};
    msghdr header{};
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    if (batch > 0) {
      header.msg_control = control;
      header.msg_controllen = CMSG_SPACE(sizeof(int) * batch);
      cmsghdr* c = CMSG_FIRSTHDR(&header);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int) * batch);
      std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * batch);
    }
    ssize_t sent = 0;
    do sent = sendmsg(fd, &header, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent < 0) return false;
    // Sent along with the first byte: ours to close now.
    std::for_each(fds.begin(), fds.begin() + static_cast<std::ptrdiff_t>(batch), close);
    fds.erase(fds.begin(), fds.begin() + static_cast<std::ptrdiff_t>(batch));
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// The proxy's two connections and what is on its way between them. The
// writes block: the tests' traffic is small beside a socket's buffer.
class Relay {
 public:
  Relay(int client, int server, Filter filter) : client_(client), server_(server), filter_(std::move(filter)) {}

  bool open() const { return client_ >= 0; }
  // Whether the stream could not be followed.
  bool failed() const { return failed_; }
  int client() const { return client_; }
  int server() const { return server_; }

  // Passes on what the client sent, whole messages only; closes both
  // connections once either side is gone.
  Got from_client(int flags = 0) { return pass(client_, server_, from_client_, &Filter::request, flags); }
  Got from_server() { return pass(server_, client_, from_server_, &Filter::event, 0); }

  // The child then sees its connection gone.
  void close_both() {
    close(client_);
    close(server_);
    client_ = server_ = -1;
  }

 private:
  Got pass(int from, int to, Pending& pending, bool (Filter::*keep)(std::string_view), int flags) {
    const Got got = receive(from, pending, flags);
    if (got == Got::End) close_both();
    if (got != Got::Data) return got;
    std::string out;
    std::size_t at = 0;
    while (pending.bytes.size() - at >= HEADER) {
      const std::string_view rest = std::string_view(pending.bytes).substr(at);
      const std::size_t size = word(rest, 4) >> 16U;
      if (size < HEADER || size % 4 != 0) {
        // Out of step with the stream, nothing further can be read right.
        std::fprintf(stderr, "hiding_proxy: a message of %zu bytes: closing\n", size);
        failed_ = true;
        close_both();
        return Got::End;
      }
      if (rest.size() < size) break;
      if ((filter_.*keep)(rest.substr(0, size))) out.append(rest.substr(0, size));
      at += size;
    }
    pending.bytes.erase(0, at);
    if (!out.empty() && !send_all(to, out, pending.fds)) {
      close_both();
      return Got::End;
    }
    return Got::Data;
  }

  int client_, server_;
  Filter filter_;
  Pending from_client_, from_server_;
  bool failed_ = false;
};

// Waits for the child and the signals, relaying until the child ends;
// returns its status.
int run(Relay& relay, pid_t child, int signals) {
  for (;;) {
    pollfd polled[] = {{relay.client(), POLLIN, 0}, {relay.server(), POLLIN, 0}, {signals, POLLIN, 0}};
    if (poll(polled, 3, -1) < 0) {
      if (errno == EINTR) continue;
      fail("poll: " + error_text());
    }
    // The connections first: what the child said before it ended goes on.
    if (polled[0].revents != 0) relay.from_client();
    if (polled[1].revents != 0 && relay.open()) relay.from_server();
    if (polled[2].revents == 0) continue;
    signalfd_siginfo info{};
    if (read(signals, &info, sizeof info) != sizeof info) continue;  // EINTR: it comes again
    const int signal = static_cast<int>(info.ssi_signo);
    if (signal != SIGCHLD) {
      kill(child, signal);
      continue;
    }
    int status = 0;
    if (waitpid(child, &status, WNOHANG) != child) continue;
    while (relay.open() && relay.from_client(MSG_DONTWAIT) == Got::Data) {
    }
    if (relay.open()) relay.close_both();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  // Taken through a descriptor from here on, so that none is missed
  // between the start and the loop.
  sigset_t taken, mask;
  sigemptyset(&taken);
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2, SIGCHLD}) sigaddset(&taken, signal);
  sigprocmask(SIG_BLOCK, &taken, &mask);
  const int signals = signalfd(-1, &taken, SFD_CLOEXEC);
  if (signals < 0) fail("signalfd: " + error_text());

  const int server = connect_compositor();
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) fail("socketpair: " + error_text());
  const pid_t child = start(options, pair[1], mask);
  close(pair[1]);  // the child's alone, so that it sees us close ours
  Relay relay(pair[0], server, Filter(options.hidden));
  const int status = run(relay, child, signals);
  return relay.failed() ? 1 : status;
}
