/*
 * Starts programs and nested or virtual X servers for the end-to-end tests, drives them and reads
 * back what they show. Child forks and execs a program with its output captured in memory; Xvfb
 * runs a server as such a Child, learns the display number from that output and opens an Xlib
 * connection. The window, input and pixel helpers then work through that connection or through
 * command line tools pointed at the same display. Waiting for a state is done by polling with
 * wait_until, and failures are thrown as std::runtime_error. X errors collect in one process-wide
 * variable, which Connection::check() turns into an exception and forget_errors() clears.
 */
#include "harness.h"

#include <SDL.h>
#include <SDL_image.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace korvale::e2e {
namespace {

constexpr Duration POLL_PERIOD{20};
constexpr Duration SERVER_STOP_WAIT = std::chrono::seconds(10);
constexpr const char* UTF8_LOCALE = "C.UTF-8";

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

std::string errno_text() { return std::strerror(errno); }

}  // namespace

std::filesystem::path program_path() { return KORVALE_BINARY; }
std::filesystem::path built_plate_path() { return KORVALE_PLATE; }
std::filesystem::path hiding_proxy_path() { return KORVALE_HIDING_PROXY; }

// Tests the condition at least once, even with a timeout of 0, where the loop body never runs. The
// last test after the deadline catches a condition that came true during the final sleep. A slow
// condition is not interrupted, so the call can outlast its timeout.
bool wait_until(const std::function<bool()>& condition, Duration timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(POLL_PERIOD);
  }
  return condition();
}

// ---------------------------------------------------------------- TempDir

TempDir::TempDir() {
  // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and the path
  // is known only after the call.
  std::string pattern = (std::filesystem::temp_directory_path() / "korvale-e2e-XXXXXX").string();
  if (!mkdtemp(pattern.data())) fail("cannot create a temporary directory: " + errno_text());
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;  // a leftover in /tmp is no reason to fail a test
  std::filesystem::remove_all(path_, ignored);
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string bytes_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write the fixture " + file.string());
}

std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(dir))
    names.insert(e.path().filename().string());
  return names;
}

// An edit without a value removes the variable altogether, which a program can tell apart from one
// set to an empty string.
EnvEdits no_display_env() {
  return {{"DISPLAY", std::nullopt},
          {"WAYLAND_DISPLAY", std::nullopt},
          {"WAYLAND_SOCKET", std::nullopt},
          {"SDL_VIDEODRIVER", std::nullopt}};
}

// ---------------------------------------------------------------- ExitStatus

std::ostream& operator<<(std::ostream& out, const ExitStatus& status) {
  switch (status.kind) {
    case ExitStatus::Kind::Exited:
      return out << "exit status " << status.number;
    case ExitStatus::Kind::Signalled:
      return out << "killed by signal " << status.number << " (" << strsignal(status.number) << ")";
    case ExitStatus::Kind::Running:
      break;
  }
  return out << "still running";
}

// ---------------------------------------------------------------- Child

