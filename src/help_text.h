#pragma once

#include <string>
#include <vector>

#include "command_table.h"
#include "terminal_width.h"

namespace velk {

// "velk live list": the words that name the command.
std::string command_words(const CommandPath& path);

// "Usage: velk live list [--all] [--json]": the same line heads its help
// page and follows every usage error about it.
std::string usage_line(const CommandPath& path);

// The full --help page of the command: usage, arguments with their ranges,
// options, subcommands, what it prints, its exit codes and its refusals,
// in lines of at most `width` columns (but for a word longer than that).
std::string help_page(const CommandPath& path, std::size_t width = kDefaultHelpWidth);

// What bare `velk` prints: what velk is, how a command line is made, every
// command that runs grouped under the command it belongs to, each with its
// summary, and where to read more; from the same table as the help pages.
std::string overview_page(const CommandSpec& root, std::size_t width = kDefaultHelpWidth);

// How an option reads in a list: "-C <dir>", "--all", "-h, --help".
std::string option_label(const OptionSpec& option);

// How an option reads in a usage line: "[-C <dir>]", "[-n|--dry-run]".
std::string option_usage(const OptionSpec& option);

}  // namespace velk
