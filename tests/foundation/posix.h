#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// The tests' one layer over the POSIX calls that start processes: every
// launch of the tool, by the acceptance suite or by velk's process tests,
// and every worker process of the suite goes through it.

namespace foundation::posix {

// A failed call: "<call>: <reason> (os error N)", with the call and errno kept.
class Error : public std::runtime_error {
 public:
  Error(std::string call, int code);
  const std::string& call() const { return call_; }
  int code() const { return code_; }

 private:
  std::string call_;
  int code_;
};

// The program could not be started: the call that starts it failed.
class SpawnError : public Error {
 public:
  explicit SpawnError(int code) : Error("spawn", code) {}
};

// Owns one file descriptor and closes it when it goes; move-only, so no
// copy can close it twice. velk has its own Fd (src/descriptor_io.h), kept
// apart on purpose: the suite judges any build of velk from outside and
// compiles none of its sources, and the shipped velk links no test code.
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
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now. close is not retried on EINTR: on Linux the descriptor is gone either way.
  void reset();

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read_end, write_end;
};

// A pipe whose ends close on exec, so that one child never holds another's
// pipe open. Throws Error.
Pipe make_pipe();

// This process's environment with variables set and unset, for a child.
// Of set and unset on one name, the later call wins.
class Environment {
 public:
  Environment& set(std::string name, std::string value);
  Environment& unset(std::string name);
  // "NAME=value" entries: the inherited ones kept, then the set ones.
  std::vector<std::string> entries() const;

  const std::map<std::string, std::string>& set_variables() const { return set_; }
  const std::set<std::string>& unset_variables() const { return unset_; }

 private:
  std::map<std::string, std::string> set_;
  std::set<std::string> unset_;
};

// What the child does with its descriptors and directory before exec.
// Each call is checked and throws Error.
class SpawnActions;
class SpawnAttributes;
pid_t spawn(const std::string& path, std::vector<std::string> argv, std::vector<std::string> environment,
            const SpawnActions& actions, const SpawnAttributes& attributes);

class SpawnActions {
 public:
  SpawnActions();
  ~SpawnActions();
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;

  SpawnActions& dup2(int fd, int target);
  // Opens `path` with `flags` (and `mode`, when it creates) as `target`.
  SpawnActions& open(int target, const std::filesystem::path& path, int flags, mode_t mode);
  // Closes `target`, so the program starts without it.
  SpawnActions& close(int target);
  SpawnActions& chdir(const std::filesystem::path& dir);
  // Closes every descriptor from `lowest` on: belt and braces beside O_CLOEXEC.
  SpawnActions& close_from(int lowest);

 private:
  friend pid_t spawn(const std::string&, std::vector<std::string>, std::vector<std::string>, const SpawnActions&,
                     const SpawnAttributes&);
  struct State;
  std::unique_ptr<State> state_;
};

// The child's process group and signal mask. Each call is checked and throws Error.
class SpawnAttributes {
 public:
  SpawnAttributes();
  ~SpawnAttributes();
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  // The child leads a process group of its own.
  SpawnAttributes& own_process_group();
  // The child starts with no signal blocked, whatever the calling thread blocks.
  SpawnAttributes& empty_signal_mask();

 private:
  friend pid_t spawn(const std::string&, std::vector<std::string>, std::vector<std::string>, const SpawnActions&,
                     const SpawnAttributes&);
  struct State;
  std::unique_ptr<State> state_;
};

// The null-terminated pointer array that spawn() hands the system (and
// GoogleTest's InitGoogleTest takes), pointing into `strings`.
std::vector<char*> c_strings(std::vector<std::string>& strings);

// spawn(path, argv, environment, actions, attributes), declared above:
// starts `path` (taken as is: no search of PATH) with `argv` (argv[0]
// first) and `environment`. Returns the child's pid; throws SpawnError when
// it cannot start, Error when a preparing call fails.

}  // namespace foundation::posix
