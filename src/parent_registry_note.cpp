#include "registry_location.h"

#include <sys/stat.h>

#include <fmt/format.h>
#include <ostream>

#include "registry.h"
#include "terminal_text.h"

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

void note_parent_registry(const CommandContext& ctx) { print_parent_registry_note(ctx, parent_registry(ctx.cwd)); }

void print_parent_registry_note(const CommandContext& ctx, const std::optional<fs::path>& found) {
  if (!found) return;
  ctx.err << "velk: note: "
          << terminal_text(fmt::format("{} has no agent registry; {} belongs to a parent directory and is not used "
                                       "(run velk there to use it)",
                                       ctx.cwd.string(), found->string()))
          << '\n';
}

}  // namespace velk
