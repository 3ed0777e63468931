/*
 * Reads and writes whole files through system calls and creates directories. try_read_file returns
 * an error in its result, while the other steps throw it as a CheckFailure; read_file is
 * try_read_file with that throw added.
 */
#include "file_steps.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <system_error>

#include "check_failure.h"

namespace golden {

namespace fs = std::filesystem;

namespace {

std::string os_error(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

// Closes a descriptor when the scope ends.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

FileRead try_read_file(const fs::path& file) {
  FileRead result;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    result.error = os_error(errno);
    return result;
  }
  FdCloser closer{fd};
  std::array<char, 65536> buffer;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) {
      result.bytes.append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n == 0) {
      // End of file; an empty file gets here at once with no bytes and no error. EINTR matches no
      // branch, so the read is simply repeated.
      return result;
    } else if (errno != EINTR) {
      result.error = os_error(errno);
      // Drops what was read before the error, so a failed read never passes for a short file.
      result.bytes.clear();
      return result;
    }
  }
}

void make_directories(const fs::path& dir) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) fail(fmt::format("cannot create directory {}: {}", dir.string(), os_error(error.value())));
}

void write_file(const fs::path& file, std::string_view bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail(fmt::format("cannot create {}: {}", file.string(), os_error(errno)));
  // Closes the descriptor also when fail throws below.
  FdCloser closer{fd};
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(fmt::format("cannot write {}: {}", file.string(), os_error(errno)));
    // write may take only part: if 60 of 100 bytes went out, the next round sends the last 40.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string read_file(const fs::path& file) {
  FileRead read = try_read_file(file);
  if (!read.ok()) fail(fmt::format("cannot read {}: {}", file.string(), read.error));
  return std::move(read.bytes);
}

}  // namespace golden
