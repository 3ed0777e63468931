#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "command_context.h"
#include "command_table.h"

namespace velk {

// Parses `velk` arguments (without the program name) and runs the chosen
// live command. Returns the exit code: 0 done, 1 refused or failed, 2 usage
// error; `pulse-wait` ends with 130 or 143 when interrupted.
// The words are taken: the command runs on them, with no copy kept.
[[nodiscard]] int run_cli(std::vector<std::string> args, const CommandContext& ctx);

// The name of the command that `words` (a command line without the program
// name) runs, as OUT_OF_MEMORY names it: the subcommand of live, `help`,
// else the deepest command named ("live", "velk"). Looks only at the words
// and the command table, allocating nothing, so it can name the command
// when memory ran out before or while the line was parsed.
template <typename Words>
std::string_view command_named(const Words& words) {
  const CommandSpec* at = &velk_command();
  bool value_next = false;
  for (const std::string_view word : words) {
    if (value_next) {
      value_next = false;
      continue;
    }
    if (word == kDirectoryOption) {
      value_next = true;
      continue;
    }
    if (word.starts_with("-")) continue;
    const CommandSpec* sub = find_subcommand(*at, word);
    if (sub == nullptr) break;
    at = sub;
    if (sub->subcommands.empty()) break;
  }
  return at->name;
}

}  // namespace velk
