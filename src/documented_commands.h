#pragma once

#include <functional>
#include <string>
#include <vector>

#include "command_table.h"

namespace velk {

// The visible commands of the table, root first, each with the words that
// name it ("velk live fork") and its parent (nullptr for the root).
struct CommandAt {
  std::string words;
  const CommandSpec* spec;
  const CommandSpec* parent;
};
std::vector<CommandAt> visible_commands(const CommandSpec& root);

// The words to offer for a command-word argument of `help` under `parent`:
// the commands beside it, and at the top the subcommands of those too.
std::vector<std::string> help_topics(const CommandSpec& parent);

}  // namespace velk
