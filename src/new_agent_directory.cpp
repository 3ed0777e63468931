#include "new_agent_directory.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <system_error>
#include <vector>

#include "agent_id.h"
#include "temp_file.h"

namespace velk {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kDirectoryMode = 0700;  // private whatever the umask, as every directory velk makes


// The directory at `path`, locked (waiting for the lock, or not when
// `wait` is not_at_all), and still the one at `path` once locked: not held
// when it cannot be opened or locked, or was removed or replaced meanwhile.
// Below the tool home, so a link in its place is never followed.
FileLock locked_directory(const fs::path& path, FileLock::Wait wait) {
  Result<FileLock> lock = FileLock::directory(path, Links::refuse, wait, "directory");
  if (!lock || !lock->held()) return {};
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0 || named.st_dev != lock->device() || named.st_ino != lock->inode()) return {};
  return std::move(lock.value());
}

// Renames `from` to `to` unless something stands at `to`; returns 0 or the
// errno (EEXIST, or ENOTEMPTY for a directory over a directory). Where the
// file system cannot refuse atomically (no RENAME_NOREPLACE), a file is
// linked then unlinked, which refuses alike; a directory gets EINVAL.
[[nodiscard]] int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int error = errno;
  if (error != EINVAL && error != ENOSYS) return error;
  struct stat info {};
  if (::lstat(from.c_str(), &info) != 0) return errno;
  if (S_ISDIR(info.st_mode)) return EINVAL;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  // Both names are the one file now, in place: a `from` left behind is in
  // the builder's temporary directory, which goes with it.
  (void)::unlink(from.c_str());
  return 0;
}

}  // namespace

NewAgentDirectory::NewAgentDirectory(const fs::path& agent_dir) : target_(agent_dir) {
  const fs::path agents = agent_dir.parent_path();
  error_ = make_directories(agents);
  if (!error_.empty()) return;
  remove_abandoned_agent_directories(agents);
  int error = 0;
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    const fs::path temp = fresh_temp_path(agent_dir);
    if (::mkdir(temp.c_str(), kDirectoryMode) != 0) {
      error = errno;
      if (error == EEXIST) continue;
      break;
    }
    // A sweeper may take it for abandoned before it is locked: then it is
    // gone once the lock is ours, and another name is tried.
    lock_ = locked_directory(temp, FileLock::Wait::until_free);
    if (lock_.held()) {
      temp_ = temp;
      return;
    }
    error = ENOENT;
  }
  error_ = io_error("create a temporary directory in", agents, error);
}

NewAgentDirectory::~NewAgentDirectory() {
  if (temp_.empty() || committed_) return;
  std::error_code ec;
  fs::remove_all(temp_, ec);
}

std::string NewAgentDirectory::commit(std::string_view first, bool* exists) {
  *exists = false;
  if (!ok()) return error_;
  const int error = rename_no_replace(temp_, target_);
  if (error == 0) {
    committed_ = true;
    return {};
  }
  if (error == EEXIST || error == ENOTEMPTY) return move_files_into_existing(first, exists);
  if (error == EINVAL && ::mkdir(target_.c_str(), kDirectoryMode) == 0) return move_files_into_existing(first, exists);
  if (error == EINVAL && errno == EEXIST) return move_files_into_existing(first, exists);
  return io_error("create", target_, error);
}

// A directory stands at the target: a killed writer's leftover, or one that
// holds other files of the agent. The first file goes in only where none
// stands; the rest describe it (where it was saved from), so they replace
// what a context no longer there left beside it. Every file lands, or none
// does: what stands in the way of one is found before anything moves, and
// a move that fails all the same takes the first file back out.
std::string NewAgentDirectory::move_files_into_existing(std::string_view first, bool* exists) {
  struct stat info {};
  if (::lstat(target_.c_str(), &info) != 0) return io_error("look for", target_, errno);
  if (!S_ISDIR(info.st_mode)) {
    *exists = true;
    return {};
  }
  std::vector<fs::path> rest;
  std::error_code ec;
  for (fs::directory_iterator it(temp_, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() != first) rest.push_back(it->path());
  }
  if (ec) return io_error("read", temp_, ec.value());
  for (const fs::path& path : rest) {
    const fs::path in_place = target_ / path.filename();
    if (::lstat(in_place.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      return in_the_way(in_place, EISDIR);
    }
  }
  const fs::path first_target = target_ / std::string(first);
  if (const int error = rename_no_replace(file(first), first_target); error != 0) {
    if (error == EEXIST) {
      *exists = true;
      return {};
    }
    return io_error("create", first_target, error);
  }
  for (const fs::path& path : rest) {
    const fs::path in_place = target_ / path.filename();
    if (::rename(path.c_str(), in_place.c_str()) == 0) continue;
    const int error = errno;
    if (::rename(first_target.c_str(), file(first).c_str()) != 0) {
      return fmt::format("{}; and {} could not be taken back: {}", io_error("create", in_place, error),
                         first_target.string(), std::strerror(errno));
    }
    return in_the_way(in_place, error);
  }
  return {};  // the temporary directory, now empty, goes with this object
}

std::string NewAgentDirectory::in_the_way(const fs::path& in_place, int error) const {
  return fmt::format("cannot put {} beside the new context: {}; move it out of the way and try again; "
                     "nothing was changed",
                     in_place.string(), std::strerror(error));
}

int remove_abandoned_agent_directories(const fs::path& agents_dir) {
  std::vector<fs::path> candidates;
  std::error_code ec;
  for (fs::directory_iterator it(agents_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(".") && is_valid_agent_id(temp_name_target(name))) candidates.push_back(it->path());
  }
  int removed = 0;
  for (const fs::path& path : candidates) {
    const FileLock held = locked_directory(path, FileLock::Wait::not_at_all);
    if (!held.held()) continue;  // its builder is alive, or it is no directory of ours
    std::error_code remove_error;
    removed += fs::remove_all(path, remove_error) > 0 ? 1 : 0;
  }
  return removed;
}

}  // namespace velk
