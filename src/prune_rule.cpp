#include "prune_rule.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <limits>
#include <memory>

#include "descriptor_io.h"
#include "path_look.h"
#include "presence.h"
#include "psyche.h"

namespace velk {

namespace fs = std::filesystem;

namespace {

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Whether the directory `dir` holds any entry; `*error` when it cannot be read.
bool holds_anything(const fs::path& dir, std::string* error) {
  const std::unique_ptr<DIR, CloseDir> stream(::opendir(dir.c_str()));
  if (!stream) {
    *error = io_error("look into", dir, errno);
    return false;
  }
  errno = 0;
  while (const dirent* entry = ::readdir(stream.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") return true;
  }
  if (errno != 0) *error = io_error("look into", dir, errno);
  return false;
}

// Whether anything stands at `path` (a link is not followed): false for
// nothing there (ENOENT), and for what cannot be looked at, with `*error`
// set: an agent whose files cannot be seen is never taken for one without.
bool stands_at(const fs::path& path, PathLook* look, std::string* error) {
  *look = look_at(path);
  if (look->found()) return true;
  if (!look->nothing_there({ENOENT})) *error = io_error("look for", path, look->error);
  return false;
}

}  // namespace

bool agent_has_something(const fs::path& tool_home, std::string_view id, std::string* error) {
  PathLook look;
  const fs::path context_dir = psyche_agent_dir(tool_home, id);
  if (stands_at(context_dir, &look, error)) {
    if (!S_ISDIR(look.info.st_mode)) return true;
    if (holds_anything(context_dir, error)) return true;
  }
  if (!error->empty()) return false;
  return stands_at(presence_root(tool_home) / std::string(id), &look, error);
}

std::optional<std::chrono::seconds> parse_prune_expiry(std::string_view text) {
  if (text == "now") return std::chrono::seconds(0);
  if (text.size() < 2) return std::nullopt;
  const char unit = text.back();
  const std::string_view digits = text.substr(0, text.size() - 1);
  std::int64_t count = 0;
  const auto [end, problem] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  if (problem != std::errc() || end != digits.data() + digits.size() || count < 0) return std::nullopt;
  std::int64_t unit_seconds = 0;
  switch (unit) {
    case 's': unit_seconds = 1; break;
    case 'm': unit_seconds = 60; break;
    case 'h': unit_seconds = 60 * 60; break;
    case 'd': unit_seconds = 24 * 60 * 60; break;
    case 'w': unit_seconds = 7 * 24 * 60 * 60; break;
    default: return std::nullopt;
  }
  // Over a century is as good as forever, and keeps the arithmetic in range.
  constexpr std::int64_t kMostSeconds = std::int64_t{100} * 366 * 24 * 60 * 60;
  if (count > kMostSeconds / unit_seconds) return std::chrono::seconds(kMostSeconds);
  return std::chrono::seconds(count * unit_seconds);
}

bool active_within(const std::optional<TimePoint>& last_active, TimePoint now, std::chrono::seconds grace) {
  if (!last_active || *last_active > now) return false;
  return seconds_between(*last_active, now) < grace;
}

}  // namespace velk
