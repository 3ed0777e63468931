/*
 * Turns the presence directories under the tool home into records marked live or stale, with a
 * message for each one that cannot be used. scan_presence walks the whole directory, while
 * scan_listed_presence looks up only a registry's ids; both pass each candidate to read_record,
 * which checks the name, then reads and parses the info file. A bad record costs one entry in
 * `problems` and the scan goes on, but a directory that cannot be read sets `error` and leaves no
 * records. Both scans sort by id at the end, which find_record's binary search depends on.
 */
#include "presence.h"

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <limits>
#include <new>
#include <system_error>

#include "agent_id.h"
#include "descriptor_io.h"
#include "json_error.h"
#include "listed_agents.h"
#include "outside_input.h"
#include "process_liveness.h"
#include "terminal_text.h"

namespace velk {

namespace fs = std::filesystem;

namespace {

// A member named twice counts with its last value, as in the registry.
const rapidjson::Value* last_member(const rapidjson::Value& object, std::string_view name) {
  // The loop runs on after a match, so {"pid":1,"pid":2} yields 2. The result points into the
  // document and is null when the name is absent.
  const rapidjson::Value* found = nullptr;
  for (const auto& member : object.GetObject()) {
    if (std::string_view(member.name.GetString(), member.name.GetStringLength()) == name) found = &member.value;
  }
  return found;
}

}  // namespace

// Only `pid` is required; a `started` or `cwd` that is missing or not a string is left unset. On
// failure `*problem` is written without a null check, so callers must pass a string.
std::optional<PresenceInfo> parse_presence_info(std::string_view text, std::string* problem) {
  rapidjson::Document doc;
  // Iterative parsing keeps deeply nested input from using up the call stack, and validation makes
  // invalid UTF-8 a parse error.
  doc.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(text.data(), text.size());
  if (doc.HasParseError()) {
    *problem = json_syntax_error(text, doc.GetParseError(), doc.GetErrorOffset());
    return std::nullopt;
  }
  if (!doc.IsObject()) {
    *problem = fmt::format("{} is not a JSON object", kPresenceInfoName);
    return std::nullopt;
  }
  const rapidjson::Value* pid = last_member(doc, "pid");
  // An integer above the int64 maximum is only a Uint64. Accepting it here lets the range check
  // below name it in its message, while 1.5 or "12" stops here.
  if (pid == nullptr || !(pid->IsInt64() || pid->IsUint64())) {
    *problem = fmt::format("{} has no integer \"pid\"", kPresenceInfoName);
    return std::nullopt;
  }
  // IsInt64 must come first, as GetInt64 requires that type. Zero and negative values are refused
  // because kill() takes them as process groups.
  const bool in_range = pid->IsInt64() && pid->GetInt64() > 0 && pid->GetInt64() <= std::numeric_limits<pid_t>::max();
  if (!in_range) {
    *problem = fmt::format("{} names an impossible pid {}", kPresenceInfoName,
                           pid->IsInt64() ? std::to_string(pid->GetInt64()) : std::to_string(pid->GetUint64()));
    return std::nullopt;
  }
  PresenceInfo info;
  info.pid = pid->GetInt64();
  const rapidjson::Value* started = last_member(doc, "started");
  if (started != nullptr && started->IsString()) {
    // The text is kept as written, whatever parse_timestamp makes of it.
    info.started_text.assign(started->GetString(), started->GetStringLength());
    info.started = parse_timestamp(info.started_text);
  }
  const rapidjson::Value* cwd = last_member(doc, "cwd");
  if (cwd != nullptr && cwd->IsString()) info.cwd.emplace(cwd->GetString(), cwd->GetStringLength());
  return info;
}

bool process_alive(std::int64_t pid) {
  // Checked before the cast to pid_t below, which could otherwise turn a large value into another
  // process's pid.
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  // A zombie answers kill() as a living process does; /proc tells them apart.
  if (ended_unreaped(pid).value_or(false)) return false;
  // Signal 0 delivers nothing and only tests whether the process can be signalled. EPERM means it
  // exists but belongs to another user, so it counts as alive. This also decides when
  // ended_unreaped has no answer.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

namespace {

std::optional<PresenceRecord> read_record(const fs::path& dir, const std::function<bool(std::int64_t)>& alive,
                                          std::string* problem) {
  // The id comes from the directory's name, not from anything in the info file.
  const std::string id = dir.filename().string();
  if (!is_valid_agent_id(id)) {
    *problem = fmt::format("skipping presence record {}: not a valid agent id", printable(dir.string()));
    return std::nullopt;
  }
  // Written by the agent itself: a link or a FIFO there is never one of ours.
  const ReadResult info_file = read_regular_file(dir / kPresenceInfoName, kMaxPresenceInfoBytes, Links::refuse);
  if (!info_file.ok()) {
    *problem = fmt::format("skipping presence record {}: {}", id, info_file.error);
    return std::nullopt;
  }
  std::string reason;
  std::optional<PresenceInfo> info = parse_presence_info(info_file.bytes, &reason);
  if (!info) {
    *problem = fmt::format("skipping presence record {}: {}: {}", id, (dir / kPresenceInfoName).string(), reason);
    return std::nullopt;
  }
  std::error_code ec;
  // With an error code a failed look gives false instead of throwing, and the record becomes
  // stale. `alive` is not called unless the marker is there.
  const bool ready = fs::is_regular_file(dir / kPresenceMarkerName, ec);
  const bool live = ready && alive(info->pid);
  return PresenceRecord{id, live ? PresenceState::live : PresenceState::stale, std::move(*info)};
}

}  // namespace

PresenceScan scan_presence(const ToolHome& tool_home, const std::function<bool(std::int64_t)>& alive) {
  PresenceScan scan;
  std::error_code ec;
  const fs::path velkery = tool_home.presence_root();
  for (fs::directory_iterator it(velkery, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_error;
    // is_directory follows links, so a link to a directory counts. Its separate error code lets
    // one unreadable entry be skipped without ending the walk, which stops on `ec`.
    if (!it->is_directory(type_error)) continue;
    // A record a clearing has renamed aside is on its way out (presence_prune.h).
    if (it->path().filename().string().starts_with(kStalePresencePrefix)) continue;
    std::string problem;
    if (auto record = read_record(it->path(), alive, &problem)) {
      scan.records.push_back(std::move(*record));
    } else {
      scan.problems.push_back(problem);
    }
  }
  // Memory that ran out is the command's OUT_OF_MEMORY, never a directory it could not read.
  if (ec == std::errc::not_enough_memory) throw std::bad_alloc();
  // A missing directory simply means no records. After any other error the records read so far are
  // dropped, so a partial listing is not taken for a whole one.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    scan.records.clear();
    scan.error = io_error("read", velkery, ec.value());
    return scan;
  }
  std::sort(scan.records.begin(), scan.records.end(),
            [](const PresenceRecord& a, const PresenceRecord& b) { return a.id < b.id; });
  return scan;
}

PresenceScan scan_listed_presence(const ToolHome& tool_home, const RegistryEntries& listed,
                                  const std::function<bool(std::int64_t)>& alive) {
  PresenceScan scan;
  const ListedAgentsDirectory velkery(tool_home.presence_root(), listed, listed.size());
  if (!velkery.error().empty()) {
    scan.error = velkery.error();
    return scan;
  }
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const StandingLook look = velkery.at(i);
    // A listed agent without a record is ordinary, so it is passed over without a message.
    if (look.standing == Standing::nothing || look.standing == Standing::other) continue;
    const fs::path dir = velkery.path() / std::string(listed[i].id);
    std::error_code type_error;
    if (look.standing == Standing::link && !fs::is_directory(dir, type_error)) continue;  // as scan_presence: a link to a record counts
    std::string problem;
    if (auto record = read_record(dir, alive, &problem)) {
      scan.records.push_back(std::move(*record));
    } else {
      scan.problems.push_back(problem);
    }
  }
  // The loop follows the registry's order, which need not be by id.
  std::sort(scan.records.begin(), scan.records.end(),
            [](const PresenceRecord& a, const PresenceRecord& b) { return a.id < b.id; });
  return scan;
}

const PresenceRecord* find_record(const PresenceScan& scan, std::string_view id) {
  // Records are sorted by id; `list --all` asks once for every registry entry.
  const auto it = std::lower_bound(scan.records.begin(), scan.records.end(), id,
                                   [](const PresenceRecord& record, std::string_view key) { return record.id < key; });
  // lower_bound stops at the first id not below the key: looking for "c" among "a" and "d" lands
  // on "d", hence the equality check. The pointer is valid only while `scan.records` is unchanged.
  return it != scan.records.end() && it->id == id ? &*it : nullptr;
}

}  // namespace velk
