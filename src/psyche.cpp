#include "psyche.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <system_error>

#include "agent_id.h"

namespace velk {

namespace fs = std::filesystem;

namespace {
fs::path agents_dir(const fs::path& tool_home) { return tool_home / "psyches/tracked/agents"; }
}  // namespace

fs::path psyche_context_file(const fs::path& tool_home, std::string_view id) {
  return agents_dir(tool_home) / std::string(id) / "live_context.md";
}

OpenResult open_psyche_context(const fs::path& tool_home, std::string_view id) {
  return open_regular_file(psyche_context_file(tool_home, id), std::numeric_limits<std::uintmax_t>::max());
}

std::vector<PsycheEntry> scan_psyches(const fs::path& tool_home) {
  std::vector<PsycheEntry> entries;
  std::error_code ec;
  for (fs::directory_iterator it(agents_dir(tool_home), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string id = it->path().filename().string();
    if (!is_valid_agent_id(id)) continue;
    struct stat info {};
    if (::stat(psyche_context_file(tool_home, id).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    const auto changed = Clock::from_time_t(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
    entries.push_back({id, static_cast<std::uintmax_t>(info.st_size),
                       std::chrono::time_point_cast<Clock::duration>(changed)});
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return entries;
}

}  // namespace velk
