#pragma once

#include <fmt/format.h>
#include <gtest/gtest-printers.h>

#include "source_location.h"
#include <string>
#include <string_view>

#include "check_failure.h"
#include "text.h"

// Every assertion takes the place it is called from, so that its failure is
// reported at the assertion's own line, as GoogleTest's are.

namespace golden {

using Where = SourceLocation;

// The report of a failed equality: the message (if any), then both values
// as already rendered, the actual one first.
inline std::string equality_report_of(std::string_view actual, std::string_view expected, std::string_view message) {
  std::string report(message);
  if (!report.empty()) report += '\n';
  report += fmt::format("  actual: {}\nexpected: {}", actual, expected);
  return report;
}

// The same for any values, printed so that control bytes stay visible.
template <class Actual, class Expected>
std::string equality_report(const Actual& actual, const Expected& expected, std::string_view message) {
  return equality_report_of(testing::PrintToString(actual), testing::PrintToString(expected), message);
}

// Equality assertion: stops the check when `actual` differs from `expected`.
template <class Actual, class Expected>
void expect_equal(const Actual& actual, const Expected& expected, std::string_view message = {},
                  Where where = Where::current()) {
  if (!(actual == expected)) fail_at(where, equality_report(actual, expected, message));
}

// Condition assertion: stops the check with `message` alone.
inline void require(bool condition, std::string_view message, Where where = Where::current()) {
  if (!condition) fail_at(where, std::string(message));
}

// Fragment test: `text` must contain `fragment`; else the check stops with
// `message_template`, its one {} filled with the whole text searched.
inline void expect_fragment(std::string_view text, std::string_view fragment, std::string_view message_template,
                            Where where = Where::current()) {
  if (!contains(text, fragment)) fail_at(where, fmt::format(fmt::runtime(message_template), text));
}

}  // namespace golden
