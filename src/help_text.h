#pragma once

#include <string>
#include <vector>

#include "command_table.h"

namespace velk {

// A command with the commands above it, from the root "velk" down.
using CommandPath = std::vector<const CommandSpec*>;

// "velk live list": the words that name the command.
std::string command_words(const CommandPath& path);

// "Usage: velk live list [--all] [--json]": the same line heads its help
// page and follows every usage error about it.
std::string usage_line(const CommandPath& path);

// The full --help page of the command: usage, arguments with their ranges,
// options, subcommands, what it prints and its exit codes.
std::string help_page(const CommandPath& path);

// How an option reads in a list: "-C <dir>", "--all", "-h, --help".
std::string option_label(const OptionSpec& option);

}  // namespace velk
