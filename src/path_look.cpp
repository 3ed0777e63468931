/*
 * Wraps one lstat call and stores its errno at once, for callers to match against their own list.
 */
#include "path_look.h"

#include <algorithm>
#include <cerrno>

namespace velk {

// Error 0 is ruled out first, so a found path never counts as nothing, even if `absent` holds 0.
bool PathLook::nothing_there(std::initializer_list<int> absent) const {
  return error != 0 && std::find(absent.begin(), absent.end(), error) != absent.end();
}

PathLook look_at(const std::filesystem::path& path) {
  PathLook look;
  if (::lstat(path.c_str(), &look.info) != 0) look.error = errno;
  return look;
}

}  // namespace velk
