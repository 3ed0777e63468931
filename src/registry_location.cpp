#include "registry_location.h"

#include <cerrno>
#include <fmt/format.h>

#include "path_look.h"
#include "registry.h"
#include "repository_identity.h"

namespace velk {

namespace fs = std::filesystem;

namespace {

struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const Identity&) const = default;
};

std::optional<Identity> identity_of(const fs::path& dir, const StatCall& stat_call) {
  struct stat info {};
  if (stat_call(dir.c_str(), &info) != 0) return std::nullopt;
  return Identity{info.st_dev, info.st_ino};
}

// Anything at the registry's path counts, a link to nothing included; only
// "nothing there" does not: no such file, or a file where `.claude` would
// be a directory. What cannot be looked at counts, for the reader to word.
bool registry_at(const fs::path& dir) {
  return !look_at(registry_file_in(dir)).nothing_there({ENOENT, ENOTDIR});
}

// A repository's root holds `.git`: a directory, or a file naming one.
bool repository_at(const fs::path& dir, const StatCall& stat_call) {
  struct stat info {};
  return stat_call((dir / ".git").c_str(), &info) == 0 && (S_ISDIR(info.st_mode) || S_ISREG(info.st_mode));
}

// "/a/b/" and "/a/./b" as "/a/b", so parent_path() steps one directory up.
fs::path without_trailing_separator(const fs::path& cwd) {
  fs::path dir = cwd.lexically_normal();
  if (!dir.has_filename() && dir != dir.root_path()) dir = dir.parent_path();
  return dir;
}

// What the walk up from `start` finds: the directory holding `.git`, and,
// when `note_registries`, the nearest registry above `start` it passed.
struct Walk {
  std::optional<fs::path> root;
  std::optional<fs::path> nearest;
};

Walk walk_up(const fs::path& start, const std::optional<fs::path>& user_home, const StatCall& stat_call,
             bool note_registries) {
  const std::optional<Identity> home_identity = user_home ? identity_of(*user_home, stat_call) : std::nullopt;
  const std::optional<Identity> start_identity = identity_of(start, stat_call);
  Walk walk;
  for (fs::path dir = start;;) {
    const std::optional<Identity> at = dir == start ? start_identity : identity_of(dir, stat_call);
    // A directory on another device is past a mount point: the walk ends
    // below it. What cannot be looked at ends it too.
    if (!at || !start_identity || at->device != start_identity->device) break;
    if (note_registries && dir != start && !walk.nearest && registry_at(dir)) walk.nearest = registry_file_in(dir);
    // HOME, and above it, is nobody's repository, even with a `.git`.
    if (home_identity && *at == *home_identity) break;
    if (repository_at(dir, stat_call)) {
      walk.root = dir;
      break;
    }
    const fs::path up = dir.parent_path();
    if (up == dir || up.empty()) break;
    dir = up;
  }
  return walk;
}

}  // namespace

RegistryLocation locate_registry(const fs::path& cwd, const std::optional<fs::path>& user_home, const StatCall& stat_call) {
  const fs::path start = without_trailing_separator(cwd);
  const bool own = registry_at(start);
  const Walk walk = walk_up(start, user_home, stat_call, !own);
  // The working directory's own registry applies as it always did; the walk
  // still says which working tree it lies in, for the repository's name.
  if (own) return {registry_file_in(start), std::nullopt, std::nullopt, walk.root};
  if (walk.root) return {walk.nearest.value_or(registry_file_in(*walk.root)), walk.root, std::nullopt, walk.root};
  return {registry_file_in(start), std::nullopt, walk.nearest, std::nullopt};
}

fs::path repository_of(const RegistryLocation& where) {
  // Only a working directory that is gone leaves a registry path that is not
  // absolute (nothing to start the walk from): no repository to name.
  if (!where.file.is_absolute()) return {};
  // .../<directory>/.claude/LIVE_AGENT_IDS.json
  return repository_name(where.file.parent_path().parent_path(), where.working_tree);
}

std::optional<std::string> parent_registry_note(const fs::path& cwd, const std::optional<fs::path>& found) {
  if (!found) return std::nullopt;
  return fmt::format("{} has no agent registry; {} belongs to a parent directory and is not used (run velk there to "
                     "use it)",
                     cwd.string(), found->string());
}

}  // namespace velk
