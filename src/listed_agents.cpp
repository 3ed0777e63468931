/*
 * Answers what stands at each listed agent's name in one directory, either by a look-up per name
 * or from a single read of all names. The constructor opens the directory and picks the way; after
 * that, at() answers from the stored bytes or falls back to look_up(), which asks the system each
 * time. Both go through the one open descriptor.
 */
#include "listed_agents.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>

namespace velk {

namespace fs = std::filesystem;

namespace {

// Lies outside the values of Standing, so at() can tell it from a real answer.
constexpr std::uint8_t kUnread = 0xFF;  // a name the read saw, of a type it did not say

Standing standing_of(mode_t mode) {
  if (S_ISDIR(mode)) return Standing::directory;
  if (S_ISLNK(mode)) return Standing::link;
  return Standing::other;
}

struct CloseDirStream {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

ListedAgentsDirectory::ListedAgentsDirectory(fs::path dir, const RegistryEntries& listed, std::size_t asked)
    : dir_(std::move(dir)), listed_(&listed) {
  fd_ = Fd(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd_.valid()) {
    // A missing directory is no error: the descriptor stays invalid and look_up() then answers
    // "nothing".
    if (errno != ENOENT) error_ = io_error("read", dir_, errno);
    return;
  }
  if (asked > kMostAgentsLookedUpOneByOne) read_names();
}

void ListedAgentsDirectory::read_names() {
  read_whole_ = true;
  // Names the read does not meet keep this value, which is how absence is recorded.
  standing_.assign(listed_->size(), static_cast<std::uint8_t>(Standing::nothing));
  // The stream reads through its own descriptor, so fd_ stays for look-ups.
  const int copy = ::dup(fd_.get());
  std::unique_ptr<DIR, CloseDirStream> stream(copy < 0 ? nullptr : ::fdopendir(copy));
  if (!stream) {
    if (copy >= 0) ::close(copy);
    error_ = io_error("read", dir_, errno);
    return;
  }
  // readdir returns null both at the end and on failure; only errno tells them apart, so it is
  // cleared before each call.
  errno = 0;
  while (const dirent* entry = ::readdir(stream.get())) {
    const std::optional<std::size_t> index = listed_->index_of(entry->d_name);
    if (!index) continue;
    switch (entry->d_type) {
      case DT_DIR: standing_[*index] = static_cast<std::uint8_t>(Standing::directory); break;
      case DT_LNK: standing_[*index] = static_cast<std::uint8_t>(Standing::link); break;
      case DT_UNKNOWN: standing_[*index] = kUnread; break;
      default: standing_[*index] = static_cast<std::uint8_t>(Standing::other); break;
    }
    errno = 0;
  }
  if (errno == ENOMEM) throw std::bad_alloc();
  if (errno != 0) error_ = io_error("read", dir_, errno);
}

StandingLook ListedAgentsDirectory::look_up(std::string_view name) const {
  if (!fd_.valid()) return {};
  struct stat info {};
  // fstatat needs a terminated string, which a view does not promise.
  const std::string relative(name);
  // The flag spares only the last component from being followed: in "<id>/live_context.md" a link
  // at <id> is still walked through.
  if (::fstatat(fd_.get(), relative.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return {standing_of(info.st_mode), 0};
  return errno == ENOENT ? StandingLook{} : StandingLook{Standing::nothing, errno};
}

StandingLook ListedAgentsDirectory::at(std::size_t index) const {
  // The order matters: without a whole read `standing_` is empty and must not be indexed.
  if (!read_whole_ || standing_[index] == kUnread) return look_up((*listed_)[index].id);
  return {static_cast<Standing>(standing_[index]), 0};
}

}  // namespace velk
