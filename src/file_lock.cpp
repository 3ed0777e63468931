#include "file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <fmt/format.h>
#include <map>
#include <utility>

namespace velk {

namespace fs = std::filesystem;

struct FileLock::Hold {
  Fd fd;
  dev_t device = 0;
  ino_t inode = 0;
  ~Hold();
};

namespace {

using LockedIdentity = std::pair<dev_t, ino_t>;

// What this process holds locked, by identity. velk runs its commands on one
// thread; the table is only ever touched there.
std::map<LockedIdentity, std::weak_ptr<FileLock::Hold>>& held_locks() {
  static std::map<LockedIdentity, std::weak_ptr<FileLock::Hold>> table;
  return table;
}

std::string lock_error(std::string_view what, const fs::path& path, int error) {
  return io_error(what.empty() ? std::string("lock") : fmt::format("lock {}", what), path, error);
}

}  // namespace

FileLock::Hold::~Hold() {
  // The table entry goes with the hold; closing the descriptor releases the lock.
  auto& table = held_locks();
  const auto found = table.find({device, inode});
  if (found != table.end() && found->second.expired()) table.erase(found);
}

Result<FileLock> FileLock::directory(const fs::path& path, Links links, Wait wait, std::string_view what) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (links == Links::refuse ? O_NOFOLLOW : 0);
  Fd fd(::open(path.c_str(), flags));
  if (!fd.valid()) return fail(lock_error(what, path, errno), errno);
  return lock(std::move(fd), path, wait, what);
}

Result<FileLock> FileLock::open_file(Fd fd, const fs::path& path, Wait wait, std::string_view what) {
  return lock(std::move(fd), path, wait, what);
}

Result<FileLock> FileLock::lock(Fd fd, const fs::path& path, Wait wait, std::string_view what) {
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(lock_error(what, path, errno), errno);
  auto& table = held_locks();
  const LockedIdentity identity{info.st_dev, info.st_ino};
  if (const auto found = table.find(identity); found != table.end()) {
    if (std::shared_ptr<Hold> shared = found->second.lock()) {
      // Held here already: waiting would be waiting on ourselves, and a
      // try finds it taken, as by any living writer.
      if (wait == Wait::not_at_all) return FileLock();
      return FileLock(std::move(shared));
    }
  }
  const int operation = wait == Wait::not_at_all ? LOCK_EX | LOCK_NB : LOCK_EX;
  while (::flock(fd.get(), operation) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK && wait == Wait::not_at_all) return FileLock();
    return fail(lock_error(what, path, errno), errno);
  }
  auto hold = std::make_shared<Hold>();
  hold->fd = std::move(fd);
  hold->device = info.st_dev;
  hold->inode = info.st_ino;
  table[identity] = hold;
  return FileLock(std::move(hold));
}

int FileLock::fd() const { return hold_ ? hold_->fd.get() : -1; }
dev_t FileLock::device() const { return hold_ ? hold_->device : 0; }
ino_t FileLock::inode() const { return hold_ ? hold_->inode : 0; }

long FileLock::holds_in_process(dev_t device, ino_t inode) {
  const auto& table = held_locks();
  const auto found = table.find({device, inode});
  return found == table.end() ? 0 : found->second.use_count();
}

}  // namespace velk
