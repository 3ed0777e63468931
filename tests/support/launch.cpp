#include "launch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fmt/format.h>
#include <utility>

#include "cleanup.h"
#include "os_error.h"

extern char** environ;

namespace golden {

TimeoutError::TimeoutError(std::chrono::seconds limit, RunResult partial)
    : LaunchError(fmt::format("timed out after {} s", limit.count())),
      partial_(std::make_shared<const RunResult>(std::move(partial))) {}

LaunchCommand& LaunchCommand::arg(std::string value) {
  args_.push_back(std::move(value));
  return *this;
}

LaunchCommand& LaunchCommand::env(std::string name, std::string value) {
  unset_.erase(name);
  env_[std::move(name)] = std::move(value);
  return *this;
}

LaunchCommand& LaunchCommand::unset_env(std::string name) {
  env_.erase(name);
  unset_.insert(std::move(name));
  return *this;
}

LaunchCommand& LaunchCommand::current_dir(std::filesystem::path dir) {
  dir_ = std::move(dir);
  return *this;
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

namespace {


// Owns one file descriptor; closes it on destruction.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    reset();
    fd_ = std::exchange(other.fd_, -1);
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);  // close is not retried on EINTR: the fd is gone either way on Linux
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read_end, write_end;
};

Pipe make_pipe() {
  int fds[2];
  // O_CLOEXEC: checks run on several threads, and a pipe end leaked into
  // another check's child would keep that check waiting for end of file.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw LaunchError(fmt::format("pipe2: {}", os_error(errno)));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// The inherited environment with the command's overrides added, replaced or removed.
std::vector<std::string> child_environment(const LaunchCommand& command) {
  const auto& overrides = command.env_overrides();
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string name(text.substr(0, text.find('=')));
    if (!overrides.contains(name) && !command.env_removals().contains(name)) entries.emplace_back(text);
  }
  for (const auto& [name, value] : overrides) entries.push_back(name + "=" + value);
  return entries;
}


// posix_spawn resolves a relative path against the child's new working
// directory; anchor it to ours so `build/velk` means the same in every check.
std::string program_path(const std::string& program) {
  if (program.empty() || program.front() == '/') return program;
  std::error_code ignored;
  const auto absolute = std::filesystem::absolute(program, ignored);
  return absolute.empty() ? program : absolute.string();
}

void check_spawn_call(int rc, const char* what) {
  if (rc != 0) throw LaunchError(fmt::format("{}: {}", what, os_error(rc)));
}

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// The tool leads a process group of its own, so a time limit or an interrupt
// stops it with everything it started, and a terminal's ctrl-c reaches only
// the suite. Its signal mask starts empty: the suite blocks the signals that
// end it in every thread, and a blocked mask survives exec.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    check_spawn_call(posix_spawnattr_init(&attr_), "posix_spawnattr_init");
    sigset_t none;
    sigemptyset(&none);
    check_spawn_call(posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK),
                     "posix_spawnattr_setflags");
    check_spawn_call(posix_spawnattr_setpgroup(&attr_, 0), "posix_spawnattr_setpgroup");
    check_spawn_call(posix_spawnattr_setsigmask(&attr_, &none), "posix_spawnattr_setsigmask");
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

pid_t spawn(const LaunchCommand& command, Pipe& in, Pipe& out, Pipe& err) {
  SpawnActions actions;
  check_spawn_call(posix_spawn_file_actions_adddup2(actions.get(), in.read_end.get(), 0),
                   "posix_spawn_file_actions_adddup2");
  check_spawn_call(posix_spawn_file_actions_adddup2(actions.get(), out.write_end.get(), 1),
                   "posix_spawn_file_actions_adddup2");
  check_spawn_call(posix_spawn_file_actions_adddup2(actions.get(), err.write_end.get(), 2),
                   "posix_spawn_file_actions_adddup2");
  if (command.working_dir()) {
    check_spawn_call(posix_spawn_file_actions_addchdir_np(actions.get(), command.working_dir()->c_str()),
                     "posix_spawn_file_actions_addchdir_np");
  }
  // Belt and braces beside O_CLOEXEC: descriptors opened by other code without it.
  check_spawn_call(posix_spawn_file_actions_addclosefrom_np(actions.get(), 3),
                   "posix_spawn_file_actions_addclosefrom_np");
  const SpawnAttributes attributes;

  const std::string path = program_path(command.program());
  std::vector<std::string> argv_strings{command.program()};
  argv_strings.insert(argv_strings.end(), command.args().begin(), command.args().end());
  std::vector<std::string> env_strings = child_environment(command);
  auto argv = c_strings(argv_strings);
  auto envp = c_strings(env_strings);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), actions.get(), attributes.get(), argv.data(), envp.data());
  if (rc != 0) throw LaunchError(fmt::format("cannot start '{}': {}", command.program(), os_error(rc)));
  return pid;
}

