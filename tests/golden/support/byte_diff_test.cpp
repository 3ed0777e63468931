#include "support/byte_diff.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include "support/assertions.h"
#include "support/check_failure.h"
#include "support/list_mismatch_report.h"
#include "support/text.h"

namespace {

using namespace std::string_view_literals;
using golden::TextPosition;

// What "a few KiB" means for the report of a huge output.
constexpr std::size_t kSmallReport = 4096;

struct PositionCase {
  const char* name;
  std::string_view actual;
  std::string_view expected;
  TextPosition first;
};

void PrintTo(const PositionCase& c, std::ostream* os) { *os << c.name; }

const PositionCase kPositionCases[] = {
    {"first_byte", "x", "y", {0, 1, 1}},
    {"one_side_empty", "", "a", {0, 1, 1}},
    {"third_line", "a\nb\ncX", "a\nb\ncY", {5, 3, 2}},
    {"start_of_a_line", "a\nX", "a\nY", {2, 2, 1}},
    {"extra_final_break", "a\n", "a", {1, 1, 2}},
    {"carriage_return_against_line_feed", "ab\r\n", "ab\n", {2, 1, 3}},
    // The column counts bytes: "é" takes two.
    {"after_multibyte_character", "\xC3\xA9!x", "\xC3\xA9!y", {3, 1, 4}},
    {"equal", "a\nbc", "a\nbc", {4, 2, 3}},
};

class FirstDifference : public testing::TestWithParam<PositionCase> {};

TEST_P(FirstDifference, OffsetLineAndColumn) {
  EXPECT_EQ(golden::first_difference(GetParam().actual, GetParam().expected), GetParam().first);
  EXPECT_EQ(golden::first_difference(GetParam().expected, GetParam().actual), GetParam().first);
}

INSTANTIATE_TEST_SUITE_P(Cases, FirstDifference, testing::ValuesIn(kPositionCases),
                         [](const testing::TestParamInfo<PositionCase>& info) { return std::string(info.param.name); });

// A report may carry no raw control byte but line feeds, and only valid
// UTF-8: it goes into XML and JSON reports.
bool fit_for_test_reports(const std::string& report) {
  return golden::is_valid_utf8(report) && golden::report_safe(report) == report;
}

std::string equality_lines(std::string_view actual, std::string_view expected, std::string_view message) {
  return golden::equality_report(std::string(actual), std::string(expected), message);
}

struct ReportCase {
  const char* name;
  std::string_view actual;
  std::string_view expected;
  std::string_view message;
  std::string report;
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

const ReportCase kReportCases[] = {
    {"crlf_against_lf", "a\r\nb\r\n", "a\nb\n", "", R"report(  actual: "a\r\nb\r\n"
expected: "a\nb\n"
first difference at byte 1 (line 1, column 2)
actual, 6 bytes:
  1 | a\r
  2 | b\r
expected, 4 bytes:
  1 | a
  2 | b
diff, - expected + actual:
  -a
  -b
  +a\r
  +b\r)report"},
    {"missing_final_break", "a\nb", "a\nb\n", "", R"report(  actual: "a\nb"
expected: "a\nb\n"
first difference at byte 3 (line 2, column 2): actual ends there
actual, 3 bytes:
  1 | a
  2 | b
  \ no line break at end of actual
expected, 4 bytes:
  1 | a
  2 | b
diff, - expected + actual:
   a
  -b
  +b
  \ no line break at end of actual)report"},
    {"extra_final_break", "a\nb\n", "a\nb", "", R"report(  actual: "a\nb\n"
expected: "a\nb"
first difference at byte 3 (line 2, column 2): expected ends there
actual, 4 bytes:
  1 | a
  2 | b
expected, 3 bytes:
  1 | a
  2 | b
  \ no line break at end of expected
diff, - expected + actual:
   a
  -b
  \ no line break at end of expected
  +b)report"},
    {"final_break_missing_on_both", "a\nb", "a\nc", "", R"report(  actual: "a\nb"
expected: "a\nc"
first difference at byte 2 (line 2, column 1)
actual, 3 bytes:
  1 | a
  2 | b
  \ no line break at end of actual
expected, 3 bytes:
  1 | a
  2 | c
  \ no line break at end of expected
diff, - expected + actual:
   a
  -c
  \ no line break at end of expected
  +b
  \ no line break at end of actual)report"},
    {"esc_and_ff", "x\x1b[1m\xff\n", "x\n", "", R"report(  actual: "x\x1B[1m\xFF\n"
expected: "x\n"
first difference at byte 1 (line 1, column 2)
actual, 7 bytes:
  1 | x\x1b[1m\xff
expected, 2 bytes:
  1 | x
diff, - expected + actual:
  -x
  +x\x1b[1m\xff)report"},
    {"middle_of_a_multi_line_text", "one\ntwo\nthree\nfour", "one\n2\nthree\nfour", "", R"report(  actual: "one\ntwo\nthree\nfour"
expected: "one\n2\nthree\nfour"
first difference at byte 4 (line 2, column 1)
actual, 18 bytes:
  1 | one
  2 | two
  3 | three
  4 | four
  \ no line break at end of actual
expected, 16 bytes:
  1 | one
  2 | 2
  3 | three
  4 | four
  \ no line break at end of expected
diff, - expected + actual:
   one
  -2
  +two
   three
   four
  \ no line break at end of expected and actual)report"},
    {"actual_empty", "", "abc\n", "", R"report(  actual: ""
expected: "abc\n"
first difference at byte 0 (line 1, column 1): actual ends there
actual, 0 bytes:
  (empty)
expected, 4 bytes:
  1 | abc
diff, - expected + actual:
  -abc)report"},
    {"expected_empty_with_message", "ID\r\nrow", "", "stdout of list",
     "stdout of list\n" + std::string(golden::kCrlfWithoutFinalBreakReport)},
    {"backslashes_stay_unambiguous", "a\\x41\n", "a\x41\n", "", R"report(  actual: "a\\x41\n"
expected: "aA\n"
first difference at byte 1 (line 1, column 2)
actual, 6 bytes:
  1 | a\\x41
expected, 3 bytes:
  1 | aA
diff, - expected + actual:
  -aA
  +a\\x41)report"},
    // The printer adds valid UTF-8 as text after the quoted form, tabs and
    // all; the report escapes what would otherwise go raw into XML.
    {"utf8_with_tab_and_c1_control", "caf\xC3\xA9\t\xC2\x85\n", "cafe\n", "", R"report(  actual: "caf\xC3\xA9\t\xC2\x85\n"
    As Text: "café\t\u0085
"
expected: "cafe\n"
first difference at byte 3 (line 1, column 4)
actual, 9 bytes:
  1 | café\t\u0085
expected, 5 bytes:
  1 | cafe
diff, - expected + actual:
  -cafe
  +café\t\u0085)report"},
};

class MismatchReport : public testing::TestWithParam<ReportCase> {};

TEST_P(MismatchReport, WholeReport) {
  const ReportCase& c = GetParam();
  EXPECT_EQ(golden::byte_mismatch_report(c.actual, c.expected, c.message), c.report);
}

// Small values keep the lines expect_equal gives them, escaped where the
// printer would leave control bytes raw.
TEST_P(MismatchReport, StartsWithTheEqualityReport) {
  const ReportCase& c = GetParam();
  const std::string report = golden::byte_mismatch_report(c.actual, c.expected, c.message);
  EXPECT_TRUE(report.starts_with(golden::report_safe(equality_lines(c.actual, c.expected, c.message)) + '\n'));
  EXPECT_TRUE(fit_for_test_reports(report)) << golden::quote_escaped(report);
}

INSTANTIATE_TEST_SUITE_P(Cases, MismatchReport, testing::ValuesIn(kReportCases),
                         [](const testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

// Fixed-width lines "row 00000000001\n", so offsets follow from line numbers.
constexpr std::size_t kRowWidth = 16;

std::string row(std::size_t number) { return fmt::format("row {:011}", number); }

std::string numbered_rows(std::size_t count) {
  std::string text;
  text.reserve(count * kRowWidth);
  for (std::size_t i = 1; i <= count; ++i) text += row(i) + '\n';
  return text;
}

// A 4 MiB output differing three lines before its end: a small report that
// shows the lines around the difference under their own numbers and says
// how much it leaves out before them.
TEST(MismatchReportOfHugeOutput, ShowsAWindowAndSaysWhatIsCut) {
  const std::size_t rows = (std::size_t{4} << 20) / kRowWidth;
  const std::string expected = numbered_rows(rows);
  const std::size_t changed = rows - 3;
  const std::size_t offset = (changed - 1) * kRowWidth + kRowWidth - 2;  // its last digit
  std::string actual = expected;
  actual[offset] = 'X';
  std::string changed_row = row(changed);
  changed_row.back() = 'X';

  const std::string report = golden::byte_mismatch_report(actual, expected, "");
  const std::size_t first_shown = changed - golden::kLinesBefore;
  const std::size_t begin = (first_shown - 1) * kRowWidth;
  const std::string cut = fmt::format("… {} bytes before not shown …", begin);
  EXPECT_LT(report.size(), kSmallReport);
  EXPECT_TRUE(report.starts_with(equality_lines(actual.substr(begin), expected.substr(begin), "") + '\n' + cut +
                                 fmt::format("\nfirst difference at byte {} (line {}, column {})\n", offset, changed,
                                             kRowWidth - 1)))
      << report;
  EXPECT_TRUE(golden::contains(
      report, fmt::format("actual, {} bytes:\n  {}\n  {} | {}\n", actual.size(), cut, first_shown, row(first_shown))))
      << report;
  EXPECT_TRUE(golden::contains(report, fmt::format("  {} | {}\n", changed, changed_row))) << report;
  EXPECT_TRUE(golden::contains(report, fmt::format("diff, - expected + actual:\n  {}\n", cut))) << report;
  EXPECT_TRUE(golden::contains(report, fmt::format("\n  -{}\n  +{}\n   {}\n", row(changed), changed_row, row(changed + 1))))
      << report;
  EXPECT_TRUE(report.ends_with(fmt::format("\n   {}", row(rows)))) << report;
}

// One 3 MiB line of bytes that are not UTF-8: the window cuts inside the
// line on both sides, after as many bytes as their escapes allow, and every
// part says so.
TEST(MismatchReportOfHugeOutput, CutsALongLineOnBothSides) {
  const std::string expected(std::size_t{3} << 20, '\xFF');
  std::string actual = expected;
  const std::size_t offset = expected.size() / 2;
  actual[offset] = 'x';

  const std::string report = golden::byte_mismatch_report(actual, expected, "");
  constexpr std::size_t kEscapeWidth = 4;  // \xFF
  const std::size_t before = offset - golden::kWidthBefore / kEscapeWidth;
  // The 'x' is narrower, but not by a whole escape: both sides show as many bytes.
  const std::size_t after = expected.size() - offset - golden::kWidthAfter / kEscapeWidth;
  const std::string before_note = fmt::format("… {} bytes before not shown …", before);
  const std::string after_note = fmt::format("… {} bytes after not shown …", after);
  EXPECT_LT(report.size(), kSmallReport);
  EXPECT_TRUE(fit_for_test_reports(report));
  // A line cut short by the window is no line without a break.
  EXPECT_FALSE(golden::contains(report, "no line break")) << report;
  EXPECT_TRUE(golden::contains(
      report, fmt::format("\n{}\n… {} bytes of actual and {} bytes of expected after not shown …\nfirst difference "
                          "at byte {} (line 1, column {})\n",
                          before_note, after, after, offset, offset + 1)))
      << report;
  EXPECT_TRUE(golden::contains(report, fmt::format("actual, {} bytes:\n  {}\n  1 | ", actual.size(), before_note)))
      << report;
  EXPECT_TRUE(golden::contains(report, fmt::format("\n  {}\nexpected, ", after_note))) << report;
  EXPECT_TRUE(golden::contains(report, fmt::format("\n  {}\ndiff, ", after_note))) << report;
}

// A long line of two-byte characters, differing in a second byte: both cuts
// fall inside a character and move to its edge, so no part of the report
// shows half a character as escaped bytes.
TEST(MismatchReportOfHugeOutput, CutsBetweenCharacters) {
  std::string expected;
  for (int i = 0; i < 100000; ++i) expected += "\xC3\xA9";  // é
  std::string actual = expected;
  const std::size_t offset = expected.size() / 2 + 1;
  actual[offset] = '\xA8';  // è

  const std::string report = golden::byte_mismatch_report(actual, expected, "");
  EXPECT_TRUE(fit_for_test_reports(report));
  const std::string rendered = report.substr(report.find("\nactual, "));
  EXPECT_FALSE(golden::contains(rendered, "\\x")) << report;
  EXPECT_TRUE(golden::contains(rendered, "\xC3\xA9\xC3\xA8\xC3\xA9")) << report;
  EXPECT_TRUE(golden::contains(rendered, "\n  1 | \xC3\xA9")) << report;
}

}  // namespace
