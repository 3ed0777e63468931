/*
 * Tells whether a listed agent still has a context or a presence record on disk, turns an expiry
 * text into seconds, and says whether a last activity falls within such a span. LeftBehind keeps
 * two lookups built from the same list, so one index means the same agent in both. A failure of
 * either lookup as a whole is reported by error(), which has_something does not consult.
 */
#include "prune_rule.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <fmt/format.h>
#include <limits>
#include <memory>

#include "descriptor_io.h"
#include "presence.h"
#include "psyche.h"
#include "tool_home.h"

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
  // readdir returns null both at the end and on failure; only errno tells them apart, so it is
  // cleared before the first call.
  errno = 0;
  while (const dirent* entry = ::readdir(stream.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") return true;
  }
  if (errno != 0) *error = io_error("look into", dir, errno);
  return false;
}

}  // namespace

// The address of `listed` is kept, so the registry entries must outlive this object.
LeftBehind::LeftBehind(const ToolHome& tool_home, const RegistryEntries& listed, std::size_t asked)
    : tool_home_(tool_home),
      listed_(&listed),
      contexts_(tool_home.agents_dir(), listed, asked),
      presence_(tool_home.presence_root(), listed, asked) {}

const std::string& LeftBehind::error() const { return contexts_.error().empty() ? presence_.error() : contexts_.error(); }

// A false means "nothing there" only while `*error` is empty. Pass it in empty: it is not cleared
// here, and old text would end the search at an empty context directory before the presence record
// is looked at.
bool LeftBehind::has_something(std::size_t index, std::string* error) const {
  const std::string_view id = (*listed_)[index].id;
  const StandingLook context = contexts_.at(index);
  if (context.error != 0) {
    *error = io_error("look for", tool_home_.agent_dir(id), context.error);
    return false;
  }
  if (context.standing == Standing::directory) {
    // Most such directories hold a context: one look finds it. Only one
    // without is read, to tell a killed writer's empty directory from kept versions.
    const StandingLook inside = contexts_.look_up(fmt::format("{}/{}", id, kPsycheContextName));
    if (inside.error == 0 && inside.standing != Standing::nothing) return true;
    const fs::path context_dir = tool_home_.agent_dir(id);
    if (inside.error != 0) {
      *error = io_error("look into", context_dir, inside.error);
      return false;
    }
    if (holds_anything(context_dir, error)) return true;
    if (!error->empty()) return false;
  } else if (context.standing != Standing::nothing) {
    // Something other than a directory stands in the context's place; it counts as left behind
    // without being opened.
    return true;
  }
  const StandingLook record = presence_.at(index);
  if (record.error != 0) *error = io_error("look for", tool_home_.presence_record(id), record.error);
  return record.standing != Standing::nothing;
}

// "90m" gives 90 * 60 = 5400 seconds and "now" gives 0. A bare "5" has no unit, "1.5h" stops the
// number at the dot, and "-5d" is negative: each gives nullopt.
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
  // Dividing the limit instead of multiplying the count avoids overflow. In weeks the limit is
  // 3162240000 / 604800 = 5228, so "5229w" is cut to kMostSeconds.
  if (count > kMostSeconds / unit_seconds) return std::chrono::seconds(kMostSeconds);
  return std::chrono::seconds(count * unit_seconds);
}

// An unknown activity, or one later than `now`, does not count as active. The comparison is
// strict, so a grace of 0 covers nothing, not even activity at `now` itself.
bool active_within(const std::optional<TimePoint>& last_active, TimePoint now, std::chrono::seconds grace) {
  if (!last_active || *last_active > now) return false;
  return seconds_between(*last_active, now) < grace;
}

}  // namespace velk
