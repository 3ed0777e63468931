#pragma once

#include <string>

namespace golden {

// The suite's own part of `golden_live --help`, up to the line that
// introduces GoogleTest's flags (GoogleTest prints those itself): the usage
// line and the options from kOwnOptions, the variables, the exit status.
std::string suite_help();

}  // namespace golden
