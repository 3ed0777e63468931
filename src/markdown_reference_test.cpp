// docs/velk.md's reference, made from the command table: each command's
// refusals and exit statuses are those of its help page, and what the table
// says reads in Markdown as written.

#include "markdown_reference.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "documented_commands.h"
#include "help_page_test_steps.h"
#include "help_text.h"
#include "refusal.h"
#include "registry.h"

namespace velk {
namespace {

using help_page_test::help_section_terms;

std::vector<std::string> reference_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The section of the reference headed "### <words>", up to the next heading.
std::string section_of(const std::string& reference, const std::string& words) {
  const std::string heading = "\n### " + words + "\n";
  const std::size_t start = reference.find(heading);
  if (start == std::string::npos) return "";
  const std::size_t end = reference.find("\n### ", start + heading.size());
  return reference.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The first cells of the table whose header's first cell is `header`, backticks taken off.
std::vector<std::string> first_cells(const std::string& section, const std::string& header) {
  std::vector<std::string> cells;
  bool inside = false;
  for (const std::string& line : reference_lines(section)) {
    if (inside && line == "|---|---|") continue;
    if (inside && !line.starts_with("| ")) break;
    if (inside) {
      std::string cell = line.substr(2, line.find(" | ") - 2);
      if (cell.size() >= 2 && cell.front() == '`') cell = cell.substr(1, cell.size() - 2);
      cells.push_back(cell);
    }
    if (line.starts_with("| " + header + " |")) inside = true;
  }
  return cells;
}

CommandPath command_path_of(const CommandSpec& root, const std::string& words) {
  CommandPath path{&root};
  std::istringstream in(words);
  std::string word;
  in >> word;
  while (in >> word) path.push_back(find_subcommand(*path.back(), word));
  return path;
}

TEST(MarkdownReference, EachCommandSaysWhatItsHelpPageSays) {
  const CommandSpec& root = velk_command();
  const std::string reference = markdown_reference(root);
  int runnable = 0;
  for (const CommandAt& at : visible_commands(root)) {
    if (!at.spec->subcommands.empty() && at.parent != nullptr) continue;
    ++runnable;
    SCOPED_TRACE(at.words);
    const std::string section = section_of(reference, at.words);
    ASSERT_NE(section, "") << "no section for " << at.words;
    const std::string page = help_page(command_path_of(root, at.words), 1000);
    EXPECT_EQ(first_cells(section, "refusal (exit 1)"), help_section_terms(page, "Refusals"));
    EXPECT_EQ(first_cells(section, "exit status"), help_section_terms(page, "Exit status"));
    EXPECT_EQ(first_cells(section, "option"), help_section_terms(page, "Options"));
    // The synopsis is the usage line, with -C before the command.
    const std::string usage = reference_lines(page).front().substr(std::string_view("Usage: ").size());
    const std::string synopsis = at.parent == nullptr ? usage : "velk [-C <dir>]" + usage.substr(4);
    EXPECT_THAT(section, testing::HasSubstr("\n```\n" + synopsis + "\n```\n"));
  }
  EXPECT_GE(runnable, 10);
  EXPECT_THAT(reference, testing::Not(testing::HasSubstr(kCompleteIdsCommand)));
  for (const std::string title : {"Files", "Environment", "Agent states"}) {
    EXPECT_THAT(reference, testing::HasSubstr("\n### " + title + "\n"));
  }
}

// The registry's size cap is written out in the refusals and help texts
// ("over 1 GiB"), which are constant tables: each mention is the cap itself,
// so changing kMaxRegistryBytes cannot leave the words behind.
TEST(MarkdownReference, EverySizeCapNamedIsTheRegistrysCap) {
  // The reference holds every help text; a refusal's own meaning may be
  // replaced there by its command's, so the refusal table is read too.
  std::string reference = markdown_reference(velk_command());
  for (const RefusalSpec& row : all_refusals()) reference.append(row.meaning).append("\n");
  const std::regex size_limit(R"(over (\d+) ([KMGT]?)iB)");
  const std::string units = "KMGT";
  int mentions = 0;
  for (auto it = std::sregex_iterator(reference.begin(), reference.end(), size_limit); it != std::sregex_iterator();
       ++it) {
    ++mentions;
    const std::size_t power = units.find((*it)[2].str()) + 1;
    EXPECT_EQ(std::stoull((*it)[1].str()) << (10 * power), kMaxRegistryBytes) << (*it)[0].str();
  }
  EXPECT_GE(mentions, 3);
}

// Every table row has its two cells: no '|' of the table's text splits one,
// here in a table whose texts hold some.
TEST(MarkdownReference, TableRowsHaveTwoCells) {
  CommandSpec run{"run", "Run | walk", {{"--mode", "a|b", ValueKind::text, "either a | b"}},
                  {{"what", ValueKind::text, "one|two"}}, {}, "Runs | walks.", {{0, "done | over"}}, {}};
  const CommandSpec root{"tool", "A tool", {}, {}, {run}, "", {{0, "done"}}, {}};
  const std::string reference = markdown_reference(root);
  int rows = 0;
  for (const std::string& line : reference_lines(reference)) {
    if (!line.starts_with("|")) continue;
    ++rows;
    int separators = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\\') ++i;
      else if (line[i] == '|') ++separators;
    }
    EXPECT_EQ(separators, 3) << line;
  }
  EXPECT_GE(rows, 8);
  EXPECT_THAT(reference, testing::HasSubstr("| `<what>` | one\\|two |"));
}

TEST(MarkdownText, EscapesWhatMarkdownWouldTakeForMarkup) {
  const struct {
    std::string_view text, shown;
  } cases[] = {
      {"plain words, last_used", "plain words, last_used"},
      {"<id>", "&lt;id&gt;"},
      {"a|b", "a\\|b"},
      {"*all*", "\\*all\\*"},
      {"`x` and \\", "\\`x\\` and \\\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(markdown_text(c.text), c.shown) << c.text;
}

}  // namespace
}  // namespace velk
