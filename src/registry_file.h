#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "file_io.h"
#include "lock_order.h"
#include "registry.h"
#include "registry_splice.h"
#include "time_text.h"
#include "tool_home.h"

namespace velk {

// The registry file on disk. A repository is outside input, so its
// registry may be anything git or a user can put there: only a regular
// file is read (opened without blocking, checked with fstat) and only up to
// kMaxRegistryBytes; a symbolic link is followed to read it and updated
// where it points, never created through.

// Reads the registry `file`: a missing file is an empty registry without
// problems; a file that is not a regular file (a FIFO, a device, a link to
// one), is larger than kMaxRegistryBytes or cannot be held in memory is
// unusable, with that as its problem, and is never waited on.
RegistryRead load_registry(const std::filesystem::path& file);

// One update of a registry file, under its lock. The lock is an flock() on
// the directory that holds the file (`.claude`, or the directory a linked
// registry lives in), not on a lock file beside it: nothing is created to
// take the lock, so no link in a repository can make it create a file
// elsewhere, and every writer of a shared target locks the same directory.
// The lock (a FileLock, so one directory that is also the tool home is
// locked once) is held until destruction. The tool home's lock, where a
// command needs both, comes second: an update cannot start while a
// ToolHomeLock is in scope (lock_order.h).
class VELK_SCOPED_CAPABILITY RegistryUpdate {
 public:
  // Resolves a link, takes the lock and reads the current file (none is
  // fine). On failure error() says why and nothing was changed; a file that
  // cannot be held in memory throws OutOfMemory ("reading the registry"),
  // so every command refuses it with OUT_OF_MEMORY, not as a file it cannot use.
  explicit RegistryUpdate(const std::filesystem::path& registry) VELK_ACQUIRE(registry_rank) VELK_TOOL_HOME_NOT_HELD;
  ~RegistryUpdate() VELK_RELEASE();
  RegistryUpdate(const RegistryUpdate&) = delete;
  RegistryUpdate& operator=(const RegistryUpdate&) = delete;

  const std::string& error() const { return error_; }
  // After a successful record(): whether it created the file.
  bool created() const { return recorded_ && !had_old_; }

  // Records `id` as active at `now` and last used (splice_recorded_agent),
  // and puts the new file in place (a temp file beside the target, renamed
  // onto it) with the old file's mode, owner and group; a new registry gets
  // 0666 less the umask. A file that is not a usable registry, or that
  // would grow past what readers read, is left alone. Returns the error
  // text, empty on success.
  [[nodiscard]] std::string record(std::string_view id, TimePoint now) { return record(std::span(&id, 1), now); }
  // The same for every agent of `ids` in one update (splice_recorded_agents),
  // last_used set as `last_used` says.
  [[nodiscard]] std::string record(std::span<const std::string_view> ids, TimePoint now,
                                   LastUsed last_used = LastUsed::last_given);

  // The registry as read under the lock: what forget() may remove. No file
  // is an empty registry; a file that is not usable says so in `problems`.
  // May throw std::bad_alloc.
  RegistryRead current() const;

  // Removes every entry of each of `ids` (splice_forgotten_agents) and puts
  // the new file in place as record() does; memory that runs out while it
  // splices throws OutOfMemory ("updating the registry"), the file left alone. An id that no entry names
  // (there is no file: none does) is returned in `*not_listed`, and the
  // file is left alone, as it is when it is not a usable registry. Returns
  // the error text, empty on success or when an id is not listed.
  [[nodiscard]] std::string forget(std::span<const std::string> ids, std::string* not_listed);
  // The same for `agents` as a lookup (prune's: a flag for each agent of current()).
  [[nodiscard]] std::string forget(const AgentsToForget& agents, std::string* not_listed);

  // After a successful record(): puts back the file as it was before (or
  // removes the one record() created). Returns the error text, empty on success.
  [[nodiscard]] std::string undo();

 private:
  [[nodiscard]] std::string refuse_linked_directory();
  // Writes the new file through `splice` and renames it onto the target.
  std::string replace(const std::function<RegistrySplice(const RegistrySink&)>& splice, std::string* not_listed);
  std::string prepare(const TempFile& temp) const;
  std::string keep_old_owner_and_mode(int fd) const;

  std::filesystem::path path_;    // as the repository names it
  std::filesystem::path target_;  // the file itself, links resolved
  FileLock lock_;
  bool had_old_ = false;          // there was a file before record()
  std::string old_text_;          // its content
  struct stat old_info_ {};
  bool recorded_ = false;
  std::string error_;
};

}  // namespace velk
