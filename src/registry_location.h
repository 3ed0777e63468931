#pragma once

// Which agent registry a command works on, found from any directory of a
// repository, as version control finds its own state: the working
// directory's own registry when it has one; else, inside a repository (a
// directory with `.git`, a directory or a file, at or above it), the
// nearest registry between the working directory and that repository's
// root, or the root's place for a new one; outside any repository, the
// working directory's. The walk up never passes HOME (known by device and
// inode, so no spelling of it, a link included, steps over it), a
// file-system boundary or `/`: meeting one first means outside. GIT_*
// variables are not consulted.

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace velk {

struct RegistryLocation {
  // The registry that applies: read it, update it, or create it there.
  std::filesystem::path file;
  // The directory holding `.git`, when the walk found one.
  std::optional<std::filesystem::path> repository_root;
  // Outside a repository, with no registry of its own: the registry of the
  // nearest parent directory the walk passed (HOME or the walk's last
  // directory included), which is not used. Nothing inside a repository.
  std::optional<std::filesystem::path> unused_parent;
  // The directory holding `.git` at or above the registry's, when the walk
  // found one, even where the working directory's own registry applies:
  // the repository's name comes from it (repository_identity).
  std::optional<std::filesystem::path> working_tree;
};

// stat(2) as the walk calls it; tests swap it to stage a file-system boundary.
using StatCall = std::function<int(const char* path, struct stat* info)>;

// The registry that applies in `cwd` (absolute, as the process sees it
// after -C), with `user_home` ($HOME; nullopt or a path that cannot be looked at
// stops nothing) as a limit of the walk. Only looks at files; never fails:
// what cannot be looked at counts as not there, except the working
// directory's own registry path, which counts whenever something other
// than "nothing there" is the answer.
RegistryLocation locate_registry(const std::filesystem::path& cwd, const std::optional<std::filesystem::path>& user_home,
                                 const StatCall& stat_call = ::stat);

// The repository a registry serves, whether the registry exists yet or
// not: the directory holding its `.claude`, named through its working
// tree (repository_name), so a checkout's linked worktrees are of the
// checkout's repository. An empty path when the working directory is gone
// (no absolute registry path to name): the repository is unknown.
std::filesystem::path repository_of(const RegistryLocation& where);

// When `found` (RegistryLocation::unused_parent) names a registry, the
// note for people run in `cwd`: it names that registry and says it is not
// used. It only helps people who run velk one directory too deep where no
// repository says which registry is theirs. Control characters are left as
// they are, for the printer to escape.
std::optional<std::string> parent_registry_note(const std::filesystem::path& cwd,
                                                const std::optional<std::filesystem::path>& found);

}  // namespace velk
