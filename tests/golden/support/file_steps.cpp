/*
 * Reads and writes whole files through POSIX calls and turns their errors into CheckFailure; only
 * try_read_file hands the error back as a value. Steps that create or change a path run as
 * callbacks under the lock that an interrupt takes. That lock is not recursive, so a callback must
 * not call another tracked step. A replacement goes through a temp file, fsync and rename, and the
 * temp path is forgotten at the end.
 */
#include "file_steps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <system_error>

#include "check_failure.h"
#include "cleanup.h"
#include "foundation/os_error.h"
#include "foundation/posix.h"

namespace golden {

namespace fs = std::filesystem;

namespace {

// On open() this applies only to a new file and is narrowed by the umask; fchmod() sets it
// exactly.
constexpr mode_t kWrittenFileMode = 0644;

// Writes all of `bytes` to `fd`; false (errno set) when a write fails.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // A write may take fewer bytes than asked: if 4 of 10 are taken, the next round writes the
    // other 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Creates `.<name>.XXXXXX` beside `file` and writes `bytes` to it, durably,
// so the rename that follows can only publish complete content. Returns the
// temp file's path; throws CheckFailure, with no temp file left behind.
fs::path write_temp_beside(const fs::path& file, std::string_view bytes) {
  int fd = -1;
  // Recorded, so an interrupt of the suite removes it too.
  const fs::path temp = create_tracked_path([&] {
    std::string name = (file.parent_path() / fmt::format(".{}.XXXXXX", file.filename().string())).string();
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    return fd < 0 ? fs::path() : fs::path(name);
  });
  if (fd < 0) {
    // The callback returns an empty path on failure and that was recorded too, so it is taken out
    // again.
    forget_path(temp);
    fail(fmt::format("cannot create a temp file beside {}: {}", file.string(), foundation::os_error(errno)));
  }
  const foundation::posix::Fd owner(fd);
  if (::fchmod(fd, kWrittenFileMode) != 0 || !write_all(fd, bytes) || ::fsync(fd) != 0) {
    // Saved first, because the clean-up calls below may overwrite errno.
    const int error = errno;
    ::unlink(temp.c_str());
    forget_path(temp);
    fail(fmt::format("cannot write {}: {}", temp.string(), foundation::os_error(error)));
  }
  return temp;
}

}  // namespace

FileRead try_read_file(const fs::path& file) {
  FileRead result;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    result.error = foundation::os_error(errno);
    return result;
  }
  const foundation::posix::Fd owner(fd);
  std::array<char, 65536> buffer;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) {
      result.bytes.append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n == 0) {
      return result;
    } else if (errno != EINTR) {
      result.error = foundation::os_error(errno);
      // A read that fails midway must not pass for a short file, so the part already read is
      // dropped.
      result.bytes.clear();
      return result;
    }
  }
}

void make_directories(const fs::path& dir) {
  change_tracked_path([&] {
    std::error_code error;
    fs::create_directories(dir, error);
    // Throwing from inside the callback is fine: the lock is released as the stack unwinds.
    if (error) fail(fmt::format("cannot create directory {}: {}", dir.string(), foundation::os_error(error.value())));
  });
}

void write_file(const fs::path& file, std::string_view bytes) {
  change_tracked_path([&] {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kWrittenFileMode);
    if (fd < 0) fail(fmt::format("cannot create {}: {}", file.string(), foundation::os_error(errno)));
    const foundation::posix::Fd owner(fd);
    if (!write_all(fd, bytes)) fail(fmt::format("cannot write {}: {}", file.string(), foundation::os_error(errno)));
  });
}

void replace_file(const fs::path& file, std::string_view bytes) {
  const fs::path temp = write_temp_beside(file, bytes);
  const int renamed = ::rename(temp.c_str(), file.c_str());
  const int error = errno;
  if (renamed != 0) ::unlink(temp.c_str());
  // Right for both outcomes: after a rename the temp name is gone, and after a failure it was
  // unlinked above.
  forget_path(temp);
  if (renamed != 0) fail(fmt::format("cannot replace {}: {}", file.string(), foundation::os_error(error)));
}

std::string read_file(const fs::path& file) {
  FileRead read = try_read_file(file);
  if (!read.ok()) fail(fmt::format("cannot read {}: {}", file.string(), read.error));
  // A member is not moved implicitly on return; without std::move the content would be copied.
  return std::move(read.bytes);
}

}  // namespace golden
