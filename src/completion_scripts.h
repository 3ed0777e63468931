#pragma once

#include <string>

#include "command_table.h"

namespace velk {

// Shell completion scripts for velk, made from `root`: subcommands, their
// options, and for each argument what to offer (agent ids from
// `velk __complete-ids`, directories, command names). Installed as
// bash-completion/completions/velk, zsh/vendor-completions/_velk and
// fish/vendor_completions.d/velk.fish.
std::string bash_completion(const CommandSpec& root);
std::string zsh_completion(const CommandSpec& root);
std::string fish_completion(const CommandSpec& root);

}  // namespace velk
