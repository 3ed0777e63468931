#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include "source_location.h"
#include <string>
#include <string_view>

#include "launch.h"
#include "suite_options.h"

namespace golden {

// A fresh, uniquely named directory under the system's temporary directory
// that one check owns; the tool takes it for the user's home. The whole tree
// is removed when the Sandbox is destroyed (errors while removing are
// ignored), unless `keep` asks to keep it: `all`, or `failed` when it is
// destroyed by the check's failure. A kept sandbox is noted for the check's
// report.
class Sandbox {
 public:
  Sandbox(std::filesystem::path path, KeepPolicy keep) : path_(std::move(path)), keep_(keep) {}
  Sandbox(Sandbox&& other) noexcept;
  Sandbox& operator=(Sandbox&&) = delete;
  Sandbox(const Sandbox&) = delete;
  ~Sandbox();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  KeepPolicy keep_;
  int exceptions_at_creation_ = std::uncaught_exceptions();
};

// Creates a sandbox in the settings' temporary directory holding
// `.claude/settings.json`, the host settings file, kept as the settings'
// GOLDEN_LIVE_KEEP says, and records it for removal should the suite be
// interrupted. Throws CheckFailure; a sandbox already created is removed first.
Sandbox make_sandbox();

// The tool under test: VELK_BINARY when set to valid UTF-8 (even if empty),
// else the velk built with this suite. Read afresh on every call.
std::string tool_binary();

// VELK_BINARY as it is set, nullopt when unset.
std::optional<std::string> velk_binary_variable();

// tool_binary's rule, given the variable's value (nullptr when unset).
std::string tool_binary_from(const char* velk_binary);

// The host settings file's text for a tool path, which stands in it in slash
// form (backslashes turned into forward slashes).
std::string host_settings_text(std::string_view tool_path);

// `velk live` with HOME and USERPROFILE set to the sandbox and KIV_HOME to
// its `.kiv`; no working directory and no arguments after `live` yet.
LaunchCommand live_command(const std::filesystem::path& sandbox);

// Runs `command` (noting it and its result for the check's report) within
// the settings' time limit, if any, started through the suite's interrupt
// handling, turning a launch error into the check's
// failure "<launch_message>: <reason>"; a run past its limit gives
// "<launch_message>: timed out after N s" and the end of what it printed.
RunResult run_or_fail(const LaunchCommand& command, std::string_view launch_message,
                      SourceLocation where = SourceLocation::current());


}  // namespace golden
