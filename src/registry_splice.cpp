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

std::string new_registry_text(std::string_view id, const std::string& stamp) {
  return fmt::format(
      "{{\n  \"version\": {},\n  \"ids\": [\n    {{\"id\": \"{}\", \"last_active\": \"{}\"}}\n  ],\n  \"last_used\": \"{}\"\n}}\n",
      kRegistryVersion, id, stamp, id);
}

// The edits that record `id`, in order of `at`. Ids are valid agent ids and
// stamps are timestamps, so neither needs escaping.
std::vector<Edit> plan_edits(const RegistryLayout& layout, std::string_view id, const std::string& stamp) {
  const std::string entry = fmt::format(R"({{"id": "{}", "last_active": "{}"}})", id, stamp);
  std::vector<Edit> edits;
  if (layout.ids && layout.match && layout.match->last_active) {
    const TextSpan& span = *layout.match->last_active;
    edits.push_back({span.begin, span.end - span.begin, quoted_plain(stamp)});
  } else if (layout.ids && layout.match) {
    edits.push_back({layout.match->end, 0, fmt::format(", \"last_active\": {}", quoted_plain(stamp))});
  } else if (layout.ids) {
    edits.push_back({layout.ids->at, 0, (layout.ids->nonempty ? "," + layout.ids->lead : "") + entry});
  }
  // Members the root lacks go at its end, after its last member.
  std::string members;
  const auto add_member = [&](std::string_view name, const std::string& value) {
    const bool first = !layout.root.nonempty && members.empty();
    members += fmt::format("{}{}\"{}\": {}", first ? "" : ",", layout.root.lead, name, value);
  };
  if (!layout.ids) add_member("ids", "[" + entry + "]");
  if (layout.last_used) {
    edits.push_back({layout.last_used->begin, layout.last_used->end - layout.last_used->begin, quoted_plain(id)});
  } else {
    add_member("last_used", quoted_plain(id));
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
  const std::string stamp = format_timestamp(now);
  if (!old_text) return RegistrySplice{{}, {}, sink(new_registry_text(id, stamp))};
  const RegistryRead read = read_registry_layout(*old_text, std::span(&id, 1));
  if (!read.usable) return RegistrySplice{read.problems.front(), {}, 0};

  const std::vector<Edit> edits = plan_edits(read.layout, id, stamp);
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
