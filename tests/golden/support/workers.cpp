/*
 * Runs the suite's checks in parallel by starting its own executable once per shard and collecting
 * the results over one pipe per worker. run_workers starts each process through the watch and
 * gives it a thread in follow_worker, which feeds the pipe's bytes to a RecordReader, passes on
 * what it yields, reaps the process and reports its ending. On the worker's side, send_record and
 * send_undone encode a message and write it to the inherited descriptor. The encoders and
 * RecordReader::next are two halves of one format and must change together. The callbacks run on
 * the follower threads, so calls for different workers can overlap.
 */
#include "workers.h"

#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <stdexcept>
#include <thread>

#include "cleanup.h"
#include "foundation/os_error.h"
#include "foundation/posix.h"

namespace golden {

namespace {

// The first descriptor after the standard streams. spawn_worker puts the pipe there and send_bytes
// writes to it, so both sides must agree.
constexpr int kRecordFd = 3;
// A check record starts with a number, so this word at the start of a header tells the two kinds
// of message apart.
constexpr std::string_view kUndoneHeader = "interrupted";

// Accepts plain decimal digits only. An empty field, a sign as in "-1", trailing characters as in
// "12x" and a value too large for size_t all throw.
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

constexpr std::size_t kHeaderFields = 6;
constexpr std::size_t kUndoneFields = 3;

// Two spaces in a row give an empty field, and an empty header gives one empty field, so the
// callers' count checks catch both. The views point into the header's storage.
std::vector<std::string_view> split_at_spaces(std::string_view header) {
  std::vector<std::string_view> fields;
  for (std::size_t from = 0;;) {
    const std::size_t space = header.find(' ', from);
    // For the last field, space is npos and the length is larger than what remains; substr cuts it
    // to the end of the header.
    fields.push_back(header.substr(from, space - from));
    if (space == std::string_view::npos) break;
    from = space + 1;
  }
  return fields;
}

// Checks the field count and the pass flag; the numbers are left to parse_size.
std::vector<std::string_view> header_fields(std::string_view header) {
  std::vector<std::string_view> fields = split_at_spaces(header);
  if (fields.size() != kHeaderFields || (fields[1] != "0" && fields[1] != "1")) {
    throw std::runtime_error(fmt::format("bad worker record header '{}'", header));
  }
  return fields;
}

std::vector<std::string_view> undone_fields(std::string_view header) {
  std::vector<std::string_view> fields = split_at_spaces(header);
  if (fields.size() != kUndoneFields || fields[0] != kUndoneHeader) {
    throw std::runtime_error(fmt::format("bad worker record header '{}'", header));
  }
  return fields;
}

}  // namespace

std::string encode_undone(const InterruptTally& undone) {
  return fmt::format("{} {} {}\n", kUndoneHeader, undone.tools, undone.removed);
}

// Nothing leaves the buffer until a message is whole, so after nullopt the same header is parsed
// again once more bytes have come. A throw also leaves the buffer as it was, so calling again
// without a change throws again.
std::optional<WorkerMessage> RecordReader::next() {
  const std::size_t newline = buffer_.find('\n');
  if (newline == std::string::npos) return std::nullopt;
  const std::string_view header = std::string_view(buffer_).substr(0, newline);
  if (header.starts_with(kUndoneHeader)) {
    const std::vector<std::string_view> fields = undone_fields(header);
    InterruptTally undone;
    undone.tools = parse_size(fields[1]);
    undone.removed = parse_size(fields[2]);
    // Erasing invalidates the header and field views, so the numbers must be read before this.
    buffer_.erase(0, newline + 1);
    return undone;
  }
  const std::vector<std::string_view> fields = header_fields(header);
  WorkerRecord record;
  record.check_index = parse_size(fields[0]);
  record.passed = fields[1] == "1";
  record.elapsed_ms = static_cast<long>(parse_size(fields[2]));
  record.line = static_cast<int>(parse_size(fields[3]));
  const std::size_t file_length = parse_size(fields[4]);
  const std::size_t message_length = parse_size(fields[5]);
  // Testing each length against the buffer first keeps the sum from wrapping around when a header
  // names a huge length.
  if (file_length > buffer_.size() || message_length > buffer_.size() ||
      buffer_.size() - newline - 1 < file_length + message_length) {
    return std::nullopt;
  }
  record.file = buffer_.substr(newline + 1, file_length);
  record.message = buffer_.substr(newline + 1 + file_length, message_length);
  buffer_.erase(0, newline + 1 + file_length + message_length);
  return record;
}

// Must list the same names that spawn_worker sets, or a tool would inherit one of them.
std::vector<std::string> worker_variables() { return {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", kWorkerVariable}; }

namespace {

void send_bytes(const std::string& bytes) {
  for (std::size_t written = 0; written < bytes.size();) {
    // A pipe may take only part of a long record, so the loop goes on from the bytes already
    // written.
    const ssize_t n = ::write(kRecordFd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // The parent is gone; it can hear nothing more from us.
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace

void send_record(const WorkerRecord& record) { send_bytes(encode_record(record)); }

void send_undone(int, const InterruptTally& undone) { send_bytes(encode_undone(undone)); }

namespace {

// Starts worker `shard` with the write end of its record pipe at kRecordFd.
// Its standard streams are the suite's own; its environment is the suite's
// plus its shard, which live_command takes off again for the tools.
pid_t spawn_worker(const WorkerPlan& plan, int shard, const foundation::posix::Fd& record_fd) {
  foundation::posix::SpawnActions actions;
  // The order matters: the pipe is copied to descriptor 3 before everything from 4 up is closed,
  // which would include the original.
  actions.dup2(record_fd.get(), kRecordFd).close_from(kRecordFd + 1);
  const foundation::posix::SpawnAttributes attributes;
  foundation::posix::Environment environment;
  environment.set("GTEST_TOTAL_SHARDS", std::to_string(plan.count))
      .set("GTEST_SHARD_INDEX", std::to_string(shard))
      .set(kWorkerVariable, "1");
  // The suite alone writes reports and repeats; a worker runs its shard once
  // whatever GTEST_ variables the suite was given.
  std::vector<std::string> argv{"golden_live", "--gtest_output=", "--gtest_repeat=1", "--gtest_fail_fast=0",
                                "--gtest_break_on_failure=0", "--gtest_throw_on_failure=0"};
  argv.insert(argv.end(), plan.args.begin(), plan.args.end());
  std::fflush(nullptr);  // what the parent printed stands before what the worker prints
  try {
    // This link names the running executable itself, so neither the program name in argv nor the
    // working directory affects what is started.
    return foundation::posix::spawn("/proc/self/exe", std::move(argv), environment.entries(), actions, attributes);
  } catch (const foundation::posix::SpawnError& error) {
    throw std::runtime_error(fmt::format("cannot start worker {}: {}", shard, foundation::os_error(error.code())));
  }
}

// The exit code and the signal number have meaning only after the matching test. A process killed
// by signal 9 gives "signal 9 (KILL)".
std::string describe_ending(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("signal {} ({})", WTERMSIG(status), sigabbrev_np(WTERMSIG(status)));
  return fmt::format("wait status {}", status);
}

// Reads worker `shard`'s records to the end of its pipe, then reaps it.
void follow_worker(int shard, pid_t pid, foundation::posix::Fd records, ProcessWatch& watch,
                   const std::function<void(const WorkerRecord&)>& on_record,
                   const std::function<void(int, const std::string&)>& on_end) {
  RecordReader reader;
  std::string problem;
  std::array<char, 65536> buffer;
  for (;;) {
    const ssize_t n = ::read(records.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) problem = fmt::format("reading its records: {}", foundation::os_error(errno));
    // Zero is end of file, which comes once every write end of the pipe is closed.
    if (n <= 0) break;
    reader.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    // After a malformed header the start of the next record is unknown, so reading stops. A
    // std::runtime_error from on_record is caught here too and ends up in the worker's
    // description; an exception of another type would leave the thread and terminate the process.
    try {
      while (auto message = reader.next()) {
        if (const auto* record = std::get_if<WorkerRecord>(&*message)) {
          on_record(*record);
        } else {
          watch.note_undone_by_worker(std::get<InterruptTally>(*message));
        }
      }
    } catch (const std::runtime_error& error) {
      problem = error.what();
      break;
    }
  }
  // Closed before the wait: after an early stop the worker may be blocked on a full pipe, and the
  // wait would never end while this read end stayed open.
  records.reset();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Once reaped, the pid can be given to another process, so the watch must let go of it.
  watch.forget(pid);
  std::string ending = describe_ending(status);
  // Leftover bytes are expected after a read or parse error, so they are called a cut record only
  // when nothing else went wrong.
  if (!problem.empty()) ending += "; " + problem;
  else if (!reader.empty()) ending += "; its last record was cut short";
  on_end(shard, ending);
}

}  // namespace

void run_workers(const WorkerPlan& plan, ProcessWatch& watch, const std::function<void(const WorkerRecord&)>& on_record,
                 const std::function<void(int, const std::string&)>& on_end) {
  std::vector<std::thread> followers;
  std::string failure;
  for (int shard = 0; shard < plan.count; ++shard) {
    try {
      foundation::posix::Pipe pipe = foundation::posix::make_pipe();
      const pid_t pid = watch.start(ProcessKind::worker, [&] { return spawn_worker(plan, shard, pipe.write_end); });
      pipe.write_end.reset();  // or end of file never comes
      // The threads hold references to the watch and the callbacks, which stay valid because every
      // follower is joined before this function returns.
      followers.emplace_back(follow_worker, shard, pid, std::move(pipe.read_end), std::ref(watch), std::cref(on_record),
                             std::cref(on_end));
    } catch (const std::runtime_error& error) {
      // Kept rather than thrown at once, since destroying a vector of unjoined threads would
      // terminate the process.
      failure = error.what();
      break;
    }
  }
  for (auto& follower : followers) follower.join();
  if (!failure.empty()) throw std::runtime_error(failure);
}

}  // namespace golden
