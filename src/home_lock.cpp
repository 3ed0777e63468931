/*
 * Takes an exclusive flock on the tool home directory, retrying when a signal interrupts the wait.
 * The descriptor moves into fd_ only once locked, so failures leave held() false.
 */
#include "home_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace velk {

HomeLock::HomeLock(const std::filesystem::path& tool_home) {
  Fd dir(::open(tool_home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) {
    if (errno != ENOENT) error_ = io_error("lock the tool home", tool_home, errno);
    return;
  }
  while (::flock(dir.get(), LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    error_ = io_error("lock the tool home", tool_home, errno);
    return;
  }
  fd_ = std::move(dir);
}

}  // namespace velk
