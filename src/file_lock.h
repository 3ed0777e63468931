#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string_view>

#include "descriptor_io.h"
#include "outside_input.h"
#include "result.h"

namespace velk {

// Every lock velk takes: an exclusive flock() on a directory or on a file
// it has open. Locks are known by what they lock (its device and inode),
// in one table for the whole process: a second lock of something this
// process holds already shares that hold instead of opening it again, so
// velk never waits on itself when two locks name one directory (the
// registry's directory that is the tool home). The lock is released when
// the last FileLock sharing it goes.
class FileLock {
 public:
  // Whether to wait for a holder to let go, or to give up at once: a lock
  // that is taken is a living writer's (how abandoned temp files and
  // directories are told from a working writer's).
  enum class Wait { until_free, not_at_all };

  FileLock() = default;  // holds nothing

  // Locks the directory at `path`, opened read-only; `links` says whether a
  // symbolic link as its last component is followed. `what` names it in the
  // failure: "cannot lock <what> <path>: <reason>", with the errno in
  // Failure::error_number (ENOENT when there is nothing there). With
  // Wait::not_at_all a lock that someone holds (this process included) gives
  // a FileLock that is not held, and no failure.
  static Result<FileLock> directory(const std::filesystem::path& path, Links links, Wait wait, std::string_view what);

  // Locks the file open as `fd`, which the lock then keeps open (fd()
  // reads and writes it). `path` and `what` name it in the failure.
  static Result<FileLock> open_file(Fd fd, const std::filesystem::path& path, Wait wait, std::string_view what);

  bool held() const { return hold_ != nullptr; }
  int fd() const;  // the locked descriptor, -1 when not held
  // What is locked: st_dev and st_ino of the locked file.
  dev_t device() const;
  ino_t inode() const;

  // How many locks of this process share the hold of what `other` locks:
  // 0 when none holds it (for tests and the order check).
  static long holds_in_process(dev_t device, ino_t inode);

  struct Hold;

 private:
  explicit FileLock(std::shared_ptr<Hold> hold) : hold_(std::move(hold)) {}
  static Result<FileLock> lock(Fd fd, const std::filesystem::path& path, Wait wait, std::string_view what);

  std::shared_ptr<Hold> hold_;
};

}  // namespace velk
