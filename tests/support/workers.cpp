/*
 * Runs the suite's checks in several processes and brings their results back to the parent.
 * run_workers starts the running executable again for each shard, with a pipe at a fixed
 * descriptor, and gives each worker a thread that follows it. Inside a worker, send_record writes
 * each result to that pipe as a header line and two texts whose lengths the header gives. The
 * following thread feeds the bytes to a RecordReader, passes on each whole record, and reports how
 * the worker ended once it is reaped.
 */
#include "workers.h"

#include <fcntl.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <stdexcept>
#include <thread>

#include "cleanup.h"
#include "launch.h"
#include "os_error.h"

extern char** environ;

namespace golden {

namespace {

// The first descriptor after the standard streams. spawn_worker puts the pipe here and send_record
// writes here, so both must use the same number.
constexpr int kRecordFd = 3;
constexpr const char* kWorkerVariable = "GOLDEN_LIVE_WORKER";

// Accepts a field only if all of it is a decimal number that fits: "", "-1", "12x" and an
// overflowing value all throw.
std::size_t parse_size(std::string_view text) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    throw std::runtime_error(fmt::format("bad worker record field '{}'", text));
  }
  return value;
}

}  // namespace

std::string encode_record(const WorkerRecord& record) {
  return fmt::format("{} {} {} {} {} {}\n{}{}", record.check_index, record.passed ? 1 : 0, record.elapsed_ms, record.line,
                     record.file.size(), record.message.size(), record.file, record.message);
}

namespace {

// Must match the number of fields encode_record puts before the line feed.
constexpr std::size_t kHeaderFields = 6;

// Splits at single spaces, so two in a row yield an empty field. The fields are views into
// `header` and last no longer than its bytes.
std::vector<std::string_view> header_fields(std::string_view header) {
  std::vector<std::string_view> fields;
  for (std::size_t from = 0;;) {
    const std::size_t space = header.find(' ', from);
    fields.push_back(header.substr(from, space - from));
    if (space == std::string_view::npos) break;
    from = space + 1;
  }
  if (fields.size() != kHeaderFields || (fields[1] != "0" && fields[1] != "1")) {
    throw std::runtime_error(fmt::format("bad worker record header '{}'", header));
  }
  return fields;
}

}  // namespace

// Takes one record off the front of the buffer, or gives nullopt until all of it has arrived. An
// incomplete record stays untouched and is parsed again from its header on the next call.
std::optional<WorkerRecord> RecordReader::next() {
  const std::size_t newline = buffer_.find('\n');
  if (newline == std::string::npos) return std::nullopt;
  const std::vector<std::string_view> fields = header_fields(std::string_view(buffer_).substr(0, newline));
  WorkerRecord record;
  record.check_index = parse_size(fields[0]);
  record.passed = fields[1] == "1";
  record.elapsed_ms = static_cast<long>(parse_size(fields[2]));
  record.line = static_cast<int>(parse_size(fields[3]));
  const std::size_t file_length = parse_size(fields[4]);
  const std::size_t message_length = parse_size(fields[5]);
  // Each length is compared with the buffer alone first, so a huge value in a damaged header
  // cannot make the sum wrap around. For the header "4 1 12 30 5 0" followed by only three bytes,
  // 17 - 13 - 1 = 3 is less than 5, so the record waits.
  if (file_length > buffer_.size() || message_length > buffer_.size() ||
      buffer_.size() - newline - 1 < file_length + message_length) {
    return std::nullopt;
  }
  record.file = buffer_.substr(newline + 1, file_length);
  record.message = buffer_.substr(newline + 1 + file_length, message_length);
  // Comes last because `fields` points into the buffer.
  buffer_.erase(0, newline + 1 + file_length + message_length);
  return record;
}

