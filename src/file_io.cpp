/*
 * Reads whole files, writes them so that a reader never sees half of one, and holds an flock() on
 * a lock file. Both writers first fill and flush a temp file beside the target, then differ in how
 * they give it the name: rename() replaces what is there, link() refuses to. The functions return
 * an empty string for success and a sentence with the path and reason otherwise.
 */
#include "file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <system_error>

namespace velk {

namespace fs = std::filesystem;

namespace {

std::string failure(std::string_view action, const fs::path& path, int error) {
  return fmt::format("cannot {} {}: {}", action, path.string(), std::strerror(error));
}

// Closes a descriptor when the scope ends.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Repeats write() until nothing is left, since one call may take only part of the bytes; on false,
// errno still holds the reason.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A temp file beside `file`, holding `bytes`, flushed to disk; its path goes
// to `*temp`. Removed again on failure.
std::string write_temp_beside(const fs::path& file, std::string_view bytes, std::string* temp) {
  // The temp file shares the target's directory because rename() and link() cannot cross file
  // systems.
  const fs::path dir = file.parent_path();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return failure("create directory", dir, ec.value());
  *temp = (dir / ("." + file.filename().string() + ".tmp.XXXXXX")).string();
  const int fd = ::mkostemp(temp->data(), O_CLOEXEC);
  if (fd < 0) return failure("create a temporary file in", dir, errno);
  FdCloser closer{fd};
  // Flushed before it gets its final name, so that name does not come to stand for content that is
  // not yet on disk.
  if (!write_all(fd, bytes) || ::fsync(fd) != 0) {
    // Kept now, because unlink() may overwrite errno.
    const int error = errno;
    ::unlink(temp->c_str());
    return failure("write", *temp, error);
  }
  return {};
}

}  // namespace

ReadResult read_file(const fs::path& file) {
  ReadResult result;
  // Drops the part already read, so a failed result carries no bytes.
  const auto fail = [&](int error) {
    result.bytes.clear();
    result.error_number = error;
    result.error = failure("read", file, error);
    return result;
  };
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  FdCloser closer{fd};
  std::array<char, 65536> buffer;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) {
      result.bytes.append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n == 0) {
      return result;
    } else if (errno != EINTR) {
      return fail(errno);
    }
  }
}

std::string write_file_atomic(const fs::path& file, std::string_view bytes) {
  std::string temp;
  if (std::string error = write_temp_beside(file, bytes, &temp); !error.empty()) return error;
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return failure("replace", file, error);
  }
  return {};
}

std::string write_file_exclusive(const fs::path& file, std::string_view bytes, bool* exists) {
  *exists = false;
  std::string temp;
  if (std::string error = write_temp_beside(file, bytes, &temp); !error.empty()) return error;
  // link() fails with EEXIST instead of replacing, so a context that appears
  // between our check and this moment is never overwritten.
  const int rc = ::link(temp.c_str(), file.c_str());
  // Saved before unlink(), which runs in both cases: after a successful link the file lives on
  // under its final name.
  const int error = errno;
  ::unlink(temp.c_str());
  if (rc == 0) return {};
  if (error == EEXIST) {
    *exists = true;
    return {};
  }
  return failure("create", file, error);
}

FileLock::FileLock(const fs::path& lock_file) {
  std::error_code ec;
  fs::create_directories(lock_file.parent_path(), ec);
  fd_ = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    error_ = failure("open lock file", lock_file, errno);
    return;
  }
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    error_ = failure("lock", lock_file, errno);
    ::close(fd_);
    // Marks the lock as not held, so the destructor does not close the descriptor again.
    fd_ = -1;
    return;
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

}  // namespace velk
