#include "registry_splice.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "registry.h"
#include "registry_reader.h"

namespace velk {

namespace {

// One change: `erase` bytes at `at` replaced by `insert`.
struct Edit {
  std::size_t at = 0;
  std::size_t erase = 0;
  std::string insert;
};

// Ids and stamps need no escaping.
std::string quoted_plain(std::string_view text) { return fmt::format("\"{}\"", text); }

// Ids are valid agent ids and stamps are timestamps, so neither needs escaping.
std::string entry_text(std::string_view id, const std::string& stamp) {
  return fmt::format(R"({{"id": "{}", "last_active": "{}"}})", id, stamp);
}

// Writes a new registry of `ids` to `sink` in pieces of about kPieceBytes:
// the whole text at once would be several times the file in memory, for
// the hundred thousand agents one add may list. Returns 0 or the sink's errno.
[[nodiscard]] int write_new_registry(std::span<const std::string_view> ids, std::string_view last, const std::string& stamp,
                                     const RegistrySink& sink) {
  constexpr std::size_t kPieceBytes = 64 * 1024;
  std::string piece = fmt::format("{{\n  \"version\": {},\n  \"ids\": [\n    ", kRegistryVersion);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) piece += ",\n    ";
    piece += entry_text(ids[i], stamp);
    if (piece.size() < kPieceBytes) continue;
    if (const int error = sink(piece); error != 0) return error;
    piece.clear();
  }
  piece += fmt::format("\n  ],\n  \"last_used\": \"{}\"\n}}\n", last);
  return sink(piece);
}

// The edits that record `ids` (each once) with `last` as last_used (none:
// last_used left as it is), in order of `at`.
std::vector<Edit> plan_edits(const RegistryLayout& layout, std::span<const std::string_view> ids,
                             std::optional<std::string_view> last, const std::string& stamp) {
  std::vector<Edit> edits;
  std::string appended;  // the entries of agents no entry names yet, in the order given
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::optional<RegistryLayout::Match> match = i < layout.matches.size() ? layout.matches[i] : std::nullopt;
    if (match && match->last_active) {
      edits.push_back({match->last_active->begin, match->last_active->end - match->last_active->begin, quoted_plain(stamp)});
    } else if (match) {
      edits.push_back({match->end, 0, fmt::format(", \"last_active\": {}", quoted_plain(stamp))});
    } else {
      const bool first = appended.empty() && !(layout.ids && layout.ids->nonempty);
      const std::string lead = layout.ids && layout.ids->nonempty ? layout.ids->lead : std::string(" ");
      appended += (first ? "" : "," + lead) + entry_text(ids[i], stamp);
    }
  }
  if (layout.ids && !appended.empty()) edits.push_back({layout.ids->at, 0, appended});
  // Members the root lacks go at its end, after its last member.
  std::string members;
  const auto add_member = [&](std::string_view name, const std::string& value) {
    const bool first = !layout.root.nonempty && members.empty();
    members += fmt::format("{}{}\"{}\": {}", first ? "" : ",", layout.root.lead, name, value);
  };
  if (!layout.ids) add_member("ids", "[" + appended + "]");
  if (last && layout.last_used) {
    edits.push_back({layout.last_used->begin, layout.last_used->end - layout.last_used->begin, quoted_plain(*last)});
  } else if (last) {
    add_member("last_used", quoted_plain(*last));
  }
  if (!members.empty()) edits.push_back({layout.root.at, 0, members});
  std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.at < b.at; });
  return edits;
}

// Writes `text` with `edits` (in order of `at`, not overlapping) made, to
// `sink`: the text between them as views into `text`. Returns 0 or the
// sink's errno.
[[nodiscard]] int write_edited(std::string_view text, const std::vector<Edit>& edits, const RegistrySink& sink) {
  std::size_t cursor = 0;
  for (const Edit& edit : edits) {
    if (const int error = sink(text.substr(cursor, edit.at - cursor)); error != 0) return error;
    if (!edit.insert.empty()) {
      if (const int error = sink(edit.insert); error != 0) return error;
    }
    cursor = edit.at + edit.erase;
  }
  return sink(text.substr(cursor));
}

std::string over_the_cap(std::uintmax_t size, std::uintmax_t max_bytes) {
  return fmt::format("recording the agent would make the registry {} bytes, more than the {} bytes velk reads; "
                     "forget agents that are no longer needed (velk live prune, velk live forget <id>)",
                     size, max_bytes);
}

// Writes `text` without the bytes of `cuts` (in order, not overlapping) to
// `sink`. Returns 0 or the sink's errno.
[[nodiscard]] int write_cut(std::string_view text, const std::vector<RegistryLayout::Cut>& cuts, const RegistrySink& sink) {
  std::size_t cursor = 0;
  for (const RegistryLayout::Cut& cut : cuts) {
    if (const int error = sink(text.substr(cursor, cut.begin - cursor)); error != 0) return error;
    cursor = cut.end;
  }
  return sink(text.substr(cursor));
}

