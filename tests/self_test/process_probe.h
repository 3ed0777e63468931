#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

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

// Whether process `pid` ends within `patience`. A process sent SIGKILL
// ends for certain, but not at once: on a busy machine it may not have been
// scheduled yet when the suite that sent it exits.
inline bool process_ends(const std::string& pid, std::chrono::milliseconds patience = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!process_gone(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The pid a fake tool wrote into `file`, or "" when it wrote none.
inline std::string pid_in(const std::filesystem::path& file) {
  std::string pid;
  std::ifstream(file) >> pid;
  return pid;
}

}  // namespace self_test
