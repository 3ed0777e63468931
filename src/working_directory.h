#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velk {

// Where a command runs after `-C <dir>` options, as git, make and tar take
// them: each directory relative to the one before, starting from `cwd`.
struct WorkingDirectory {
  std::filesystem::path cwd;
  std::optional<std::filesystem::path> tool_home;  // a relative one is taken from the new cwd
  std::string named;    // on failure: the -C value that is not a directory
  std::string problem;  // on failure: "cannot change to directory <path>: <reason>"
};

// Applies `directories` in order; an empty value changes nothing, as in git.
// The new cwd is the real path of the directory (no "..", no links), as the
// working directory of a process started there would be.
WorkingDirectory change_directory(const std::filesystem::path& cwd, const std::optional<std::filesystem::path>& tool_home,
                                  const std::vector<std::string>& directories);

}  // namespace velk
