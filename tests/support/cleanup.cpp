#include "cleanup.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <cstdio>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace golden {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A worker gets longer than a tool: it first ends its own tools the same way.
constexpr auto kWorkerGrace = kToolTermGrace + 3s;

struct Tracked {
  std::mutex mutex;
  std::set<pid_t> tool_groups;
  std::set<pid_t> workers;
  std::set<fs::path> paths;
};

// Never destroyed: the interrupt thread may use it while the program exits.
Tracked& tracked() {
  static Tracked* instance = new Tracked;
  return *instance;
}

// State and process group of process `pid`, from /proc; nullopt once it is gone.
struct ProcessState {
  char state;
  pid_t group;
};
std::optional<ProcessState> process_state(const fs::path& stat_file) {
  std::ifstream in(stat_file);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // "pid (name) state ppid pgrp ...": the name may hold spaces and parentheses.
  std::istringstream rest(line.substr(line.rfind(')') + 1));
  ProcessState found{};
  pid_t parent = 0;
  if (!(rest >> found.state >> parent >> found.group)) return std::nullopt;
  return found;
}

// A zombie counts as ended: the thread that runs it reaps it, but a tool's
// thread may first wait for the lock that the interrupt holds.
bool runs(const std::optional<ProcessState>& process) { return process && process->state != 'Z'; }

bool group_runs(pid_t group) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto process = process_state(entry.path() / "stat");
    if (runs(process) && process->group == group) return true;
  }
  return false;
}

bool any_alive(const std::set<pid_t>& pids, bool groups) {
  for (const pid_t pid : pids) {
    if (groups ? group_runs(pid) : runs(process_state(fs::path("/proc") / std::to_string(pid) / "stat"))) return true;
  }
  return false;
}

void signal_all(const std::set<pid_t>& pids, bool groups, int signal) {
  for (const pid_t pid : pids) ::kill(groups ? -pid : pid, signal);
}

// SIGTERM, then SIGKILL to what is still there after `grace`. The threads
// that run them reap them meanwhile.
void stop_all(const std::set<pid_t>& pids, bool groups, std::chrono::steady_clock::duration grace) {
  if (pids.empty()) return;
  signal_all(pids, groups, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (any_alive(pids, groups) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  signal_all(pids, groups, SIGKILL);
}

[[noreturn]] void end_suite(int signal) {
  Tracked& t = tracked();
  t.mutex.lock();  // held until the end: nothing new starts from now on
  stop_all(t.workers, false, kWorkerGrace);
  stop_all(t.tool_groups, true, kToolTermGrace);
  std::size_t removed = 0;
  for (const fs::path& path : t.paths) {
    std::error_code error;
    fs::remove_all(path, error);
    if (error) {
      std::fprintf(stderr, "golden_live: cannot remove %s: %s\n", path.c_str(), error.message().c_str());
    } else {
      ++removed;
    }
  }
  std::fflush(stdout);
  std::fprintf(stderr, "golden_live: interrupted by SIG%s; stopped %zu tool(s) and %zu worker(s), removed %zu sandbox(es) and temp file(s)\n",
               sigabbrev_np(signal), t.tool_groups.size(), t.workers.size(), removed);
  std::fflush(stderr);
  ::_exit(128 + signal);
}

}  // namespace

namespace {

class InterruptWatch : public ProcessWatch {
 public:
  pid_t start(ProcessKind kind, const std::function<pid_t()>& start) override {
    Tracked& t = tracked();
    const std::lock_guard lock(t.mutex);
    const pid_t pid = start();
    (kind == ProcessKind::tool_group ? t.tool_groups : t.workers).insert(pid);
    return pid;
  }

  void forget(pid_t pid) override {
    Tracked& t = tracked();
    const std::lock_guard lock(t.mutex);
    t.tool_groups.erase(pid);
    t.workers.erase(pid);
  }
};

}  // namespace

ProcessWatch& suite_interrupts() {
  static InterruptWatch watch;
  return watch;
}

fs::path create_tracked_path(const std::function<fs::path()>& create) {
  Tracked& t = tracked();
  const std::lock_guard lock(t.mutex);
  fs::path path = create();
  t.paths.insert(path);
  return path;
}

void forget_path(const fs::path& path) {
  Tracked& t = tracked();
  const std::lock_guard lock(t.mutex);
  t.paths.erase(path);
}

void end_suite_on_interrupt() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal);
  if (const int rc = pthread_sigmask(SIG_BLOCK, &signals, nullptr); rc != 0) {
    throw std::system_error(rc, std::generic_category(), "pthread_sigmask");
  }
  std::thread([signals] {
    int signal = 0;
    while (sigwait(&signals, &signal) != 0) {
    }
    end_suite(signal);
  }).detach();
}

}  // namespace golden
