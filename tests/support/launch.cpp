#include "launch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <utility>

#include "cleanup.h"

extern char** environ;

namespace golden {

LaunchCommand& LaunchCommand::arg(std::string value) {
  args_.push_back(std::move(value));
  return *this;
}

LaunchCommand& LaunchCommand::env(std::string name, std::string value) {
  env_[std::move(name)] = std::move(value);
  return *this;
}

LaunchCommand& LaunchCommand::current_dir(std::filesystem::path dir) {
  dir_ = std::move(dir);
  return *this;
}

namespace {

std::string os_error(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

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

// The inherited environment with the command's overrides added or replaced.
std::vector<std::string> child_environment(const LaunchCommand& command) {
  const auto& overrides = command.env_overrides();
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string name(text.substr(0, text.find('=')));
    if (!overrides.contains(name)) entries.emplace_back(text);
  }
  for (const auto& [name, value] : overrides) entries.push_back(name + "=" + value);
  return entries;
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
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

// Reads both pipes to their end at once, so the child never stalls on a
// full pipe. A stream whose reading fails counts as empty.
void drain(Fd& out_fd, Fd& err_fd, std::string& out, std::string& err) {
  std::array<pollfd, 2> fds{pollfd{out_fd.get(), POLLIN, 0}, pollfd{err_fd.get(), POLLIN, 0}};
  std::array<std::string*, 2> sinks{&out, &err};
  std::array<char, 65536> buffer;
  int open_streams = 2;
  while (open_streams > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (n > 0) {
        sinks[i]->append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        if (n < 0) sinks[i]->clear();
        fds[i].fd = -1;  // poll ignores negative descriptors
        --open_streams;
      }
    }
  }
}

std::int32_t exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;  // ended by a signal: no exit code
}

}  // namespace

RunResult run(const LaunchCommand& command) {
  Pipe in = make_pipe(), out = make_pipe(), err = make_pipe();
  Tool tool(start_tracked(ProcessKind::tool_group, [&] { return spawn(command, in, out, err); }));
  // Our copies of the child's ends must go, or end of file never comes.
  in.read_end.reset();
  out.write_end.reset();
  err.write_end.reset();
  in.write_end.reset();  // the tool reads end of input at once

  RunResult result;
  drain(out.read_end, err.read_end, result.stdout_bytes, result.stderr_bytes);
  result.exit_code = exit_code_of(tool.wait());
  return result;
}

}  // namespace golden
