#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "descriptor_io.h"
#include "file_lock.h"
#include "keyed_hash.h"

struct stat;

namespace velk {

// How often a writer tries a fresh temp name (or makes a vanished directory
// again) before it gives up.
inline constexpr int kCreateAttempts = 100;

// Whether two stat results are one file (device and inode).
bool same_file(const struct stat& a, const struct stat& b);

// A new file being written beside its final name. Where the file system
// has O_TMPFILE it has no name until commit (and, to replace the target, a
// temp name only between a link and a rename), so a writer killed while it
// writes leaves nothing behind. Elsewhere it is ".<name>.tmp.<random>",
// locked with flock() while its writer lives; every new TempFile for the same
// target first removes such files whose lock is free (their writer is gone),
// and never one whose writer still holds it.
class TempFile {
 public:
  // How the file is made: `named` skips O_TMPFILE (for tests of the
  // fallback that file systems without it take).
  enum class Naming { unnamed_where_possible, named };

  // Creates the temp file for `target` with `mode` (less the umask),
  // creating missing directories. Check ok() before using it.
  TempFile(const std::filesystem::path& target, mode_t mode, Naming naming = Naming::unnamed_where_possible);
  ~TempFile();  // removes the named temp file if it was not committed
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }  // "cannot create a temporary file in <dir>: <reason>"
  int fd() const { return lock_.fd(); }

  // Flushes the data to disk and renames the file over the target, so
  // readers see the old content or the new. Recreates the directory should
  // it have been removed meanwhile. Returns the error text, empty on success.
  [[nodiscard]] std::string commit_replace();

  // Like commit_replace, but never over an existing target: then returns
  // empty with `*exists` set and the target untouched.
  std::string commit_exclusive(bool* exists);

 private:
  std::string flush_to_disk();
  // Locks the new file open as `fd`, keeping it; false with error_ set when it cannot be.
  bool take(Fd fd, const std::filesystem::path& path);
  std::string link_as(const std::filesystem::path& name, bool* exists);

  std::filesystem::path target_;
  std::filesystem::path named_;  // the fallback's path; empty for an O_TMPFILE
  FileLock lock_;  // the file itself, open and locked
  std::string error_;
};

// Replaces `file` with `bytes` atomically through a TempFile of mode 0600.
// Returns the error text, empty on success.
[[nodiscard]] std::string write_file_atomic(const std::filesystem::path& file, std::string_view bytes);

// A fresh temp name for `target`, beside it: ".<name>.tmp.<16 hex digits>".
std::filesystem::path fresh_temp_path(const std::filesystem::path& target);

// Where the random part of temp names comes from: system_random, which
// never waits for entropy; when it has none, a count, the pid and the clock
// still give each name its own. Tests put a source in place to see that
// fallback; returns the source replaced.
RandomSource set_temp_name_source(RandomSource source);

// The name of the target that `name` is a temp name of (".ada.tmp.0123456789abcdef"
// gives "ada"), or empty when it is not one fresh_temp_path gives.
std::string temp_name_target(std::string_view name);

// Makes `target` a second name of the file at `existing` (a hard link; a
// symbolic link is linked as itself), replacing what `target` named in one
// rename, through a temp name beside it that remove_stale_temp_files takes
// if the process dies in between. ENOENT when `existing` is gone. Returns
// the error text, empty on success, with errno's value in `*error_number`.
[[nodiscard]] std::string link_replace(const std::filesystem::path& existing, const std::filesystem::path& target,
                         int* error_number = nullptr);

// Removes the temp files that writers of `target` left when they were
// killed (named ones whose lock is free). Returns how many were removed.
int remove_stale_temp_files(const std::filesystem::path& target);

}  // namespace velk
