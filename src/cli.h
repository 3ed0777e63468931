#pragma once

#include <vector>
#include <string>

#include "command_context.h"

namespace velk {

// Parses `velk` arguments (without the program name) and runs the chosen
// live command. Returns the exit code: 0 done, 1 refused or failed, 2 usage
// error; `pulse-wait` ends with 130 or 143 when interrupted.
int run_cli(const std::vector<std::string>& args, const CommandContext& ctx);

}  // namespace velk
