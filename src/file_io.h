#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velk {

// File access for the live commands. Errors come back as text in the form
// "cannot <do> <path>: <reason>", ready for the user, with the errno beside
// it where callers must tell causes apart.

// "cannot <action> <path>: <strerror(error)>".
std::string io_error(std::string_view action, const std::filesystem::path& path, int error);

// Owns one file descriptor and closes it on destruction; move-only, so a
// descriptor is closed exactly once.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership: the caller closes the returned descriptor.
  int release() noexcept;
  // Closes now, ignoring errors (for descriptors only read from).
  void reset() noexcept;
  // Closes now and returns 0, or the errno of close(): for a written file
  // that error can be the first sign that the data did not reach the disk.
  int close() noexcept;

 private:
  int fd_ = -1;
};

// Writes all of `bytes` to `fd`, retrying short writes and EINTR, and
// waiting with poll() when the descriptor is non-blocking. Returns 0 or errno.
int write_all(int fd, std::string_view bytes);

// Reads up to `size` bytes into `buffer`, retrying EINTR and waiting with
// poll() when the descriptor is non-blocking (so a non-blocking stdin is
// never taken for its end). Returns the count (0: end of file), or -1 with errno set.
ssize_t read_some(int fd, char* buffer, std::size_t size);

struct ReadResult {
  std::string bytes;
  std::string error;  // empty on success
  int error_number = 0;  // errno of the failure, 0 on success
  bool ok() const { return error.empty(); }
  bool missing() const { return error_number == ENOENT; }
};

// The rest of the already opened `fd`, which fstat gave as
// `expected_size` bytes: EFBIG past `max_bytes`, ENOMEM ("not enough
// memory") when it cannot be held, else the read's errno.
ReadResult read_opened_file(int fd, const std::filesystem::path& file, std::uintmax_t max_bytes,
                            std::uintmax_t expected_size);

// Whether a symbolic link at the last component of a path is followed.
enum class Links { follow, refuse };

struct OpenResult {
  Fd fd;
  std::uintmax_t size = 0;  // st_size when opened
  std::string error;        // empty on success
  int error_number = 0;     // errno; EINVAL for "not a regular file", EFBIG for over the cap
  bool ok() const { return error.empty(); }
  bool missing() const { return error_number == ENOENT; }
};

// Opens outside input for reading without ever blocking: O_NONBLOCK (a FIFO
// or a terminal cannot hang the open), O_CLOEXEC, O_NOFOLLOW with
// Links::refuse; then fstat must show a regular file of at most `max_bytes`.
// On failure the error reads "cannot read <path>: not a regular file (a
// FIFO)" or "... : larger than <max> bytes" or the system's reason.
OpenResult open_regular_file(const std::filesystem::path& file, std::uintmax_t max_bytes,
                             Links links = Links::follow);

// open_regular_file, then the whole content, stopping with EFBIG should the
// file grow past `max_bytes` while it is read.
ReadResult read_regular_file(const std::filesystem::path& file, std::uintmax_t max_bytes,
                             Links links = Links::follow);

// The outcome of a streaming copy: which side failed, if any, and why.
struct CopyResult {
  enum class Failed { none, read, write };
  std::uintmax_t bytes = 0;  // copied before the end or the failure
  Failed failed = Failed::none;
  int error_number = 0;
  bool ok() const { return failed == Failed::none; }
};

// Whether a copy starts writing its output to disk as it goes: for a new
// file that is flushed (fsync) before it is linked in, where it spares most
// of the wait at the end. Offsets are those of a file written from 0.
enum class Flush { none, write_behind };

// Copies from `in` to `out` until `in` ends, in kernel space with
// copy_file_range where both sides allow it (a reflink on file systems that
// share extents), else through a fixed 128 KiB buffer, which also serves
// pipes, terminals and non-blocking descriptors (waited for with poll):
// memory stays constant whatever the size. Both descriptors are used from
// their current offsets. For fork's copy: TempFile, copy_stream, commit.
CopyResult copy_stream(int in, int out, Flush flush = Flush::none);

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
  int fd() const { return fd_.get(); }

  // Flushes the data to disk and renames the file over the target, so
  // readers see the old content or the new. Recreates the directory should
  // it have been removed meanwhile. Returns the error text, empty on success.
  std::string commit_replace();

  // Like commit_replace, but never over an existing target: then returns
  // empty with `*exists` set and the target untouched.
  std::string commit_exclusive(bool* exists);

 private:
  std::string flush_to_disk();
  std::string link_as(const std::filesystem::path& name, bool* exists);

  std::filesystem::path target_;
  std::filesystem::path named_;  // the fallback's path; empty for an O_TMPFILE
  Fd fd_;
  std::string error_;
};

// Replaces `file` with `bytes` atomically through a TempFile of mode 0600.
// Returns the error text, empty on success.
std::string write_file_atomic(const std::filesystem::path& file, std::string_view bytes);

// Removes the temp files that writers of `target` left when they were
// killed (named ones whose lock is free). Returns how many were removed.
int remove_stale_temp_files(const std::filesystem::path& target);

}  // namespace velk
