#include "descriptor_io.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

namespace velk {

namespace fs = std::filesystem;

std::string io_error(std::string_view action, const fs::path& path, int error) {
  return fmt::format("cannot {} {}: {}", action, path.string(), std::strerror(error));
}

namespace {

constexpr mode_t kMadeDirectoryMode = 0700;

// Whether `path` is a directory, a link to one included: a directory on
// the way may be reached through a link (a tool home in a linked folder).
bool is_a_directory(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

// Each missing component is made 0700 (the umask can only take bits away),
// so what velk creates is private whatever the umask; one that exists keeps
// its mode, so a tool home of /tmp stays 1777.
std::string make_directories(const fs::path& dir) {
  fs::path made;
  for (const fs::path& part : dir) {
    made /= part;
    if (part.empty() || is_a_directory(made)) continue;
    // Another process may make it between the look and the mkdir: fine.
    if (::mkdir(made.c_str(), kMadeDirectoryMode) == 0) continue;
    const int error = errno;
    if (error == EEXIST && is_a_directory(made)) continue;
    return io_error("create directory", dir, error == EEXIST ? ENOTDIR : error);
  }
  return {};
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

int Fd::release() noexcept {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

// A close() that fails here has no one to tell: a writer that must know
// calls close() itself and checks it.
void Fd::reset() noexcept { (void)close(); }

int Fd::close() noexcept {
  if (fd_ < 0) return 0;
  // Linux releases the descriptor even when close() fails, EINTR included,
  // so retrying could close a descriptor another part of the program just got.
  const int rc = ::close(fd_);
  fd_ = -1;
  return rc == 0 ? 0 : errno;
}

namespace {

// Waits until `fd` is ready for `events`; false with errno set on failure.
bool wait_ready(int fd, short events) {
  pollfd entry{fd, events, 0};
  for (;;) {
    if (::poll(&entry, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait_ready(fd, POLLOUT)) return errno;
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

ssize_t read_some(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return n;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait_ready(fd, POLLIN)) return -1;
    } else if (errno != EINTR) {
      return -1;
    }
  }
}

}  // namespace velk
