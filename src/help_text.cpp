#include "help_text.h"

#include <algorithm>
#include <fmt/format.h>

namespace velk {

namespace {

constexpr std::size_t kMinLabelWidth = 10;
constexpr std::size_t kMaxLabelWidth = 30;  // a longer label stands on a line of its own

// Two-column lines "  label   text", labels padded to the widest.
std::string definition_list(const std::vector<std::pair<std::string, std::string>>& rows) {
  std::size_t width = kMinLabelWidth;
  for (const auto& [label, text] : rows) {
    if (label.size() <= kMaxLabelWidth) width = std::max(width, label.size());
  }
  std::string out;
  for (const auto& [label, text] : rows) {
    if (label.size() > width) {
      out += fmt::format("  {}\n  {:<{}}  {}\n", label, "", width, text);
    } else {
      out += fmt::format("  {:<{}}  {}\n", label, width, text);
    }
  }
  return out;
}

std::string section(std::string_view title, const std::vector<std::pair<std::string, std::string>>& rows) {
  if (rows.empty()) return "";
  return fmt::format("\n{}:\n{}", title, definition_list(rows));
}

bool is_root(const CommandPath& path) { return path.size() == 1; }

}  // namespace

std::string command_words(const CommandPath& path) {
  std::string words;
  for (const CommandSpec* command : path) words += (words.empty() ? "" : " ") + std::string(command->name);
  return words;
}

std::string option_label(const OptionSpec& option) {
  if (option.name == kHelpOption.name) return fmt::format("{}, {}", kHelpShortName, option.name);
  if (option.value_name.empty()) return std::string(option.name);
  return fmt::format("{} <{}>", option.name, option.value_name);
}

std::string usage_line(const CommandPath& path) {
  const CommandSpec& command = *path.back();
  std::string line = "Usage: " + command_words(path);
  for (const OptionSpec& option : command.options) line += fmt::format(" [{}]", option_label(option));
  if (!command.subcommands.empty()) line += is_root(path) ? " <command> [<args>]" : " <subcommand> [<args>]";
  for (const ArgumentSpec& argument : command.arguments) {
    line += argument.optional_repeated ? fmt::format(" [<{}>...]", argument.name) : fmt::format(" <{}>", argument.name);
  }
  return line;
}

std::string help_page(const CommandPath& path) {
  const CommandSpec& command = *path.back();
  std::string page = usage_line(path) + "\n\n" + std::string(command.summary) + ".\n";

  std::vector<std::pair<std::string, std::string>> rows;
  for (const ArgumentSpec& argument : command.arguments) {
    rows.emplace_back(fmt::format("<{}>", argument.name), std::string(argument.help));
  }
  page += section("Arguments", rows);
  rows.clear();
  for (const OptionSpec& option : options_with_help(command)) rows.emplace_back(option_label(option), std::string(option.help));
  page += section("Options", rows);
  rows.clear();
  for (const CommandSpec& sub : command.subcommands) {
    if (!sub.hidden) rows.emplace_back(std::string(sub.name), std::string(sub.summary));
  }
  page += section(is_root(path) ? "Commands" : "Subcommands", rows);
  if (!command.description.empty()) page += fmt::format("\n{}\n", command.description);
  if (!command.subcommands.empty()) {
    page += fmt::format("\nRun '{} <{}> --help' for the help of one.\n", command_words(path),
                        is_root(path) ? "command" : "subcommand");
  }
  rows.clear();
  for (const ExitCodeSpec& exit : command.exit_codes) rows.emplace_back(std::to_string(exit.code), std::string(exit.meaning));
  page += section("Exit status", rows);
  for (const ReferenceSection& reference : command.reference) {
    rows.clear();
    for (const auto& [term, text] : reference.terms) rows.emplace_back(std::string(term), std::string(text));
    page += section(reference.title, rows);
  }
  return page;
}

}  // namespace velk
