#pragma once

#include <fmt/format.h>
#include <gtest/gtest-printers.h>

#include <string>
#include <string_view>

#include "check_failure.h"
#include "text.h"

namespace golden {

// The report of a failed equality: the message (if any), then both values,
// the actual one first, printed so that control bytes stay visible.
template <class Actual, class Expected>
std::string equality_report(const Actual& actual, const Expected& expected, std::string_view message) {
  std::string report(message);
  if (!report.empty()) report += '\n';
  report += fmt::format("  actual: {}\nexpected: {}", testing::PrintToString(actual),
                        testing::PrintToString(expected));
  return report;
}

// Equality assertion: stops the check when `actual` differs from `expected`.
template <class Actual, class Expected>
void expect_equal(const Actual& actual, const Expected& expected, std::string_view message = {}) {
  if (!(actual == expected)) fail(equality_report(actual, expected, message));
}

// Condition assertion: stops the check with `message` alone.
inline void require(bool condition, std::string_view message) {
  if (!condition) fail(std::string(message));
}

// Fragment test: `text` must contain `fragment`; else the check stops with
// `message_template`, its one {} filled with the whole text searched.
inline void expect_fragment(std::string_view text, std::string_view fragment, std::string_view message_template) {
  if (!contains(text, fragment)) fail(fmt::format(fmt::runtime(message_template), text));
}

}  // namespace golden
