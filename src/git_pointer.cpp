#include "git_pointer.h"

#include <cstdint>

#include "outside_input.h"

namespace velk {

namespace fs = std::filesystem;

namespace {

// A pointer file holds one path; anything longer is not one.
constexpr std::uintmax_t kMaxGitPointerBytes = 4096;

}  // namespace

std::optional<fs::path> read_git_pointer(const fs::path& file, std::string_view prefix, const fs::path& base) {
  const ReadResult read = read_regular_file(file, kMaxGitPointerBytes, Links::follow);
  if (!read.ok()) return std::nullopt;
  std::string_view text = read.bytes;
  if (text.substr(0, prefix.size()) != prefix) return std::nullopt;
  text.remove_prefix(prefix.size());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (text.empty() || text.find('\n') != std::string_view::npos || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const fs::path named(text);
  fs::path normal = (named.is_absolute() ? named : base / named).lexically_normal();
  // "<dir>/../.." normalises to ".../.git/": the same directory, named without the slash.
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

}  // namespace velk
