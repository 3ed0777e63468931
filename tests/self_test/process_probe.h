#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace self_test {

// Whether process `pid` has ended: no such process, or a zombie waiting for
// its reaper.
inline bool process_gone(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const std::size_t after_name = line.rfind(')');
  return after_name != std::string::npos && line.compare(after_name, 3, ") Z") == 0;
}

// The pid a fake tool wrote into `file`, or "" when it wrote none.
inline std::string pid_in(const std::filesystem::path& file) {
  std::string pid;
  std::ifstream(file) >> pid;
  return pid;
}

}  // namespace self_test
