#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace velk {

// Descriptors and the loops that read and write them. Errors come back as
// text in the form "cannot <do> <path>: <reason>", ready for the user, or
// as the errno where callers must tell causes apart.

// "cannot <action> <path>: <strerror(error)>".
std::string io_error(std::string_view action, const std::filesystem::path& path, int error);

// Creates `dir` and its missing parents: empty, or the error text
// "cannot create directory <dir>: <reason>".
[[nodiscard]] std::string make_directories(const std::filesystem::path& dir);

// Owns one file descriptor and closes it on destruction; move-only, so a
// descriptor is closed exactly once. The tests' foundation has an Fd of its
// own (tests/foundation/posix.h), kept apart on purpose: the shipped velk
// links no test code, and the acceptance suite, which judges any build of
// velk from outside, compiles none of velk's sources.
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
  [[nodiscard]] int close() noexcept;

 private:
  int fd_ = -1;
};

// Writes all of `bytes` to `fd`, retrying short writes and EINTR, and
// waiting with poll() when the descriptor is non-blocking. Returns 0 or errno.
[[nodiscard]] int write_all(int fd, std::string_view bytes);

// Reads up to `size` bytes into `buffer`, retrying EINTR and waiting with
// poll() when the descriptor is non-blocking (so a non-blocking stdin is
// never taken for its end). Returns the count (0: end of file), or -1 with errno set.
ssize_t read_some(int fd, char* buffer, std::size_t size);

}  // namespace velk
