#pragma once

#include <string>

#include "command_table.h"

namespace velk {

// The velk(1) manual page in roff (man macros), made from `root`: synopsis,
// every command with its options, arguments and exit codes, and the
// reference sections (files, environment), and the exit statuses with every
// refusal. `version` and `date` (YYYY-MM-DD) head it.
std::string man_page(const CommandSpec& root, std::string_view version, std::string_view date);

}  // namespace velk
