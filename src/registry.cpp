#include "registry.h"

#include "registry_rewrite.h"

namespace velk {

const RegistryEntry* Registry::find(std::string_view id) const {
  for (const auto& entry : entries) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

std::optional<std::string> record_agent_text(std::optional<std::string_view> text, std::string_view id, TimePoint now,
                                             std::string* problem) {
  if (!text) return new_registry_text(id, now);
  if (const RegistryRead read = parse_registry(*text); !read.usable) {
    *problem = read.problems.front();
    return std::nullopt;
  }
  RegistryRewriter rewriter(id, now);
  rewriter.feed(*text);
  std::string scan_problem;
  const std::vector<RegistryEdit> edits = rewriter.finish(&scan_problem);
  if (!scan_problem.empty()) {
    *problem = std::move(scan_problem);
    return std::nullopt;
  }
  return apply_registry_edits(*text, edits);
}

}  // namespace velk
