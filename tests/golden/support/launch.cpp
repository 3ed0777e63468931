#include "launch.h"

#include <poll.h>
#include <signal.h>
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
#include "foundation/os_error.h"
#include "foundation/posix.h"

namespace golden {

TimeoutError::TimeoutError(std::chrono::seconds limit, RunResult partial)
    : LaunchError(fmt::format("timed out after {} s", limit.count())),
      partial_(std::make_shared<const RunResult>(std::move(partial))) {}

LaunchCommand& LaunchCommand::arg(std::string value) {
  args_.push_back(std::move(value));
  return *this;
}

LaunchCommand& LaunchCommand::env(std::string name, std::string value) {
  environment_.set(std::move(name), std::move(value));
  return *this;
}

LaunchCommand& LaunchCommand::unset_env(std::string name) {
  environment_.unset(std::move(name));
  return *this;
}

LaunchCommand& LaunchCommand::current_dir(std::filesystem::path dir) {
  dir_ = std::move(dir);
  return *this;
}

namespace {

using foundation::posix::Fd;
using foundation::posix::Pipe;

// The spawn resolves a relative path against the child's new working
// directory; anchor it to ours so `build/velk` means the same in every check.
std::string program_path(const std::string& program) {
  if (program.empty() || program.front() == '/') return program;
  std::error_code ignored;
  const auto absolute = std::filesystem::absolute(program, ignored);
  return absolute.empty() ? program : absolute.string();
}

// The tool leads a process group of its own, so a time limit or an interrupt
// stops it with everything it started, and a terminal's ctrl-c reaches only
// the suite. Its signal mask starts empty: the suite blocks the signals that
// end it in every thread, and a blocked mask survives exec.
pid_t spawn(const LaunchCommand& command, Pipe& in, Pipe& out, Pipe& err) {
  try {
    foundation::posix::SpawnActions actions;
    actions.dup2(in.read_end.get(), 0).dup2(out.write_end.get(), 1).dup2(err.write_end.get(), 2);
    if (command.working_dir()) actions.chdir(*command.working_dir());
    actions.close_from(3);
    foundation::posix::SpawnAttributes attributes;
    attributes.own_process_group().empty_signal_mask();
    std::vector<std::string> argv{command.program()};
    argv.insert(argv.end(), command.args().begin(), command.args().end());
    return foundation::posix::spawn(program_path(command.program()), std::move(argv), command.environment().entries(), actions, attributes);
  } catch (const foundation::posix::SpawnError& error) {
    throw LaunchError(fmt::format("cannot start '{}': {}", command.program(), foundation::os_error(error.code())));
  } catch (const foundation::posix::Error& error) {
    throw LaunchError(error.what());
  }
}

// A started tool, recorded for the suite's interrupt until it is reaped.
// Until wait() has been called its pid is ours: nobody else reaps it, so
// neither the pid nor the process group it leads can go to another process.
class Tool {
 public:
  Tool(pid_t pid, ProcessWatch* watch) : pid_(pid), watch_(watch) {}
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
    if (watch_ != nullptr) watch_->forget(pid_);
    if (wait_error != 0) throw LaunchError(fmt::format("waitid: {}", foundation::os_error(wait_error)));
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) throw LaunchError(fmt::format("waitpid: {}", foundation::os_error(errno)));
    }
    return status;
  }

 private:
  pid_t pid_;
  ProcessWatch* watch_;
  bool waited_ = false;
};

// A descriptor that poll sees readable once the tool has ended, so a tool
// that closed its streams but runs on still meets its deadline.
Fd exit_watch(pid_t pid) {
  // Through syscall(): glibc 2.36 declares pidfd_open without C linkage.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) throw LaunchError(fmt::format("pidfd_open: {}", foundation::os_error(errno)));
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

// Pipes whose making failed are a launch error like any other.
Pipe launch_pipe() {
  try {
    return foundation::posix::make_pipe();
  } catch (const foundation::posix::Error& error) {
    throw LaunchError(error.what());
  }
}

}  // namespace

RunResult run(const LaunchCommand& command, std::optional<std::chrono::seconds> time_limit, ProcessWatch* watch) {
  const auto start = Clock::now();
  Pipe in = launch_pipe(), out = launch_pipe(), err = launch_pipe();
  const auto start_tool = [&] { return spawn(command, in, out, err); };
  Tool tool(watch != nullptr ? watch->start(ProcessKind::tool_group, start_tool) : start_tool(), watch);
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
