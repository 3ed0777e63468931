#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cleanup.h"

namespace golden {

// A parallel run (--jobs=N) starts N worker processes of the suite itself,
// each running one shard of the selected checks through GoogleTest's
// sharding; each worker sends one record per finished check to its parent
// on a pipe at descriptor 3, and the parent reports them. An interrupted
// worker sends, last, what it undid, so that the suite can say it once.

struct WorkerRecord {
  std::size_t check_index = 0;  // in the check registry
  bool passed = true;
  std::string message;          // the failure report; empty when passed
  std::string file;             // where the failure is reported; empty when passed
  int line = 0;
  long elapsed_ms = 0;          // how long the check took in the worker

  friend bool operator==(const WorkerRecord&, const WorkerRecord&) = default;
};

// "<index> <0|1> <elapsed ms> <line> <file length> <message length>\n<file><message>":
// exact for any bytes of the file name and the message.
std::string encode_record(const WorkerRecord& record);

// "interrupted <tools> <removed>\n"; a worker stops no workers.
std::string encode_undone(const InterruptTally& undone);

using WorkerMessage = std::variant<WorkerRecord, InterruptTally>;

// Takes the pipe's bytes in whatever chunks they come and gives back the
// whole records among them.
class RecordReader {
 public:
  void feed(std::string_view bytes) { buffer_.append(bytes); }
  // The next whole record, or nullopt until more bytes come. Throws
  // std::runtime_error on bytes that are no record.
  std::optional<WorkerMessage> next();
  bool empty() const { return buffer_.empty(); }

 private:
  std::string buffer_;
};

// Set to 1 in a worker's environment; the suite's settings read it.
inline constexpr const char* kWorkerVariable = "GOLDEN_LIVE_WORKER";

// The variables a worker has beyond the suite's environment, which the
// tools it starts must not see.
std::vector<std::string> worker_variables();

// In a worker: sends `record` to the parent. A parent that is gone hears nothing.
void send_record(const WorkerRecord& record);

// In an interrupted worker: sends what it undid to the parent, in place of
// a message of its own (an InterruptReport; the signal is the parent's to
// name).
void send_undone(int signal, const InterruptTally& undone);

struct WorkerPlan {
  std::vector<std::string> args;  // after the program name: the check filter, the time limit
  int count = 0;                  // shards
};

// Starts the workers of `plan` (each with the suite's environment and
// worker_variables() set) through `watch`, and reads their records on
// threads of its own, handing each to `on_record` (and what an interrupted
// worker undid to the watch); when worker k has ended
// and been reaped, calls `on_end(k, description of how it ended)`. Returns
// once every worker has ended. Throws std::runtime_error when a worker
// cannot be started (the ones started are still waited for).
class ProcessWatch;
void run_workers(const WorkerPlan& plan, ProcessWatch& watch, const std::function<void(const WorkerRecord&)>& on_record,
                 const std::function<void(int worker, const std::string& ending)>& on_end);

}  // namespace golden
