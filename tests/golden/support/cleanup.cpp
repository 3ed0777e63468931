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

// How long an interrupted suite waits for its stopped workers' reports.
constexpr auto kWorkerReportWait = 2s;

struct Tracked {
  std::mutex mutex;
  std::set<pid_t> tool_groups;
  std::set<pid_t> workers;
  std::set<fs::path> paths;
  bool ending = false;  // an interrupt has come: nothing new starts
  InterruptTally undone_by_workers;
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

// For a thread that must not go on once the suite is ending: the interrupt
// thread ends the process.
[[noreturn]] void wait_for_the_end() {
  for (;;) std::this_thread::sleep_for(1h);
}

// Stops the workers and waits until each has been reaped and forgotten (or
// the wait is over): its report of what it undid, which comes before the end
// of its pipe, is in by then.
void stop_workers(Tracked& t, std::unique_lock<std::mutex>& lock) {
  const std::set<pid_t> workers = t.workers;
  if (workers.empty()) return;
  lock.unlock();
  stop_all(workers, false, kWorkerGrace);
  const auto deadline = std::chrono::steady_clock::now() + kWorkerReportWait;
  for (;;) {
    lock.lock();
    if (t.workers.empty() || std::chrono::steady_clock::now() >= deadline) break;
    lock.unlock();
    std::this_thread::sleep_for(10ms);
  }
}

// The lock an interrupt takes before it stops what runs and removes the
// recorded paths; once an interrupt has come, waits for the exit instead.
std::unique_lock<std::mutex> lock_unless_ending(Tracked& t) {
  std::unique_lock lock(t.mutex);
  if (t.ending) {
    lock.unlock();
    wait_for_the_end();
  }
  return lock;
}

[[noreturn]] void end_suite(int signal, const InterruptReport& report) {
  Tracked& t = tracked();
  std::unique_lock lock(t.mutex);
  t.ending = true;
  InterruptTally undone;
  undone.workers = t.workers.size();
  stop_workers(t, lock);
  // Held from here to the end.
  undone.tools = t.tool_groups.size() + t.undone_by_workers.tools;
  stop_all(t.tool_groups, true, kToolTermGrace);
  undone.removed = t.undone_by_workers.removed;
  for (const fs::path& path : t.paths) {
    std::error_code error;
    fs::remove_all(path, error);
    if (error) {
      std::fprintf(stderr, "golden_live: cannot remove %s: %s\n", path.c_str(), error.message().c_str());
    } else {
      ++undone.removed;
    }
  }
  std::fflush(stdout);
  report(signal, undone);
  std::fflush(stderr);
  ::_exit(128 + signal);
}

}  // namespace

namespace {

class InterruptWatch : public ProcessWatch {
 public:
  pid_t start(ProcessKind kind, const std::function<pid_t()>& start) override {
    Tracked& t = tracked();
    const auto lock = lock_unless_ending(t);
    const pid_t pid = start();
    (kind == ProcessKind::tool_group ? t.tool_groups : t.workers).insert(pid);
    return pid;
  }

  // A thread that saw its process end goes no further once the suite is
  // ending: it would report checks that never ran.
  void forget(pid_t pid) override {
    Tracked& t = tracked();
    std::unique_lock lock(t.mutex);
    t.tool_groups.erase(pid);
    t.workers.erase(pid);
    if (t.ending) {
      lock.unlock();
      wait_for_the_end();
    }
  }

  void note_undone_by_worker(const InterruptTally& undone) override {
    Tracked& t = tracked();
    const std::lock_guard lock(t.mutex);
    t.undone_by_workers.tools += undone.tools;
    t.undone_by_workers.removed += undone.removed;
  }
};

}  // namespace

ProcessWatch& suite_interrupts() {
  static InterruptWatch watch;
  return watch;
}

fs::path create_tracked_path(const std::function<fs::path()>& create) {
  Tracked& t = tracked();
  const auto lock = lock_unless_ending(t);
  fs::path path = create();
  t.paths.insert(path);
  return path;
}

void change_tracked_path(const std::function<void()>& change) {
  const auto lock = lock_unless_ending(tracked());
  change();
}

void remove_tracked_path(const fs::path& path) {
  Tracked& t = tracked();
  const auto lock = lock_unless_ending(t);
  std::error_code ignored;
  fs::remove_all(path, ignored);
  t.paths.erase(path);
}

void forget_path(const fs::path& path) {
  Tracked& t = tracked();
  const std::lock_guard lock(t.mutex);
  t.paths.erase(path);
}

void print_interrupt_message(int signal, const InterruptTally& undone) {
  std::fprintf(stderr,
               "golden_live: interrupted by SIG%s; stopped %zu tool(s) and %zu worker(s), removed %zu sandbox(es) and "
               "temp file(s)\n",
               sigabbrev_np(signal), undone.tools, undone.workers, undone.removed);
}

void end_suite_on_interrupt(InterruptReport report) {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal);
  if (const int rc = pthread_sigmask(SIG_BLOCK, &signals, nullptr); rc != 0) {
    throw std::system_error(rc, std::generic_category(), "pthread_sigmask");
  }
  std::thread([signals, report = std::move(report)] {
    int signal = 0;
    while (sigwait(&signals, &signal) != 0) {
    }
    end_suite(signal, report);
  }).detach();
}

}  // namespace golden
