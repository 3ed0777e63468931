/*
 * Finds, before any check runs, the faults in the tool path and the temporary directory that would
 * fail every check alike. The helpers that inspect a path return a bare reason or nullopt;
 * tool_problem and temp_dir_problem wrap it in a full line naming the setting it came from.
 */
#include "setup_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>

#include "foundation/os_error.h"
#include "program_name.h"

namespace golden {

namespace {

// What is wrong with `path` as a program to start, or nullopt.
std::optional<std::string> program_problem(const std::string& path) {
  struct stat status {};
  // stat follows symbolic links, so a link whose target is gone also reports "no such file".
  if (::stat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return "no such file";
    return foundation::os_error(errno);
  }
  // This must precede the access test: on a directory X_OK means it may be searched, so most
  // directories would pass as programs.
  if (S_ISDIR(status.st_mode)) return "a directory, not a program";
  if (::access(path.c_str(), X_OK) != 0) return "not executable";
  return std::nullopt;
}

std::optional<std::string> directory_problem(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return "no such directory";
    return foundation::os_error(errno);
  }
  if (!S_ISDIR(status.st_mode)) return "not a directory";
  return std::nullopt;
}

std::optional<std::string> tool_problem(const SetupGiven& given) {
  constexpr const char* kConsequence = "every check will fail at its launch";
  // Handled before the path is examined, since stat on "" fails with ENOENT and would only say "no
  // such file" after a blank name.
  if (given.velk_binary && given.velk_binary->empty()) {
    return fmt::format("{}: VELK_BINARY is empty, so it names no program; {}", kProgram, kConsequence);
  }
  const auto problem = program_problem(given.tool);
  if (!problem) return std::nullopt;
  if (given.velk_binary) return fmt::format("{}: VELK_BINARY={}: {}; {}", kProgram, given.tool, *problem, kConsequence);
  return fmt::format("{}: {} (the velk of this build; VELK_BINARY is unset): {}; {}", kProgram, given.tool, *problem,
                     kConsequence);
}

std::optional<std::string> temp_dir_problem(const SetupGiven& given) {
  const auto problem = directory_problem(given.temp_dir);
  if (!problem) return std::nullopt;
  const std::string named = given.temp_dir_from_tmpdir ? "TMPDIR=" + given.temp_dir
                                                       : given.temp_dir + " (TMPDIR is unset)";
  return fmt::format("{}: {}: {}; every check will fail at its sandbox", kProgram, named, *problem);
}

}  // namespace

std::vector<std::string> setup_problems(const SetupGiven& given) {
  std::vector<std::string> problems;
  // Both are examined even when the first fails, so one start can report two lines, the tool's
  // first.
  for (const auto& problem : {tool_problem(given), temp_dir_problem(given)}) {
    if (problem) problems.push_back(*problem);
  }
  return problems;
}

}  // namespace golden
