#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registry_entries.h"
#include "time_text.h"

namespace velk {

// The agent registry of a repository: `.claude/LIVE_AGENT_IDS.json`, version 2:
// {"version":2,"ids":[{"id":"doyle","last_active":"2026-05-10T14:00:00Z"}],"last_used":"doyle"}
// This header holds the format's types and limits; registry_reader reads
// the text, registry_splice records or forgets agents in it, registry_file
// does both to the file on disk.

inline constexpr int kRegistryVersion = 2;
inline constexpr std::string_view kRegistryRelativePath = ".claude/LIVE_AGENT_IDS.json";

// The registry that belongs to directory `dir` (whether or not it exists).
inline std::filesystem::path registry_file_in(const std::filesystem::path& dir) { return dir / kRegistryRelativePath; }

// About seventeen million agents at sixty bytes each. No command reads a
// larger file, so none writes one either.
inline constexpr std::uintmax_t kMaxRegistryBytes = std::uintmax_t{1} << 30;

// No entry is shorter than {"id":"a"}, so no registry read lists more agents
// than its bytes over this; every one of them can be held.
inline constexpr std::size_t kShortestEntryBytes = 10;
static_assert(kMaxRegistryBytes / kShortestEntryBytes <= RegistryEntries::kMaxEntries);
static_assert(kMaxRegistryBytes <= UINT32_MAX, "a position in a registry's text fits 32 bits");

// Deeper nesting than this is refused by every command alike: a registry
// nests three levels, and a file nesting thousands is a hostile one.
inline constexpr std::size_t kMaxRegistryDepth = 512;

struct Registry {
  RegistryEntries entries;  // in file order, ids unique and valid
  std::string last_used;    // empty when absent or unusable

  std::optional<RegistryEntry> find(std::string_view id) const {
    const auto index = entries.index_of(id);
    if (!index) return std::nullopt;
    return entries[*index];
  }
};

// Bytes [begin, end) of the registry text.
struct TextSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Where text can be added to a container: after its last item, or just
// inside its opening bracket when it has none; `lead` is the white space
// before its last item, so an added item can be indented alike.
struct InsertPoint {
  std::size_t at = 0;
  bool nonempty = false;
  std::string lead;
};

// Where recording or forgetting agents changes the text, as the reader
// found it.
struct RegistryLayout {
  InsertPoint root;                      // the root object
  std::optional<InsertPoint> ids;        // the last "ids" array
  std::optional<TextSpan> last_used;     // the value of the last "last_used"
  // The first entry of that array whose "id" is an agent looked for.
  struct Match {
    std::size_t end = 0;                 // just after its last member
    std::optional<TextSpan> last_active; // the value of its last "last_active"
  };
  // When recording (no cuts asked for): by agent looked for, its first
  // entry, if any names it. Recording looks for a command line's agents.
  std::vector<std::optional<Match>> matches;
  // When cuts are asked for: the bytes that cut every entry of that array
  // whose "id" is an agent looked for, whatever else it holds, with one
  // separator each: the run of entries that opens the array up to the
  // first item kept (or all of them, when none is), every other one from
  // the end of the item before it. Cuts that meet are one, so forgetting a
  // million entries in a row is one cut; what is left between the brackets
  // is items with one comma between each two. In order, never overlapping.
  struct Cut {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
  };
  std::vector<Cut> cuts;
  std::vector<bool> named;  // for each agent looked for: whether an entry of that array names it
};

// The agents read_registry_layout looks for, numbered from 0, as a lookup
// rather than a list: prune looks for a million of them, and asks the
// index it already holds.
struct AgentsToFind {
  std::size_t count = 0;
  std::function<std::optional<std::size_t>(std::string_view id)> which;  // which of them `id` is, if any
  bool cut = false;  // note the cuts that forget them
};

// What could be read from a registry, and what was wrong with it. A problem
// that makes the whole file unusable leaves `registry` empty.
struct RegistryRead {
  Registry registry;
  // One sentence each, without the file name; at most a few of each kind,
  // then one sentence with the count of the rest.
  std::vector<std::string> problems;
  bool usable = true;  // false: not a version-2 registry at all
  RegistryLayout layout;
  // The file could not be read: the one problem is the error, which names
  // the file itself ("cannot read <file>: ...").
  bool unreadable = false;
};

}  // namespace velk
