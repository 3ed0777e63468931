#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "assertions.h"
#include "byte_diff.h"
#include "golden.h"
#include "golden_update.h"

// The assertions of the golden checks: the tool against the golden file of
// its scenario (or, under GOLDEN_LIVE_UPDATE=1, re-recording it). A failure
// names the file, and the harness then says how to re-record it.

namespace golden {

// The tool's exit code against `<golden_name>.exitcode`: "exit code mismatch
// for <golden_name>" with both values.
inline void expect_golden_exit_code(std::int32_t actual, std::string_view golden_name, Where where = Where::current()) {
  const std::int32_t expected = expected_exit_code(golden_name, actual);
  if (actual == expected) return;
  fail_against_golden(where, equality_report(actual, expected, fmt::format("exit code mismatch for {}", golden_name)),
                      golden_file_in(golden_dir(), golden_name, kExitCodeExtension));
}

// The tool's stdout against `<golden_name>.stdout`, byte for byte, shown as
// byte_mismatch_report() shows a difference.
inline void expect_golden_stdout(std::string_view actual, std::string_view golden_name, Where where = Where::current()) {
  const std::string expected = expected_stdout(golden_name, actual);
  if (actual == expected) return;
  fail_against_golden(where, byte_mismatch_report(actual, expected, {}),
                      golden_file_in(golden_dir(), golden_name, kStdoutExtension), {.out = true});
}

}  // namespace golden
