// The agent registry is a file in the user's repository, so any bytes may be
// in it. Reads them with the streaming reader and checks the result against a
// plain reading of the whole JSON tree, builds the pick-spec and --resolve
// reports from it, and records an agent into the text the way `fork` does.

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

namespace {

using velk_fuzz::broken;
using velk_fuzz::kNow;
using Json = nlohmann::json;

// The registry as registry.h describes it, read from the whole tree the way
// record_agent_text reads it (a member named twice counts with its last
// value): nullopt when the file is unusable as a whole.
std::optional<velk::Registry> read_as_tree(std::string_view text) {
  const Json doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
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
    seen.insert(id->get<std::string>());
    velk::RegistryEntry entry;
    entry.id = id->get<std::string>();
    entry.last_active = time;
    registry.entries.push_back(std::move(entry));
  }
  const auto last_used = doc.find("last_used");
  if (last_used != doc.end() && last_used->is_string()) registry.last_used = last_used->get<std::string>();
  return registry;
}

void check_against_tree(std::string_view text, const velk::RegistryRead& read) {
  const std::optional<velk::Registry> expected = read_as_tree(text);
  if (!expected) {
    if (!read.registry.entries.empty() || read.problems.empty()) broken("an unusable registry read as usable");
    return;
  }
  const std::vector<velk::RegistryEntry>& got = read.registry.entries;
  if (got.size() != expected->entries.size()) broken("the streaming reader and the tree disagree on the number of agents");
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i].id != expected->entries[i].id) broken("the streaming reader and the tree disagree on an id");
    if (got[i].last_active != expected->entries[i].last_active) broken("the streaming reader and the tree disagree on a last_active");
  }
  if (read.registry.last_used != expected->last_used) broken("the streaming reader and the tree disagree on last_used");
}

void check_registry(const velk::RegistryRead& read) {
  std::set<std::string_view> ids;
  for (const velk::RegistryEntry& entry : read.registry.entries) {
    if (!velk::is_valid_agent_id(entry.id)) broken("parse_registry kept an invalid id");
    if (!ids.insert(entry.id).second) broken("parse_registry kept a repeated id");
  }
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
    if (agents != 1 || report.at("id") != registry.entries.front().id) broken("auto without exactly one agent");
  } else if (kind == "pick" || kind == "all-live") {
    if (report.at("options").size() != agents) broken("the options are not one per agent");
  } else {
    broken("unknown report kind");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const velk::RegistryRead read = velk::parse_registry(text);
  check_registry(read);
  check_against_tree(text, read);
  check_report(written(velk::pick_spec_report(read.registry, {}, kNow)), read.registry);

  // --resolve with an id cut from the input: the first byte gives its length.
  if (size > 0) {
    const std::string_view id = text.substr(1, data[0] % 80);
    const bool has_presence_record = (data[0] & 0x80) != 0;
    const Json resolved = written(velk::resolve_report(id, read.registry, {}, has_presence_record));
    if (resolved.contains("error") == velk::is_valid_agent_id(id)) broken("resolve: an error for a valid id, or none for an invalid one");
  }

  std::string problem;
  const std::optional<std::string> updated = velk::record_agent_text(text, "newbie", kNow, &problem);
  if (!updated) {
    if (problem.empty()) broken("record_agent_text refused without saying why");
    return 0;
  }
  const velk::RegistryRead reread = velk::parse_registry(*updated);
  check_registry(reread);
  const velk::RegistryEntry* newbie = reread.registry.find("newbie");
  if (newbie == nullptr) broken("the recorded registry does not list newbie");
  if (newbie->last_active != kNow) broken("newbie's last_active is not the time it was recorded");
  if (reread.registry.last_used != "newbie") broken("the recorded registry's last_used is not newbie");
  // Recording keeps every agent that could be read before.
  for (const velk::RegistryEntry& entry : read.registry.entries) {
    if (reread.registry.find(entry.id) == nullptr) broken("recording dropped an agent");
  }
  return 0;
}