// A started tool, recorded for the suite's interrupt until it is reaped.
// Until wait() has been called its pid is ours: nobody else reaps it, so
// neither the pid nor the process group it leads can go to another process.
class Tool {
 public:
  explicit Tool(pid_t pid) : pid_(pid) {}
  Tool(const Tool&) = delete;
  Tool& operator=(const Tool&) = delete;
  // An error cut the run short: stop the tool and reap it, so that nothing
  // runs on unwatched and no zombie is left.
  ~Tool() {
    if (!waited_) {
      signal_group(SIGKILL);
      try {
        wait();
      } catch (...) {  // a destructor reports nothing; the run's own error is on its way
      }
    }
  }

  pid_t pid() const { return pid_; }

  // To the tool's process group. SIGKILL also goes to the tool itself, in
  // case it moved to another group: the wait that follows must end. Other
  // signals go only once, or a tool's handler would run twice.
  void signal_group(int signal) const {
    ::kill(-pid_, signal);
    if (signal == SIGKILL) ::kill(pid_, SIGKILL);
  }

  // Waits for the tool to end and reaps it; returns its wait status.
  int wait() {
    waited_ = true;  // whatever the wait gives, the pid is no longer ours to signal
    // Wait without reaping, and drop the record while the zombie still holds
    // the pid: once reaped, the pid may go to another check's tool, whose
    // record the interrupt must keep.
    siginfo_t info;
    int rc = 0;
    while ((rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT)) != 0 && errno == EINTR) {
    }
    const int wait_error = rc == 0 ? 0 : errno;
    forget_process(pid_);
    if (wait_error != 0) throw LaunchError(fmt::format("waitid: {}", os_error(wait_error)));
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) throw LaunchError(fmt::format("waitpid: {}", os_error(errno)));
    }
    return status;
  }

 private:
  pid_t pid_;
  bool waited_ = false;
};

// A descriptor that poll sees readable once the tool has ended, so a tool
// that closed its streams but runs on still meets its deadline.
Fd exit_watch(pid_t pid) {
  // Through syscall(): glibc 2.36 declares pidfd_open without C linkage.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) throw LaunchError(fmt::format("pidfd_open: {}", os_error(errno)));
  return Fd(fd);
}

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A tool past its deadline gets this long to end on SIGTERM before SIGKILL.
constexpr Clock::duration kTermGrace = kToolTermGrace;
// After SIGKILL only a process that left the tool's group can still hold its
// streams open; this long after, we stop reading rather than wait for it.
constexpr Clock::duration kStreamGraceAfterKill = 1s;

// What stops a tool still running at its deadline: each step's signal goes
// to its process group, and the next step comes after the step's wait.
struct StopStep {
  int signal;
  Clock::duration then_wait;
};
constexpr std::array kStopSteps{StopStep{SIGTERM, kTermGrace}, StopStep{SIGKILL, kStreamGraceAfterKill}};

// Takes the steps of kStopSteps once the deadline has passed, and gives up
// on the tool's streams after the last step's wait.
class Stopper {
 public:
  Stopper(const Tool& tool, std::optional<Clock::time_point> deadline) : tool_(tool), next_(deadline) {}

  // Takes the step that is due, if any.
  void act_on_time() {
    if (!next_ || Clock::now() < *next_) return;
    if (steps_taken_ == kStopSteps.size()) {
      gave_up_ = true;
      return;
    }
    const StopStep& step = kStopSteps[steps_taken_++];
    tool_.signal_group(step.signal);
    next_ = Clock::now() + step.then_wait;
  }

