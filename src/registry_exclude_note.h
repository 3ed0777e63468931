#pragma once

// The registry is a person's own state, not the team's: when add or fork
// create one inside a git repository, velk says where it is and how to keep
// it out of commits.

#include <filesystem>
#include <optional>
#include <string>

#include "registry_location.h"

namespace velk {

// The directory git keeps a repository's shared state in (its common
// directory, where info/exclude lives), for the repository whose root
// holds `.git`: a `.git` directory is it; a `.git` file "gitdir: <dir>"
// names a worktree's directory, and that directory's `commondir` file, if
// any, leads to the shared one. Both files are outside input: read only as
// small regular files, and whatever cannot be read so leaves `<root>/.git`.
std::filesystem::path git_common_dir(const std::filesystem::path& repository_root);

// The line for `<common dir>/info/exclude` that keeps `registry` out of
// commits: its path from `repository_root`, anchored at the root.
std::string exclude_line(const std::filesystem::path& repository_root, const std::filesystem::path& registry);

// For a registry just created at `where` inside a repository, the note that
// names it and the exclude line, without "velk: note: "; nothing outside a
// repository. Control characters are left as they are, for the printer.
std::optional<std::string> created_registry_note(const RegistryLocation& where);

}  // namespace velk
