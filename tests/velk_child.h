#pragma once

// The built velk run as a child process with its standard streams set up
// as a test needs them (a file, closed, a broken pipe, a descriptor of the
// test's), a time limit, and its output collected from files. For the tests
// of the tool's unhappy paths; the suite's own launcher serves the checks.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velk_test {

namespace fs = std::filesystem;

// How one standard stream of the child is set up.
struct Stream {
  enum class Kind { path, closed, broken_pipe, fd } kind = Kind::path;
  std::string path = "/dev/null";  // Kind::path: opened read-only for stdin, truncated for stdout
  int fd = -1;                     // Kind::fd: duplicated into place

  static Stream file(std::string p) { return {Kind::path, std::move(p), -1}; }
  static Stream closed() { return {Kind::closed, {}, -1}; }
  static Stream broken_pipe() { return {Kind::broken_pipe, {}, -1}; }
  static Stream descriptor(int d) { return {Kind::fd, {}, d}; }
};

struct Child {
  std::vector<std::string> args;  // after the program name
  std::vector<std::string> env;   // NAME=value, the whole environment but PATH
  fs::path cwd = "/";
  Stream in;
  Stream out;  // by default collected into a file and returned
  bool ignore_sigpipe = false;  // through sh's `trap "" PIPE`, which exec keeps
  bool as_nobody = false;       // through setpriv, as uid and gid 65534 (needs root)
  std::size_t address_space_kib = 0;  // through sh's `ulimit -v`, when not 0
  std::chrono::milliseconds limit{std::chrono::seconds(20)};
};

struct Outcome {
  int exit_code = -1;  // -1 when killed by a signal
  int signal = 0;
  bool timed_out = false;
  std::string out, err;
  // The child's peak resident memory, from wait4. It counts this process's
  // own peak when the child was started (the kernel carries it over exec),
  // so a test that measures keeps big texts and outputs out of its memory.
  long max_rss_kib = 0;
};

// Sanitizers reserve terabytes of address space and double memory, so
// memory limits and figures mean nothing in their builds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// Writes a registry of 1.5 million valid agents as `file`, creating its
// directory; returns its size: 26 MB of file, several times that once
// read; under `ulimit -v` it makes velk run out of memory on purpose.
// Written piece by piece: a test that held it would count it in the peak
// memory of every child it starts afterwards.
inline std::uintmax_t write_many_agents_registry(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << R"({"version":2,"ids":[)";
  for (int i = 0; i < 1'500'000; ++i) out << (i == 0 ? "" : ",") << R"({"id":"a)" << i << R"("})";
  out << "]}";
  out.close();
  if (!out) throw std::runtime_error("cannot write " + file.string());
  return fs::file_size(file);
}

// Address-space limits (KiB, ascending) to run a command on
// write_many_agents_registry() under, when it must run out of memory after reading
// the agents: from under what reading them needs to over what a whole run
// needs, in steps finer than the range between. Tests walk up them, so a
// change in the tool's memory use moves that range but breaks no test.
inline std::vector<std::size_t> address_space_limits_kib() {
  std::vector<std::size_t> limits;
  for (std::size_t kib = 40'000; kib <= 400'000; kib += 4'000) limits.push_back(kib);
  return limits;
}

// Writes `bytes` as the whole of `file`, creating its directory.
inline void write_bytes(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << bytes;
}

// The names in `dir`, sorted, to show what a run left there; none when it is missing.
inline std::vector<std::string> sorted_names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void check(int rc, const char* what) {
  if (rc != 0) throw std::runtime_error(std::string(what) + " failed");
}

// Starts velk as `child` describes; does not wait. `scratch` receives the
// files of its output.
inline pid_t start_velk(const Child& child, const fs::path& scratch) {
  std::vector<std::string> argv;
  if (child.as_nobody) argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  if (child.ignore_sigpipe) argv.insert(argv.end(), {"/bin/sh", "-c", "trap '' PIPE; exec \"$0\" \"$@\""});
  if (child.address_space_kib != 0) {
    argv.insert(argv.end(), {"/bin/sh", "-c", "ulimit -v " + std::to_string(child.address_space_kib) + " && exec \"$0\" \"$@\""});
  }
  argv.push_back(VELK_BINARY);
  argv.insert(argv.end(), child.args.begin(), child.args.end());
  std::vector<std::string> env = child.env;
  env.push_back("PATH=/usr/bin:/bin");

  posix_spawn_file_actions_t actions;
  check(posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init");
  int pipe_fds[2] = {-1, -1};
  const auto place = [&](const Stream& s, int target, int open_flags) {
    switch (s.kind) {
      case Stream::Kind::path:
        check(posix_spawn_file_actions_addopen(&actions, target, s.path.c_str(), open_flags, 0644), "addopen");
        break;
      case Stream::Kind::closed:
        check(posix_spawn_file_actions_addclose(&actions, target), "addclose");
        break;
      case Stream::Kind::broken_pipe:
        check(::pipe2(pipe_fds, O_CLOEXEC), "pipe2");
        ::close(pipe_fds[0]);  // no reader: every write breaks the pipe
        check(posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], target), "adddup2");
        break;
      case Stream::Kind::fd:
        check(posix_spawn_file_actions_adddup2(&actions, s.fd, target), "adddup2");
        break;
    }
  };
  place(child.in, 0, O_RDONLY);
  const Stream out = child.out.kind == Stream::Kind::path && child.out.path == "/dev/null"
                         ? Stream::file((scratch / "stdout").string())
                         : child.out;
  place(out, 1, O_WRONLY | O_CREAT | O_TRUNC);
  place(Stream::file((scratch / "stderr").string()), 2, O_WRONLY | O_CREAT | O_TRUNC);
  check(posix_spawn_file_actions_addchdir_np(&actions, child.cwd.c_str()), "addchdir");

  std::vector<char*> c_argv, c_env;
  for (auto& a : argv) c_argv.push_back(a.data());
  c_argv.push_back(nullptr);
  for (auto& e : env) c_env.push_back(e.data());
  c_env.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, c_argv[0], &actions, nullptr, c_argv.data(), c_env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
  check(rc, "posix_spawn");
  return pid;
}

// Waits for `pid` at most `limit`, then kills it; the outcome without output.
inline Outcome wait_velk(pid_t pid, std::chrono::milliseconds limit) {
  Outcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  struct rusage usage {};
  while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      outcome.timed_out = true;
      ::kill(pid, SIGKILL);
      ::wait4(pid, &status, 0, &usage);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  outcome.max_rss_kib = usage.ru_maxrss;
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  return outcome;
}

// Runs velk to its end (or its time limit) and collects what it wrote.
inline Outcome run_velk(const Child& child, const fs::path& scratch) {
  Outcome outcome = wait_velk(start_velk(child, scratch), child.limit);
  outcome.out = read_all(scratch / "stdout");
  outcome.err = read_all(scratch / "stderr");
  fs::remove(scratch / "stdout");
  fs::remove(scratch / "stderr");
  return outcome;
}

}  // namespace velk_test
