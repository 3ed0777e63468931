#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velk {

// File access for the live commands. Errors come back as text in the form
// "cannot <do> <path>: <reason>", ready for the user.

struct ReadResult {
  std::string bytes;
  std::string error;  // empty on success
  int error_number = 0;  // errno of the failure, 0 on success
  bool ok() const { return error.empty(); }
  bool missing() const { return error_number == ENOENT; }
};

// The whole content of `file`. A directory is an error (EISDIR).
ReadResult read_file(const std::filesystem::path& file);

// Replaces `file` with `bytes` atomically: a temp file in the same directory,
// written and flushed to disk, then renamed over the target, so readers see
// the old content or the new, never a mix. Creates missing directories.
// Returns the error text, empty on success.
std::string write_file_atomic(const std::filesystem::path& file, std::string_view bytes);

// Like write_file_atomic, but never replaces an existing file: when `file`
// exists the call leaves everything as it was and sets `*exists`.
std::string write_file_exclusive(const std::filesystem::path& file, std::string_view bytes, bool* exists);

// An exclusive advisory lock on a lock file, held until destruction.
class FileLock {
 public:
  // Creates the lock file if needed and blocks until the lock is ours.
  // On failure, error() says why and the lock is not held.
  explicit FileLock(const std::filesystem::path& lock_file);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
};

}  // namespace velk
