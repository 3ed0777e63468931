#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>

namespace golden {

// How long a tool's process group gets to end on SIGTERM before SIGKILL,
// at a time limit as on an interrupt.
inline constexpr std::chrono::seconds kToolTermGrace{2};

// What a run of the suite must undo when it is interrupted: the process
// groups of the tools running now, the worker processes of a parallel run,
// and the paths it made to remove again (sandboxes, the temp files of a
// golden file being re-recorded). Each is recorded in the same step that
// creates it, under one lock, so an interrupt never misses one that has
// just been created.

// What an interrupted run undid: the tools' process groups and the workers
// it stopped, and the paths it removed.
struct InterruptTally {
  std::size_t tools = 0;
  std::size_t workers = 0;
  std::size_t removed = 0;

  friend bool operator==(const InterruptTally&, const InterruptTally&) = default;
};

// Whoever must stop the processes that a run starts, should the suite be
// interrupted. The starters of processes (launch.h, workers.h) are passive:
// they report to the watch they are given.
enum class ProcessKind { tool_group, worker };
class ProcessWatch {
 public:
  virtual ~ProcessWatch() = default;
  // Starts a process through `start`, which returns its pid, and records it:
  // as a process group of its own (a tool) or as a single process (a worker).
  virtual pid_t start(ProcessKind kind, const std::function<pid_t()>& start) = 0;
  // Once the process has been reaped, it is no longer ours to kill.
  virtual void forget(pid_t pid) = 0;
  // What an interrupted worker undid before it ended, for the one message
  // that the suite prints.
  virtual void note_undone_by_worker(const InterruptTally& undone) = 0;
};

// The suite's interrupt handling (end_suite_on_interrupt below), as a watch.
ProcessWatch& suite_interrupts();

// Creates a file or directory through `create` and records its path.
std::filesystem::path create_tracked_path(const std::function<std::filesystem::path()>& create);
// Runs `change`, a change to what a recorded path holds (a directory made or
// a file written in a sandbox), whole before an interrupt removes the path
// or not at all: otherwise a check that goes on while the interrupt removes
// its sandbox makes the removal fail, or makes the sandbox again.
void change_tracked_path(const std::function<void()>& change);
// Removes a recorded path with all it holds, and forgets it, in one step
// that an interrupt's own removal of it never overlaps.
void remove_tracked_path(const std::filesystem::path& path);
// The path has been removed, renamed, or is kept on purpose.
void forget_path(const std::filesystem::path& path);

// How the end of an interrupted run is told: `signal` and what it undid,
// its workers' share included.
using InterruptReport = std::function<void(int signal, const InterruptTally& undone)>;

// The suite's one line on stderr: "golden_live: interrupted by SIGINT;
// stopped 1 tool(s) and 2 worker(s), removed 2 sandbox(es) and temp file(s)".
void print_interrupt_message(int signal, const InterruptTally& undone);

// From now on, SIGINT, SIGTERM and SIGHUP end the suite: the workers get
// SIGTERM and, after a grace, SIGKILL, and their reports of what they undid
// are awaited (for a short while); then the tools' process groups are
// stopped the same way; every recorded path is removed with all it holds;
// `report` is called and the suite exits with 128 plus the signal's number.
// Nothing new starts once the signal has come: a thread that would start a
// process or create a path, or that has seen its worker end, waits for the
// exit. Blocks those signals in the calling thread, so call it before any
// other thread starts: every thread inherits the mask, and one thread of
// our own waits for the signals. Launched programs get the default signal
// mask back (see launch.cpp).
void end_suite_on_interrupt(InterruptReport report);

}  // namespace golden
