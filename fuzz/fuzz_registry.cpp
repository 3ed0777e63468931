// The agent registry is a file in the user's repository, so any bytes may be
// in it. Reads them with the registry reader and checks the result against a
// plain reading of the whole JSON tree, builds the pick-spec and --resolve
// reports from it, and records an agent into the text through the splice
// `fork` writes with: it either copies every other byte as written (every
// agent and every unknown member kept), replaces only whole JSON values and
// grows the text by a few hundred bytes at most, or is refused. Forgets
// agents through the splice `forget` and `prune` write with: it either only
// cuts out their entries with their separators (every other agent and byte
// kept), or is refused.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "agent_id.h"
#include "fuzz_common.h"
#include "pick_spec.h"
#include "registry.h"
#include "registry_reader.h"
#include "registry_splice.h"

namespace {

using velk_fuzz::broken;
using velk_fuzz::kNow;
using Json = nlohmann::json;

// An entry for newbie, a last_active and last_used: far less than this.
constexpr std::size_t kMaxGrowth = 512;

// The registry as registry.h describes it, read from the whole tree the way
// the splice reads it (a member named twice counts with its last
// value): nullopt when the file is unusable as a whole.
std::optional<velk::Registry> read_as_tree(const Json& doc) {
  if (!doc.is_object()) return std::nullopt;
  const auto version = doc.find("version");
  if (version == doc.end() || !version->is_number_integer() || *version != Json(velk::kRegistryVersion)) return std::nullopt;
  const auto ids = doc.find("ids");
  if (ids != doc.end() && !ids->is_array()) return std::nullopt;
  velk::Registry registry;
  std::set<std::string> seen;
  for (const Json& element : ids != doc.end() ? *ids : Json::array()) {
    if (!element.is_object()) continue;
    const auto id = element.find("id");
    if (id == element.end() || !id->is_string() || !velk::is_valid_agent_id(id->get<std::string>())) continue;
    if (seen.contains(id->get<std::string>())) continue;
    const auto last_active = element.find("last_active");
    std::optional<velk::TimePoint> time;
    if (last_active != element.end() && !last_active->is_null()) {
      if (!last_active->is_string()) continue;
      time = velk::parse_timestamp(last_active->get<std::string>());
    }
    const std::string id_text = id->get<std::string>();
    seen.insert(id_text);
    registry.entries.add({id_text, time});
  }
  const auto last_used = doc.find("last_used");
  if (last_used != doc.end() && last_used->is_string()) registry.last_used = last_used->get<std::string>();
  return registry;
}

// The tree's parser refuses some valid JSON (numbers too big for a double,
// 1e400) that the registry reader takes; those are compared no further.
void check_against_tree(const Json& doc, const velk::RegistryRead& read) {
  if (doc.is_discarded()) return;
  const std::optional<velk::Registry> expected = read_as_tree(doc);
  if (!expected) {
    if (!read.registry.entries.empty() || read.problems.empty()) broken("an unusable registry read as usable");
    return;
  }
  const velk::RegistryEntries& got = read.registry.entries;
  if (got.size() != expected->entries.size()) broken("the registry reader and the tree disagree on the number of agents");
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i].id != expected->entries[i].id) broken("the registry reader and the tree disagree on an id");
    if (got[i].last_active != expected->entries[i].last_active) broken("the registry reader and the tree disagree on a last_active");
  }
  if (read.registry.last_used != expected->last_used) broken("the registry reader and the tree disagree on last_used");
}

void check_registry(const velk::RegistryRead& read) {
  std::set<std::string_view> ids;
  for (const velk::RegistryEntry& entry : read.registry.entries) {
    if (!velk::is_valid_agent_id(entry.id)) broken("the reader kept an invalid id");
    if (!ids.insert(entry.id).second) broken("the reader kept a repeated id");
  }
  // A few sentences of each kind of problem, one more with the count of the rest.
  if (read.problems.size() > 6 * 11) broken("the reader gave more problems than a few of each kind");
}

// The report as the tool prints it; it must parse whatever the registry held.
Json written(const velk::PickSpecReport& report) {
  std::ostringstream out;
  velk::write_report(out, report);
  const Json json = Json::parse(out.str(), nullptr, false);
  if (json.is_discarded() || !json.is_object()) broken("write_report wrote text that does not parse as a JSON object");
  return json;
}

