#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "launch.h"
#include "suite_options.h"

namespace golden {

// What the harness tells about a check beyond its verdict: the launch it
// made (for the replay line of a failure), what the tool printed (for the
// end of a failure) and the sandboxes it kept.
struct CheckRecord {
  std::optional<LaunchCommand> launch;
  std::optional<RunResult> run;
  std::vector<std::filesystem::path> kept_sandboxes;
};

// While a CheckScope lives, the shared steps that run on its thread read
// the suite's settings from it and note into its record. A check is a
// function without arguments, so this is how the harness hands it the
// settings it parsed once. Checks run one per thread at a time, so the
// record is the thread's own.
class CheckScope {
 public:
  explicit CheckScope(const SuiteOptions& settings);
  ~CheckScope();
  CheckScope(const CheckScope&) = delete;
  CheckScope& operator=(const CheckScope&) = delete;

  const CheckRecord& record() const { return record_; }

 private:
  friend const SuiteOptions& check_settings();
  const SuiteOptions& settings_;
  CheckRecord record_;
  CheckRecord* outer_;
  CheckScope* outer_scope_;
};

// The settings of the check running on this thread; the defaults (what an
// empty environment and command line give) outside any check.
const SuiteOptions& check_settings();

// Both do nothing on a thread without a CheckScope, except that a kept
// sandbox is then announced on stderr, so it is never kept silently.
void note_launch(const LaunchCommand& command);
void note_run(const RunResult& run);
void note_kept_sandbox(const std::filesystem::path& sandbox);

}  // namespace golden
