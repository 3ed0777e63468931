#include "registry_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <fmt/format.h>
#include <vector>
#include <system_error>

#include "registry.h"
#include "registry_rewrite.h"

namespace velk {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;
constexpr mode_t kNewFileMode = 0666;  // less the umask, as for any new file

// Reads a descriptor from offset 0 with pread (so the same descriptor can
// be read again) in pieces for the reader, stopping with EFBIG past
// kMaxRegistryBytes.
RegistryRead read_registry(int fd, const fs::path& file) {
  std::vector<char> buffer(kChunkBytes);
  std::uintmax_t offset = 0;
  int error = 0;
  RegistryRead read = parse_registry([&]() -> std::string_view {
    for (;;) {
      if (error != 0) return {};
      const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error = errno;
      if (n <= 0) return {};
      offset += static_cast<std::uintmax_t>(n);
      if (offset > kMaxRegistryBytes) {
        error = EFBIG;
        return {};
      }
      return std::string_view(buffer.data(), static_cast<std::size_t>(n));
    }
  });
  if (error == EFBIG) {
    return RegistryRead{{}, {fmt::format("cannot read {}: larger than {} bytes", file.string(), kMaxRegistryBytes)}, false};
  }
  if (error != 0) return RegistryRead{{}, {io_error("read", file, error)}, false};
  return read;
}

// Writes bytes [begin, end) of `in` to `out`, through a fixed buffer.
int copy_range(int in, std::uintmax_t begin, std::uintmax_t end, int out) {
  std::array<char, kChunkBytes> buffer;
  while (begin < end) {
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uintmax_t>(buffer.size(), end - begin));
    const ssize_t n = ::pread(in, buffer.data(), wanted, static_cast<off_t>(begin));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;  // shorter than when it was scanned: changed under the lock
    if (const int error = write_all(out, std::string_view(buffer.data(), static_cast<std::size_t>(n))); error != 0) {
      return error;
    }
    begin += static_cast<std::uintmax_t>(n);
  }
  return 0;
}

// The edits that record `id`, from one more pass over the file.
std::vector<RegistryEdit> scan_for_edits(int fd, std::uintmax_t size, std::string_view id, TimePoint now,
                                         std::string* problem) {
  RegistryRewriter rewriter(id, now);
  std::array<char, kChunkBytes> buffer;
  for (std::uintmax_t offset = 0; offset < size;) {
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uintmax_t>(buffer.size(), size - offset));
    const ssize_t n = ::pread(fd, buffer.data(), wanted, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *problem = n < 0 ? std::strerror(errno) : "the file became shorter while it was read";
      return {};
    }
    if (!rewriter.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) break;
    offset += static_cast<std::uintmax_t>(n);
  }
  return rewriter.finish(problem);
}

std::string dangling_link(const fs::path& path) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(path, ec);
  return fmt::format("{} is a symbolic link to {}, which does not exist; create the file it names, or remove the link",
                     path.string(), ec ? std::string("a missing file") : target.string());
}

}  // namespace

RegistryRead load_registry(const fs::path& file) {
  OpenResult opened = open_regular_file(file, kMaxRegistryBytes, Links::follow);
  if (opened.missing()) return {};
  if (!opened.ok()) return RegistryRead{{}, {opened.error}, false};
  return read_registry(opened.fd.get(), file);
}

RegistryUpdate::RegistryUpdate(const fs::path& registry) : path_(registry), target_(registry) {
  struct stat link_info {};
  if (::lstat(path_.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(path_.c_str(), resolved) == nullptr) {
      const int error = errno;
      // A link into /proc (/dev/stdin) names a pipe or a terminal that has
      // no path: it is there, but not a file to update.
      struct stat info {};
      const bool unnamed = error == ENOENT && ::stat(path_.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
      if (unnamed) error_ = open_regular_file(path_, kMaxRegistryBytes, Links::follow).error;
      if (error_.empty()) error_ = error == ENOENT ? dangling_link(path_) : io_error("follow the link", path_, error);
      return;
    }
    target_ = resolved;
  }
  const fs::path dir = target_.parent_path();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    error_ = io_error("create directory", dir, ec.value());
    return;
  }
  lock_ = Fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!lock_.valid()) {
    error_ = io_error("open directory", dir, errno);
    return;
  }
  while (::flock(lock_.get(), LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    error_ = io_error("lock directory", dir, errno);
    return;
  }
  // Opened only now, under the lock, and without following a link: the
  // file read is the one that will be replaced.
  OpenResult opened = open_regular_file(target_, kMaxRegistryBytes, Links::refuse);
  if (opened.missing()) return;
  if (!opened.ok()) {
    error_ = opened.error;
    return;
  }
  if (::fstat(opened.fd.get(), &old_info_) != 0) {
    error_ = io_error("read", target_, errno);
    return;
  }
  old_ = std::move(opened.fd);
}

