#include "working_directory.h"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "terminal_text.h"

namespace velk {

namespace fs = std::filesystem;

WorkingDirectory change_directory(const fs::path& cwd, const std::optional<fs::path>& tool_home,
                                  const std::vector<std::string>& directories) {
  WorkingDirectory result{cwd, tool_home, "", ""};
  for (const std::string& directory : directories) {
    if (directory.empty()) continue;
    const fs::path next = result.cwd / directory;
    struct stat status {};
    const char* reason = nullptr;
    if (::stat(next.c_str(), &status) != 0) {
      reason = std::strerror(errno);
    } else if (!S_ISDIR(status.st_mode)) {
      reason = std::strerror(ENOTDIR);
    } else if (::access(next.c_str(), X_OK) != 0) {  // chdir would need search permission
      reason = std::strerror(errno);
    }
    if (reason != nullptr) {
      result.named = directory;
      result.problem = fmt::format("cannot change to directory {}: {}", terminal_text(next.string()), reason);
      return result;
    }
    // As if velk had been started there: the real path, as getcwd would
    // give it, so walking up from it ("..", links) meets the real parents.
    std::error_code ec;
    fs::path real = fs::canonical(next, ec);
    result.cwd = ec ? next.lexically_normal() : std::move(real);
  }
  if (result.tool_home && result.tool_home->is_relative()) result.tool_home = result.cwd / *result.tool_home;
  return result;
}

}  // namespace velk
