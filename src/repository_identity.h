#pragma once

// Which repository a registry serves, by name. A checkout and its linked
// worktrees are one repository: git keeps their shared state in one common
// directory, and velk names them all by the main checkout, so saves from
// any of them are of one repository. velk reads git's small pointer files
// itself (git_pointer), never runs git, and trusts a worktree only when git's
// back-link names it; anything else names a working tree by its own path.

#include <filesystem>
#include <optional>

namespace velk {

// The checkout that names the repository of `working_tree` (a directory
// holding `.git`): for a linked worktree whose `.git` file names an
// administrative directory with a `commondir`, and whose `gitdir` there
// names this worktree's own `.git`, the main checkout (the common
// directory's parent when it is called `.git`, else the common directory
// itself, a bare repository's), as its real path. A main checkout, a
// submodule, a separate git directory, or anything unreadable, odd or not
// linking back: `working_tree` itself.
std::filesystem::path checkout_of(const std::filesystem::path& working_tree);

// The name of the repository a registry in `registry_dir` serves, when
// `working_tree` (at or above it) holds `.git`: checkout_of the working
// tree joined with the registry's place in it, so a registry at the root
// of a worktree and one at the root of its main checkout share a name, and
// registries in two subdirectories keep two. Outside a working tree the
// registry's directory names itself.
std::filesystem::path repository_name(const std::filesystem::path& registry_dir,
                                      const std::optional<std::filesystem::path>& working_tree);

}  // namespace velk
