#include "psyche.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <limits>
#include <new>
#include <system_error>

#include "agent_id.h"
#include "temp_file.h"

namespace velk {

namespace fs = std::filesystem;

ContextClear clear_psyche_context(const ToolHome& home, std::string_view id) {
  const fs::path file = home.context_file(id);
  const fs::path dir = file.parent_path();
  ContextClear cleared;
  // Removing never follows a link at a file or a version (remove_all takes
  // the link itself); only one at the directory would lead elsewhere.
  cleared.error = link_below_home(home, dir / ".");
  if (!cleared.error.empty()) return cleared;
  struct stat info {};
  // Nothing there is nothing to clear, even where nothing could be removed (a read-only home).
  if (::lstat(dir.c_str(), &info) != 0 && errno == ENOENT) return cleared;
  if (::lstat(file.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    cleared.error = fmt::format("{} is a directory, not a context file; left as it is", file.string());
    return cleared;
  }
  cleared.removed = ::unlink(file.c_str()) == 0;
  if (!cleared.removed && errno != ENOENT) {
    cleared.error = io_error("remove", file, errno);
    return cleared;
  }
  const fs::path record = saved_from_file_in(dir);
  if (::unlink(record.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
    cleared.error = io_error("remove", record, errno);
    return cleared;
  }
  bool versions_removed = false;
  const Result<void> history = remove_history(dir, &versions_removed);
  cleared.removed = cleared.removed || versions_removed;
  if (!history) {
    cleared.error = history.error();
    return cleared;
  }
  // What killed writers left, then the directory itself. A writer still
  // running keeps its temp file, and with it the directory: its save lands.
  remove_stale_temp_files(file);
  if (::rmdir(dir.c_str()) != 0 && errno != ENOENT) {
    if (errno != ENOTEMPTY && errno != EEXIST) {
      cleared.error = io_error("remove", dir, errno);
    } else {
      cleared.kept_dir = dir.string();
    }
  }
  return cleared;
}

OpenResult open_psyche_context(const ToolHome& tool_home, std::string_view id, const ContextVersion& version) {
  const fs::path dir = version_directory(tool_home.agent_dir(id), version);
  return open_regular_file(context_file_in(dir), std::numeric_limits<std::uintmax_t>::max());
}

PsycheScan scan_psyches(const ToolHome& layout) {
  PsycheScan scan;
  const fs::path dir = layout.agents_dir();
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string id = it->path().filename().string();
    if (!is_valid_agent_id(id)) continue;
    const fs::path file = layout.context_file(id);
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
      if (errno != ENOENT) scan.problems.push_back(io_error("read", file, errno));
      continue;
    }
    if (!S_ISREG(info.st_mode)) {
      scan.problems.push_back(fmt::format("skipping {}: not a regular file", file.string()));
      continue;
    }
    const auto changed = Clock::from_time_t(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
    struct stat previous_info {};
    const bool previous = ::lstat(context_file_in(previous_dir_in(it->path())).c_str(), &previous_info) == 0;
    // Only counted: no version's record is read.
    HistoryListing history = list_history_in(it->path(), VersionOrigins::unread);
    for (std::string& warning : history.warnings) scan.problems.push_back(std::move(warning));
    if (!history.error.empty()) scan.problems.push_back(std::move(history.error));
    scan.entries.push_back({id, static_cast<std::uintmax_t>(info.st_size),
                            std::chrono::time_point_cast<Clock::duration>(changed), read_context_origin(it->path()),
                            history.versions.size() + (previous ? 1 : 0)});
  }
  // Memory that ran out is the command's OUT_OF_MEMORY, never a directory it could not read.
  if (ec == std::errc::not_enough_memory) throw std::bad_alloc();
  if (ec && ec != std::errc::no_such_file_or_directory) {
    scan.entries.clear();
    scan.error = io_error("read", dir, ec.value());
  }
  std::sort(scan.entries.begin(), scan.entries.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return scan;
}

}  // namespace velk
