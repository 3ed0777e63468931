#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "time_text.h"

namespace velk {

// The agent registry of a repository: `.claude/LIVE_AGENT_IDS.json`, version 2:
// {"version":2,"ids":[{"id":"doyle","last_active":"2026-05-10T14:00:00Z"}],"last_used":"doyle"}

inline constexpr int kRegistryVersion = 2;
inline constexpr std::string_view kRegistryRelativePath = ".claude/LIVE_AGENT_IDS.json";

// Kept small: a registry may list a million agents.
struct RegistryEntry {
  std::string id;
  std::optional<TimePoint> last_active;  // nullopt when absent or when it does not parse
};

struct Registry {
  std::vector<RegistryEntry> entries;  // in file order, ids unique and valid
  std::string last_used;               // empty when absent or unusable

  const RegistryEntry* find(std::string_view id) const;
};

// What could be read from a registry, and what was wrong with it. A problem
// that makes the whole file unusable leaves `registry` empty.
struct RegistryRead {
  Registry registry;
  std::vector<std::string> problems;  // one sentence each, without the file name
  bool usable = true;                 // false: not a version-2 registry at all
};

// Reads registry text in one streaming pass; never throws. Entries that are malformed (not an
// object, a missing or invalid id, a duplicate id, a last_active that is not
// a string) are skipped with a problem each. A member named twice counts with
// its last value, as record_agent_text reads it.
RegistryRead parse_registry(std::string_view text);

// The same for text that arrives in pieces: each call gives the next piece,
// an empty one at the end. A piece need only live until the next call.
using RegistryPieces = std::function<std::string_view()>;
RegistryRead parse_registry(const RegistryPieces& next);

// Reads the registry file as a stream (registry_file.cpp): a missing file
// is an empty registry without problems; a file that is not a regular file
// (a FIFO, a device, a link to one) or is larger than kMaxRegistryBytes is
// unusable, with that as its problem, and is never waited on.
RegistryRead load_registry(const std::filesystem::path& file);

// The registry text with agent `id` recorded as active at `now` and last
// used: added at the end of "ids", or the last_active of its first entry
// updated when it is listed (registry_rewrite.h says how). Everything else
// is kept byte for byte. Returns nullopt with `*problem` set when `text` is
// not a usable version-2 registry or nests too deep. `text` nullopt stands
// for a file that does not exist yet.
std::optional<std::string> record_agent_text(std::optional<std::string_view> text, std::string_view id, TimePoint now,
                                             std::string* problem);

}  // namespace velk
