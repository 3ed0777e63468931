#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "file_io.h"
#include "time_text.h"

namespace velk {

// The registry file on disk. A repository is outside input, so its
// registry may be anything git or a user can put there: only a regular
// file is read (opened without blocking, checked with fstat) and only up to
// kMaxRegistryBytes; a symbolic link is followed to read it and updated
// where it points, never created through.

// About seventeen million agents at sixty bytes each.
inline constexpr std::uintmax_t kMaxRegistryBytes = std::uintmax_t{1} << 30;

// One update of a registry file, under its lock. The lock is an flock() on
// the directory that holds the file (`.claude`, or the directory a linked
// registry lives in), not on a lock file beside it: nothing is created to
// take the lock, so no link in a repository can make it create a file
// elsewhere, and every writer of a shared target locks the same directory.
// The lock is held until destruction.
class RegistryUpdate {
 public:
  // Resolves a link, takes the lock and opens the current file (none is
  // fine). On failure error() says why and nothing was changed.
  explicit RegistryUpdate(const std::filesystem::path& registry);
  RegistryUpdate(const RegistryUpdate&) = delete;
  RegistryUpdate& operator=(const RegistryUpdate&) = delete;

  const std::string& error() const { return error_; }

  // Records `id` as active at `now` and last used, and puts the new file in
  // place (a temp file beside the target, renamed onto it) with the old
  // file's mode, owner and group; a new registry gets 0666 less the umask.
  // A file that is not a usable registry, or that nests too deep, is left
  // alone. Returns the error text, empty on success.
  std::string record(std::string_view id, TimePoint now);

  // After a successful record(): puts back the file as it was before (or
  // removes the one record() created). Returns the error text, empty on success.
  std::string undo();

 private:
  std::string write_new(std::string_view id, TimePoint now);
  std::string write_edited(std::string_view id, TimePoint now);
  std::string write_copy_of_old();
  std::string keep_old_owner_and_mode(int fd) const;

  std::filesystem::path path_;    // as the repository names it
  std::filesystem::path target_;  // the file itself, links resolved
  Fd lock_;
  Fd old_;                        // the file before record(); not valid when there was none
  struct stat old_info_ {};
  bool recorded_ = false;
  std::string error_;
};

// RegistryUpdate(file).record(id, now): the error text, empty on success.
std::string record_agent(const std::filesystem::path& file, std::string_view id, TimePoint now);

}  // namespace velk
