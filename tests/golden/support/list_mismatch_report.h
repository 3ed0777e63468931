#pragma once

#include <string_view>

namespace golden {

// The report of `list` printing "ID\r\nrow" where the golden file holds
// nothing, word for word, after the line that names what differs: the unit
// test of the report (byte_diff_test.cpp) and the suite's self-test (a fake
// tool printing it, readable_mismatch_test.cpp) expect the same text.
inline constexpr std::string_view kCrlfWithoutFinalBreakReport = R"report(  actual: "ID\r\nrow"
expected: ""
first difference at byte 0 (line 1, column 1): expected ends there
actual, 7 bytes:
  1 | ID\r
  2 | row
  \ no line break at end of actual
expected, 0 bytes:
  (empty)
diff, - expected + actual:
  +ID\r
  +row
  \ no line break at end of actual)report";

}  // namespace golden
