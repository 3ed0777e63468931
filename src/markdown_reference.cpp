#include "markdown_reference.h"

#include <fmt/format.h>

#include "documented_commands.h"
#include "help_text.h"

namespace velk {

std::string markdown_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '*':
      case '\\':
      case '`':
      case '|': out += '\\'; out += c; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

// A literal term as code: `--all`, `NO_HOME:KIV_HOME`. Terms hold no
// backtick; a '|' in one would end a table's cell even in code, unless escaped.
std::string code(std::string_view term) {
  std::string out = "`";
  for (const char c : term) out += c == '|' ? std::string("\\|") : std::string(1, c);
  return out + "`";
}

std::string table(std::string_view first_header, std::string_view second_header, const Rows& rows) {
  if (rows.empty()) return "";
  std::string out = fmt::format("\n| {} | {} |\n|---|---|\n", first_header, second_header);
  for (const auto& [term, text] : rows) out += fmt::format("| {} | {} |\n", term, markdown_text(text));
  return out;
}

std::string heading(int level, std::string_view title) { return fmt::format("\n{} {}\n", std::string(level, '#'), title); }

// The usage of a command with the options of the root that go before it.
std::string synopsis(const CommandPath& path) {
  const CommandSpec& root = *path.front();
  if (path.size() == 1) return usage_line(path).substr(std::string_view("Usage: ").size());
  std::string line(root.name);
  for (const OptionSpec& option : root.options) {
    if (option.name != kVersionOption) line += " " + option_usage(option);
  }
  const std::string usage = usage_line(path);
  return line + usage.substr(std::string_view("Usage: ").size() + root.name.size());
}

CommandPath path_of(const CommandSpec& root, const CommandAt& at) {
  CommandPath path{at.spec};
  for (const CommandSpec* parent = at.parent; parent != nullptr;) {
    path.insert(path.begin(), parent);
    if (parent == &root) break;
    // Find the parent's parent among the visible commands.
    const CommandSpec* above = nullptr;
    for (const CommandAt& other : visible_commands(root)) {
      if (other.spec == parent) above = other.parent;
    }
    parent = above;
  }
  return path;
}

std::string command_section(const CommandPath& path, int level) {
  const CommandSpec& command = *path.back();
  std::string out = heading(level, command_words(path));
  out += fmt::format("\n{}.\n\n```\n{}\n```\n", markdown_text(command.summary), synopsis(path));
  if (!command.description.empty()) out += fmt::format("\n{}\n", markdown_text(command.description));
  Rows rows;
  for (const ArgumentSpec& argument : command.arguments) rows.emplace_back(code(fmt::format("<{}>", argument.name)), argument.help);
  out += table("argument", "what it is", rows);
  rows.clear();
  for (const OptionSpec& option : options_with_help(command)) rows.emplace_back(code(option_label(option)), option.help);
  out += table("option", "what it does", rows);
  rows.clear();
  for (const ExitCodeSpec& exit : exit_statuses_of(path)) rows.emplace_back(std::to_string(exit.code), exit.meaning);
  out += table("exit status", "meaning", rows);
  rows.clear();
  for (const RefusalUse& use : refusals_of(path)) rows.emplace_back(code(refusal_label(use.refusal)), refusal_text(use));
  out += table("refusal (exit 1)", "when", rows);
  return out;
}

}  // namespace

std::string markdown_reference(const CommandSpec& root, int level) {
  const std::vector<CommandAt> commands = visible_commands(root);
  std::string out = fmt::format(
      "<!-- Made by velk_docs from the command table; refresh with scripts/refresh-docs, do not edit. -->\n");
  for (const CommandAt& at : commands) {
    const CommandPath path = path_of(root, at);
    // The root, for its own options; then every command that runs.
    if (at.parent == nullptr || at.spec->subcommands.empty()) out += command_section(path, level);
  }
  for (const CommandAt& at : commands) {
    for (const ReferenceSection& reference : at.spec->reference) {
      out += heading(level, reference.title);
      Rows rows;
      for (const auto& [term, text] : reference.terms) rows.emplace_back(code(term), text);
      out += table("name", "meaning", rows);
    }
  }
  return out;
}

}  // namespace velk
