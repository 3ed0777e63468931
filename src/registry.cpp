#include "registry.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent_id.h"
#include "file_io.h"

namespace velk {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

const RegistryEntry* Registry::find(std::string_view id) const {
  for (const auto& entry : entries) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

namespace {

// Parses `text` as JSON without throwing; on failure, `*problem` holds the
// reader's message, which names line and column.
std::optional<Json> parse_json(std::string_view text, std::string* problem) {
  try {
    return Json::parse(text);
  } catch (const Json::exception& error) {
    *problem = error.what();
    return std::nullopt;
  }
}

// Checks the top level of a registry document; returns the problem, empty when fine.
std::string top_level_problem(const Json& doc) {
  if (!doc.is_object()) return "the registry is not a JSON object";
  const auto version = doc.find("version");
  if (version == doc.end()) return "the registry has no version";
  if (!version->is_number_integer() || version->get<std::int64_t>() != kRegistryVersion) {
    return fmt::format("unsupported registry version {} (expected {})",
                       version->dump(-1, ' ', false, Json::error_handler_t::replace), kRegistryVersion);
  }
  const auto ids = doc.find("ids");
  if (ids != doc.end() && !ids->is_array()) return "\"ids\" is not an array";
  return {};
}

}  // namespace

std::optional<std::string> record_agent_text(std::optional<std::string_view> text, std::string_view id, TimePoint now,
                                             std::string* problem) {
  Json doc = Json{{"version", kRegistryVersion}, {"ids", Json::array()}};
  if (text) {
    std::optional<Json> parsed = parse_json(*text, problem);
    if (!parsed) return std::nullopt;
    if (*problem = top_level_problem(*parsed); !problem->empty()) return std::nullopt;
    doc = std::move(*parsed);
    if (!doc.contains("ids")) doc["ids"] = Json::array();
  }
  const std::string stamp = format_timestamp(now);
  Json& ids = doc["ids"];
  bool listed = false;
  for (Json& element : ids) {
    if (element.is_object() && element.value("id", Json()) == Json(id)) {
      element["last_active"] = stamp;
      listed = true;
    }
  }
  if (!listed) ids.push_back(Json{{"id", id}, {"last_active", stamp}});
  doc["last_used"] = id;
  return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string record_agent(const fs::path& file, std::string_view id, TimePoint now) {
  const FileLock lock(fs::path(file).concat(".lock"));
  if (!lock.error().empty()) return lock.error();
  const ReadResult current = read_file(file);
  if (!current.ok() && !current.missing()) return current.error;
  std::string problem;
  const std::optional<std::string> updated =
      record_agent_text(current.missing() ? std::nullopt : std::optional<std::string_view>(current.bytes), id, now, &problem);
  if (!updated) return fmt::format("{}: {}", file.string(), problem);
  return write_file_atomic(file, *updated);
}

}  // namespace velk
