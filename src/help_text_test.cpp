// Help pages and the man page, both made from the command table: the same
// refusals for each command, and help lines that fit the width asked for.

#include "help_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "documented_commands.h"
#include "help_page_test_steps.h"
#include "man_page.h"
#include "text_wrap.h"

namespace velk {
namespace {

using help_page_test::help_section_terms;

CommandPath path_to(const CommandSpec& root, const std::string& words) {
  CommandPath path{&root};
  std::istringstream in(words);
  std::string word;
  in >> word;  // the root's own name
  while (in >> word) path.push_back(find_subcommand(*path.back(), word));
  return path;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Each command's refusals in the man page, in the order of its sections.
std::vector<std::vector<std::string>> man_refusals(const std::string& page) {
  std::vector<std::vector<std::string>> sections;
  bool inside = false;
  for (const std::string& line : lines_of(page)) {
    if (line.starts_with(".SS ")) sections.emplace_back();
    if (line.starts_with(".SH ") && !sections.empty()) break;  // the sections after COMMANDS
    if (line == "Refusals:") inside = true;
    if (line == ".RE") inside = false;
    if (inside && line.starts_with(".B ") && !sections.empty()) {
      std::string term = line.substr(3);
      for (std::size_t at; (at = term.find("\\-")) != std::string::npos;) term.replace(at, 2, "-");
      sections.back().push_back(term);
    }
  }
  return sections;
}

std::string after_commands(const std::string& page) { return page.substr(page.find(".SH COMMANDS")); }

// The reader the help tests share: a term with a space in it is whole, one
// whose text is wrapped below it is whole, wrapped text is no term, and the
// section ends where the next begins.
TEST(HelpSectionTerms, ReadEachTermWhole) {
  const std::string page =
      "Usage: velk live add <id>\n"
      "\n"
      "Options:\n"
      "  -C <dir>  Run as if started in <dir>, with text long enough\n"
      "            to wrap\n"
      "  --a-term-too-long-for-its-column <value>\n"
      "            The text below it.\n"
      "  -h\n"
      "\n"
      "Refusals:\n"
      "  NO_DIR:<dir>  The directory is not there.\n";
  EXPECT_THAT(help_section_terms(page, "Options"),
              testing::ElementsAre("-C <dir>", "--a-term-too-long-for-its-column <value>", "-h"));
  EXPECT_THAT(help_section_terms(page, "Refusals"), testing::ElementsAre("NO_DIR:<dir>"));
  EXPECT_THAT(help_section_terms(page, "Exit status"), testing::IsEmpty());
}

TEST(RefusalsOfEachCommand, AreTheSameInItsHelpAndTheManPage) {
  const CommandSpec& root = velk_command();
  const auto man = man_refusals(after_commands(man_page(root, "0.1.0", "2026-12-16")));
  std::vector<CommandAt> commands;
  for (const CommandAt& at : visible_commands(root)) {
    if (at.parent != nullptr) commands.push_back(at);
  }
  ASSERT_EQ(man.size(), commands.size());
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const std::vector<std::string> help = help_section_terms(help_page(path_to(root, commands[i].words)), "Refusals");
    EXPECT_EQ(help, man[i]) << commands[i].words;
  }
}

TEST(RefusalsOfEachCommand, FollowTheTable) {
  const CommandSpec& root = velk_command();
  const auto terms = [&root](const std::string& words) { return help_section_terms(help_page(path_to(root, words)), "Refusals"); };
  EXPECT_THAT(terms("velk live psyche-download"),
              testing::ElementsAre("NO_DIR:<dir>", "NO_HOME:KIV_HOME", "INVALID_ID:<id>", "NO-CONTEXT:<id>",
                                   "READ_FAILED:<id>", "WRITE_FAILED:stdout", "WRITE_FAILED:<id>",
                                   "OUT_OF_MEMORY:<subcommand>"));
  // Memory can run out in every command that runs, and only in those.
  EXPECT_THAT(terms("velk live pulse-wait"),
              testing::ElementsAre("NO_DIR:<dir>", "WRITE_FAILED:stdout", "OUT_OF_MEMORY:<subcommand>"));
  // A group runs nothing after -C: `velk -C <dir> live` is a usage error.
  EXPECT_THAT(terms("velk live"), testing::ElementsAre("WRITE_FAILED:stdout"));
  EXPECT_THAT(terms("velk"), testing::ElementsAre("NO_DIR:<dir>", "WRITE_FAILED:stdout"));
}

// Callers match both spellings; neither may drift.
TEST(RefusalTable, KeepsTheSpellingsCallersMatch) {
  EXPECT_EQ(refusal_label(Refusal::no_saved_context), "NO-CONTEXT:<id>");
  EXPECT_EQ(refusal_label(Refusal::no_context_to_fork), "NO_CONTEXT:<src>");
  EXPECT_EQ(refusal_label(Refusal::write_failed_stdout), "WRITE_FAILED:stdout");
  std::set<std::string_view> labels;
  for (const RefusalSpec& spec : all_refusals()) {
    EXPECT_TRUE(labels.insert(refusal_label(spec.refusal)).second) << refusal_label(spec.refusal) << " twice";
  }
}

TEST(ExitStatuses, IncludeRefusalsOnlyWhenThereAreSome) {
  const CommandSpec& root = velk_command();
  const std::string page = help_page(path_to(root, "velk live fork"));
  EXPECT_THAT(page, testing::HasSubstr("\nExit status:\n  0           done\n  1           refused or failed"));
}

class HelpPageWidth : public testing::TestWithParam<std::size_t> {};

TEST_P(HelpPageWidth, NoLineIsWiderThanAsked) {
  const std::size_t width = GetParam();
  for (const CommandAt& at : visible_commands(velk_command())) {
    for (const std::string& line : lines_of(help_page(path_to(velk_command(), at.words), width))) {
      EXPECT_LE(text_columns(line), width) << at.words << " at width " << width << ": " << line;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, HelpPageWidth, testing::Values(60, 72, 80, 100, 140));

// A wider page uses the width: the help is not simply cut at 80.
TEST(HelpPageWidths, AWidePageHasLongerLines) {
  const std::string wide = help_page(path_to(velk_command(), "velk live list"), 140);
  std::size_t longest = 0;
  for (const std::string& line : lines_of(wide)) longest = std::max(longest, text_columns(line));
  EXPECT_GT(longest, 100u);
}

}  // namespace
}  // namespace velk
