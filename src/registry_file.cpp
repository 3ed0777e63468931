#include "registry_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fmt/format.h>
#include <new>
#include <stdexcept>
#include <system_error>

#include "out_of_memory.h"
#include "registry_reader.h"
#include "registry_splice.h"

namespace velk {

namespace fs = std::filesystem;

namespace {

// Less the umask, as for a team's other files (a group sharing a checkout
// keeps its access), but never writable by everyone, whatever the umask.
constexpr mode_t kNewFileMode = 0664;

RegistryRead unreadable(std::string error) { return RegistryRead{{}, {std::move(error)}, false, {}, true}; }

std::string dangling_link(const fs::path& path) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(path, ec);
  return fmt::format("{} is a symbolic link to {}, which does not exist; create the file it names, or remove the link",
                     path.string(), ec ? std::string("a missing file") : target.string());
}

bool is_link(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

}  // namespace

RegistryRead load_registry(const fs::path& file) {
  OpenResult opened = open_regular_file(file, kMaxRegistryBytes, Links::follow);
  if (opened.missing()) return {};
  if (!opened.ok()) return unreadable(opened.error);
  const ReadResult text = read_opened_file(opened.fd.get(), file, kMaxRegistryBytes, opened.size);
  if (!text.ok()) return unreadable(text.error);
  try {
    return read_registry(text.bytes);
  } catch (const std::bad_alloc&) {
    return unreadable(fmt::format("cannot read {}: not enough memory for its agents", file.string()));
  }
}

RegistryUpdate::RegistryUpdate(const fs::path& registry) VELK_NO_THREAD_SAFETY_ANALYSIS : path_(registry),
                                                                                         target_(registry) {
  if (ToolHomeLock::held_in_process() > 0) {
    throw std::logic_error("the registry's lock is taken before the tool home's, never after");
  }
  if (is_link(path_)) {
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
  error_ = make_directories(dir);
  if (!error_.empty()) return;
  Result<FileLock> lock = FileLock::directory(dir, Links::follow, FileLock::Wait::until_free, "directory");
  if (!lock) {
    error_ = lock.error();
    return;
  }
  lock_ = std::move(lock.value());
  // Opened only now, under the lock, and without following a link: the
  // file read is the one that will be replaced.
  OpenResult opened = open_regular_file(target_, kMaxRegistryBytes, Links::refuse);
  if (opened.missing()) {
    error_ = refuse_linked_directory();
    return;
  }
  if (!opened.ok()) {
    error_ = opened.error;
    return;
  }
  if (::fstat(opened.fd.get(), &old_info_) != 0) {
    error_ = io_error("read", target_, errno);
    return;
  }
  ReadResult old = read_opened_file(opened.fd.get(), target_, kMaxRegistryBytes, opened.size);
  if (!old.ok()) {
    if (old.error_number == ENOMEM) throw OutOfMemory(kReadingRegistry);
    error_ = old.error;
    return;
  }
  old_text_ = std::move(old.bytes);
  had_old_ = true;
}

// A registry's directory that is a symbolic link (`.claude` linked to a
// directory elsewhere) is followed to update a registry that is there, as a
// linked registry is; but no registry is created through it, since a link
// in a repository must not make velk create a file elsewhere.
RegistryUpdate::~RegistryUpdate() VELK_NO_THREAD_SAFETY_ANALYSIS = default;

std::string RegistryUpdate::refuse_linked_directory() {
  const fs::path dir = target_.parent_path();
  if (!is_link(dir)) return {};
  std::error_code ec;
  const fs::path points_to = fs::read_symlink(dir, ec);
  return fmt::format("{} is a symbolic link to {}, and velk does not create a registry through a link; "
                     "create {} there first, or make {} a directory",
                     dir.string(), ec ? std::string("another directory") : points_to.string(),
                     target_.filename().string(), dir.string());
}

std::string RegistryUpdate::record(std::span<const std::string_view> ids, TimePoint now, LastUsed last_used) {
  const std::optional<std::string_view> old = had_old_ ? std::optional<std::string_view>(old_text_) : std::nullopt;
  std::string error = replace(
      [&](const RegistrySink& sink) { return splice_recorded_agents(old, ids, now, kMaxRegistryBytes, sink, last_used); }, nullptr);
  recorded_ = error.empty();
  return error;
}

RegistryRead RegistryUpdate::current() const { return had_old_ ? read_registry(old_text_) : RegistryRead{}; }

std::string RegistryUpdate::forget(std::span<const std::string> ids, std::string* not_listed) {
  if (error_.empty() && !had_old_) {
    *not_listed = ids.empty() ? std::string() : ids.front();
    return {};
  }
  return replace([&](const RegistrySink& sink) { return splice_forgotten_agents(old_text_, ids, sink); }, not_listed);
}

std::string RegistryUpdate::forget(const AgentsToForget& agents, std::string* not_listed) {
  if (error_.empty() && !had_old_) {
    for (std::size_t n = 0; n < agents.count && not_listed->empty(); ++n) *not_listed = agents.name(n);
    return {};
  }
  return replace([&](const RegistrySink& sink) { return splice_forgotten_agents(old_text_, agents, sink); }, not_listed);
}

std::string RegistryUpdate::replace(const std::function<RegistrySplice(const RegistrySink&)>& splice,
                                    std::string* not_listed) {
  if (!error_.empty()) return error_;
  TempFile temp(target_, kNewFileMode);
  if (std::string error = prepare(temp); !error.empty()) return error;
  RegistrySplice spliced;
  // A splice hands the text over in as many pieces as the entries it
  // keeps: gathered into writes of kRegistryWriteBytes, a prune of many
  // agents makes a handful of system calls, not one an entry.
  constexpr std::size_t kRegistryWriteBytes = 64 * 1024;
  std::string pending;
  const auto flush = [&] {
    const int error = write_all(temp.fd(), pending);
    pending.clear();
    return error;
  };
  try {
    pending.reserve(kRegistryWriteBytes);
    spliced = splice([&](std::string_view bytes) {
      if (pending.size() + bytes.size() > kRegistryWriteBytes) {
        if (const int error = flush(); error != 0) return error;
      }
      if (bytes.size() >= kRegistryWriteBytes) return write_all(temp.fd(), bytes);
      pending.append(bytes);
      return 0;
    });
  } catch (const std::bad_alloc&) {
    throw OutOfMemory(kUpdatingRegistry);
  }
  if (spliced.ok()) spliced.write_error = flush();
  if (!spliced.problem.empty()) return fmt::format("{}: {}; it is left as it is", path_.string(), spliced.problem);
  if (!spliced.not_listed.empty() && not_listed != nullptr) {
    *not_listed = spliced.not_listed;
    return {};
  }
  if (spliced.write_error != 0) return io_error("write", target_, spliced.write_error);
  return temp.commit_replace();
}

std::string RegistryUpdate::undo() {
  if (!recorded_) return {};
  recorded_ = false;
  if (!had_old_) {
    if (::unlink(target_.c_str()) != 0 && errno != ENOENT) return io_error("remove", target_, errno);
    return {};
  }
  TempFile temp(target_, kNewFileMode);
  if (std::string error = prepare(temp); !error.empty()) return error;
  if (const int error = write_all(temp.fd(), old_text_); error != 0) return io_error("write", target_, error);
  return temp.commit_replace();
}

// A new file for the target is created with the old file's owner and mode.
std::string RegistryUpdate::prepare(const TempFile& temp) const {
  if (!temp.ok()) return temp.error();
  return had_old_ ? keep_old_owner_and_mode(temp.fd()) : std::string();
}

// Others of a shared checkout keep the access they had. The owner can only
// be kept by root and the group only by its members; otherwise the file
// becomes the writer's, as any file it creates, with the old mode.
std::string RegistryUpdate::keep_old_owner_and_mode(int fd) const {
  if (::fchown(fd, old_info_.st_uid, old_info_.st_gid) != 0) {
    (void)!::fchown(fd, static_cast<uid_t>(-1), old_info_.st_gid);  // not allowed either: the writer's group
  }
  if (::fchmod(fd, old_info_.st_mode & 07777) != 0) return io_error("set the mode of a new copy of", target_, errno);
  return {};
}

}  // namespace velk
