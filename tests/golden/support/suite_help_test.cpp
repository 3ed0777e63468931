#include "support/suite_help.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/suite_options.h"

namespace {

using golden::kOwnOptions;
using golden::OwnOptionRow;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The line of help that describes `spelling`: it starts with the names
// column and names it as a whole word.
std::string line_naming(const std::vector<std::string>& lines, std::string_view spelling) {
  for (const std::string& line : lines) {
    if (!line.starts_with("  -")) continue;
    const std::string names = line.substr(2, line.find("  ", 2) - 2);
    for (std::size_t at = names.find(spelling); at != std::string::npos; at = names.find(spelling, at + 1)) {
      const std::size_t end = at + spelling.size();
      const bool starts_word = at == 0 || names[at - 1] == ' ';
      const bool ends_word = end == names.size() || names[end] == ',' || names[end] == ' ';
      if (starts_word && ends_word) return line;
    }
  }
  return "";
}

TEST(SuiteHelp, ListsEveryOptionOfTheTableWithWhatItDoes) {
  const std::vector<std::string> lines = lines_of(golden::suite_help());
  for (const OwnOptionRow& row : kOwnOptions) {
    for (const std::string_view spelling : row.spellings) {
      if (!spelling.starts_with('-')) continue;
      const std::string line = line_naming(lines, spelling);
      ASSERT_NE(line, "") << spelling << " is not in the help:\n" << golden::suite_help();
      // The text up to its first placeholder, as the table words it.
      EXPECT_NE(line.find(row.help.substr(0, row.help.find('{'))), std::string::npos) << line;
      if (!row.value.empty()) {
        EXPECT_NE(line.find(fmt::format("{} {}", spelling, row.value)), std::string::npos) << line;
      }
    }
  }
}

TEST(SuiteHelp, TheUsageLineShowsEveryOptionThatShapesARun) {
  const std::string usage = lines_of(golden::suite_help()).front();
  for (const OwnOptionRow& row : kOwnOptions) {
    const std::string shown = row.value.empty() ? std::string(row.spellings.front())
                                                : fmt::format("{} {}", row.spellings.front(), row.value);
    EXPECT_EQ(usage.find(fmt::format("[{}]", shown)) != std::string::npos, row.shapes_run) << shown << "\n" << usage;
  }
}

// The limits the parser enforces and the exit status the harness returns
// are what help says, and no placeholder is left unfilled.
TEST(SuiteHelp, StatesTheLimitsAndExitStatusTheSuiteUses) {
  const std::string help = golden::suite_help();
  EXPECT_NE(help.find(fmt::format("at most {})", golden::kMaxJobs)), std::string::npos) << help;
  EXPECT_NE(help.find(fmt::format("(1 to {})", golden::kMaxTimeLimitSeconds)), std::string::npos) << help;
  EXPECT_NE(help.find(fmt::format("; {} when one failed", golden::kSuiteFailedExit)), std::string::npos) << help;
  EXPECT_EQ(help.find('{'), std::string::npos) << help;
  EXPECT_NE(help.find("(--jobs=N and --timeout=SECONDS work too)"), std::string::npos) << help;
}

// Every spelling the table gives is one the parser takes, with a value
// when the row has one.
TEST(SuiteHelp, TheParserTakesEverySpellingOfTheTable) {
  for (const OwnOptionRow& row : kOwnOptions) {
    for (const std::string_view spelling : row.spellings) {
      if (spelling.empty()) continue;
      std::vector<std::string_view> args{"golden_live", spelling};
      if (!row.value.empty()) args.push_back("1");
      const golden::ParsedCommandLine parsed =
          golden::parse_suite_command_line(args, [](const char*) -> const char* { return nullptr; });
      EXPECT_EQ(parsed.error, "") << spelling;
      EXPECT_EQ(parsed.rest.size(), 1u) << spelling << " was passed on to GoogleTest";
      EXPECT_TRUE(parsed.options.words.empty()) << spelling << " was taken for a word";
    }
  }
}

}  // namespace