namespace {

// argv and envp for execve, built before the fork: the child may only make
// async-signal-safe calls.
class ExecStrings {
 public:
  // The pointers aim into strings_, so they are taken only after the strings have moved to their
  // final place: a short string keeps its characters inside the object, and a move would leave the
  // pointer behind. Neither vector may change afterwards.
  explicit ExecStrings(std::vector<std::string> strings) : strings_(std::move(strings)) {
    for (std::string& s : strings_) pointers_.push_back(s.data());
    // execve finds the end of each array by this null pointer.
    pointers_.push_back(nullptr);
  }
  char* const* get() { return pointers_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

std::string name_of(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// The test's environment with `edits` applied in order: a later edit of a
// variable wins over an earlier one.
std::vector<std::string> edited_environment(const EnvEdits& edits) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const EnvEdit& edit : edits) {
    // Compares whole names, so an edit of DISPLAY leaves WAYLAND_DISPLAY alone. Erasing before
    // adding keeps a single entry per edited variable.
    std::erase_if(env, [&](const std::string& entry) { return name_of(entry) == edit.name; });
    if (edit.value) env.push_back(edit.name + "=" + *edit.value);
  }
  return env;
}

// execve does not search PATH, so the lookup happens here, before the fork, where allocating and
// throwing are still allowed. It uses the test's own PATH, not one set in the command's edits. A
// name with a slash is taken as it is, and an empty PATH element means the current directory.
std::filesystem::path resolve_program(const std::filesystem::path& program) {
  if (program.string().find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  fail("cannot find " + program.string() + " on PATH (is it installed?)");
}

int memory_file(const char* name) {
  // A memory file never fills up the way an unread pipe does, so the child cannot block on its
  // output, and the test can read it while the child still runs. The close-on-exec flag stays with
  // this descriptor; the copies dup2 makes do not have it.
  const int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) fail(std::string("cannot create the capture of ") + name + ": " + errno_text());
  return fd;
}

// Reads what has been written up to the fstat; later output shows up in the next call. The child's
// descriptor shares its file offset with this one, so pread is used: a plain read would move the
// place where the child writes next.
std::string read_all(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) fail("cannot read a child's output: " + errno_text());
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = pread(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  text.resize(done);
  return text;
}

// Tells the parent why the child cannot become the program, and ends it.
[[noreturn]] void give_up(int report) {
  // Saved first, since write may itself change errno.
  const int error = errno;
  [[maybe_unused]] const ssize_t n = write(report, &error, sizeof error);
  // Unlike exit, this runs no atexit handlers and flushes no stdio buffers, both of which the
  // child inherited as copies of the parent's.
  _exit(127);
}

// The part of the child between fork and exec. Reports a failure as an
// errno value on `report` and never returns.
[[noreturn]] void exec_child(const char* program, char* const* argv, char* const* envp, const char* cwd,
                             const std::vector<int>& ignored, const std::vector<int>& inherited, int out_fd, int err_fd,
                             int report, pid_t parent) {
  // A test that dies (a crash, a ctest timeout) takes its children along.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) give_up(report);
  // The parent may have died before prctl took effect, and then the death signal would never come.
  // A changed parent id shows that, and nobody is left to read a report.
  if (getppid() != parent) _exit(127);
  sigset_t none;
  // Blocked and ignored signals survive an exec, so both are put back to a known state here;
  // otherwise the program would inherit whatever the test or its runner had set.
  sigemptyset(&none);
  if (sigprocmask(SIG_SETMASK, &none, nullptr) != 0) give_up(report);
  for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGCHLD})
    if (std::signal(s, SIG_DFL) == SIG_ERR) give_up(report);
  // Comes after the reset to defaults, so a signal named in both lists ends up ignored.
  for (int s : ignored)
    if (std::signal(s, SIG_IGN) == SIG_ERR) give_up(report);
  const int in_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (in_fd < 0 || dup2(in_fd, STDIN_FILENO) < 0 || dup2(out_fd, STDOUT_FILENO) < 0 || dup2(err_fd, STDERR_FILENO) < 0)
    give_up(report);
  // Nothing else the test holds open (its own pipes included) leaks into
  // the program, only what it hands over; `report` stays usable until the
  // exec.
  if (close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) != 0) give_up(report);
  // Must follow close_range, which would mark these descriptors close-on-exec again.
  for (int fd : inherited)
    if (fcntl(fd, F_SETFD, 0) != 0) give_up(report);
  // Happens before execve, so a relative program path is looked up from the new directory.
  if (cwd && chdir(cwd) != 0) give_up(report);
  execve(program, argv, envp);
  give_up(report);
}

}  // namespace

// The -1 marks an empty holder, so calling this again does not close a number that may since
// belong to another file.
void FileDescriptor::reset() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

