#pragma once

#include <optional>
#include <string>
#include <vector>

namespace golden {

// What the suite was given to find its tool and its sandboxes: the value of
// VELK_BINARY (nullopt when unset), the tool path it resolves to, and the
// directory where sandboxes go, named as the person gave it.
struct SetupGiven {
  std::optional<std::string> velk_binary;
  std::string tool;
  std::string temp_dir;
  bool temp_dir_from_tmpdir = false;  // TMPDIR named it; else the default
};

// The problems that would fail every check the same way, each as one line
// to print before the first check: a tool that is missing, empty, a
// directory or not executable; a temporary directory that is missing or no
// directory. The checks still run and fail as they would without the line.
std::vector<std::string> setup_problems(const SetupGiven& given);

}  // namespace golden
