#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/posix.h"

namespace golden {

// What one run of a program gave back. Neither stream is decoded.
struct RunResult {
  std::int32_t exit_code = -1;  // -1 when the process ended by a signal
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// The program could not be started, or waiting for it failed. The message is
// the operating system's reason, with the call and path it concerns.
class LaunchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The program outlived its time limit and was stopped. The message is
// "timed out after N s"; partial() holds every byte it wrote until then and
// the exit code its stop gave (-1 when a signal ended it).
class TimeoutError : public LaunchError {
 public:
  TimeoutError(std::chrono::seconds limit, RunResult partial);
  const RunResult& partial() const { return *partial_; }

 private:
  // Shared, so copying the exception cannot throw.
  std::shared_ptr<const RunResult> partial_;
};

// A program, its arguments, environment overrides on top of the inherited
// environment (variables added, replaced or removed), and an optional
// working directory.
class LaunchCommand {
 public:
  explicit LaunchCommand(std::string program) : program_(std::move(program)) {}

  LaunchCommand& arg(std::string value);
  // Adds or replaces one variable of the inherited environment, for this launch only.
  LaunchCommand& env(std::string name, std::string value);
  // Removes one variable of the inherited environment, for this launch only.
  // Of env and unset_env on the same name, the later call wins.
  LaunchCommand& unset_env(std::string name);
  LaunchCommand& current_dir(std::filesystem::path dir);

  const std::string& program() const { return program_; }
  const std::vector<std::string>& args() const { return args_; }
  const std::map<std::string, std::string>& env_overrides() const { return environment_.set_variables(); }
  const std::set<std::string>& env_removals() const { return environment_.unset_variables(); }
  const foundation::posix::Environment& environment() const { return environment_; }
  const std::optional<std::filesystem::path>& working_dir() const { return dir_; }

 private:
  std::string program_;
  std::vector<std::string> args_;
  foundation::posix::Environment environment_;
  std::optional<std::filesystem::path> dir_;
};

// Starts `command` with stdin a pipe closed at once and both output pipes
// drained while it runs, and waits for the program to end and both streams
// to reach end of file. A relative program path is taken relative to the
// caller's working directory, whatever directory the program starts in.
//
// The program leads a process group of its own, with an empty signal mask
// whatever the calling thread blocks. With a `watch` (cleanup.h), the group
// is started through it and forgotten once the program has ended.
//
// Without `time_limit` the wait has no bound. With one, counted from the
// call, a program still running or holding its streams open at the deadline
// has its process group stopped: SIGTERM, then SIGKILL after a grace, and a
// stream still open shortly after that (held by a process that left the
// group) is given up. Then TimeoutError is thrown with what was read.
// A program done before the deadline is never signalled.
//
// Throws LaunchError when the program cannot be started or waited for.
class ProcessWatch;
RunResult run(const LaunchCommand& command, std::optional<std::chrono::seconds> time_limit = std::nullopt,
              ProcessWatch* watch = nullptr);


}  // namespace golden