  // How long poll may wait before the next step is due; -1, for ever, without a deadline.
  int poll_timeout_ms() const {
    if (!next_) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next_ - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
  }

  bool stopped() const { return steps_taken_ > 0; }
  bool gave_up() const { return gave_up_; }

 private:
  const Tool& tool_;
  std::optional<Clock::time_point> next_;
  std::size_t steps_taken_ = 0;
  bool gave_up_ = false;
};

// The tool's two streams, read as data comes so it never stalls on a full
// pipe, and, under a time limit, its end. A stream whose reading fails
// counts as empty.
class OutputWatch {
 public:
  OutputWatch(const Fd& out, const Fd& err, const Fd& exit_fd, RunResult& result)
      : fds_{pollfd{out.get(), POLLIN, 0}, pollfd{err.get(), POLLIN, 0}, pollfd{exit_fd.get(), POLLIN, 0}},
        sinks_{&result.stdout_bytes, &result.stderr_bytes} {}

  // Both streams are at end of file and, if its end is watched, the tool has ended.
  bool finished() const {
    return std::all_of(fds_.begin(), fds_.end(), [](const pollfd& p) { return p.fd < 0; });
  }

  // Waits up to `timeout_ms` for data or the tool's end and takes what came.
  // False when poll itself fails.
  bool wait_and_read(int timeout_ms) {
    if (::poll(fds_.data(), fds_.size(), timeout_ms) < 0) return errno == EINTR;
    for (std::size_t i = 0; i < sinks_.size(); ++i) {
      if (fds_[i].fd >= 0 && fds_[i].revents != 0) read_stream(i);
    }
    if (fds_[kExit].fd >= 0 && fds_[kExit].revents != 0) fds_[kExit].fd = -1;
    return true;
  }

 private:
  static constexpr std::size_t kExit = 2;

  void read_stream(std::size_t i) {
    const ssize_t n = ::read(fds_[i].fd, buffer_.data(), buffer_.size());
    if (n > 0) {
      sinks_[i]->append(buffer_.data(), static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      if (n < 0) sinks_[i]->clear();
      fds_[i].fd = -1;  // poll ignores negative descriptors
    }
  }

  std::array<pollfd, 3> fds_;
  std::array<std::string*, 2> sinks_;
  std::array<char, 65536> buffer_;
};

// Reads the tool's streams until they and, under a time limit, the tool
// have ended, or until the stopper gives up on them.
void drain(const Fd& out, const Fd& err, const Fd& exit_fd, Stopper& stopper, RunResult& result) {
  OutputWatch watch(out, err, exit_fd, result);
  while (!watch.finished()) {
    stopper.act_on_time();
    if (stopper.gave_up() || !watch.wait_and_read(stopper.poll_timeout_ms())) return;
  }
}

std::int32_t exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;  // ended by a signal: no exit code
}

}  // namespace

RunResult run(const LaunchCommand& command, std::optional<std::chrono::seconds> time_limit) {
  const auto start = Clock::now();
  Pipe in = make_pipe(), out = make_pipe(), err = make_pipe();
  Tool tool(start_tracked(ProcessKind::tool_group, [&] { return spawn(command, in, out, err); }));
  // Our copies of the child's ends must go, or end of file never comes.
  in.read_end.reset();
  out.write_end.reset();
  err.write_end.reset();
  in.write_end.reset();  // the tool reads end of input at once

  // Without a deadline, waitpid below waits for a tool that runs on after
  // closing its streams; with one, that wait must not outlast the deadline.
  const Fd exit_fd = time_limit ? exit_watch(tool.pid()) : Fd();
  Stopper stopper(tool, time_limit ? std::optional(start + *time_limit) : std::nullopt);
  RunResult result;
  // The tool is reaped only after this: while its group may still get a
  // signal, its zombie keeps the group's id from going to anyone else.
  drain(out.read_end, err.read_end, exit_fd, stopper, result);
  // A process that left the group may still hold the streams; with our
  // ends closed its writes fail instead of filling the pipe.
  out.read_end.reset();
  err.read_end.reset();

  result.exit_code = exit_code_of(tool.wait());
  if (stopper.stopped()) throw TimeoutError(*time_limit, std::move(result));
  return result;
}

}  // namespace golden
