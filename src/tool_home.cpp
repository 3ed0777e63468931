#include "tool_home.h"

#include <cerrno>

namespace velk {

Result<ToolHomeLock> ToolHomeLock::take(const ToolHome& home) {
  Result<FileLock> lock = FileLock::directory(home.path(), Links::follow, FileLock::Wait::until_free, "the tool home");
  // A home that does not exist has nothing in it to guard.
  if (!lock && lock.error_number() == ENOENT) return ToolHomeLock(FileLock());
  if (!lock) return lock.failure();
  return ToolHomeLock(std::move(lock.value()));
}

}  // namespace velk
