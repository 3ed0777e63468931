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

std::string json_string(std::string_view text) { return fmt::format("\"{}\"", text); }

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
    edits.push_back({span.begin, span.end - span.begin, json_string(stamp)});
  } else if (layout.ids && layout.match) {
    edits.push_back({layout.match->end, 0, fmt::format(", \"last_active\": {}", json_string(stamp))});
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
    edits.push_back({layout.last_used->begin, layout.last_used->end - layout.last_used->begin, json_string(id)});
  } else {
    add_member("last_used", json_string(id));
  }
  if (!members.empty()) edits.push_back({layout.root.at, 0, members});
  std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.at < b.at; });
  return edits;
}

std::string over_the_cap(std::uintmax_t size, std::uintmax_t max_bytes) {
  return fmt::format("recording the agent would make the registry {} bytes, more than the {} bytes velk reads; "
                     "remove agents that are no longer needed from it",
                     size, max_bytes);
}

}  // namespace

RegistrySplice splice_recorded_agent(std::optional<std::string_view> old_text, std::string_view id, TimePoint now,
                                     std::uintmax_t max_bytes, const RegistrySink& sink) {
  const std::string stamp = format_timestamp(now);
  if (!old_text) return RegistrySplice{{}, sink(new_registry_text(id, stamp))};
  const RegistryRead read = read_registry_layout(*old_text, id);
  if (!read.usable) return RegistrySplice{read.problems.front(), 0};

  const std::vector<Edit> edits = plan_edits(read.layout, id, stamp);
  std::uintmax_t new_size = old_text->size();
  for (const Edit& edit : edits) {
    new_size += edit.insert.size();
    new_size -= edit.erase;
  }
  if (new_size > max_bytes) return RegistrySplice{over_the_cap(new_size, max_bytes), 0};

  std::size_t cursor = 0;
  for (const Edit& edit : edits) {
    if (const int error = sink(old_text->substr(cursor, edit.at - cursor)); error != 0) return RegistrySplice{{}, error};
    if (const int error = sink(edit.insert); error != 0) return RegistrySplice{{}, error};
    cursor = edit.at + edit.erase;
  }
  return RegistrySplice{{}, sink(old_text->substr(cursor))};
}

}  // namespace velk
