#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "launch.h"

namespace golden {

// `word` as one word of a POSIX shell command line: bare when it holds only
// characters that need no quoting, else single-quoted; with control bytes or
// bytes that are not UTF-8, in $'…' form with \xNN escapes (bash, zsh, ksh).
std::string shell_quoted(std::string_view word);

// One line to paste into a shell to run `command` again as the check ran it:
// in a subshell, cd to its directory (`suite_dir` when it has none), then
// its variables, the program (absolute, as the launch resolved it) and its
// arguments.
std::string replay_line(const LaunchCommand& command, const std::filesystem::path& suite_dir);

}  // namespace golden
