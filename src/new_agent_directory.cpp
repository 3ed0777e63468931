#include "new_agent_directory.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "agent_id.h"
#include "temp_file.h"

namespace velk {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kDirectoryMode = 0777;  // less the umask, as for every directory velk makes


// The directory at `path`, locked (waiting for the lock, or not when
// `wait` is false), and still the one at `path` once locked: invalid when it
// cannot be opened or locked, or was removed or replaced meanwhile.
Fd locked_directory(const fs::path& path, bool wait) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return {};
  int rc = 0;
  while ((rc = ::flock(fd.get(), wait ? LOCK_EX : LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  struct stat held {}, named {};
  if (rc != 0 || ::fstat(fd.get(), &held) != 0 || ::lstat(path.c_str(), &named) != 0 || !same_file(held, named)) return {};
  return fd;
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
    lock_ = locked_directory(temp, true);
    if (lock_.valid()) {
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
// what a context no longer there left beside it.
std::string NewAgentDirectory::move_files_into_existing(std::string_view first, bool* exists) {
  struct stat info {};
  if (::lstat(target_.c_str(), &info) != 0) return io_error("look for", target_, errno);
  if (!S_ISDIR(info.st_mode)) {
    *exists = true;
    return {};
  }
  const fs::path first_target = target_ / std::string(first);
  if (const int error = rename_no_replace(file(first), first_target); error != 0) {
    if (error == EEXIST) {
      *exists = true;
      return {};
    }
    return io_error("create", first_target, error);
  }
  std::vector<fs::path> rest;
  std::error_code ec;
  for (fs::directory_iterator it(temp_, ec), end; !ec && it != end; it.increment(ec)) rest.push_back(it->path());
  for (const fs::path& path : rest) (void)::rename(path.c_str(), (target_ / path.filename()).c_str());
  return {};  // the temporary directory, now empty, goes with this object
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
    const Fd held = locked_directory(path, false);
    if (!held.valid()) continue;  // its builder is alive, or it is no directory of ours
    std::error_code remove_error;
    removed += fs::remove_all(path, remove_error) > 0 ? 1 : 0;
  }
  return removed;
}

}  // namespace velk
