/*
 * Makes uniquely named directories for tests and ties the removal of each TempDir's directory to
 * its owner, which a move can change.
 */
#include "foundation/temp_dir.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

namespace foundation {

namespace fs = std::filesystem;

fs::path make_temp_dir(const fs::path& base, std::string_view prefix) {
  std::string pattern = (base / (std::string(prefix) + ".XXXXXX")).string();
  // mkdtemp replaces the X's in place, so on success pattern holds the real name.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  return fs::path(pattern);
}

std::vector<std::string> sorted_names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Absolute, so a later change of working directory cannot misdirect the removal.
TempDir::TempDir(const fs::path& base, std::string_view prefix) : path_(fs::absolute(make_temp_dir(base, prefix))) {}

// A moved-from path is unspecified; clearing it keeps the other destructor from removing this
// directory.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace foundation
