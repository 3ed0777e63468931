#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace foundation {

// Creates a new, uniquely named, empty directory `<base>/<prefix>.XXXXXX`
// (mode 0700) and returns its path. Throws std::system_error naming it.
std::filesystem::path make_temp_dir(const std::filesystem::path& base, std::string_view prefix);

// For tests: the names in `dir`, sorted, to show what a run left there;
// none when it cannot be listed.
std::vector<std::string> sorted_names_in(const std::filesystem::path& dir);

// For tests: a fresh directory under `base` (by default the system's
// temporary directory), removed with all it holds when the owner goes.
class TempDir {
 public:
  explicit TempDir(const std::filesystem::path& base = std::filesystem::temp_directory_path(),
                   std::string_view prefix = "velk_test");
  ~TempDir();
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&&) = delete;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace foundation
