#include "temp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fmt/format.h>
#include <span>
#include <system_error>
#include <vector>

namespace velk {

namespace fs = std::filesystem;

namespace {


std::string temp_prefix(const fs::path& target) { return "." + target.filename().string() + ".tmp."; }

constexpr std::size_t kTempSuffixBytes = 8;
constexpr std::size_t kTempSuffixDigits = 2 * kTempSuffixBytes;

std::atomic<RandomSource> temp_name_source{system_random};

// Distinct for each name this process asks for, and between processes,
// without any entropy: the pid, a count and the monotonic clock, hashed
// with the process's key so names stay hard to guess where it has one.
std::uint64_t fallback_suffix() {
  static std::atomic<std::uint64_t> names_given{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return siphash24(process_hash_key(), fmt::format("{}:{}:{}", ::getpid(), names_given.fetch_add(1), now));
}

std::string random_suffix() {
  std::array<unsigned char, kTempSuffixBytes> bytes{};
  if (!temp_name_source.load()(std::span(bytes))) {
    const std::uint64_t mixed = fallback_suffix();
    static_assert(sizeof mixed == kTempSuffixBytes);
    std::memcpy(bytes.data(), &mixed, bytes.size());
  }
  std::string text;
  for (const unsigned char byte : bytes) text += fmt::format("{:02x}", byte);
  return text;
}

// Whether `name` is one that fresh_temp_name gives for `prefix`: the
// prefix and exactly kTempSuffixDigits lowercase hex digits, nothing else,
// so that a file of someone else's that only resembles one is never removed.
bool is_temp_name(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() != prefix.size() + kTempSuffixDigits) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

fs::path fresh_temp_name(const fs::path& target) {
  return target.parent_path() / (temp_prefix(target) + random_suffix());
}


// Removes `path` if nobody holds its lock; true when removed.
bool remove_if_abandoned(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return false;
  struct stat held {}, named {};
  if (::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) return false;
  const Result<FileLock> lock = FileLock::open_file(std::move(fd), path, FileLock::Wait::not_at_all, "");
  if (!lock || !lock->held()) return false;  // its writer is alive
  // Unlink only the file we hold locked, not one that took its name since.
  if (::lstat(path.c_str(), &named) != 0 || !same_file(held, named)) return false;
  return ::unlink(path.c_str()) == 0;
}

// Creates the directory of `target` when missing; the error text or empty.
[[nodiscard]] std::string ensure_directory(const fs::path& target) { return make_directories(target.parent_path()); }

// Whether `dir`, seen as `before`, was removed or replaced since.
bool directory_vanished(const fs::path& dir, const struct stat& before) {
  struct stat now {};
  return ::stat(dir.c_str(), &now) != 0 || !same_file(before, now);
}

// A descriptor's own path, for linking an O_TMPFILE without privileges.
std::string proc_fd_path(int fd) { return fmt::format("/proc/self/fd/{}", fd); }

}  // namespace

fs::path fresh_temp_path(const fs::path& target) { return fresh_temp_name(target); }

RandomSource set_temp_name_source(RandomSource source) { return temp_name_source.exchange(source); }

std::string temp_name_target(std::string_view name) {
  constexpr std::string_view kMark = ".tmp.";
  if (name.size() < 1 + kMark.size() + kTempSuffixDigits + 1 || name.front() != '.') return {};
  const std::string target(name.substr(1, name.size() - 1 - kMark.size() - kTempSuffixDigits));
  return is_temp_name(name, temp_prefix(target)) ? target : std::string();
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

int remove_stale_temp_files(const fs::path& target) {
  const std::string prefix = temp_prefix(target);
  const fs::path dir = target.parent_path();
  std::vector<fs::path> candidates;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_temp_name(it->path().filename().string(), prefix)) candidates.push_back(it->path());
  }
  int removed = 0;
  for (const fs::path& path : candidates) removed += remove_if_abandoned(path) ? 1 : 0;
  return removed;
}

TempFile::TempFile(const fs::path& target, mode_t mode, Naming naming) : target_(target) {
  const fs::path dir = target.parent_path();
  remove_stale_temp_files(target);
  int error = 0;
  // The directory may vanish between its creation and our open (a
  // clear-psyche removing it), so both are tried again a few times.
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    if (std::string problem = ensure_directory(target); !problem.empty()) {
      error_ = std::move(problem);
      return;
    }
    struct stat created {};
    ::stat(dir.c_str(), &created);
    if (naming == Naming::unnamed_where_possible) {
      Fd unnamed(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
      if (unnamed.valid()) {
        // Locked as it gets a name for a moment at commit.
        take(std::move(unnamed), dir);
        return;
      }
      error = errno;
      // A directory being removed under us fails in more ways than ENOENT:
      // some file systems say EPERM while the removal is under way.
      if (error == ENOENT || error == EPERM || directory_vanished(dir, created)) continue;
      if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL) break;
    }
    named_ = fresh_temp_name(target);
    Fd named(::open(named_.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!named.valid()) {
      error = errno;
      named_.clear();
      if (error == ENOENT || error == EEXIST) continue;
      break;
    }
    struct stat info {};
    // A writer that is starting up holds no lock yet; should another one have
    // taken the file for abandoned in that instant, start again.
    if (take(std::move(named), named_) && ::fstat(fd(), &info) == 0 && info.st_nlink > 0) return;
    if (!error_.empty()) return;
    error = ENOENT;
    lock_ = FileLock();
    named_.clear();
  }
  error_ = io_error("create a temporary file in", dir, error);
}

bool TempFile::take(Fd fd, const fs::path& path) {
  Result<FileLock> lock = FileLock::open_file(std::move(fd), path, FileLock::Wait::until_free, "");
  if (!lock) {
    error_ = lock.error();
    return false;
  }
  lock_ = std::move(lock.value());
  return true;
}

TempFile::~TempFile() {
  if (!named_.empty()) ::unlink(named_.c_str());
}

std::string TempFile::flush_to_disk() {
  if (::fsync(fd()) != 0) return io_error("write", named_.empty() ? target_ : named_, errno);
  return {};
}

// Gives the file the name `name`: the descriptor's link for an O_TMPFILE,
// a hard link for a named temp file. EEXIST sets `*exists`.
std::string TempFile::link_as(const fs::path& name, bool* exists) {
  int error = 0;
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    int rc = 0;
    if (named_.empty()) {
      rc = ::linkat(AT_FDCWD, proc_fd_path(fd()).c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
      // Without /proc, only AT_EMPTY_PATH can link it, which needs privilege.
      if (rc != 0 && errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {
        rc = ::linkat(fd(), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
      }
    } else {
      rc = ::link(named_.c_str(), name.c_str());
    }
    if (rc == 0) return {};
    error = errno;
    if (error == EEXIST && exists != nullptr) {
      *exists = true;
      return {};
    }
    // The directory was removed since the file was created: make it again.
    if (error != ENOENT || !named_.empty()) break;
    if (std::string problem = ensure_directory(name); !problem.empty()) return problem;
  }
  return io_error("create", name, error);
}

std::string TempFile::commit_replace() {
  if (!ok()) return error_;
  if (std::string problem = flush_to_disk(); !problem.empty()) return problem;
  if (named_.empty()) {
    // An unnamed file cannot be renamed over the target: name it for a
    // moment (locked, so no cleaner takes it), then rename.
    for (int attempt = 0; attempt < kCreateAttempts && named_.empty(); ++attempt) {
      bool taken = false;
      const fs::path name = fresh_temp_name(target_);
      if (std::string problem = link_as(name, &taken); !problem.empty()) return problem;
      if (!taken) named_ = name;
    }
    if (named_.empty()) return io_error("create a temporary file in", target_.parent_path(), EEXIST);
  }
  if (::rename(named_.c_str(), target_.c_str()) != 0) return io_error("replace", target_, errno);
  named_.clear();
  return {};
}

std::string TempFile::commit_exclusive(bool* exists) {
  *exists = false;
  if (!ok()) return error_;
  if (std::string problem = flush_to_disk(); !problem.empty()) return problem;
  // link() fails with EEXIST instead of replacing, so a file that appears
  // between a caller's check and this moment is never overwritten.
  std::string problem = link_as(target_, exists);
  if (!named_.empty()) {
    ::unlink(named_.c_str());
    named_.clear();
  }
  return problem;
}

namespace {

constexpr mode_t kPrivateFileMode = 0600;

}  // namespace

std::string link_replace(const fs::path& existing, const fs::path& target, int* error_number) {
  int ignored = 0;
  int& error = error_number != nullptr ? *error_number : ignored;
  error = 0;
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    const fs::path name = fresh_temp_name(target);
    if (::linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, name.c_str(), 0) != 0) {
      if (errno == EEXIST) continue;
      error = errno;
      return io_error("link", existing, error);
    }
    if (::rename(name.c_str(), target.c_str()) == 0) return {};
    error = errno;
    ::unlink(name.c_str());
    return io_error("replace", target, error);
  }
  error = EEXIST;
  return io_error("create a temporary file in", target.parent_path(), error);
}

std::string write_file_atomic(const fs::path& file, std::string_view bytes) {
  TempFile temp(file, kPrivateFileMode);
  if (!temp.ok()) return temp.error();
  if (const int code = write_all(temp.fd(), bytes); code != 0) return io_error("write", file, code);
  return temp.commit_replace();
}

}  // namespace velk
