#include "repository_identity.h"

#include <sys/stat.h>

#include "git_pointer.h"

namespace velk {

namespace fs = std::filesystem;

namespace {

// Both paths lead to one file, however each is spelt.
bool one_file(const fs::path& a, const fs::path& b) {
  struct stat first {};
  struct stat second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// The main checkout a common directory belongs to, as its real path so it
// is spelt as the main checkout's own working directory is; nothing when
// it is not a directory.
std::optional<fs::path> checkout_holding(const fs::path& common_dir) {
  std::error_code ec;
  const fs::path real = fs::canonical(common_dir, ec);
  if (ec || !fs::is_directory(real, ec)) return std::nullopt;
  return real.filename() == ".git" ? real.parent_path() : real;
}

}  // namespace

fs::path checkout_of(const fs::path& working_tree) {
  const fs::path dot_git = working_tree / ".git";
  // A `.git` directory, or anything that is no pointer, reads as nullopt: a main checkout names itself.
  const std::optional<fs::path> admin = read_git_pointer(dot_git, "gitdir: ", working_tree);
  if (!admin) return working_tree;
  // No commondir: a submodule or a separate git directory, a repository of its own.
  const std::optional<fs::path> common = read_git_pointer(*admin / "commondir", "", *admin);
  if (!common) return working_tree;
  // Without git's back-link to this very `.git`, any directory could claim
  // to be a worktree of someone else's repository.
  const std::optional<fs::path> back_link = read_git_pointer(*admin / "gitdir", "", *admin);
  if (!back_link || !one_file(*back_link, dot_git)) return working_tree;
  return checkout_holding(*common).value_or(working_tree);
}

fs::path repository_name(const fs::path& registry_dir, const std::optional<fs::path>& working_tree) {
  if (!working_tree) return registry_dir;
  const fs::path checkout = checkout_of(*working_tree);
  if (checkout == *working_tree) return registry_dir;
  const fs::path place = registry_dir.lexically_relative(*working_tree);
  // A registry is found at or below its working tree; one that is not is named as it was.
  if (place.empty() || *place.begin() == "..") return registry_dir;
  if (place == ".") return checkout;
  return (checkout / place).lexically_normal();
}

}  // namespace velk
