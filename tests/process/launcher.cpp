/*
 * Starts velk as a child process with the streams, directory, environment and wrappers a test asks
 * for, then waits for it and gathers its exit code or signal, output and peak memory. Collected
 * output goes to files in memory rather than pipes, so a child that writes a lot never blocks on a
 * reader and nothing has to drain it while it runs. The handle returned at start owns the pid: it
 * must be waited on once, or its destructor kills and reaps the child.
 */
#include "launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>
#include <optional>
#include <thread>
#include <utility>

namespace velk_test {

namespace posix = foundation::posix;

std::string describe(const Outcome& o) {
  return "exit " + std::to_string(o.exit_code) + ", signal " + std::to_string(o.signal) +
         (o.timed_out ? " (timed out)" : "") + ", stderr:\n" + o.err;
}

// Without a newline, find gives npos and the whole text is returned.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

namespace {

// A file in memory for one collected stream: no name, so children started
// at once from several threads never share one, and nothing to remove.
posix::Fd memory_file(const char* name) {
  // Close-on-exec keeps this descriptor out of the children; a child sees the file only through
  // the dup2 copy, which does not inherit the flag.
  const int fd = ::memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) throw posix::Error("memfd_create", errno);
  return posix::Fd(fd);
}

// Everything written to `fd`, read from its start.
std::string contents(const posix::Fd& fd) {
  std::string bytes;
  if (!fd.valid()) return bytes;
  char buffer[65536];
  // The child wrote through a copy of this descriptor, and copies share one file offset, which now
  // stands at the end. pread takes its own offset, so it reads from byte 0 regardless.
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd.get(), buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw posix::Error("pread", errno);
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
}

// The wrappers that set up what exec keeps (user, SIGPIPE, memory limit, a
// trace of system calls),
// then velk with its arguments.
std::vector<std::string> command_line(const Child& child) {
  std::vector<std::string> argv;
  if (child.as_nobody) argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  // In "sh -c script a b", a becomes $0 and b becomes $1, so exec "$0" "$@" runs the rest of the
  // line. Since exec replaces the shell, the pid stays the same through the wrappers and a signal
  // sent to it reaches what they started.
  if (child.ignore_sigpipe) argv.insert(argv.end(), {"/bin/sh", "-c", "trap '' PIPE; exec \"$0\" \"$@\""});
  if (child.address_space_kib != 0) {
    argv.insert(argv.end(),
                {"/bin/sh", "-c", "ulimit -v " + std::to_string(child.address_space_kib) + " && exec \"$0\" \"$@\""});
  }
  if (child.umask) {
    // Formatted in octal, as the shell reads it: 18 becomes "022".
    argv.insert(argv.end(), {"/bin/sh", "-c", fmt::format("umask {:03o} && exec \"$0\" \"$@\"", *child.umask)});
  }
  if (!child.read_only.empty()) {
    // Mounting needs privilege: without root, a user namespace that maps the caller to root
    // provides it.
    if (::geteuid() == 0) argv.insert(argv.end(), {"/usr/bin/unshare", "--mount"});
    else argv.insert(argv.end(), {"/usr/bin/unshare", "--map-root-user", "--mount"});
    // Here $0 is the path to protect, so the command is "$@" alone. The bind mount onto itself
    // comes first because the remount needs a mount point at that path.
    argv.insert(argv.end(), {"/bin/sh", "-c",
                             "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$@\"",
                             child.read_only.string()});
  }
  // Last before velk, so the log leaves out the system calls of the wrappers above.
  if (!child.syscall_log.empty()) argv.insert(argv.end(), {"/usr/bin/strace", "-o", child.syscall_log});
  argv.push_back(child.program.empty() ? std::string(VELK_BINARY) : child.program);
  argv.insert(argv.end(), child.args.begin(), child.args.end());
  return argv;
}

// Puts `stream` in place as descriptor `target`. A broken pipe's write end
// is kept in `held` until the child has started: it has its own copy then.
void place(const Stream& stream, int target, int open_flags, const posix::Fd& collected, posix::SpawnActions& actions,
           std::vector<posix::Fd>& held) {
  switch (stream.kind) {
    case Stream::Kind::collected:
      actions.dup2(collected.get(), target);
      break;
    case Stream::Kind::path:
      actions.open(target, stream.path, open_flags, 0644);
      break;
    case Stream::Kind::closed:
      actions.close(target);
      break;
    case Stream::Kind::broken_pipe: {
      posix::Pipe pipe = posix::make_pipe();
      pipe.read_end.reset();  // no reader: every write breaks the pipe
      actions.dup2(pipe.write_end.get(), target);
      held.push_back(std::move(pipe.write_end));
      break;
    }
    case Stream::Kind::fd:
      actions.dup2(stream.fd, target);
      break;
  }
}

}  // namespace

Running::Running(pid_t pid, posix::Fd out, posix::Fd err) : pid_(pid), out_(std::move(out)), err_(std::move(err)) {}

// The moved-from handle is marked as waited, so its destructor leaves the child to the new owner.
Running::Running(Running&& other) noexcept
    : pid_(other.pid_), out_(std::move(other.out_)), err_(std::move(other.err_)), waited_(std::exchange(other.waited_, true)) {}

Running::~Running() {
  if (waited_) return;
  ::kill(pid_, SIGKILL);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

bool Running::ended() const {
  siginfo_t info{};
  // WNOWAIT leaves an ended child to be reaped, so wait can still collect its status. With WNOHANG
  // a running child also gives 0, and si_pid stays 0 from the initializer.
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) throw posix::Error("waitid", errno);
  }
  return info.si_pid == pid_;
}

Outcome Running::wait(std::chrono::milliseconds limit) {
  Outcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  struct rusage usage {};
  // Once reaped, the pid may be reused, so the destructor must no longer signal it.
  waited_ = true;
  for (;;) {
    const pid_t rc = ::wait4(pid_, &status, WNOHANG, &usage);
    if (rc == pid_) break;
    if (rc < 0 && errno != EINTR) throw posix::Error("wait4", errno);
    if (std::chrono::steady_clock::now() > deadline) {
      outcome.timed_out = true;
      ::kill(pid_, SIGKILL);
      // The child may have ended by itself just before the kill; status then holds its own exit,
      // with timed_out still set.
      while (::wait4(pid_, &status, 0, &usage) < 0) {
        if (errno != EINTR) throw posix::Error("wait4", errno);
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  outcome.max_rss_kib = usage.ru_maxrss;
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  outcome.out = contents(out_);
  outcome.err = contents(err_);
  return outcome;
}

Running start_velk(const Child& child) {
  std::vector<std::string> env = child.env;
  env.push_back("PATH=/usr/bin:/bin");
  posix::Fd out = child.out.kind == Stream::Kind::collected ? memory_file("velk stdout") : posix::Fd();
  posix::Fd err = memory_file("velk stderr");
  std::vector<posix::Fd> held;
  posix::SpawnActions actions;
  place(child.in, 0, O_RDONLY, posix::Fd(), actions, held);
  place(child.out, 1, O_WRONLY | O_CREAT | O_TRUNC, out, actions, held);
  place(Stream::collected(), 2, 0, err, actions, held);
  actions.chdir(child.cwd);
  std::vector<std::string> argv = command_line(child);
  // Copied first, because argv is moved from in the same call that takes the program.
  const std::string program = argv.front();
  const pid_t pid = posix::spawn(program, std::move(argv), std::move(env), actions, posix::SpawnAttributes());
  return Running(pid, std::move(out), std::move(err));
}

Outcome run_velk(const Child& child) { return start_velk(child).wait(child.limit); }

}  // namespace velk_test
