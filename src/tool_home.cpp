#include "tool_home.h"

#include <cerrno>

namespace velk {

ToolHomeLock::ToolHomeLock(const ToolHome& home) VELK_NO_THREAD_SAFETY_ANALYSIS {
  Result<FileLock> lock = FileLock::directory(home.path(), Links::follow, FileLock::Wait::until_free, "the tool home");
  ++held_;
  if (lock) {
    lock_ = std::move(lock.value());
  } else if (lock.error_number() != ENOENT) {  // a home that does not exist has nothing in it to guard
    taken_ = lock.failure();
  }
}

ToolHomeLock::~ToolHomeLock() VELK_NO_THREAD_SAFETY_ANALYSIS { --held_; }

}  // namespace velk
