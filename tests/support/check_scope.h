#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "launch.h"

namespace golden {

// What the harness tells about a check beyond its verdict: the launch it
// made (for the replay line of a failure), what the tool printed (for the
// end of a failure) and the sandboxes it kept.
struct CheckRecord {
  std::optional<LaunchCommand> launch;
  std::optional<RunResult> run;
  std::vector<std::filesystem::path> kept_sandboxes;
};

// While a CheckScope lives, the shared steps that run on its thread note
// into its record. Checks run one per thread at a time, so the record is
// the thread's own.
class CheckScope {
 public:
  CheckScope();
  ~CheckScope();
  CheckScope(const CheckScope&) = delete;
  CheckScope& operator=(const CheckScope&) = delete;

  const CheckRecord& record() const { return record_; }

 private:
  CheckRecord record_;
  CheckRecord* outer_;
};

// Both do nothing on a thread without a CheckScope, except that a kept
// sandbox is then announced on stderr, so it is never kept silently.
void note_launch(const LaunchCommand& command);
void note_run(const RunResult& run);
void note_kept_sandbox(const std::filesystem::path& sandbox);

}  // namespace golden