std::string RegistryUpdate::record(std::string_view id, TimePoint now) {
  if (!error_.empty()) return error_;
  std::string error = old_.valid() ? write_edited(id, now) : write_new(id, now);
  recorded_ = error.empty();
  return error;
}

std::string RegistryUpdate::write_new(std::string_view id, TimePoint now) {
  TempFile temp(target_, kNewFileMode);
  if (!temp.ok()) return temp.error();
  if (const int error = write_all(temp.fd(), new_registry_text(id, now)); error != 0) {
    return io_error("write", target_, error);
  }
  return temp.commit_replace();
}

std::string RegistryUpdate::write_edited(std::string_view id, TimePoint now) {
  // Three passes over the file, none holding it in memory: the reader
  // decides whether it is a registry (so `fork` refuses exactly the files
  // that `list` and `pick-spec` cannot use), the scan finds the edits, and
  // the copy writes the old bytes around them.
  if (const RegistryRead read = read_registry(old_.get(), target_); !read.usable) {
    return fmt::format("{}: {}", path_.string(), read.problems.front());
  }
  const auto size = static_cast<std::uintmax_t>(old_info_.st_size);
  std::string problem;
  const std::vector<RegistryEdit> edits = scan_for_edits(old_.get(), size, id, now, &problem);
  if (!problem.empty()) return fmt::format("{}: {}; it is left as it is", path_.string(), problem);

  TempFile temp(target_, kNewFileMode);
  if (!temp.ok()) return temp.error();
  if (std::string error = keep_old_owner_and_mode(temp.fd()); !error.empty()) return error;
  std::uintmax_t cursor = 0;
  for (const RegistryEdit& edit : edits) {
    int error = copy_range(old_.get(), cursor, edit.at, temp.fd());
    if (error == 0) error = write_all(temp.fd(), edit.insert);
    if (error != 0) return io_error("write", target_, error);
    cursor = edit.at + edit.erase;
  }
  if (const int error = copy_range(old_.get(), cursor, size, temp.fd()); error != 0) {
    return io_error("write", target_, error);
  }
  return temp.commit_replace();
}

std::string RegistryUpdate::undo() {
  if (!recorded_) return {};
  recorded_ = false;
  if (!old_.valid()) {
    if (::unlink(target_.c_str()) != 0 && errno != ENOENT) return io_error("remove", target_, errno);
    return {};
  }
  return write_copy_of_old();
}

// The old file stays readable through its descriptor after the rename
// replaced its name, so undoing is copying it back.
std::string RegistryUpdate::write_copy_of_old() {
  TempFile temp(target_, kNewFileMode);
  if (!temp.ok()) return temp.error();
  if (std::string error = keep_old_owner_and_mode(temp.fd()); !error.empty()) return error;
  if (const int error = copy_range(old_.get(), 0, static_cast<std::uintmax_t>(old_info_.st_size), temp.fd());
      error != 0) {
    return io_error("write", target_, error);
  }
  return temp.commit_replace();
}

// Others of a shared checkout keep the access they had. The owner can only
// be kept by root and the group only by its members; otherwise the file
// becomes the writer's, as any file it creates, with the old mode.
std::string RegistryUpdate::keep_old_owner_and_mode(int fd) const {
  if (::fchown(fd, old_info_.st_uid, old_info_.st_gid) != 0) {
    (void)::fchown(fd, static_cast<uid_t>(-1), old_info_.st_gid);  // not allowed either: the writer's group
  }
  if (::fchmod(fd, old_info_.st_mode & 07777) != 0) return io_error("set the mode of a new copy of", target_, errno);
  return {};
}

std::string record_agent(const fs::path& file, std::string_view id, TimePoint now) {
  RegistryUpdate update(file);
  return update.record(id, now);
}

}  // namespace velk
