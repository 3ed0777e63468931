/*
 * Creates a uniquely named directory with mkdtemp and removes it with all its contents when the
 * TempDir that owns it is destroyed.
 */
#include "temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace golden {

namespace fs = std::filesystem;

fs::path make_temp_dir(const fs::path& base, std::string_view prefix) {
  std::string pattern = (base / (std::string(prefix) + ".XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  return fs::path(pattern);
}

TempDir::TempDir(const fs::path& base, std::string_view prefix) : path_(fs::absolute(make_temp_dir(base, prefix))) {}

// A moved-from path may keep its text, so it is cleared; otherwise both destructors would remove
// the same directory.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace golden
