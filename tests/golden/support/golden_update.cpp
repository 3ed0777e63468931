/*
 * Supplies the value a golden check expects and, when re-recording, first brings the golden file
 * into line with what the tool did. Any mode but re-record reads the file. Re-recording reads the
 * old content, leaves the file alone if it agrees, and otherwise replaces it and prints a line on
 * the change. It then hands `actual` back, so the caller's comparison holds.
 */
#include "golden_update.h"

#include <cstdio>
#include <fmt/format.h>

#include "check_failure.h"
#include "check_scope.h"
#include "file_steps.h"
#include "golden.h"
#include "program_name.h"
#include "text.h"

namespace golden {

namespace fs = std::filesystem;

namespace {

constexpr std::int32_t kNoExitCode = -1;  // RunResult's exit code for a tool ended by a signal

// One whole line per call, so lines of checks running on several threads
// never interleave.
void print_line(const std::optional<std::string>& line) {
  if (!line) return;
  // The line break is joined on first, so that a single fwrite carries the whole line.
  const std::string text = *line + '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
  // When stdout is a pipe or a file the line could otherwise wait in the buffer and be lost if the
  // process died.
  std::fflush(stdout);
}

// How the old content reads in a re-recorded line, when there is no value to show.
std::string unreadable(const FileRead& read) { return fmt::format("(unreadable: {})", read.error); }

// The value an exit-code file holds, or how it fails to hold one.
struct RecordedExitCode {
  std::optional<std::int32_t> value;
  std::string shown;
};

// Puts each failure into words where golden_exitcode_in() would stop the check, since a missing or
// broken file is an ordinary start for re-recording.
RecordedExitCode recorded_exit_code(const fs::path& file) {
  const FileRead read = try_read_file(file);
  if (!read.ok()) return {std::nullopt, unreadable(read)};
  if (!is_valid_utf8(read.bytes)) return {std::nullopt, "(not UTF-8)"};
  const ExitCodeParse parsed = parse_exit_code(read.bytes);
  if (parsed.error != ExitCodeError::none) return {std::nullopt, fmt::format("(does not parse: {})", describe(parsed.error))};
  return {parsed.value, std::to_string(parsed.value)};
}

std::string rerecorded_line(const fs::path& file, std::string_view old_content, std::string_view new_content) {
  return fmt::format("{}: re-recorded {}: {} -> {}", kProgram, file.string(), old_content, new_content);
}

}  // namespace

std::optional<std::string> rerecord_exit_code_in(const fs::path& dir, std::string_view golden_name,
                                                 std::int32_t actual) {
  const fs::path file = golden_file_in(dir, golden_name, kExitCodeExtension);
  // Tested before the file is touched, so a crash leaves the recorded code as it was.
  if (actual == kNoExitCode) {
    fail(fmt::format("cannot re-record {}: the tool ended by a signal, without an exit code", file.string()));
  }
  const RecordedExitCode recorded = recorded_exit_code(file);
  // An empty optional never equals a number, so a missing or broken file goes on to be replaced. A
  // file holding " 2 " agrees with 2 and keeps its spaces.
  if (recorded.value == actual) return std::nullopt;
  replace_file(file, fmt::format("{}\n", actual));
  return rerecorded_line(file, recorded.shown, std::to_string(actual));
}

std::optional<std::string> rerecord_stdout_in(const fs::path& dir, std::string_view golden_name,
                                              std::string_view actual) {
  const fs::path file = golden_file_in(dir, golden_name, kStdoutExtension);
  const FileRead read = try_read_file(file);
  // Without the ok() test, a missing file could pass for an empty one when the tool printed
  // nothing, and would not be created.
  if (read.ok() && read.bytes == actual) return std::nullopt;
  replace_file(file, actual);
  // Only sizes are shown, so a change of content at equal length reads "2 bytes -> 2 bytes".
  return rerecorded_line(file, read.ok() ? byte_count(read.bytes.size()) : unreadable(read), byte_count(actual.size()));
}

std::int32_t expected_exit_code(std::string_view golden_name, std::int32_t actual) {
  if (check_settings().golden_mode.mode != GoldenMode::rerecord) return golden_exitcode(golden_name);
  print_line(rerecord_exit_code_in(golden_dir(), golden_name, actual));
  return actual;
}

std::string expected_stdout(std::string_view golden_name, std::string_view actual) {
  if (check_settings().golden_mode.mode != GoldenMode::rerecord) return golden_stdout(golden_name);
  print_line(rerecord_stdout_in(golden_dir(), golden_name, actual));
  return std::string(actual);
}

}  // namespace golden
