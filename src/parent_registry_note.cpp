/*
 * Turns an optional registry path into an optional note, formatting both paths as given without
 * looking at the file system; no path gives no note.
 */
#include "parent_registry_note.h"

#include <fmt/format.h>

namespace velk {

std::optional<std::string> parent_registry_note(const std::filesystem::path& cwd,
                                                const std::optional<std::filesystem::path>& found) {
  if (!found) return std::nullopt;
  return fmt::format("{} has no agent registry; {} belongs to a parent directory and is not used (run velk there to "
                     "use it)",
                     cwd.string(), found->string());
}

}  // namespace velk
