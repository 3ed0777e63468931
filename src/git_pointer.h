#pragma once

// git keeps a linked worktree's or a submodule's state elsewhere and leaves
// one-line files that point there: `.git` ("gitdir: <dir>"), `commondir`
// and the back-link `gitdir` in a worktree's administrative directory.
// They come with the repository, so they are outside input: read only as
// small regular files, opened without blocking.

#include <filesystem>
#include <optional>
#include <string_view>

namespace velk {

// The one path `file` holds after `prefix` (a trailing newline allowed),
// a relative one taken from `base`, lexically normal and without a
// trailing slash; nothing when the file cannot be read as exactly one
// path: missing, not a regular file, over 4 KiB, another prefix, empty,
// several lines or a NUL.
std::optional<std::filesystem::path> read_git_pointer(const std::filesystem::path& file, std::string_view prefix,
                                                      const std::filesystem::path& base);

}  // namespace velk
