#include "parent_registry_note.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "registry.h"

namespace velk {

namespace fs = std::filesystem;

namespace {
bool has_registry(const fs::path& dir) {
  struct stat info {};
  return ::lstat((dir / kRegistryRelativePath).c_str(), &info) == 0;
}
}  // namespace

std::optional<fs::path> parent_registry(const fs::path& cwd) {
  if (cwd.empty() || has_registry(cwd)) return std::nullopt;
  for (fs::path dir = cwd.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    if (has_registry(dir)) return dir / kRegistryRelativePath;
    if (dir == dir.root_path()) break;
  }
  return std::nullopt;
}

std::optional<std::string> parent_registry_note(const fs::path& cwd, const std::optional<fs::path>& found) {
  if (!found) return std::nullopt;
  return fmt::format("{} has no agent registry; {} belongs to a parent directory and is not used (run velk there to "
                     "use it)",
                     cwd.string(), found->string());
}

}  // namespace velk