// Returns only once the program has replaced the forked child, and throws if that failed, so a
// constructed Child never stands for a program that could not be executed.
Child::Child(const Command& command) : out_(memory_file("stdout")), err_(memory_file("stderr")) {
  const std::filesystem::path program = resolve_program(command.program);
  // The program sees the name as the command gave it in argv[0], not the path found on PATH.
  std::vector<std::string> args{command.program.string()};
  args.insert(args.end(), command.args.begin(), command.args.end());
  ExecStrings argv(args);
  ExecStrings envp(edited_environment(command.env));
  const std::string cwd = command.cwd.string();

  // The child writes why its exec failed here; a successful exec closes it.
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) fail("cannot create a pipe: " + errno_text());
  FileDescriptor report_in(ends[0]), report_out(ends[1]);

  const pid_t parent = getpid();
  // Taken before the fork, so it is no later than anything the child does; wait_for_window relies
  // on it as its first lower bound.
  started_ = Clock::now();
  pid_ = fork();
  if (pid_ == 0)
    exec_child(program.c_str(), argv.get(), envp.get(), cwd.empty() ? nullptr : cwd.c_str(), command.ignored_signals,
               command.inherited_fds, out_.get(), err_.get(), report_out.get(), parent);
  if (pid_ < 0) fail("cannot start " + program.string() + ": " + errno_text());
  // The parent must drop its own copy of the write end, or the read below would never see the end
  // of the pipe after a successful exec.
  report_out.reset();
  int child_error = 0;
  ssize_t n;
  // Blocks until the child either execs, which closes the pipe and gives 0 bytes, or sends its
  // errno. A program file that does not exist, for example, arrives as ENOENT and is thrown with
  // that text.
  do n = read(report_in.get(), &child_error, sizeof child_error);
  while (n < 0 && errno == EINTR);
  if (n > 0) {
    // Reaped here because the destructor does not run for an object whose constructor throws.
    waitpid(pid_, nullptr, 0);
    fail("cannot start " + program.string() + ": " + std::strerror(child_error));
  }
}