// Must name the same variables as `added` in worker_environment, or one would stay in the tools'
// environment.
std::vector<std::string> worker_variables() { return {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", kWorkerVariable}; }

bool is_worker() {
  const char* value = std::getenv(kWorkerVariable);
  return value != nullptr && std::string_view(value) == "1";
}

// Outside a worker this does nothing, since descriptor 3 may then belong to something else.
void send_record(const WorkerRecord& record) {
  if (!is_worker()) return;
  const std::string bytes = encode_record(record);
  // A pipe may take only part of a long record, so the loop goes on from the first unwritten byte.
  for (std::size_t written = 0; written < bytes.size();) {
    const ssize_t n = ::write(kRecordFd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // The parent is gone; it can hear nothing more from us.
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

namespace {

// The suite's own environment, which the worker's tools are to see, plus
// the worker's shard. The three added variables are taken off again for
// the tools (see worker_variables).
std::vector<std::string> worker_environment(int shard, int shards) {
  std::vector<std::string> entries;
  const std::vector<std::string> added = {
      fmt::format("GTEST_TOTAL_SHARDS={}", shards),
      fmt::format("GTEST_SHARD_INDEX={}", shard),
      fmt::format("{}=1", kWorkerVariable),
  };
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    // An inherited variable of the same name is dropped so that none appears twice. The "=" is
    // part of the comparison, so GTEST_SHARD would not be mistaken for GTEST_SHARD_INDEX.
    const bool replaced = std::any_of(added.begin(), added.end(), [&](const std::string& a) { return a.starts_with(fmt::format("{}=", name)); });
    if (!replaced) entries.emplace_back(text);
  }
  entries.insert(entries.end(), added.begin(), added.end());
  return entries;
}


// Starts worker `shard` with the write end of its record pipe at kRecordFd.
// Its standard streams are the suite's own.
pid_t spawn_worker(const WorkerPlan& plan, int shard, int record_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, record_fd, kRecordFd);
  // Must follow the dup2: closing first would also close `record_fd` when it is above 3, before it
  // was copied.
  posix_spawn_file_actions_addclosefrom_np(&actions, kRecordFd + 1);
  // The suite alone writes reports and repeats; a worker runs its shard once
  // whatever GTEST_ variables the suite was given.
  std::vector<std::string> argv_strings{"golden_live", "--gtest_output=", "--gtest_repeat=1", "--gtest_fail_fast=0",
                                        "--gtest_break_on_failure=0", "--gtest_throw_on_failure=0"};
  argv_strings.insert(argv_strings.end(), plan.args.begin(), plan.args.end());
  std::vector<std::string> env_strings = worker_environment(shard, plan.count);
  auto argv = c_strings(argv_strings);
  auto envp = c_strings(env_strings);
  std::fflush(nullptr);  // what the parent printed stands before what the worker prints
  pid_t pid = -1;
  // /proc/self/exe names the running executable whatever path it was started by. posix_spawn
  // returns its error number, so `rc` is reported and not errno.
  const int rc = ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error(fmt::format("cannot start worker {}: {}", shard, os_error(rc)));
  return pid;
}

// Gives for example "exit status 1" or "signal 9 (KILL)".
std::string describe_ending(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("signal {} ({})", WTERMSIG(status), sigabbrev_np(WTERMSIG(status)));
  return fmt::format("wait status {}", status);
}

// Reads worker `shard`'s records to the end of its pipe, then reaps it.
void follow_worker(int shard, pid_t pid, int read_fd, const std::function<void(const WorkerRecord&)>& on_record,
                   const std::function<void(int, const std::string&)>& on_end) {
  RecordReader reader;
  std::string problem;
  char buffer[65536];
  for (;;) {
    // Gives 0 only when every copy of the write end is closed, which is why run_workers closes its
    // own after the spawn.
    const ssize_t n = ::read(read_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // One read may bring several records or a piece of one, so every whole record is taken before
    // reading on.
    reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    try {
      while (auto record = reader.next()) on_record(*record);
    } catch (const std::runtime_error& error) {
      // After a malformed record the start of the next is unknown, so reading stops, but the
      // worker is still waited for.
      problem = error.what();
      break;
    }
  }
  ::close(read_fd);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The kernel may reuse the pid of a reaped process, so it is given up before the ending is
  // reported.
  forget_process(pid);
  std::string ending = describe_ending(status);
  // A refused header is still in the buffer, so the problem is tested first; otherwise it would
  // pass for a cut-off record.
  if (!problem.empty()) ending += "; " + problem;
  else if (!reader.empty()) ending += "; its last record was cut short";
  on_end(shard, ending);
}

}  // namespace

// Blocks until every started worker has ended. Both callbacks run on the followers' threads,
// possibly several at once, so they must guard what they share. Each worker's on_end comes after
// its last on_record.
void run_workers(const WorkerPlan& plan, const std::function<void(const WorkerRecord&)>& on_record,
                 const std::function<void(int, const std::string&)>& on_end) {
  std::vector<std::thread> followers;
  std::string failure;
  for (int shard = 0; shard < plan.count; ++shard) {
    int fds[2];
    // Close-on-exec keeps these ends out of other programs started meanwhile; the copy that dup2
    // makes for the worker does not carry the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      failure = fmt::format("pipe2: {}", os_error(errno));
      break;
    }
    pid_t pid = -1;
    try {
      pid = start_tracked(ProcessKind::worker, [&] { return spawn_worker(plan, shard, fds[1]); });
    } catch (const std::runtime_error& error) {
      failure = error.what();
    }
    ::close(fds[1]);
    // No worker means no follower to close the read end. The loop stops here, but workers already
    // started run to their end.
    if (pid < 0) {
      ::close(fds[0]);
      break;
    }
    // The callbacks are passed by reference, which holds because the threads are joined before
    // this function returns.
    followers.emplace_back(follow_worker, shard, pid, fds[0], std::cref(on_record), std::cref(on_end));
  }
  // Joining comes before the throw, as destroying a thread that is still joinable would terminate
  // the program.
  for (auto& follower : followers) follower.join();
  if (!failure.empty()) throw std::runtime_error(failure);
}

}  // namespace golden
