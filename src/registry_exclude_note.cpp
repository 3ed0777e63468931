#include "registry_exclude_note.h"

#include <fmt/format.h>

#include "outside_input.h"

namespace velk {

namespace fs = std::filesystem;

namespace {

// A `.git` or `commondir` file holds one path; anything longer is not one.
constexpr std::uintmax_t kMaxGitPointerBytes = 4096;

// The one path a pointer file holds after `prefix`, relative paths taken
// from `base`; nothing when the file cannot be read as one.
std::optional<fs::path> pointed_to(const fs::path& file, std::string_view prefix, const fs::path& base) {
  const ReadResult read = read_regular_file(file, kMaxGitPointerBytes, Links::follow);
  if (!read.ok()) return std::nullopt;
  std::string_view text = read.bytes;
  if (text.substr(0, prefix.size()) != prefix) return std::nullopt;
  text.remove_prefix(prefix.size());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (text.empty() || text.find('\n') != std::string_view::npos || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const fs::path named(text);
  fs::path normal = (named.is_absolute() ? named : base / named).lexically_normal();
  // "<dir>/../.." normalises to ".../.git/": the same directory, named without the slash.
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

}  // namespace

fs::path git_common_dir(const fs::path& repository_root) {
  const fs::path dot_git = repository_root / ".git";
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(dot_git, ec))) return dot_git;
  const std::optional<fs::path> gitdir = pointed_to(dot_git, "gitdir: ", repository_root);
  if (!gitdir) return dot_git;
  if (const std::optional<fs::path> common = pointed_to(*gitdir / "commondir", "", *gitdir)) return *common;
  return *gitdir;
}

std::string exclude_line(const fs::path& repository_root, const fs::path& registry) {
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