// The report offers each agent once: as itself or as a fork of it.
void check_report(const Json& report, const velk::Registry& registry) {
  const std::string kind = report.at("kind").get<std::string>();
  const std::size_t agents = registry.entries.size();
  if (kind == "prompt-new") {
    if (agents != 0) broken("prompt-new although the registry lists agents");
  } else if (kind == "auto") {
    if (agents != 1 || report.at("id") != std::string(registry.entries[0].id)) broken("auto without exactly one agent");
  } else if (kind == "pick" || kind == "all-live") {
    if (report.at("options").size() != agents) broken("the options are not one per agent");
  } else {
    broken("unknown report kind");
  }
}

// What recording may change: the ids entry of newbie and
// last_used. Every other member, and every other entry, is the same value.
void check_rest_is_kept(const Json& before, const Json& after) {
  if (before.is_discarded() || !before.is_object()) return;
  if (after.is_discarded() || !after.is_object()) broken("the recorded registry does not parse where the original did");
  for (const auto& [key, value] : before.items()) {
    if (key == "ids" || key == "last_used") continue;
    if (!after.contains(key) || after.at(key) != value) broken("recording changed a member it does not know");
  }
  if (!before.contains("ids")) return;
  const Json& old_ids = before.at("ids");
  const Json& new_ids = after.at("ids");
  if (new_ids.size() != old_ids.size() && new_ids.size() != old_ids.size() + 1) broken("recording added or lost entries");
  for (std::size_t i = 0; i < old_ids.size(); ++i) {
    Json old_entry = old_ids[i], new_entry = new_ids[i];
    if (old_entry.is_object() && new_entry.is_object() && new_entry.value("id", Json()) == Json("newbie")) {
      old_entry.erase("last_active");
      new_entry.erase("last_active");
    }
    if (old_entry != new_entry) broken("recording changed an entry other than newbie's");
  }
}

// What the splice gave its sink: the pieces of the old text it copied are
// views into that text, so their positions show what was kept byte for
// byte; each stretch between two of them was replaced, and must be one
// whole JSON value; all that is added is a few hundred bytes.
struct Spliced {
  std::string text;
  std::vector<std::pair<std::size_t, std::size_t>> kept;  // [begin, end) of the old text
  std::size_t added = 0;
};

// `whole_values`: whether the tree's parser can judge the replaced values
// (it refuses numbers too big for a double).
void check_splice(std::string_view old_text, const Spliced& spliced, bool whole_values) {
  std::size_t cursor = 0;
  for (const auto& [begin, end] : spliced.kept) {
    if (begin < cursor) broken("the splice copied old text out of order");
    if (whole_values && begin > cursor && !Json::accept(old_text.substr(cursor, begin - cursor))) {
      broken("the splice replaced what is not one JSON value");
    }
    cursor = end;
  }
  if (cursor != old_text.size()) broken("the splice did not copy the old text to its end");
  if (spliced.added > kMaxGrowth) broken("recording grew the text by more than it should");
}

// The bytes between two kept pieces that the removal cut out: entries,
// with white space and commas around them.
bool only_entries_of(std::string_view cut, const std::set<std::string>& forgotten) {
  const auto separator = [](char c) { return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!cut.empty() && separator(cut.front())) cut.remove_prefix(1);
  while (!cut.empty() && separator(cut.back())) cut.remove_suffix(1);
  const Json entries = Json::parse("[" + std::string(cut) + "]", nullptr, false);
  if (entries.is_discarded()) return true;  // numbers too big for the tree's parser: judged by the reader below
  for (const Json& entry : entries) {
    if (!entry.is_object() || !entry.contains("id") || !entry.at("id").is_string()) return false;
    if (!forgotten.contains(entry.at("id").get<std::string>())) return false;
  }
  return !entries.empty();
}

