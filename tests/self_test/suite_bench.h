#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/launch.h"

namespace self_test {

// The checks of golden_live, in the order it registers them, as its
// --list prints them (read once).
const std::vector<std::string>& check_names();

// One run of the fake tool, as its FAKE_VELK_LOG line recorded it.
struct ToolCall {
  std::string args;  // all arguments, space-separated: "live fork ghost-src ghost-new"
  std::string home, userprofile, kiv_home, velk_binary;
  std::string cwd;  // physical
};

// What one run of golden_live gave back.
struct SuiteRun {
  int exit_code = -1;
  std::string stdout_text, stderr_text;  // decoded, invalid UTF-8 replaced
  bool report_written = false;
  // The checks that ran, by name, each with the messages of its failures
  // (the text after GoogleTest's location and "Failed" lines).
  std::map<std::string, std::vector<std::string>> checks;
  // Where each failure of a check was reported: "<file>:<line>".
  std::map<std::string, std::vector<std::string>> failure_places;
  // Where each check that ran is registered: "<file>:<line>" of its row.
  std::map<std::string, std::string> check_places;
  std::vector<ToolCall> tool_calls;
  // What the run left in its private temporary directory.
  std::vector<std::string> leftovers;
};

// Variables to set on, and to remove from, the environment golden_live inherits.
struct EnvChanges {
  std::map<std::string, std::string> set;
  std::vector<std::string> unset;
};

// A private workspace for one test, removed with everything in it at the end:
//   tools/velk    the fake tool
//   tmp/          TMPDIR of golden_live, where its sandboxes go
//   report.json   golden_live's report
//   tool.log      one line per run of the fake tool
// golden_live runs with the workspace as its working directory.
class SuiteBench {
 public:
  SuiteBench();
  // A bench with `tool_script` installed as the fake tool (install_tool).
  explicit SuiteBench(const std::string& tool_script);
  ~SuiteBench();
  SuiteBench(const SuiteBench&) = delete;
  SuiteBench& operator=(const SuiteBench&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path tool_path() const { return root_ / "tools/velk"; }
  std::filesystem::path tmp_dir() const { return root_ / "tmp"; }

  // Sets a variable for every later run of golden_live.
  void set_env(const std::string& name, const std::string& value) { extra_env_[name] = value; }

  // Writes `script` as the fake tool, mode 755.
  void install_tool(const std::string& script) const;

  // Runs golden_live once with `args` and VELK_BINARY set to `velk_binary`
  // (by default the absolute path of the installed fake tool), TMPDIR to
  // `tmpdir` (by default the absolute path of tmp/). Every earlier report and
  // tool log is discarded first. GOLDEN_LIVE_UPDATE is removed from its
  // environment: this golden_live holds the project's own golden files.
  SuiteRun run_suite(const std::vector<std::string>& args = {},
                     const std::optional<std::string>& velk_binary = std::nullopt,
                     const std::optional<std::string>& tmpdir = std::nullopt) const;

  // As run_suite with its defaults, but the build of golden_live whose golden
  // files lie in a scratch directory (scratch_golden_dir()), and `changes`
  // applied after the bench's own variables.
  SuiteRun run_scratch_suite(const EnvChanges& changes, const std::vector<std::string>& args = {}) const;

  // Runs golden_live with `args` as run_suite does, but with its stdout and
  // stderr on a pseudo-terminal (through script(1)) and TERM=xterm; gives
  // back what the terminal showed.
  std::string run_on_terminal(const std::vector<std::string>& args) const;

  // Where the golden files of run_scratch_suite's golden_live lie. One
  // directory for every bench: tests that use it must take turns.
  static std::filesystem::path scratch_golden_dir();

 private:
  golden::LaunchCommand suite_command(const std::string& suite_binary, const std::vector<std::string>& args,
                                     const std::optional<std::string>& velk_binary,
                                     const std::optional<std::string>& tmpdir, const EnvChanges& changes) const;
  SuiteRun run_golden_live(const std::string& suite_binary, const std::vector<std::string>& args,
                           const std::optional<std::string>& velk_binary, const std::optional<std::string>& tmpdir,
                           const EnvChanges& changes) const;

  std::filesystem::path root_;
  std::map<std::string, std::string> extra_env_;
};

}  // namespace self_test
