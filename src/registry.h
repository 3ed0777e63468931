#pragma once

#include <cstddef>
#include <cstdint>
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

// About seventeen million agents at sixty bytes each. No command reads a
// larger file, so none writes one either.
inline constexpr std::uintmax_t kMaxRegistryBytes = std::uintmax_t{1} << 30;

// No entry is shorter than {"id":"a"}, so no registry read lists more agents
// than its bytes over this; every one of them can be held.
inline constexpr std::size_t kShortestEntryBytes = 10;
static_assert(kMaxRegistryBytes / kShortestEntryBytes <= RegistryEntries::kMaxEntries);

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
  // By agent looked for (its index): its first entry, if any names it.
  std::vector<std::optional<Match>> matches;
  // Every entry of that array whose "id" is one of the agents looked for,
  // whatever else it holds, in file order, with where its neighbours stand,
  // so it can be cut out with one separator and the array stays JSON.
  struct Listed {
    std::size_t agent = 0;                  // which agent looked for: its index
    std::size_t index = 0;                  // its place in the array, from 0
    TextSpan entry;                         // from its opening brace to just after its closing one
    std::optional<std::size_t> prev_end;    // just after the item before it; none for the first
    std::optional<std::size_t> next_begin;  // where the item after it begins; none for the last
  };
  std::vector<Listed> listed;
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