// Forgets a few agents the reader found (or one it did not, when it found
// none): refused exactly when the reader refuses the file or no entry names
// an agent; else the text is the old one with only entries of those agents
// cut out, and it reads as the same registry without them.
void check_forgetting(std::string_view text, const velk::RegistryRead& read, std::uint8_t pick) {
  const velk::RegistryEntries& entries = read.registry.entries;
  std::vector<std::string> ids;
  if (entries.empty()) {
    ids.push_back("newbie");
  } else {
    ids.emplace_back(entries[pick % entries.size()].id);
    if (pick & 1) ids.emplace_back(entries[0].id);
    if (pick & 2) ids.emplace_back(entries[entries.size() - 1].id);
  }
  Spliced spliced;
  const velk::RegistrySplice splice = velk::splice_forgotten_agents(text, ids, [&](std::string_view piece) {
    spliced.text += piece;
    if (piece.data() < text.data() || piece.data() + piece.size() > text.data() + text.size()) broken("forgetting wrote new text");
    const auto begin = static_cast<std::size_t>(piece.data() - text.data());
    spliced.kept.emplace_back(begin, begin + piece.size());
    return 0;
  });
  if (splice.write_error != 0) broken("forgetting failed a write that succeeded");
  if (!splice.problem.empty() || !splice.not_listed.empty()) {
    if (!spliced.text.empty()) broken("forgetting wrote before refusing");
    if (read.usable != splice.problem.empty()) broken("forgetting refused a registry the reader uses, or used one it refuses");
    if (read.usable && read.registry.find(splice.not_listed).has_value()) broken("forgetting says not listed an agent the reader lists");
    return;
  }
  if (!read.usable) broken("forgetting rewrote a registry the reader refuses");
  const std::set<std::string> forgotten(ids.begin(), ids.end());
  std::size_t cursor = 0;
  for (const auto& [begin, end] : spliced.kept) {
    if (begin < cursor) broken("forgetting copied old text out of order");
    if (begin > cursor && !only_entries_of(text.substr(cursor, begin - cursor), forgotten)) broken("forgetting cut out more than entries");
    cursor = end;
  }
  if (cursor != text.size()) broken("forgetting did not copy the old text to its end");
  const velk::RegistryRead reread = velk::read_registry(spliced.text);
  if (!reread.usable) broken("forgetting made a registry the reader refuses");
  std::vector<std::string> expected, got;
  for (const velk::RegistryEntry& entry : entries) {
    if (!forgotten.contains(std::string(entry.id))) expected.emplace_back(entry.id);
  }
  for (const velk::RegistryEntry& entry : reread.registry.entries) got.emplace_back(entry.id);
  if (got != expected) broken("forgetting lost or kept the wrong agents");
  if (reread.registry.last_used != read.registry.last_used) broken("forgetting changed last_used");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const velk::RegistryRead read = velk::read_registry(text);
  // The tree's parser takes a NUL byte for the end of the text, where the
  // reader sees text after the document: such text is compared no further.
  const Json tree = text.find('\0') == std::string_view::npos ? Json::parse(text, nullptr, false) : Json(Json::value_t::discarded);
  check_registry(read);
  check_against_tree(tree, read);
  check_report(written(velk::pick_spec_report(read.registry, {}, kNow)), read.registry);

  // --resolve with an id cut from the input: the first byte gives its length.
  if (size > 0) {
    const std::string_view id = text.substr(1, data[0] % 80);
    const bool has_presence_record = (data[0] & 0x80) != 0;
    const Json resolved = written(velk::resolve_report(id, read.registry, {}, has_presence_record));
    if (resolved.contains("error") == velk::is_valid_agent_id(id)) broken("resolve: an error for a valid id, or none for an invalid one");
  }

  check_forgetting(text, read, size > 0 ? data[size - 1] : 0);

  Spliced spliced;
  const velk::RegistrySplice splice =
      velk::splice_recorded_agent(text, "newbie", kNow, velk::kMaxRegistryBytes, [&](std::string_view piece) {
        spliced.text += piece;
        if (piece.data() >= text.data() && piece.data() + piece.size() <= text.data() + text.size()) {
          const auto begin = static_cast<std::size_t>(piece.data() - text.data());
          spliced.kept.emplace_back(begin, begin + piece.size());
        } else {
          spliced.added += piece.size();
        }
        return 0;
      });
  if (splice.write_error != 0) broken("the splice failed a write that succeeded");
  if (!splice.problem.empty()) {
    if (read.usable) broken("the splice refused a registry the reader uses");
    return 0;
  }
  if (!read.usable) broken("the splice recorded into a registry the reader refuses");
  check_splice(text, spliced, !tree.is_discarded());
  const std::optional<std::string> updated = std::move(spliced.text);
  check_rest_is_kept(tree, Json::parse(*updated, nullptr, false));
  const velk::RegistryRead reread = velk::read_registry(*updated);
  check_registry(reread);
  const std::optional<velk::RegistryEntry> newbie = reread.registry.find("newbie");
  if (!newbie) broken("the recorded registry does not list newbie");
  if (newbie->last_active != kNow) broken("newbie's last_active is not the time it was recorded");
  if (reread.registry.last_used != "newbie") broken("the recorded registry's last_used is not newbie");
  // Recording keeps every agent that could be read before, as it was.
  for (const velk::RegistryEntry& entry : read.registry.entries) {
    const std::optional<velk::RegistryEntry> kept = reread.registry.find(entry.id);
    if (!kept) broken("recording dropped an agent");
    if (entry.id != "newbie" && kept->last_active != entry.last_active) broken("recording changed another agent's time");
  }
  return 0;
}
