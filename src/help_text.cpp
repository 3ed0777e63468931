/*
 * Builds help text from the command table: usage lines, the help page of one command and the
 * overview of them all. A CommandPath runs from the root to the command meant, so its last entry
 * is the command described and the entries before it supply the leading words. Each page is one
 * growing string: a section's rows are collected as label and text pairs, and section() turns them
 * into a heading with an aligned list. Wrapping is left to wrap_text, which also ends the lines,
 * while usage_line returns a single unwrapped line.
 */
#include "help_text.h"

#include <algorithm>
#include <fmt/format.h>

#include "text_wrap.h"

namespace velk {

namespace {

constexpr std::size_t kMinLabelWidth = 10;
constexpr std::size_t kMaxLabelWidth = 30;  // a longer label stands on a line of its own
constexpr std::size_t kListIndent = 2;
constexpr std::size_t kColumnGap = 2;
constexpr std::size_t kMinTextWidth = 30;  // narrower, the text goes below its label
constexpr std::size_t kTextBelowIndent = 6;

using Rows = std::vector<std::pair<std::string, std::string>>;

// Two-column lines "  label   text", labels padded to the widest, the text
// wrapped in its column; on a narrow page the text goes below its label.
std::string definition_list(const Rows& rows, std::size_t width) {
  // The widest label of at most 30 characters sets the column, and longer ones are ignored so that
  // a single long label does not push all the text to the right.
  std::size_t label_width = kMinLabelWidth;
  for (const auto& [label, text] : rows) {
    if (label.size() <= kMaxLabelWidth) label_width = std::max(label_width, label.size());
  }
  std::size_t text_column = kListIndent + label_width + kColumnGap;
  // Labels of up to 10 characters put the text in column 2 + 10 + 2 = 14, which needs a width of
  // at least 44. Labels of 30 put it in column 34 and need 64, so at width 60 the text goes below.
  const bool text_below = text_column + kMinTextWidth > width;
  if (text_below) text_column = kTextBelowIndent;
  std::string out;
  for (const auto& [label, text] : rows) {
    const std::string head(kListIndent, ' ');
    // A label wider than label_width is one of those over 30 characters, so its text starts on the
    // next line but still in the shared column.
    if (text_below || label.size() > label_width) {
      out += head + label + "\n" + std::string(text_column, ' ');
    } else {
      out += fmt::format("{}{:<{}}{}", head, label, label_width, std::string(kColumnGap, ' '));
    }
    // The line already holds text_column characters, so wrapping counts from there and indents
    // further lines to match.
    out += wrap_text(text, width, text_column, text_column);
  }
  return out;
}

// Without rows there is no heading either, so callers need not check for an empty list. The
// leading newline leaves a blank line above the heading.
std::string section(std::string_view title, const Rows& rows, std::size_t width) {
  if (rows.empty()) return "";
  return fmt::format("\n{}:\n{}", title, definition_list(rows, width));
}

bool is_root(const CommandPath& path) { return path.size() == 1; }

}  // namespace

std::string command_words(const CommandPath& path) {
  std::string words;
  for (const CommandSpec* command : path) words += (words.empty() ? "" : " ") + std::string(command->name);
  return words;
}

namespace {

// The names differ only in their separator: "-h, --help" in a list, "-n|--dry-run" in a usage
// line. An option without a short name shows its name alone.
std::string option_words(const OptionSpec& option, std::string_view between_names) {
  const std::string names = option.short_name.empty() ? std::string(option.name)
                                                      : fmt::format("{}{}{}", option.short_name, between_names, option.name);
  if (option.value_name.empty()) return names;
  return fmt::format("{} <{}>", names, option.value_name);
}

}  // namespace

std::string option_label(const OptionSpec& option) { return option_words(option, ", "); }

std::string option_usage(const OptionSpec& option) { return fmt::format("[{}]", option_words(option, "|")); }

std::string usage_line(const CommandPath& path) {
  // The path must not be empty: back() on an empty one is undefined.
  const CommandSpec& command = *path.back();
  std::string line = "Usage: " + command_words(path);
  for (const OptionSpec& option : command.options) line += " " + option_usage(option);
  if (!command.subcommands.empty()) line += is_root(path) ? " <command> [<args>]" : " <subcommand> [<args>]";
  for (const ArgumentSpec& argument : command.arguments) {
    const std::string word = fmt::format("<{}>", argument.name);
    // For an argument called id the three forms are <id>, [<id>...] and <id>..., the brackets
    // marking that none is needed.
    switch (argument.arity) {
      case Arity::one: line += " " + word; break;
      case Arity::any: line += fmt::format(" [{}...]", word); break;
      case Arity::at_least_one: line += fmt::format(" {}...", word); break;
    }
  }
  return line;
}

std::string help_page(const CommandPath& path, std::size_t width) {
  const CommandSpec& command = *path.back();
  const std::string usage = usage_line(path);
  // Further lines of a long usage start under the command's name: the first space is at 6, so the
  // indent is 7.
  const std::size_t usage_indent = usage.find(' ') + 1;
  std::string page = wrap_text(usage, width, 0, usage_indent) + "\n" + wrap_text(std::string(command.summary) + ".", width);

  // One list serves all the sections in turn. It must be cleared after each, or the rows of one
  // section would show up again in the next.
  Rows rows;
  for (const ArgumentSpec& argument : command.arguments) {
    rows.emplace_back(fmt::format("<{}>", argument.name), std::string(argument.help));
  }
  page += section("Arguments", rows, width);
  rows.clear();
  for (const OptionSpec& option : options_with_help(command)) rows.emplace_back(option_label(option), std::string(option.help));
  page += section("Options", rows, width);
  rows.clear();
  for (const CommandSpec& sub : command.subcommands) {
    if (!sub.hidden) rows.emplace_back(std::string(sub.name), std::string(sub.summary));
  }
  page += section(is_root(path) ? "Commands" : "Subcommands", rows, width);
  if (!command.description.empty()) page += "\n" + wrap_text(command.description, width);
  if (!command.subcommands.empty()) {
    page += "\n" + wrap_text(fmt::format("Run '{} <{}> --help' for the help of one.", command_words(path),
                                          is_root(path) ? "command" : "subcommand"),
                              width);
  }
  rows.clear();
  // Exit statuses and refusals are looked up by the whole path, not by the command alone.
  for (const ExitCodeSpec& exit : exit_statuses_of(path)) rows.emplace_back(std::to_string(exit.code), std::string(exit.meaning));
  page += section("Exit status", rows, width);
  rows.clear();
  for (const RefusalUse& use : refusals_of(path)) rows.emplace_back(std::string(refusal_label(use.refusal)), std::string(refusal_text(use)));
  page += section("Refusals", rows, width);
  for (const ReferenceSection& reference : command.reference) {
    rows.clear();
    for (const auto& [term, text] : reference.terms) rows.emplace_back(std::string(term), std::string(text));
    page += section(reference.title, rows, width);
  }
  return page;
}

// Groups are written as the loop meets them, while commands without subcommands are gathered in
// own and come last under one heading.
std::string overview_page(const CommandSpec& root, std::size_t width) {
  std::string page = wrap_text(root.description, width);
  Rows own;
  for (const CommandSpec& command : root.subcommands) {
    if (command.hidden || command.name == kHelpCommandName) continue;
    if (command.subcommands.empty()) {
      own.emplace_back(std::string(command.name), std::string(command.summary));
      continue;
    }
    const CommandPath group{&root, &command};
    // The group's usage with the options that go before it ("-C <dir>").
    std::string usage = "Usage: " + std::string(root.name);
    for (const OptionSpec& option : root.options) {
      if (option.name != kVersionOption) usage += " " + option_usage(option);
    }
    // Cuts "Usage: " and the root's name off the group's own line, as both are already in usage.
    // With velk that is 7 + 4 characters, leaving " live <subcommand> [<args>]" to follow the
    // root's options.
    usage += usage_line(group).substr(std::string_view("Usage: ").size() + root.name.size());
    page += "\n" + wrap_text(usage, width, 0, usage.find(' ') + 1);
    Rows rows;
    for (const CommandSpec& sub : command.subcommands) {
      if (!sub.hidden && sub.name != kHelpCommandName) rows.emplace_back(std::string(sub.name), std::string(sub.summary));
    }
    page += section(fmt::format("The subcommands of {}", command_words(group)), rows, width);
  }
  page += section("Commands", own, width);
  page += "\n" + wrap_text(fmt::format("Run '{0} help <subcommand>' for the help of one, '{0} --help' for the "
                                        "options of {0} itself, and 'man {0}' for all of it on one page.",
                                        root.name),
                            width);
  return page;
}

}  // namespace velk
