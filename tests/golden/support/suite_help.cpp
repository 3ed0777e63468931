/*
 * Builds the help text from the same kOwnOptions table and limits that the suite's options use, so
 * a new row appears without an edit here. Each part helper returns text ending in a newline, and
 * suite_help adds one more after each to leave a blank line between parts.
 */
#include "suite_help.h"

#include <fmt/format.h>

#include <string_view>
#include <vector>

#include "golden_mode.h"
#include "program_name.h"
#include "suite_options.h"

namespace golden {

namespace {

// Option names and their values stand in a column this wide, after two spaces.
constexpr std::size_t kNameColumn = 21;

// How help shows a row: its dashed spellings, then its value ("-h, -?, --help", "--jobs N").
std::string shown_names(const OwnOptionRow& row) {
  std::string names;
  for (const std::string_view spelling : row.spellings) {
    // Drops spellings without a leading dash, empty ones included, so they never leave a stray
    // comma.
    if (!spelling.starts_with('-')) continue;
    names += fmt::format("{}{}", names.empty() ? "" : ", ", spelling);
  }
  if (!row.value.empty()) names += fmt::format(" {}", row.value);
  return names;
}

std::string long_name(const OwnOptionRow& row) {
  // Takes the first spelling with two dashes, because the "=" form is shown for long names: "-h",
  // "-?", "--help" gives "--help". A row without one falls back to its first spelling.
  for (const std::string_view spelling : row.spellings) {
    if (spelling.starts_with("--")) return std::string(spelling);
  }
  return std::string(row.spellings.front());
}

std::string option_line(std::string_view names, std::string_view text) {
  // "WORD..." has 7 characters and gets 14 spaces. Names of 21 or more get no padding, so their
  // text would follow with no gap.
  return fmt::format("  {:<{}}{}\n", names, kNameColumn, text);
}

std::string usage_line() {
  std::string line = fmt::format("Usage: {} [WORD...]", kProgram);
  for (const OwnOptionRow& row : kOwnOptions) {
    if (row.shapes_run) line += fmt::format(" [{}]", shown_names(row));
  }
  return line + " [GoogleTest flags]\n";
}

// "(--jobs=N and --timeout=SECONDS work too)"
std::string joined_values_line() {
  std::vector<std::string> forms;
  for (const OwnOptionRow& row : kOwnOptions) {
    if (!row.value.empty()) forms.push_back(fmt::format("{}={}", long_name(row), row.value));
  }
  if (forms.empty()) return "";
  std::string joined;
  for (std::size_t i = 0; i < forms.size(); ++i) {
    // Two forms give "A and B", three give "A, B and C"; a single form takes neither separator,
    // and the verb below becomes "works".
    joined += (i == 0 ? "" : i + 1 == forms.size() ? " and " : ", ") + forms[i];
  }
  return fmt::format("  ({} work{} too)\n", joined, forms.size() == 1 ? "s" : "");
}

std::string options_part() {
  std::string text = option_line("WORD...", "run the checks whose names contain any WORD (default: all)");
  for (const OwnOptionRow& row : kOwnOptions) {
    // The format string comes from the table, so fmt::runtime is needed and a bad placeholder
    // throws when help is built, not at compile time. Rows that use neither named argument are
    // fine, but a literal brace in a help text must be doubled.
    text += option_line(shown_names(row), fmt::format(fmt::runtime(row.help), fmt::arg("max_jobs", kMaxJobs),
                                                      fmt::arg("max_seconds", kMaxTimeLimitSeconds)));
  }
  return text + joined_values_line();
}

std::string environment_part() {
  // The columns here are spaced by hand: the update row's padding fits GOLDEN_LIVE_UPDATE, so a
  // name of another length would shift its text.
  return fmt::format(
      "Environment:\n"
      "  VELK_BINARY=PATH               the tool to judge (unset: the velk of this build)\n"
      "  GOLDEN_LIVE_KEEP=failed|all    keep the sandboxes of failed (or all) checks\n"
      "  GOLDEN_LIVE_TIMEOUT=SECONDS    as --timeout; the option wins\n"
      "  {}=1           re-record the golden files from what the tool does (refused when {} is set)\n"
      "  NO_COLOR=1                     no colour, as --gtest_color=no\n"
      "  TMPDIR=DIR                     where the sandboxes go (unset: /tmp)\n",
      kUpdateVariable, kCiVariable);
}

}  // namespace

std::string suite_help() {
  return fmt::format(
      "{}\n"
      "Runs the acceptance checks of `velk live` against a build of the tool, each\n"
      "in a fresh sandbox under $TMPDIR.\n"
      "\n"
      "{}\n"
      "{}\n"
      "Exit status: 0 when every selected check passed; {} when one failed, for a bad\n"
      "option or variable, and when no check is selected; 128 + N when ended by signal N.\n"
      "\n"
      "GoogleTest's flags (--gtest_filter=live.<check> selects checks too):\n",
      usage_line(), options_part(), environment_part(), kSuiteFailedExit);
}

}  // namespace golden
