#include "process_liveness.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace velk {

namespace fs = std::filesystem;

namespace {

// The state letter of the "State:" line of a /proc status file, or 0 when
// it cannot be read.
char state_in(const fs::path& status) {
  std::ifstream in(status);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("State:")) {
      const std::size_t at = line.find_first_not_of(" \t", 6);
      return at == std::string::npos ? 0 : line[at];
    }
  }
  return 0;
}

bool ended(char state) { return state == 'Z' || state == 'X'; }

}  // namespace

std::optional<bool> ended_unreaped(std::int64_t pid) {
  if (pid <= 0) return std::nullopt;
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  const char state = state_in(proc / "status");
  if (state == 0) return std::nullopt;
  if (state != 'Z') return false;
  std::error_code ec;
  for (fs::directory_iterator it(proc / "task", ec), end; !ec && it != end; it.increment(ec)) {
    const char task = state_in(it->path() / "status");
    if (task != 0 && !ended(task)) return false;  // a thread of it still runs
  }
  return true;
}

}  // namespace velk
