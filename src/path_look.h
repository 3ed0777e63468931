#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <initializer_list>

namespace velk {

// What stands at a path, a link not followed: lstat's answer, kept whole.
// Which errno means "nothing there" differs by caller (ENOENT alone, or
// ENOTDIR too where a file in the way of a directory means none), and any
// other errno is "could not look", never "nothing": each caller names its
// own with nothing_there(), so the choice stands where it is made.
struct PathLook {
  int error = 0;        // 0 when something stands there, else lstat's errno
  struct stat info {};  // what stands there, when error is 0

  bool found() const { return error == 0; }
  // Whether nothing stands there: the look failed with one of `absent`.
  bool nothing_there(std::initializer_list<int> absent) const;
};

// Looks at `path` with lstat (a link, even to nothing, is something).
PathLook look_at(const std::filesystem::path& path);

}  // namespace velk