// The agent `policy` makes last used: the last given, or the last given
// that `layout` (the registry before) does not name; none when it names them all.
std::optional<std::string_view> last_used_after(std::span<const std::string_view> given, const RegistryLayout& layout,
                                                const AgentsToFind& find, LastUsed policy) {
  if (policy == LastUsed::last_given) return given.back();
  for (auto it = given.rbegin(); it != given.rend(); ++it) {
    const std::size_t n = find.which(*it).value();  // every id given is one of them
    if (n >= layout.matches.size() || !layout.matches[n]) return *it;
  }
  return std::nullopt;
}

}  // namespace

RegistrySplice splice_recorded_agent(std::optional<std::string_view> old_text, std::string_view id, TimePoint now,
                                     std::uintmax_t max_bytes, const RegistrySink& sink) {
  return splice_recorded_agents(old_text, std::span(&id, 1), now, max_bytes, sink);
}

RegistrySplice splice_recorded_agents(std::optional<std::string_view> old_text, std::span<const std::string_view> given,
                                      TimePoint now, std::uintmax_t max_bytes, const RegistrySink& sink, LastUsed policy) {
  // Each id once, where it was first given.
  // A command line may hold a hundred thousand ids (xargs): sorted views
  // with their number, twenty-four bytes an id, looked up by halving, never
  // by searching what is kept (nor by a hash, whose nodes cost twice that).
  std::vector<std::pair<std::string_view, std::size_t>> number;  // by id: its first place, then its number
  number.reserve(given.size());
  for (std::size_t i = 0; i < given.size(); ++i) number.emplace_back(given[i], i);
  std::sort(number.begin(), number.end());
  number.erase(std::unique(number.begin(), number.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
               number.end());
  std::vector<std::size_t> first_places;
  first_places.reserve(number.size());
  for (const auto& entry : number) first_places.push_back(entry.second);
  std::sort(first_places.begin(), first_places.end());
  std::vector<std::string_view> ids;
  ids.reserve(first_places.size());
  for (const std::size_t place : first_places) ids.push_back(given[place]);
  for (auto& entry : number) {
    entry.second = static_cast<std::size_t>(std::lower_bound(first_places.begin(), first_places.end(), entry.second) -
                                            first_places.begin());
  }
  first_places = {};
  if (ids.empty()) return RegistrySplice{"no agent to record", {}, 0};

  const std::string stamp = format_timestamp(now);
  // In a new registry every agent is new: the last given is last used.
  if (!old_text) return RegistrySplice{{}, {}, write_new_registry(ids, given.back(), stamp, sink)};
  const AgentsToFind find{ids.size(), [&](std::string_view named) {
                            const auto found = std::lower_bound(number.begin(), number.end(), named,
                                                                [](const auto& entry, std::string_view id) { return entry.first < id; });
                            return found == number.end() || found->first != named ? std::nullopt
                                                                                   : std::optional<std::size_t>(found->second);
                          }};
  const RegistryRead read = read_registry_layout(*old_text, find);
  if (!read.usable) return RegistrySplice{read.problems.front(), {}, 0};

  const std::vector<Edit> edits = plan_edits(read.layout, ids, last_used_after(given, read.layout, find, policy), stamp);
  std::uintmax_t new_size = old_text->size();
  for (const Edit& edit : edits) {
    new_size += edit.insert.size();
    new_size -= edit.erase;
  }
  if (new_size > max_bytes) return RegistrySplice{over_the_cap(new_size, max_bytes), {}, 0};

  return RegistrySplice{{}, {}, write_edited(*old_text, edits, sink)};
}

RegistrySplice splice_forgotten_agents(std::string_view old_text, const AgentsToForget& agents, const RegistrySink& sink) {
  const RegistryRead read = read_registry_layout(old_text, AgentsToFind{agents.count, agents.which, true});
  if (!read.usable) return RegistrySplice{read.problems.front(), {}, 0};
  for (std::size_t n = 0; n < agents.count; ++n) {
    if (n < read.layout.named.size() && read.layout.named[n]) continue;  // none is named with no "ids"
    if (const std::string_view id = agents.name(n); !id.empty()) return RegistrySplice{{}, std::string(id), 0};
  }
  return RegistrySplice{{}, {}, write_cut(old_text, read.layout.cuts, sink)};
}

RegistrySplice splice_forgotten_agents(std::string_view old_text, std::span<const std::string_view> ids, const RegistrySink& sink) {
  // Each id once, sorted, with the place it was first given: its number.
  std::vector<std::pair<std::string_view, std::size_t>> sorted;
  for (std::size_t i = 0; i < ids.size(); ++i) sorted.emplace_back(ids[i], i);
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
               sorted.end());
  const auto which = [&](std::string_view id) -> std::optional<std::size_t> {
    const auto it = std::lower_bound(sorted.begin(), sorted.end(), std::pair(id, std::size_t{0}));
    if (it == sorted.end() || it->first != id) return std::nullopt;
    return it->second;
  };
  const AgentsToForget agents{ids.size(), which, [&](std::size_t n) { return which(ids[n]) == n ? ids[n] : std::string_view(); }};
  return splice_forgotten_agents(old_text, agents, sink);
}

RegistrySplice splice_forgotten_agents(std::string_view old_text, std::span<const std::string> ids, const RegistrySink& sink) {
  const std::vector<std::string_view> views(ids.begin(), ids.end());
  return splice_forgotten_agents(old_text, std::span<const std::string_view>(views), sink);
}

}  // namespace velk
