#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>
#include <string>
#include <string_view>

#include "time_text.h"

namespace velk {

// Recording or forgetting agents in a registry by splicing, not by
// re-serialising: the reader notes where the members that change begin and
// end, and the new text is the old one with a few small edits. Everything
// else, unknown members and their numbers, spacing, entries the readers
// skip, is copied byte for byte, so recording makes the text a few hundred
// bytes longer at most, and forgetting only takes bytes out.

// Where the new text goes, piece by piece; returns 0 or an errno.
using RegistrySink = std::function<int(std::string_view)>;

struct [[nodiscard]] RegistrySplice {
  std::string problem;     // why the registry cannot take the change; nothing was written
  std::string not_listed;  // an agent to forget that no entry names; nothing was written
  int write_error = 0;     // the sink's errno; what was written is incomplete
  bool ok() const { return problem.empty() && not_listed.empty() && write_error == 0; }
};

// Writes to `sink` the registry `old_text` (nullopt: there is no file yet)
// with agent `id` recorded as active at `now` and last used: added at the
// end of "ids", or the last_active of its first entry there replaced. A text
// that is not a usable registry, or whose new text would pass `max_bytes`
// (kMaxRegistryBytes: what readers read), is refused before anything is
// written. This is the one function through which `fork` writes a registry.
RegistrySplice splice_recorded_agent(std::optional<std::string_view> old_text, std::string_view id, TimePoint now,
                                     std::uintmax_t max_bytes, const RegistrySink& sink);

// Which agent a recording makes last used.
enum class LastUsed {
  last_given,     // the last one given (fork: the agent it just made)
  last_new_one,   // the last one given that no entry named yet; with none, last_used stays as it is (add)
};

// The same for every agent of `ids` in one text, as if each were recorded
// in turn: each named once (the first time), added in the order given or
// its first entry's last_active replaced, and last_used set as `last_used`
// says. This is the one function through which `add` writes a registry.
RegistrySplice splice_recorded_agents(std::optional<std::string_view> old_text, std::span<const std::string_view> ids,
                                      TimePoint now, std::uintmax_t max_bytes, const RegistrySink& sink,
                                      LastUsed last_used = LastUsed::last_given);

// The agents to forget, numbered from 0, as a lookup: `which` says which
// of them an id is, if any, and `name` gives agent n's id, or nothing for
// a number that stands for no agent to forget.
struct AgentsToForget {
  std::size_t count = 0;
  std::function<std::optional<std::size_t>(std::string_view id)> which;
  std::function<std::string_view(std::size_t n)> name;
};

// Writes to `sink` the registry `old_text` without any entry of its "ids"
// that names one of `agents` (repeated entries and entries readers skip for
// another reason included), each cut out with the separator before it (or,
// first in the array, after it). Every other byte, last_used included, is
// copied as it stands, except that an array left with no entry is left
// with nothing between its brackets, not a line of white space. A text that is not a usable registry is refused, and
// so is the whole change when an agent is named by no entry (`not_listed`,
// the first by number), before anything is written. The one function
// through which `forget` and `prune` write a registry. Its memory beyond
// the text is one cut per run of entries forgotten.
RegistrySplice splice_forgotten_agents(std::string_view old_text, const AgentsToForget& agents, const RegistrySink& sink);

// The same for the agents `ids`, in the order given; an id given twice is one agent.
RegistrySplice splice_forgotten_agents(std::string_view old_text, std::span<const std::string_view> ids, const RegistrySink& sink);
RegistrySplice splice_forgotten_agents(std::string_view old_text, std::span<const std::string> ids, const RegistrySink& sink);

}  // namespace velk
