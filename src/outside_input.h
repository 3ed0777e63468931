#pragma once

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>

#include "descriptor_io.h"

namespace velk {

// Outside input (a repository's registry, a presence record, a saved
// context): opened without ever blocking and read only as a regular file
// within a cap. Errors read "cannot read <path>: <reason>".

struct [[nodiscard]] ReadResult {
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

struct [[nodiscard]] OpenResult {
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

// read_regular_file of `relative` below the directory open as `dir_fd`,
// which messages name as `dir` / `relative`: for many files of one
// directory, each reached without walking the directory's own path again
// and without a path built unless a message needs it.
ReadResult read_regular_file_at(int dir_fd, const std::filesystem::path& dir, const std::string& relative,
                                 std::uintmax_t max_bytes, Links links = Links::follow);

}  // namespace velk
