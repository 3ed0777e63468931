#include "presence_prune.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>
#include <limits>
#include <optional>
#include <system_error>

#include "descriptor_io.h"
#include "outside_input.h"
#include "presence.h"
#include "process_liveness.h"
#include "tool_home.h"

namespace velk {

namespace fs = std::filesystem;

namespace {

// The pid the record in `dir` names, or nullopt (with the reason) when it
// has none a process could hold.
std::optional<std::int64_t> recorded_pid(const fs::path& dir, std::string* problem) {
  const ReadResult info = read_regular_file(dir / kPresenceInfoName, kMaxPresenceInfoBytes, Links::refuse);
  if (!info.ok()) {
    *problem = info.error;
    return std::nullopt;
  }
  std::optional<PresenceInfo> parsed = parse_presence_info(info.bytes, problem);
  if (!parsed) return std::nullopt;
  return parsed->pid;
}

// Takes `aside` (a record renamed out of the way) back to `dir`, or away
// for good when its process is gone. The error text, empty on success.
[[nodiscard]] std::string settle_aside(const fs::path& aside, const fs::path& dir, const std::function<bool(std::int64_t)>& gone,
                         bool* removed) {
  std::string ignored;
  const std::optional<std::int64_t> pid = recorded_pid(aside, &ignored);
  *removed = pid && gone(*pid);
  if (*removed) {
    std::error_code ec;
    fs::remove_all(aside, ec);
    return ec ? io_error("remove", aside, ec.value()) : std::string();
  }
  // Rewritten meanwhile by a live agent (or made unreadable): put it back,
  // unless the agent has made a new record since, which wins.
  if (::rename(aside.c_str(), dir.c_str()) != 0 && errno != EEXIST && errno != ENOTEMPTY) {
    return io_error("rename", aside, errno);
  }
  return {};
}

// Finishes what a clearing killed midway left: records renamed aside.
[[nodiscard]] std::string settle_leftovers(const ToolHome& home, const std::function<bool(std::int64_t)>& gone) {
  const fs::path velkery = home.presence_root();
  std::vector<fs::path> leftovers;
  std::error_code ec;
  for (fs::directory_iterator it(velkery, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(kStalePresencePrefix)) leftovers.push_back(it->path());
  }
  for (const fs::path& aside : leftovers) {
    std::string id = aside.filename().string().substr(kStalePresencePrefix.size());
    id = id.substr(0, id.rfind('.'));
    const ToolHomeLock lock(home);
    if (!lock.taken()) return lock.taken().error();
    bool removed = false;
    if (std::string error = settle_aside(aside, home.presence_record(id), gone, &removed); !error.empty()) return error;
  }
  return {};
}

}  // namespace

bool process_gone(std::int64_t pid) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  if (ended_unreaped(pid).value_or(false)) return true;  // kill() would take it for living
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

PresencePrune prune_stale_presence(const ToolHome& home, bool dry_run,
                                   const std::function<bool(std::int64_t)>& gone) {
  PresencePrune prune;
  const fs::path velkery = home.presence_root();
  if (!dry_run) prune.error = settle_leftovers(home, gone);
  if (!prune.error.empty()) return prune;
  // Judged by `gone` alone: a record without its ready marker may be an
  // agent starting up, and its process tells.
  PresenceScan scan = scan_presence(home, [&](std::int64_t pid) { return !gone(pid); });
  if (!scan.error.empty()) {
    prune.error = scan.error;
    return prune;
  }
  prune.kept = std::move(scan.problems);
  prune.looked_at = scan.records.size();
  for (const PresenceRecord& record : scan.records) {
    if (!gone(record.info.pid)) continue;
    if (dry_run) {
      prune.removed.push_back({record.id, record.info.pid});
      continue;
    }
    const fs::path dir = home.presence_record(record.id);
    const fs::path aside = velkery / fmt::format("{}{}.{}", kStalePresencePrefix, record.id, ::getpid());
    // One record at a time: a writer in the tool home waits for one
    // removal at most, never for the sweep.
    const ToolHomeLock lock(home);
    if (!lock.taken()) {
      prune.error = lock.taken().error();
      return prune;
    }
    if (::rename(dir.c_str(), aside.c_str()) != 0) {
      if (errno == ENOENT) continue;  // its agent removed it meanwhile
      prune.error = io_error("rename", dir, errno);
      return prune;
    }
    bool removed = false;
    if (std::string error = settle_aside(aside, dir, gone, &removed); !error.empty()) {
      prune.error = std::move(error);
      return prune;
    }
    if (removed) prune.removed.push_back({record.id, record.info.pid});
  }
  return prune;
}

}  // namespace velk
