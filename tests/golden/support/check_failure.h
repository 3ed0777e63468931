#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "source_location.h"

namespace golden {

// Which of the tool's streams a failure message already shows, so that the
// report that follows it does not show them a second time.
struct StreamsShown {
  bool out = false;
  bool err = false;
};

// Stops the running check with a message. Shared steps (sandbox, fixtures,
// golden files, launch) and assertions throw it so that a failure deep in a
// helper ends the whole check, not just the helper; the harness adapter
// catches it and records it as the check's fatal failure, at where() when
// the failure names the line of an assertion, else at the check's row.
// A failure against a golden file names that file, so that the report can
// say how to re-record it.
class CheckFailure : public std::runtime_error {
 public:
  explicit CheckFailure(const std::string& message, std::optional<SourceLocation> where = std::nullopt,
                        StreamsShown shown = {}, std::optional<std::filesystem::path> golden_file = std::nullopt)
      : std::runtime_error(message), where_(where), shown_(shown), golden_file_(std::move(golden_file)) {}

  const std::optional<SourceLocation>& where() const { return where_; }
  const StreamsShown& shown() const { return shown_; }
  const std::optional<std::filesystem::path>& golden_file() const { return golden_file_; }

 private:
  std::optional<SourceLocation> where_;
  StreamsShown shown_;
  std::optional<std::filesystem::path> golden_file_;
};

// A step's failure, reported at the check's row.
[[noreturn]] inline void fail(const std::string& message) { throw CheckFailure(message); }

// An assertion's failure, reported at `where`, the assertion in the check.
[[noreturn]] inline void fail_at(SourceLocation where, const std::string& message, StreamsShown shown = {}) {
  throw CheckFailure(message, where, shown);
}

// An assertion's failure against `golden_file`, reported at `where`.
[[noreturn]] inline void fail_against_golden(SourceLocation where, const std::string& message,
                                             const std::filesystem::path& golden_file, StreamsShown shown = {}) {
  throw CheckFailure(message, where, shown, golden_file);
}

}  // namespace golden
