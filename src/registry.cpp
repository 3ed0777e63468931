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

std::optional<std::string> record_agent_text(std::optional<std::string_view> text, std::string_view id, TimePoint now,
                                             std::string* problem) {
  Json doc = Json{{"version", kRegistryVersion}, {"ids", Json::array()}};
  if (text) {
    // The reader decides whether this is a registry, so `fork` refuses
    // exactly the files that `list` and pick-spec cannot use.
    if (const RegistryRead read = parse_registry(*text); !read.usable) {
      *problem = read.problems.front();
      return std::nullopt;
    }
    doc = Json::parse(*text);  // it parsed once already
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
