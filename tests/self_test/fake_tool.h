#pragma once

#include <string>
#include <string_view>

namespace self_test {

// A stand-in for velk written as a POSIX shell script. It answers each
// situation a check of the suite creates through one named branch, so a
// variant can break exactly one expectation by replacing one branch body.
//
// Branches: list, list_psyches, pulse_wait, clear_psyche, context_save,
// psyche_download_exists, psyche_download_none, fork_invalid_src,
// fork_no_context, pick_resolve, pick_prompt_new, pick_all_live, pick_three,
// pick_auto, unknown. A body is shell code that ends with `exit N`; it may use
// "$3", "$4" (the arguments after the subcommand) and "$context" (where the
// psyche context of agent "$3" lives under $KIV_HOME).
//
// When FAKE_VELK_LOG names a file, every run appends one line to it:
// "<all arguments>|$HOME|$USERPROFILE|$KIV_HOME|$VELK_BINARY|<physical cwd>".

bool is_fake_branch(std::string_view branch);

// The script of a correct tool.
std::string fake_tool_script();

// The script with the body of `branch` replaced by `body`. Throws
// std::invalid_argument for an unknown branch, so a misspelt name can never
// leave the correct tool in place unnoticed.
std::string fake_tool_script(std::string_view branch, std::string_view body);

}  // namespace self_test
