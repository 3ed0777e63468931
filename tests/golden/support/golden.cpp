/*
 * Reads golden files as raw bytes and turns exit-code files into numbers. The readers that take
 * only a name delegate to those that take a directory, and both kinds end in one helper that stops
 * the check when the file cannot be read. An exit code passes three steps in order: read, UTF-8
 * check, parse. The parser reports bad text through its result instead of stopping the check, so a
 * caller must look at the error before it uses the value.
 */
#include "golden.h"

#include <fmt/format.h>

#include "check_failure.h"
#include "file_steps.h"
#include "text.h"

namespace golden {

namespace fs = std::filesystem;

fs::path golden_dir() { return project_root() / "tests/golden/live"; }

fs::path golden_file_in(const fs::path& dir, std::string_view name, std::string_view extension) {
  return dir / fmt::format("{}.{}", name, extension);
}

namespace {

std::string read_golden_file(const fs::path& file) {
  // Not const, so that the bytes can be moved out below. They are a member and not a local
  // variable, so a plain return would copy them.
  FileRead read = try_read_file(file);
  if (!read.ok()) fail(fmt::format("Failed to read {}: {}", file.string(), read.error));
  return std::move(read.bytes);
}

}  // namespace

std::string golden_stdout(std::string_view name) { return golden_stdout_in(golden_dir(), name); }

std::int32_t golden_exitcode(std::string_view name) { return golden_exitcode_in(golden_dir(), name); }

std::string golden_stdout_in(const fs::path& dir, std::string_view name) {
  return read_golden_file(golden_file_in(dir, name, kStdoutExtension));
}

std::int32_t golden_exitcode_in(const fs::path& dir, std::string_view name) {
  const fs::path file = golden_file_in(dir, name, kExitCodeExtension);
  const std::string bytes = read_golden_file(file);
  // Has to come before the parse, which expects valid UTF-8. The bytes 31 FF stop here as a read
  // failure and never become an invalid digit.
  if (!is_valid_utf8(bytes)) fail(fmt::format("Failed to read {}: stream did not contain valid UTF-8", file.string()));
  const ExitCodeParse parsed = parse_exit_code(bytes);
  if (parsed.error != ExitCodeError::none) {
    fail(fmt::format("golden exit code {}.exitcode does not parse: {}", name, describe(parsed.error)));
  }
  return parsed.value;
}

ExitCodeParse parse_exit_code(std::string_view text) {
  text = trim_unicode_whitespace(text);
  if (text.empty()) return {0, ExitCodeError::empty};
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    // Only one sign is taken off, so the second one in "--1" reaches the digit loop and is
    // rejected there.
    text.remove_prefix(1);
    if (text.empty()) return {0, ExitCodeError::invalid_digit};
  }
  // Accumulate as a magnitude in 64 bits, stopping as soon as it leaves the
  // 32-bit range so a long run of digits cannot overflow.
  constexpr std::int64_t kMaxMagnitude = 2147483648;  // |INT32_MIN|
  std::int64_t magnitude = 0;
  bool out_of_range = false;
  for (const char c : text) {
    if (c < '0' || c > '9') return {0, ExitCodeError::invalid_digit};
    // Past the range the sum is frozen but the loop goes on, so a later bad character still
    // decides: "99999999999x" is an invalid digit, not too large. Before each step the magnitude
    // is at most 2147483648, so the next one is at most 21474836489.
    if (!out_of_range) {
      magnitude = magnitude * 10 + (c - '0');
      out_of_range = magnitude > kMaxMagnitude;
    }
  }
  if (negative) {
    if (out_of_range) return {0, ExitCodeError::too_small};
    // INT32_MIN comes out here: 2147483648 passes the loop's limit and is negated while still 64
    // bits wide.
    return {static_cast<std::int32_t>(-magnitude), ExitCodeError::none};
  }
  // The loop's limit is one too high for a number without a minus, so 2147483648 itself is caught
  // here.
  if (out_of_range || magnitude == kMaxMagnitude) return {0, ExitCodeError::too_large};
  return {static_cast<std::int32_t>(magnitude), ExitCodeError::none};
}

std::string describe(ExitCodeError error) {
  switch (error) {
    case ExitCodeError::none: return "no error";
    case ExitCodeError::empty: return "cannot parse integer from empty string (empty)";
    case ExitCodeError::invalid_digit: return "invalid digit found in string (invalid digit)";
    case ExitCodeError::too_large: return "number too large to fit in target type (too large)";
    case ExitCodeError::too_small: return "number too small to fit in target type (too small)";
  }
  return "unknown error";
}

}  // namespace golden
