#pragma once

// The built velk run as a child process, with its standard streams set up as
// a test needs them (a file, closed, a broken pipe, a descriptor of the
// test's), a time limit, and what it wrote collected. Built on the suite's
// POSIX layer; for the tests of the tool as a process.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "foundation/posix.h"

namespace velk_test {

// How one standard stream of the child is set up.
struct Stream {
  enum class Kind { collected, path, closed, broken_pipe, fd } kind = Kind::path;
  std::string path = "/dev/null";  // Kind::path: opened read-only for stdin, truncated for stdout
  int fd = -1;                     // Kind::fd: duplicated into place

  // Stdout only: kept in memory and returned in Outcome::out.
  static Stream collected() { return {Kind::collected, {}, -1}; }
  static Stream file(std::string p) { return {Kind::path, std::move(p), -1}; }
  static Stream closed() { return {Kind::closed, {}, -1}; }
  static Stream broken_pipe() { return {Kind::broken_pipe, {}, -1}; }
  static Stream descriptor(int d) { return {Kind::fd, {}, d}; }
};

struct Child {
  std::vector<std::string> args;  // after the program name
  std::vector<std::string> env;   // NAME=value, the whole environment but PATH
  std::filesystem::path cwd = "/";
  Stream in;                          // /dev/null unless set
  Stream out = Stream::collected();   // stderr is always collected
  bool ignore_sigpipe = false;  // through sh's `trap "" PIPE`, which exec keeps
  bool as_nobody = false;       // through setpriv, as uid and gid 65534 (needs root)
  std::size_t address_space_kib = 0;  // through sh's `ulimit -v`, when not 0
  std::optional<mode_t> umask;        // through sh's `umask`, when set: the child's alone
  // Through unshare and mount, when not empty: this directory read-only for
  // the child alone, in a mount namespace of its own (root, or user namespaces).
  std::filesystem::path read_only;
  std::string syscall_log;            // through strace -o, when not empty: velk's system calls, one a line
  std::chrono::milliseconds limit{std::chrono::seconds(20)};
  // The program to run: empty for the built velk, else a path (git, to make a real repository).
  std::string program;
};

struct Outcome {
  int exit_code = -1;  // -1 when killed by a signal
  int signal = 0;
  bool timed_out = false;
  std::string out, err;  // out stays empty unless stdout was collected
  // The child's peak resident memory, from wait4. It counts this process's
  // own peak when the child was started (the kernel carries it over exec),
  // so a test that measures keeps big texts and outputs out of its memory.
  long max_rss_kib = 0;
};

// Exit status, signal, a time-out and stderr: what a failed expectation shows.
std::string describe(const Outcome& outcome);

// The text up to the first line feed: the refusal code of a stderr.
std::string first_line(const std::string& text);

// Sanitizers reserve terabytes of address space and double memory, so
// memory limits and figures mean nothing in their builds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// A started velk. Until waited for, its pid is ours; dropped unwaited (a
// failed assertion), it is killed and reaped, so no test leaves one behind.
class Running {
 public:
  Running(pid_t pid, foundation::posix::Fd out, foundation::posix::Fd err);
  Running(Running&& other) noexcept;
  Running& operator=(Running&&) = delete;
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  ~Running();

  pid_t pid() const { return pid_; }
  // Whether it has ended; leaves it to wait() to reap.
  bool ended() const;
  // Waits at most `limit`, then kills it; what it wrote and how it ended.
  Outcome wait(std::chrono::milliseconds limit);

 private:
  pid_t pid_;
  foundation::posix::Fd out_, err_;  // the files its output went to, when collected
  bool waited_ = false;
};

// Starts velk as `child` describes; does not wait. Throws
// foundation::posix::Error when it cannot be started.
Running start_velk(const Child& child);

// Runs velk to its end (or its time limit) and collects what it wrote.
Outcome run_velk(const Child& child);

}  // namespace velk_test
