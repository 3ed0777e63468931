// How wide help prints: the terminal's width on a terminal, at most 80
// columns anywhere else.

#include "terminal_width.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace velk {
namespace {

// The three inputs of help_width and its result. Passing them as plain values lets the table
// describe terminals that the test run does not have.
struct WidthCase {
  const char* name;
  bool is_terminal;
  // Null stands for an unset COLUMNS.
  const char* columns;
  std::optional<std::size_t> terminal_columns;
  std::size_t expected;
};

// The rows follow the order of precedence. COLUMNS of 120 beats a terminal of 100, while "wide",
// "0" and "100x" are ignored, leaving the terminal's own size or, without one, 80. Without a
// terminal, 120 is cut to 80 but 60 is kept.
const WidthCase kWidthCases[] = {
    {"terminal_columns_wins", true, "120", 100, 120},
    {"terminal_size_without_columns", true, nullptr, 100, 100},
    {"terminal_of_unknown_size", true, nullptr, std::nullopt, 80},
    {"terminal_with_columns_not_a_number", true, "wide", 90, 90},
    {"terminal_with_columns_zero", true, "0", std::nullopt, 80},
    {"terminal_with_columns_and_junk", true, "100x", std::nullopt, 80},
    {"terminal_narrower_than_the_least", true, "5", std::nullopt, kMinHelpWidth},
    {"file_never_wider_than_80", false, "120", std::nullopt, 80},
    {"file_narrower_when_asked", false, "60", std::nullopt, 60},
    {"file_by_default", false, nullptr, std::nullopt, 80},
};

class HelpWidth : public testing::TestWithParam<WidthCase> {};

TEST_P(HelpWidth, IsAsExpected) {
  const WidthCase& c = GetParam();
  EXPECT_EQ(help_width(c.is_terminal, c.columns, c.terminal_columns), c.expected);
}

// The case name serves as the test name suffix, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, HelpWidth, testing::ValuesIn(kWidthCases),
                         [](const testing::TestParamInfo<WidthCase>& info) { return std::string(info.param.name); });

// A descriptor that is no terminal (here a pipe's) gets at most 80.
TEST(HelpWidthOf, APipeIsNoTerminal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // COLUMNS is valid here, so the 80 comes from the cap for non-terminals and not from the
  // default.
  EXPECT_EQ(help_width_of(fds[1], "200"), 80u);
  // A negative descriptor counts as no terminal, and with COLUMNS unset the default applies.
  EXPECT_EQ(help_width_of(-1, nullptr), 80u);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace velk
