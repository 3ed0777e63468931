#include "close_ids.h"

#include <algorithm>
#include <ostream>

#include "agent_id.h"
#include "psyche.h"
#include "registry_file.h"
#include "suggest.h"
#include "terminal_text.h"
#include "tool_home.h"

namespace velk {

namespace fs = std::filesystem;

std::vector<std::string> close_ids(std::string_view id, const std::vector<std::string>& known) {
  std::vector<std::string> close = suggestions(id, known);
  close.erase(std::remove(close.begin(), close.end(), id), close.end());
  return close;
}

std::vector<std::string> saved_agent_names(const ToolHome& tool_home) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(tool_home.agents_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (is_valid_agent_id(name)) names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::string> listed_agent_names(const CommandContext& ctx) {
  const RegistryRead read = load_registry(registry_location(ctx).file);
  std::vector<std::string> names;
  names.reserve(read.registry.entries.size());
  for (std::size_t i = 0; i < read.registry.entries.size(); ++i) names.emplace_back(read.registry.entries[i].id);
  return names;
}

void suggest_close_ids(const CommandContext& ctx, std::string_view id, const std::vector<std::string>& known) {
  const std::vector<std::string> close = close_ids(id, known);
  if (!close.empty()) ctx.err << "velk: " << terminal_text(did_you_mean(close)) << '\n';
}

}  // namespace velk
