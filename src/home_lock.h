#pragma once

#include <filesystem>
#include <string>

#include "descriptor_io.h"

namespace velk {

// The tool-home lock: an exclusive flock() on the tool home directory
// itself, opened read-only. Velk's writers of contexts (context-save, fork's
// link of the new context, clear-psyche, forget --context's clearing) and
// prune's final check-and-write hold it, so prune's last look at an agent
// and the write of its context never interleave. No lock file is made, and
// a tool home that does not exist is never created to take it: with no home
// there is nothing in it to lock. Where the registry's lock is held too, it
// is taken first, then this one.
class HomeLock {
 public:
  // Waits for the lock on `tool_home`. A home that does not exist leaves
  // the lock not held and no error; one that cannot be opened or locked
  // (not a directory, no permission) sets error().
  explicit HomeLock(const std::filesystem::path& tool_home);

  bool held() const { return fd_.valid(); }
  // "cannot lock the tool home <path>: <reason>", or empty.
  const std::string& error() const { return error_; }

 private:
  Fd fd_;
  std::string error_;
};

}  // namespace velk
