/*
 * Builds the note for a newly created registry: created_registry_note returns nothing without a
 * repository root, otherwise joins the exclude file under git_common_dir with the line from
 * exclude_line.
 */
#include "registry_exclude_note.h"

#include <fmt/format.h>

#include "git_pointer.h"

namespace velk {

namespace fs = std::filesystem;

fs::path git_common_dir(const fs::path& repository_root) {
  const fs::path dot_git = repository_root / ".git";
  std::error_code ec;
  // Judged without following links: a .git that links to a directory goes on to the pointer read.
  if (fs::is_directory(fs::symlink_status(dot_git, ec))) return dot_git;
  const std::optional<fs::path> gitdir = read_git_pointer(dot_git, "gitdir: ", repository_root);
  if (!gitdir) return dot_git;
  if (const std::optional<fs::path> common = read_git_pointer(*gitdir / "commondir", "", *gitdir)) return *common;
  return *gitdir;
}

std::string exclude_line(const fs::path& repository_root, const fs::path& registry) {
  // Compared as text, without touching the disk: root /r and /r/.claude/a.json give
  // /.claude/a.json.
  return "/" + registry.lexically_relative(repository_root).generic_string();
}

std::optional<std::string> created_registry_note(const RegistryLocation& where) {
  if (!where.repository_root) return std::nullopt;
  const fs::path exclude = git_common_dir(*where.repository_root) / "info" / "exclude";
  return fmt::format("created the agent registry {}; it is your own state, not your team's: to keep it out of "
                     "commits, add the line {} to {}",
                     where.file.string(), exclude_line(*where.repository_root, where.file), exclude.string());
}

}  // namespace velk