// Kills a child that has not been seen to end and waits for it, so no zombie stays behind. Once
// ended_ is set the process has been reaped and its id may belong to another one, so it is left
// alone.
Child::~Child() {
  if (!ended_) {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

// Asks without blocking and reaps the child when it has ended. A process can be reaped only once,
// so the status is kept in ended_ and later calls answer from there.
bool Child::poll_exit() {
  if (ended_) return true;
  int status = 0;
  const pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == 0) return false;
  if (r < 0) fail("cannot wait for process " + std::to_string(pid_) + ": " + errno_text());
  // Without WUNTRACED, waitpid reports just terminations here, so a status that is no signal is a
  // normal exit.
  ended_ = WIFSIGNALED(status) ? ExitStatus::signalled(WTERMSIG(status)) : ExitStatus::exited(WEXITSTATUS(status));
  return true;
}

bool Child::running() { return !poll_exit(); }

// With a timeout of 0 this gives the status as of now, which the failure messages below use.
ExitStatus Child::wait_exit(Duration timeout) {
  if (!wait_until([this] { return poll_exit(); }, timeout)) return ExitStatus::running();
  return *ended_;
}

void await_output(Child& child, const std::string& text) {
  // The wait also ends when the child does. The text is then looked for again, because the child
  // may have written it between the first search and its exit.
  if (!wait_until([&] { return child.out().find(text) != std::string::npos || !child.running(); }) ||
      child.out().find(text) == std::string::npos)
    fail("the program never wrote '" + text + "' (" + child.out() + "; " + child.err() + ")");
}

void Child::send_signal(int signal) {
  // A child that has ended is skipped silently. Polling first also keeps the signal from reaching
  // a stranger: until it is reaped, the process id cannot be reused.
  if (!poll_exit() && kill(pid_, signal) != 0)
    fail("cannot send signal " + std::to_string(signal) + " to " + std::to_string(pid_) + ": " + errno_text());
}

std::string Child::out() const { return read_all(out_.get()); }
std::string Child::err() const { return read_all(err_.get()); }

RunResult run(const Command& command, Duration timeout) {
  Child child(command);
  const ExitStatus status = child.wait_exit(timeout);
  return {status, child.out(), child.err()};  // a child still running is killed here
}

// ---------------------------------------------------------------- Xvfb

namespace {

// Xlib reports protocol errors through one handler for the whole process;
// this one notes the error instead of ending the process, so a helper can
// turn it into a test failure.
int last_x_error = Success;
// Keeps just the latest error code. Xlib ignores the return value.
int note_x_error(Display*, XErrorEvent* event) {
  last_x_error = event->error_code;
  return 0;
}

}  // namespace

class Xvfb::Connection {
 public:
  explicit Connection(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
    if (!display_) fail("cannot connect to Xvfb " + name);
    // The handler is global to the process and stays in place after this connection closes.
    XSetErrorHandler(note_x_error);
  }
  ~Connection() { XCloseDisplay(display_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* get() const { return display_; }

  // Waits for the server to handle all requests sent so far; throws if
  // one of them failed since the last check.
  void check(const std::string& what) const {
    XSync(display_, False);
    // Reading and clearing in one step means an error is reported once and does not taint the next
    // check.
    const int error = std::exchange(last_x_error, Success);
    if (error != Success) {
      char text[128];
      XGetErrorText(display_, error, text, sizeof text);
      fail(what + ": " + text);
    }
  }

  // Waits for the server as check() does, for requests allowed to fail.
  void forget_errors() const {
    XSync(display_, False);
    last_x_error = Success;
  }

 private:
  Display* display_;
};

// The three numbers form Xvfb's screen argument: 640, 480 and a depth of 24 become "640x480x24".
Xvfb::Xvfb(int width, int height, const std::vector<std::string>& extra_args, int depth)
    : width_(width), height_(height) {
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
  std::vector<std::string> args = {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  start(Command{.program = "Xvfb", .args = args, .env = {}, .cwd = {}});
}

Xvfb::Xvfb(const Xvfb& host, const std::vector<std::pair<int, int>>& screens) : width_(0), height_(0) {
  // Xephyr lays its screens out from left to right.
  std::vector<std::string> args = {"-displayfd", "1", "-nolisten", "tcp", "-noreset", "+xinerama"};
  // The total is as wide as all screens together and as high as the tallest: 800x600 and 1024x768
  // give 1824x768.
  for (const auto& [w, h] : screens) {
    args.insert(args.end(), {"-screen", std::to_string(w) + "x" + std::to_string(h)});
    width_ += w;
    height_ = std::max(height_, h);
  }
  start(Command{.program = "Xephyr", .args = args, .env = host.env(), .cwd = {}});
}

void Xvfb::start(const Command& command) {
  // -displayfd 1: the server picks a free display and writes its number to
  // standard output once it accepts connections.
  server_ = std::make_unique<Child>(command);
  // Waits for the newline rather than for any output, so a half-written number is not taken for
  // the display. A server that dies ends the wait early.
  const bool announced =
      wait_until([this] { return server_->out().find('\n') != std::string::npos || !server_->running(); });
  const std::string out = server_->out();
  if (!announced || out.find('\n') == std::string::npos) {
    std::ostringstream why;
    why << command.program.string() << " did not start (" << server_->wait_exit(Duration(0)) << "): " << server_->err();
    fail(why.str());
  }
  // Output of "7" and a newline becomes the display name ":7".
  name_ = ":" + out.substr(0, out.find('\n'));
  connection_ = std::make_unique<Connection>(name_);
}

Xvfb::~Xvfb() {
  // Closed before the server stops: Xlib ends the whole process when it finds its server gone.
  connection_.reset();
  // A server that cannot be asked to stop is killed by ~Child all the same;
  // a destructor that threw would end the whole test program instead.
  try {
    if (server_ && server_->running()) {
      server_->send_signal(SIGTERM);
      server_->wait_exit(SERVER_STOP_WAIT);  // ~Child kills it if it lingers
    }
  } catch (const std::exception&) {
  }
}

// The Wayland variables go as well, so a program run with these edits cannot open its window on
// the session the tests were started from.
EnvEdits Xvfb::env() const {
  return {{"DISPLAY", name_},
          {"WAYLAND_DISPLAY", std::nullopt},
          {"WAYLAND_SOCKET", std::nullopt},
          {"SDL_VIDEODRIVER", std::nullopt}};
}

// Runs a command line tool on this display and returns its standard output. Anything but exit
// status 0, a timeout included, throws with the whole command line and its error output, so
// callers need no check of their own. The fixed locale keeps the printed text the same on every
// machine, which xwininfo_field depends on.
std::string Xvfb::tool(const std::string& program, const std::vector<std::string>& args) const {
  EnvEdits env = this->env();
  env.push_back({"LC_ALL", UTF8_LOCALE});
  const RunResult r = run(Command{.program = program, .args = args, .env = env, .cwd = {}});
  if (r.status != ExitStatus::exited(0)) {
    std::string line = program;
    for (const std::string& a : args) line += " " + a;
    std::ostringstream why;
    why << line << ": " << r.status << ": " << r.err;
    fail(why.str());
  }
  return r.out;
}

ClientChurn::ClientChurn(const std::string& display, Duration pause)
    : thread_([this, display, pause] {
        while (!stop_) {
          // A connection the server drops while it resets is no failure
          // here: through xcb, which reports it, where Xlib would exit the
          // test, or a write to it kill the test by SIGPIPE (ignored below).
          xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
          // Waiting for a reply makes sure the server really took the client on before it leaves
          // again. A failed request gives a null reply, which free accepts.
          if (!xcb_connection_has_error(c)) std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
          xcb_disconnect(c);
          std::this_thread::sleep_for(pause);
        }
      }) {
  std::signal(SIGPIPE, SIG_IGN);  // children get it back at its default
}

// The flag is looked at between rounds, so the join can take one pause and one connection more.
ClientChurn::~ClientChurn() {
  stop_ = true;
  thread_.join();
}

// ---------------------------------------------------------------- windows

WindowId root_window(const Xvfb& x) { return XDefaultRootWindow(x.connection().get()); }

std::string hex_id(WindowId id) {
  // Enough for "0x", the 16 digits of a 64-bit id and the closing null.
  char text[24];
  std::snprintf(text, sizeof text, "0x%lx", id);
  return text;
}

// Uses a connection of its own, so its event queue holds nothing of the other helpers. The XSync
// makes the server take the selection before the constructor returns; without it, a window mapped
// right afterwards could be missed.
MapWatch::MapWatch(const Xvfb& x) : connection_(std::make_unique<Xvfb::Connection>(x.display_name())) {
  Display* d = connection_->get();
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  XSync(d, False);
}

MapWatch::~MapWatch() = default;

// Returns the running total since construction, not the number since the last call. XSync first
// brings in the events the server has sent so far, and checking XPending keeps XNextEvent from
// blocking. A window mapped twice counts twice.
int MapWatch::mapped() {
  Display* d = connection_->get();
  XSync(d, False);
  while (XPending(d) > 0) {
    XEvent event;
    XNextEvent(d, &event);
    if (event.type == MapNotify) ++mapped_;
  }
  return mapped_;
}

namespace {

struct XFreeData {
  void operator()(void* data) const { XFree(data); }
};

// The process that says it owns `window` (_NET_WM_PID), if it says so.
std::optional<long> owner_pid(Display* d, Window window, Atom pid_atom) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* raw = nullptr;
  if (XGetWindowProperty(d, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &raw) !=
      Success)
    return std::nullopt;
  const std::unique_ptr<unsigned char, XFreeData> data(raw);
  if (!data || format != 32 || count != 1) return std::nullopt;
  // Xlib stores a format 32 item in a long, so it is read at that width.
  return *reinterpret_cast<const long*>(data.get());
}

}  // namespace

// Asked of the server directly rather than through a tool: it takes about
// a millisecond, so a search pins down when a window appeared.
std::vector<WindowId> visible_windows(const Xvfb& x) {
  Display* d = x.connection().get();
  Window root = None, parent = None, *raw_children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(d, XDefaultRootWindow(d), &root, &parent, &raw_children, &n) == 0)
    fail("cannot list the windows of " + x.display_name());
  const std::unique_ptr<Window, XFreeData> children(raw_children);
  std::vector<WindowId> viewable;
  for (unsigned int i = 0; i < n; ++i) {
    // A window may go between the listing and this question; that error
    // only means it is not one.
    XWindowAttributes attributes{};
    // IsViewable asks for the window and all its ancestors to be mapped. Just the root's direct
    // children are looked at, not windows nested in them.
    if (XGetWindowAttributes(d, children.get()[i], &attributes) != 0 && attributes.map_state == IsViewable)
      viewable.push_back(children.get()[i]);
  }
  x.connection().forget_errors();
  return viewable;
}

std::vector<WindowId> visible_windows_of(const Xvfb& x, pid_t pid) {
  Display* d = x.connection().get();
  const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  std::vector<WindowId> found;
  // A window that states no process id compares unequal to any pid and is left out.
  for (const WindowId w : visible_windows(x))
    if (owner_pid(d, w, pid_atom) == pid) found.push_back(w);
  x.connection().forget_errors();  // nor may it go before its owner is read
  return found;
}

// With several windows this gives the lowest in the stacking order, since XQueryTree lists
// children from bottom to top.
std::optional<WindowId> visible_window(const Xvfb& x, pid_t pid) {
  const std::vector<WindowId> found = visible_windows_of(x, pid);
  if (found.empty()) return std::nullopt;
  return found.front();
}

// Finds the child's window and narrows down when it appeared. mapped_after is the start of the
// last search that found nothing, so the window was mapped later than that: with searches at 0, 20
// and 40 ms and a hit at 40, it is the time of the one at 20.
FoundWindow wait_for_window(const Xvfb& x, Child& child, Duration timeout) {
  FoundWindow found{0, child.started_at()};
  const bool seen = wait_until(
      [&] {
        const Clock::time_point search_start = Clock::now();
        const std::optional<WindowId> w = visible_window(x, child.pid());
        if (w)
          found.id = *w;
        else
          found.mapped_after = search_start;
        return w.has_value() || !child.running();
      },
      timeout);
  // The wait also succeeds when the child has ended, so the id tells whether there really is a
  // window.
  if (!seen || found.id == 0) {
    std::ostringstream why;
    why << "no window of process " << child.pid() << " was mapped (" << child.wait_exit(Duration(0))
        << "); its standard error: " << child.err();
    fail(why.str());
  }
  return found;
}

// Waits for exactly `count` windows: too many keep it waiting just as too few do. A child that
// ends stops the wait, and the count is then checked again.
std::vector<WindowId> wait_for_windows(const Xvfb& x, Child& child, std::size_t count, Duration timeout) {
  std::vector<WindowId> found;
  const bool seen = wait_until(
      [&] {
        found = visible_windows_of(x, child.pid());
        return found.size() == count || !child.running();
      },
      timeout);
  if (!seen || found.size() != count) {
    std::ostringstream why;
    why << "process " << child.pid() << " had " << found.size() << " windows mapped, not " << count << " ("
        << child.wait_exit(Duration(0)) << "); its standard error: " << child.err();
    fail(why.str());
  }
  return found;
}

void set_monitor(const Xvfb& x, std::size_t index, const Geometry& monitor, OutputMonitor output) {
  // xrandr's form: width/millimetres x height/millimetres + x + y, at 96 dpi.
  const auto mm = [](int pixels) { return std::to_string(pixels) + "/" + std::to_string(pixels * 254 / 960); };
  // A 1920x1080 monitor at the origin gives "1920/508x1080/285+0+0": 1920 * 254 / 960 is 508, and
  // 285.75 is cut to 285.
  const std::string area =
      mm(monitor.width) + "x" + mm(monitor.height) + "+" + std::to_string(monitor.x) + "+" + std::to_string(monitor.y);
  // A monitor that claims the output replaces the one the server derives from it by itself; "none"
  // adds a monitor beside that. An output can belong to one monitor, so index 0 alone may take it.
  const bool takes_output = index == 0 && output == OutputMonitor::Replaced;
  x.tool("xrandr", {"--setmonitor", "monitor-" + std::to_string(index), area, takes_output ? "screen" : "none"});
}

void set_monitors(const Xvfb& x, const std::vector<Geometry>& monitors, OutputMonitor output) {
  for (std::size_t i = 0; i < monitors.size(); ++i) set_monitor(x, i, monitors[i], output);
}

void remove_monitor(const Xvfb& x, std::size_t index) {
  x.tool("xrandr", {"--delmonitor", "monitor-" + std::to_string(index)});
}

std::ostream& operator<<(std::ostream& out, const Geometry& g) {
  return out << g.width << "x" << g.height << " at (" << g.x << ", " << g.y << ")";
}

namespace {

// Reads the number after the first "label:" in the report. The search minds case, so "Width" does
// not match the "Border width:" line, and stoi skips the blanks before the number.
int xwininfo_field(const std::string& report, const std::string& label) {
  const std::size_t at = report.find(label + ":");
  if (at == std::string::npos) fail("xwininfo printed no '" + label + "'");
  return std::stoi(report.substr(at + label.size() + 1));
}

}  // namespace

Geometry window_geometry(const Xvfb& x, WindowId window) {
  const std::string report = x.tool("xwininfo", {"-id", std::to_string(window)});
  return Geometry{xwininfo_field(report, "Absolute upper-left X"), xwininfo_field(report, "Absolute upper-left Y"),
                  xwininfo_field(report, "Width"), xwininfo_field(report, "Height")};
}

std::string window_property(const Xvfb& x, WindowId window, const std::string& name) {
  std::string line = x.tool("xprop", {"-id", std::to_string(window), name});
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

// ---------------------------------------------------------------- input

void press_key(const Xvfb& x, const std::string& keysym) { x.tool("xdotool", {"key", keysym}); }

void click(const Xvfb& x, int button) { x.tool("xdotool", {"click", std::to_string(button)}); }

void move_pointer(const Xvfb& x, int to_x, int to_y) { move_pointer_through(x, {{to_x, to_y}}); }

void move_pointer_through(const Xvfb& x, const std::vector<std::pair<int, int>>& points) {
  std::vector<std::string> args;
  // All points go into one xdotool run, so no process start comes between the moves: (10, 20) and
  // (30, 40) become "mousemove 10 20 mousemove 30 40".
  for (auto [px, py] : points) args.insert(args.end(), {"mousemove", std::to_string(px), std::to_string(py)});
  x.tool("xdotool", args);
}

bool cursor_visible(const Xvfb& x) {
  Display* d = x.connection().get();
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  // XFIXES expects a client to state its version before other requests, so the version query is
  // needed even though its numbers are not used.
  if (!XFixesQueryExtension(d, &event_base, &error_base) || !XFixesQueryVersion(d, &major, &minor))
    fail("the X server " + x.display_name() + " has no XFIXES extension");
  const std::unique_ptr<XFixesCursorImage, XFreeData> cursor(XFixesGetCursorImage(d));
  if (!cursor) fail("cannot read the cursor of " + x.display_name());
  const unsigned long* pixels = cursor->pixels;  // ARGB, one pixel a long
  const std::size_t n = static_cast<std::size_t>(cursor->width) * cursor->height;
  // The top 8 bits are the alpha. A program hides the pointer by giving it a fully transparent
  // image, so one pixel with some alpha is enough to call it visible.
  return std::any_of(pixels, pixels + n, [](unsigned long argb) { return (argb >> 24) != 0; });
}

// Sends the message a window manager sends when the user closes a window. The program decides what
// to do with it; its connection is not cut.
void request_close(const Xvfb& x, WindowId window) {
  Display* d = x.connection().get();
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the event goes to the client that created the window. A return of 0
  // covers just a failure to encode the event; a window that is gone shows up in the check after
  // it.
  if (XSendEvent(d, window, False, NoEventMask, &event) == 0) fail("cannot send the close request");
  x.connection().check("cannot send the close request");
}

// ---------------------------------------------------------------- pixels

std::ostream& operator<<(std::ostream& out, const Rgb& c) {
  return out << "rgb(" << int{c.r} << ", " << int{c.g} << ", " << int{c.b} << ")";
}

namespace {

// The 8-bit value of the channel that `mask` selects in `pixel`.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  // A mask without bits would keep the loop below from ending.
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  const unsigned long top = mask >> shift;
  // Scales to the full 8 bits: in a 5-bit channel the top is 31, so 31 becomes 255 and 16 becomes
  // 16 * 255 / 31 = 131.
  return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / top);
}

struct ImageFree {
  void operator()(XImage* image) const { XDestroyImage(image); }
};

}  // namespace

namespace {

// The whole window, read back.
std::unique_ptr<XImage, ImageFree> window_image(const Xvfb& x, WindowId window, XWindowAttributes& attributes) {
  Display* d = x.connection().get();
  const std::string what = "cannot capture window " + std::to_string(window);
  const Status found = XGetWindowAttributes(d, window, &attributes);
  // Checked before the status, so a window that is gone is reported with the server's own error
  // text. The plain message remains for a failure without one.
  x.connection().check(what);
  if (found == 0) fail(what);
  // X refuses this for a window that is not viewable or lies partly off the screen, and the check
  // below turns that into an exception.
  std::unique_ptr<XImage, ImageFree> shot(XGetImage(d, window, 0, 0, static_cast<unsigned>(attributes.width),
                                                    static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap));
  x.connection().check(what);
  if (!shot) fail(what);
  return shot;
}

}  // namespace

// Gives the pixels as the server stores them, row by row from the top, with the masks needed to
// take them apart; screenshot() scales them to 8 bits per channel instead.
PixelValues pixel_values(const Xvfb& x, WindowId window) {
  XWindowAttributes attributes{};
  const std::unique_ptr<XImage, ImageFree> shot = window_image(x, window, attributes);
  PixelValues read{attributes.width, attributes.height, shot->depth, shot->red_mask,
                   shot->green_mask, shot->blue_mask,   {}};
  read.values.reserve(static_cast<std::size_t>(read.width) * static_cast<std::size_t>(read.height));
  for (int py = 0; py < read.height; ++py)
    for (int px = 0; px < read.width; ++px)
      read.values.push_back(static_cast<std::uint32_t>(XGetPixel(shot.get(), px, py)));
  return read;
}

Image screenshot(const Xvfb& x, WindowId window) {
  XWindowAttributes attributes{};
  const std::unique_ptr<XImage, ImageFree> shot = window_image(x, window, attributes);

  Image image;
  image.width = attributes.width;
  image.height = attributes.height;
  image.red_mask = shot->red_mask;
  image.green_mask = shot->green_mask;
  image.blue_mask = shot->blue_mask;
  image.pixels.reserve(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
  for (int py = 0; py < image.height; ++py)
    for (int px = 0; px < image.width; ++px) {
      const unsigned long p = XGetPixel(shot.get(), px, py);
      image.pixels.push_back({channel(p, shot->red_mask), channel(p, shot->green_mask), channel(p, shot->blue_mask)});
    }
  return image;
}

// Compares every pixel with the first one, so a window filled with a single colour, whatever it
// is, counts as not yet drawn.
void wait_until_drawn(const Xvfb& x, WindowId window, Duration timeout) {
  const bool drawn = wait_until(
      [&] {
        const Image image = screenshot(x, window);
        return std::any_of(image.pixels.begin(), image.pixels.end(),
                           [&](const Rgb& c) { return c != image.pixels.front(); });
      },
      timeout);
  if (!drawn) fail("the window still shows one flat colour after " + std::to_string(timeout.count()) + " ms");
}

void write_png(const Image& image, const std::filesystem::path& path) {
  std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)> surface(
      SDL_CreateRGBSurfaceWithFormat(0, image.width, image.height, 24, SDL_PIXELFORMAT_RGB24), SDL_FreeSurface);
  if (!surface) fail(std::string("cannot make an image to save: ") + SDL_GetError());
  for (int py = 0; py < image.height; ++py) {
    // Rows are found by the pitch because SDL pads them: 5 pixels take 15 bytes, but the next row
    // starts at byte 16.
    auto* row = static_cast<std::uint8_t*>(surface->pixels) + static_cast<std::ptrdiff_t>(py) * surface->pitch;
    for (int px = 0; px < image.width; ++px) {
      const Rgb& c = image.at(px, py);
      row[3 * px + 0] = c.r;
      row[3 * px + 1] = c.g;
      row[3 * px + 2] = c.b;
    }
  }
  if (IMG_SavePNG(surface.get(), path.c_str()) != 0) fail("cannot write " + path.string() + ": " + IMG_GetError());
}

}  // namespace korvale::e2e
