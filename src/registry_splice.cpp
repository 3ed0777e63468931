#include "registry_splice.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>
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

std::string new_registry_text(std::span<const std::string_view> ids, std::string_view last, const std::string& stamp) {
  std::string entries;
  for (const std::string_view id : ids) entries += (entries.empty() ? "" : ",\n    ") + entry_text(id, stamp);
  return fmt::format("{{\n  \"version\": {},\n  \"ids\": [\n    {}\n  ],\n  \"last_used\": \"{}\"\n}}\n",
                     kRegistryVersion, entries, last);
}

// The edits that record `ids` (each once) with `last` as last_used, in
// order of `at`.
std::vector<Edit> plan_edits(const RegistryLayout& layout, std::span<const std::string_view> ids, std::string_view last,
                             const std::string& stamp) {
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
  if (layout.last_used) {
    edits.push_back({layout.last_used->begin, layout.last_used->end - layout.last_used->begin, quoted_plain(last)});
  } else {
    add_member("last_used", quoted_plain(last));
  }
  if (!members.empty()) edits.push_back({layout.root.at, 0, members});
  std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.at < b.at; });
  return edits;
}

// Cuts the entries `listed` out of their array with one separator each:
// the run of entries that opens the array up to the first item kept (or
// all of them, when none is), every other one from the end of the item
// before it. The cuts never overlap, and what is left between the brackets
// is items with one comma between each two.
std::vector<Edit> cuts_of(const std::vector<RegistryLayout::Listed>& listed) {
  std::vector<Edit> cuts;
  std::size_t i = 0;
  while (i < listed.size() && listed[i].index == i) ++i;
  if (i > 0) {
    const std::size_t end = listed[i - 1].next_begin.value_or(listed[i - 1].entry.end);
    cuts.push_back({listed[0].entry.begin, end - listed[0].entry.begin, {}});
  }
  for (; i < listed.size(); ++i) {
    const std::size_t begin = *listed[i].prev_end;  // not first in the array, so an item stands before it
    cuts.push_back({begin, listed[i].entry.end - begin, {}});
  }
  return cuts;
}

// Writes `text` with `edits` (in order of `at`, not overlapping) made, to
// `sink`: the text between them as views into `text`. Returns 0 or the
// sink's errno.
int write_edited(std::string_view text, const std::vector<Edit>& edits, const RegistrySink& sink) {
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

}  // namespace

RegistrySplice splice_recorded_agent(std::optional<std::string_view> old_text, std::string_view id, TimePoint now,
                                     std::uintmax_t max_bytes, const RegistrySink& sink) {
  return splice_recorded_agents(old_text, std::span(&id, 1), now, max_bytes, sink);
}

RegistrySplice splice_recorded_agents(std::optional<std::string_view> old_text, std::span<const std::string_view> given,
                                      TimePoint now, std::uintmax_t max_bytes, const RegistrySink& sink) {
  // Each id once, where it was first given; the last given is last used.
  std::vector<std::string_view> ids;
  std::unordered_set<std::string_view> seen;
  for (const std::string_view id : given) {
    if (seen.insert(id).second) ids.push_back(id);
  }
  if (ids.empty()) return RegistrySplice{"no agent to record", {}, 0};
  const std::string_view last = given.back();

  const std::string stamp = format_timestamp(now);
  if (!old_text) return RegistrySplice{{}, {}, sink(new_registry_text(ids, last, stamp))};
  const RegistryRead read = read_registry_layout(*old_text, ids);
  if (!read.usable) return RegistrySplice{read.problems.front(), {}, 0};

  const std::vector<Edit> edits = plan_edits(read.layout, ids, last, stamp);
  std::uintmax_t new_size = old_text->size();
  for (const Edit& edit : edits) {
    new_size += edit.insert.size();
    new_size -= edit.erase;
  }
  if (new_size > max_bytes) return RegistrySplice{over_the_cap(new_size, max_bytes), {}, 0};

  return RegistrySplice{{}, {}, write_edited(*old_text, edits, sink)};
}

RegistrySplice splice_forgotten_agents(std::string_view old_text, std::span<const std::string> ids, const RegistrySink& sink) {
  // Each id once, sorted, so an id given twice is one agent to look for.
  std::vector<std::string_view> find(ids.begin(), ids.end());
  std::sort(find.begin(), find.end());
  find.erase(std::unique(find.begin(), find.end()), find.end());
  const RegistryRead read = read_registry_layout(old_text, find);
  if (!read.usable) return RegistrySplice{read.problems.front(), {}, 0};
  const std::vector<RegistryLayout::Listed>& listed = read.layout.listed;
  std::vector<bool> named(find.size(), false);
  for (const RegistryLayout::Listed& entry : listed) named[entry.agent] = true;
  for (const std::string& id : ids) {
    const auto at = std::lower_bound(find.begin(), find.end(), std::string_view(id));
    if (!named[static_cast<std::size_t>(at - find.begin())]) return RegistrySplice{{}, id, 0};
  }
  return RegistrySplice{{}, {}, write_edited(old_text, cuts_of(listed), sink)};
}

}  // namespace velk
