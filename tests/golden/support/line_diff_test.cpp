#include "support/line_diff.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using golden::DiffKind;
using golden::DiffLine;
using golden::TextLine;

TEST(SplitLines, KeepsCarriageReturnsAndMarksAMissingFinalBreak) {
  EXPECT_EQ(golden::split_lines(""), std::vector<TextLine>{});
  EXPECT_EQ(golden::split_lines("\n"), (std::vector<TextLine>{{"", true}}));
  EXPECT_EQ(golden::split_lines("ID\r\nrow"), (std::vector<TextLine>{{"ID\r", true}, {"row", false}}));
  EXPECT_EQ(golden::split_lines("a\n\nb\n"), (std::vector<TextLine>{{"a", true}, {"", true}, {"b", true}}));
}

// The script written compactly: one line per entry, its sign first (' ', '-'
// or '+'), then its text, then '$' when it has no line break.
std::string written(const std::vector<DiffLine>& script) {
  std::string out;
  for (const DiffLine& line : script) {
    out += " -+"[static_cast<int>(line.kind)];
    out += line.line.text;
    if (!line.line.has_break) out += '$';
    out += '\n';
  }
  return out;
}

struct DiffCase {
  const char* name;
  std::string_view expected;
  std::string_view actual;
  std::string_view script;  // as written()
};

void PrintTo(const DiffCase& c, std::ostream* os) { *os << c.name; }

const DiffCase kDiffCases[] = {
    {"equal", "a\nb\n", "a\nb\n", " a\n b\n"},
    {"both_empty", "", "", ""},
    {"expected_empty", "", "a\nb", "+a\n+b$\n"},
    {"actual_empty", "a\n", "", "-a\n"},
    {"changed_middle_line", "one\ntwo\nthree\n", "one\n2\nthree\n", " one\n-two\n+2\n three\n"},
    {"inserted_line", "a\nc\n", "a\nb\nc\n", " a\n+b\n c\n"},
    {"removed_line", "a\nb\nc\n", "a\nc\n", " a\n-b\n c\n"},
    // A line without its break is another line than the same text with one.
    {"missing_final_break", "a\nb\n", "a\nb", " a\n-b\n+b$\n"},
    {"extra_final_break", "a\nb", "a\nb\n", " a\n-b$\n+b\n"},
    {"crlf_against_lf", "a\nb\n", "a\r\nb\r\n", "-a\n-b\n+a\r\n+b\r\n"},
    // Common lines in the middle are found, not only at the ends.
    {"two_changes_around_common", "x\nkeep\ny\n", "p\nkeep\nq\n", "-x\n+p\n keep\n-y\n+q\n"},
    {"moved_line", "a\nb\nc\n", "b\nc\na\n", "-a\n b\n c\n+a\n"},
};

class LineDiff : public testing::TestWithParam<DiffCase> {};

TEST_P(LineDiff, GivesTheShortestScript) {
  const std::vector<TextLine> expected = golden::split_lines(GetParam().expected);
  const std::vector<TextLine> actual = golden::split_lines(GetParam().actual);
  EXPECT_EQ(written(golden::diff_lines(expected, actual)), GetParam().script);
}

INSTANTIATE_TEST_SUITE_P(Cases, LineDiff, testing::ValuesIn(kDiffCases),
                         [](const testing::TestParamInfo<DiffCase>& info) { return std::string(info.param.name); });

// The lines of `script` that belong to one side, in order.
std::vector<TextLine> side_of(const std::vector<DiffLine>& script, DiffKind own) {
  std::vector<TextLine> lines;
  for (const DiffLine& line : script) {
    if (line.kind == DiffKind::common || line.kind == own) lines.push_back(line.line);
  }
  return lines;
}

// Past the bound the script is no longer the shortest but still accounts for
// every line of both sides, keeps the common ends, and costs no quadratic table.
TEST(LineDiff, FallsBackToRemovingAndAddingPastTheBound) {
  const std::vector<std::string> texts = {"head", "x", "y", "tail"};
  const std::size_t side_lines = 1000;  // 1000 * 1000 pairs, past kMaxDiffPairs
  static_assert(side_lines * side_lines > golden::kMaxDiffPairs);
  std::vector<TextLine> expected = {{texts[0], true}}, actual = {{texts[0], true}};
  for (std::size_t i = 0; i < side_lines; ++i) {
    expected.push_back({texts[1 + i % 2], true});
    actual.push_back({texts[2 - i % 2], true});
  }
  expected.push_back({texts[3], true});
  actual.push_back({texts[3], true});

  const std::vector<DiffLine> script = golden::diff_lines(expected, actual);
  EXPECT_EQ(side_of(script, DiffKind::removed), expected);
  EXPECT_EQ(side_of(script, DiffKind::added), actual);
  ASSERT_EQ(script.size(), 2 + 2 * side_lines);
  EXPECT_EQ(script.front(), (DiffLine{DiffKind::common, {"head", true}}));
  EXPECT_EQ(script[1].kind, DiffKind::removed);
  EXPECT_EQ(script[side_lines + 1].kind, DiffKind::added);
  EXPECT_EQ(script.back(), (DiffLine{DiffKind::common, {"tail", true}}));
}

}  // namespace
