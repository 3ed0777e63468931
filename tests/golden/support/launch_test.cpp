#include "support/launch.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <future>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "support/check_failure.h"
#include "support/file_steps.h"
#include "support/sandbox.h"
#include "foundation/temp_dir.h"
#include "support/text.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;


// Writes an executable shell script `body` as `file`.
fs::path write_tool(const fs::path& file, std::string_view body) {
  golden::write_file(file, fmt::format("#!/bin/sh\n{}\n", body));
  fs::permissions(file, fs::perms(0755));
  return file;
}

// The index of the first byte where `a` and `b` differ, or npos when equal;
// keeps megabyte-sized outputs out of failure messages.
std::size_t first_difference(const std::string& a, const std::string& b) {
  const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (ia == a.end() && ib == b.end()) return std::string::npos;
  return static_cast<std::size_t>(ia - a.begin());
}

// The lines the big-output tool writes: 1024 lines of 1024 bytes on each
// stream, each line numbered so a lost, doubled or reordered chunk shows.
std::string big_stream(char tag, int lines = 1024) {
  std::string out;
  for (int i = 0; i < lines; ++i) out += fmt::format("{:01022}{}\n", i, tag);
  return out;
}

// Both streams far beyond a pipe's buffer and written in turn: reading one
// stream to its end before the other would leave the tool blocked for ever.
TEST(Run, CapturesMegabyteStdoutAndStderrWrittenInTurn) {
  const foundation::TempDir dir;
  const fs::path tool = write_tool(dir.path() / "big.sh",
                                   "i=0\n"
                                   "while [ $i -lt 1024 ]; do\n"
                                   "  printf '%01022dO\\n' $i\n"
                                   "  printf '%01022dE\\n' $i >&2\n"
                                   "  i=$((i + 1))\n"
                                   "done");
  const golden::RunResult result = golden::run(golden::LaunchCommand(tool.string()));
  EXPECT_EQ(result.exit_code, 0);
  const std::string expected_out = big_stream('O');
  const std::string expected_err = big_stream('E');
  ASSERT_EQ(expected_out.size(), 1048576u);
  EXPECT_EQ(result.stdout_bytes.size(), expected_out.size());
  EXPECT_EQ(result.stderr_bytes.size(), expected_err.size());
  EXPECT_EQ(first_difference(result.stdout_bytes, expected_out), std::string::npos);
  EXPECT_EQ(first_difference(result.stderr_bytes, expected_err), std::string::npos);
}

TEST(Run, StdinIsAtEndOfInputAtOnce) {
  const foundation::TempDir dir;
  const fs::path tool = write_tool(dir.path() / "cat.sh", "cat");
  const golden::RunResult result = golden::run(golden::LaunchCommand(tool.string()));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.stdout_bytes, "");
  EXPECT_EQ(result.stderr_bytes, "");
}

struct EndCase {
  const char* name;
  const char* body;
  std::int32_t exit_code;
  const char* stdout_bytes;
  const char* stderr_bytes;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

const EndCase kEndCases[] = {
    {"exit_0_silent", "exit 0", 0, "", ""},
    {"exit_3", "printf out; printf err >&2; exit 3", 3, "out", "err"},
    {"exit_255", "exit 255", 255, "", ""},
    {"killed_by_signal", "printf before; kill -TERM $$; printf after", -1, "before", ""},
    // The tool is gone before its child writes: the run still waits for the streams' end.
    {"background_child_writes_last", "printf early; (sleep 0.2; printf late) &", 0, "earlylate", ""},
};

class RunEnd : public testing::TestWithParam<EndCase> {};

TEST_P(RunEnd, GivesExitCodeAndBothStreams) {
  const foundation::TempDir dir;
  const fs::path tool = write_tool(dir.path() / "tool.sh", GetParam().body);
  const golden::RunResult result = golden::run(golden::LaunchCommand(tool.string()));
  EXPECT_EQ(result.exit_code, GetParam().exit_code);
  EXPECT_EQ(result.stdout_bytes, GetParam().stdout_bytes);
  EXPECT_EQ(result.stderr_bytes, GetParam().stderr_bytes);
}

// Far beyond what any of these tools takes, even on a loaded machine.
constexpr std::chrono::seconds kAmpleLimit{60};

// A time limit the tool stays well within changes nothing.
TEST_P(RunEnd, GivesTheSameWithinATimeLimit) {
  const foundation::TempDir dir;
  const fs::path tool = write_tool(dir.path() / "tool.sh", GetParam().body);
  const golden::RunResult result = golden::run(golden::LaunchCommand(tool.string()), kAmpleLimit);
  EXPECT_EQ(result.exit_code, GetParam().exit_code);
  EXPECT_EQ(result.stdout_bytes, GetParam().stdout_bytes);
  EXPECT_EQ(result.stderr_bytes, GetParam().stderr_bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, RunEnd, testing::ValuesIn(kEndCases),
                         [](const testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

TEST(Run, PassesArgumentsUnchanged) {
  const foundation::TempDir dir;
  const fs::path tool = write_tool(dir.path() / "args.sh", "printf '[%s]' \"$0\" \"$@\"");
  const golden::RunResult result =
      golden::run(golden::LaunchCommand(tool.string()).arg("a b").arg("").arg("*").arg("$HOME"));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.stdout_bytes, fmt::format("[{}][a b][][*][$HOME]", tool.string()));
}

// `NAME=value` entries of an environment block, sorted for comparison.
std::vector<std::string> sorted_entries(std::vector<std::string> entries) {
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::string name_of(std::string_view entry) { return std::string(entry.substr(0, entry.find('='))); }

// The child gets the overrides of live_command and every other variable of
// this process exactly as it is. env itself (no shell in between) prints the
// block, NUL-separated so values with line breaks survive.
TEST(Run, ChildSeesOverridesOnTopOfTheInheritedEnvironment) {
  const foundation::TempDir sandbox;
  const golden::LaunchCommand live = golden::live_command(sandbox.path());
  golden::LaunchCommand command("/usr/bin/env");
  command.arg("-0");
  for (const auto& [name, value] : live.env_overrides()) command.env(name, value);

  std::vector<std::string> expected;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!live.env_overrides().contains(name_of(*entry))) expected.emplace_back(*entry);
  }
  // Without an inherited variable left, the test could not tell inheritance from a bare block.
  ASSERT_FALSE(expected.empty());
  for (const auto& [name, value] : live.env_overrides()) expected.push_back(name + "=" + value);

  const golden::RunResult result = golden::run(command);
  ASSERT_EQ(result.exit_code, 0) << testing::PrintToString(result.stderr_bytes);
  std::vector<std::string> actual;
  std::string_view rest = result.stdout_bytes;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    actual.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  EXPECT_EQ(sorted_entries(actual), sorted_entries(expected));
  EXPECT_NE(std::find(actual.begin(), actual.end(), "HOME=" + sandbox.path().string()), actual.end());
  EXPECT_NE(std::find(actual.begin(), actual.end(), "KIV_HOME=" + (sandbox.path() / ".kiv").string()), actual.end());
}

// The entries of a NUL-separated environment block, as `env -0` prints it.
std::vector<std::string> nul_separated_entries(std::string_view block) {
  std::vector<std::string> entries;
  while (!block.empty()) {
    const std::size_t end = block.find('\0');
    entries.emplace_back(block.substr(0, end));
    block.remove_prefix(end == std::string_view::npos ? block.size() : end + 1);
  }
  return entries;
}

// One change to a launch's environment, applied in table order.
struct EnvStep {
  bool unset;
  const char* value;  // for a step that sets the variable
};

struct EnvOrderCase {
  const char* name;
  std::vector<EnvStep> steps;
  const char* final_value;  // nullptr: the variable must be gone
};

void PrintTo(const EnvOrderCase& c, std::ostream* os) { *os << c.name; }

const EnvOrderCase kEnvOrderCases[] = {
    {"unset_inherited", {{true, nullptr}}, nullptr},
    {"set_then_unset", {{false, "launch-only"}, {true, nullptr}}, nullptr},
    {"unset_then_set", {{true, nullptr}, {false, "launch-only"}}, "launch-only"},
};

class RunEnvOrder : public testing::TestWithParam<EnvOrderCase> {};

// An inherited variable is removed for the launch alone, and of env and
// unset_env on one name the later call decides; every other variable stays.
TEST_P(RunEnvOrder, ChildSeesTheLastChangeOfAnInheritedVariable) {
  ASSERT_NE(environ[0], nullptr) << "no inherited variable to remove";
  const std::string name = name_of(environ[0]);
  golden::LaunchCommand command("/usr/bin/env");
  command.arg("-0");
  for (const EnvStep& step : GetParam().steps) {
    if (step.unset) {
      command.unset_env(name);
    } else {
      command.env(name, step.value);
    }
  }

  std::vector<std::string> expected;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (name_of(*entry) != name) expected.emplace_back(*entry);
  }
  if (GetParam().final_value != nullptr) expected.push_back(name + "=" + GetParam().final_value);

  const golden::RunResult result = golden::run(command);
  ASSERT_EQ(result.exit_code, 0) << testing::PrintToString(result.stderr_bytes);
  EXPECT_EQ(sorted_entries(nul_separated_entries(result.stdout_bytes)), sorted_entries(expected));
  EXPECT_NE(getenv(name.c_str()), nullptr) << "the suite's own environment changed";
}

INSTANTIATE_TEST_SUITE_P(Cases, RunEnvOrder, testing::ValuesIn(kEnvOrderCases),
                         [](const testing::TestParamInfo<EnvOrderCase>& info) { return std::string(info.param.name); });

TEST(Run, CurrentDirSetsTheToolsWorkingDirectory) {
  const foundation::TempDir tools;
  const foundation::TempDir work;
  const fs::path tool = write_tool(tools.path() / "pwd.sh", "pwd -P");
  const golden::RunResult result = golden::run(golden::LaunchCommand(tool.string()).current_dir(work.path()));
  EXPECT_EQ(result.exit_code, 0) << testing::PrintToString(result.stderr_bytes);
  EXPECT_EQ(result.stdout_bytes, fs::canonical(work.path()).string() + "\n");
}

// A relative program path means the same file whatever directory the tool
// starts in: it is taken relative to this process's working directory.
TEST(Run, RelativeProgramPathIsTakenFromTheCallersDirectory) {
  const foundation::TempDir here(fs::current_path());
  const foundation::TempDir work;
  fs::create_directory(here.path() / "sub");
  write_tool(here.path() / "sub/tool.sh", "echo relative tool ran; pwd -P");
  // The same relative path must not resolve inside the working directory either.
  fs::create_directories(work.path() / here.path().filename() / "sub");
  write_tool(work.path() / here.path().filename() / "sub/tool.sh", "echo wrong tool ran; exit 9");

  const fs::path relative = here.path().filename() / "sub/tool.sh";
  ASSERT_TRUE(relative.is_relative());
  const golden::RunResult result = golden::run(golden::LaunchCommand(relative.string()).current_dir(work.path()));
  EXPECT_EQ(result.exit_code, 0) << testing::PrintToString(result.stdout_bytes);
  EXPECT_EQ(result.stdout_bytes, "relative tool ran\n" + fs::canonical(work.path()).string() + "\n");
}

// Runs `command` and returns the LaunchError's message, or fails the test.
std::string launch_error_of(const golden::LaunchCommand& command) {
  try {
    golden::run(command);
  } catch (const golden::LaunchError& error) {
    return error.what();
  }
  ADD_FAILURE() << "no LaunchError was thrown for " << testing::PrintToString(command.program());
  return {};
}

TEST(Run, EmptyProgramPathIsALaunchErrorWithTheOsReason) {
  const std::string message = launch_error_of(golden::LaunchCommand(""));
  EXPECT_TRUE(golden::contains(message, "No such file or directory (os error 2)")) << message;
}

TEST(Run, MissingProgramIsALaunchErrorWithTheOsReasonAndPath) {
  const foundation::TempDir dir;
  const std::string missing = (dir.path() / "no-such-tool").string();
  const std::string message = launch_error_of(golden::LaunchCommand(missing));
  EXPECT_TRUE(golden::contains(message, missing)) << message;
  EXPECT_TRUE(golden::contains(message, "No such file or directory (os error 2)")) << message;
}

TEST(Run, NonExecutableFileIsALaunchErrorWithTheOsReason) {
  const foundation::TempDir dir;
  const fs::path file = dir.path() / "plain.sh";
  golden::write_file(file, "#!/bin/sh\nexit 0\n");
  fs::permissions(file, fs::perms(0644));
  const std::string message = launch_error_of(golden::LaunchCommand(file.string()));
  EXPECT_TRUE(golden::contains(message, file.string())) << message;
  EXPECT_TRUE(golden::contains(message, "Permission denied (os error 13)")) << message;
}

TEST(RunOrFail, TurnsALaunchErrorIntoACheckFailure) {
  const foundation::TempDir dir;
  const golden::LaunchCommand command((dir.path() / "live.sh").string());
  const std::string launch_message = launch_error_of(command);
  ASSERT_FALSE(launch_message.empty());
  try {
    golden::run_or_fail(command, "failed to run live.sh list");
    ADD_FAILURE() << "no CheckFailure was thrown";
  } catch (const golden::CheckFailure& failure) {
    EXPECT_EQ(std::string(failure.what()), "failed to run live.sh list: " + launch_message);
  }
}

TEST(RunOrFail, ReturnsTheResultOfARun) {
  const foundation::TempDir dir;
  const fs::path tool = write_tool(dir.path() / "live.sh", "printf listed; exit 4");
  const golden::RunResult result = golden::run_or_fail(golden::LaunchCommand(tool.string()), "failed to run live.sh list");
  EXPECT_EQ(result.exit_code, 4);
  EXPECT_EQ(result.stdout_bytes, "listed");
}

// The "SigBlk:" line of a /proc status file: the blocked signals as a hex mask.
std::string blocked_signals_line(const fs::path& status_file) {
  std::ifstream in(status_file);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("SigBlk:")) return line;
  }
  return {};
}

struct BlockingThreadRun {
  std::string thread_mask;  // the running thread's own SigBlk line
  golden::RunResult result;
};

// Runs `command` from a thread that blocks SIGINT and SIGTERM, as every
// thread of an interruptible suite does.
BlockingThreadRun run_from_blocking_thread(const golden::LaunchCommand& command) {
  return std::async(std::launch::async, [&command] {
           sigset_t signals;
           sigemptyset(&signals);
           sigaddset(&signals, SIGINT);
           sigaddset(&signals, SIGTERM);
           pthread_sigmask(SIG_BLOCK, &signals, nullptr);
           return BlockingThreadRun{blocked_signals_line("/proc/thread-self/status"), golden::run(command)};
         })
      .get();
}

// grep itself, not a shell, reads the mask: a shell may reset it on its own.
TEST(Run, ToolStartsWithNoSignalBlockedWhateverTheCallerBlocks) {
  const BlockingThreadRun run =
      run_from_blocking_thread(golden::LaunchCommand("/usr/bin/grep").arg("SigBlk:").arg("/proc/self/status"));
  // SIGINT (2) and SIGTERM (15) are bits 1 and 14 of the caller's mask.
  ASSERT_EQ(run.thread_mask, "SigBlk:\t0000000000004002");
  EXPECT_EQ(run.result.exit_code, 0);
  EXPECT_EQ(run.result.stdout_bytes, "SigBlk:\t0000000000000000\n");
}

// A time limit or an interrupt stops the tool's group as a whole; the
// suite's own group must not be it.
TEST(Run, ToolLeadsAProcessGroupOfItsOwn) {
  // Fields 1 and 5 of cut's own /proc/self/stat: its pid and process group.
  const golden::RunResult result =
      golden::run(golden::LaunchCommand("/usr/bin/cut").arg("-d ").arg("-f1,5").arg("/proc/self/stat"));
  ASSERT_EQ(result.exit_code, 0) << testing::PrintToString(result.stderr_bytes);
  std::istringstream fields(result.stdout_bytes);
  pid_t pid = 0, group = 0;
  ASSERT_TRUE(fields >> pid >> group) << testing::PrintToString(result.stdout_bytes);
  EXPECT_EQ(group, pid);
  EXPECT_NE(group, ::getpgrp());
}

using namespace std::chrono_literals;

// Every tool below still runs, or holds its streams open, when this runs out.
constexpr std::chrono::seconds kLimit = 1s;
// A run past its limit ends within a few seconds (the limit, SIGTERM's grace,
// the wait after SIGKILL); this bound only tells "ends" from "hangs".
constexpr std::chrono::seconds kEndsWithin = 15s;

// Whether process `pid` has ended: it is no longer in /proc, or it is a
// zombie that only waits for its parent (or init) to reap it.
bool process_gone(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string stat;
  if (!std::getline(in, stat)) return true;
  // The state follows the command name, which is in parentheses and may hold anything.
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= stat.size()) return false;
  const char state = stat[name_end + 2];
  return state == 'Z' || state == 'X';
}

// Killed processes take a moment to become zombies after closing their
// files, so a run can end just before that.
bool gone_within(pid_t pid, std::chrono::steady_clock::duration bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!process_gone(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The pid a tool wrote to `file`. Anything but a process's own pid is
// refused: 0 or -1 would make kill() reach whole groups of ours.
pid_t read_pid(const fs::path& file) {
  const long pid = std::stol(golden::read_file(file));
  if (pid <= 1) throw std::runtime_error(fmt::format("{} holds no process id: {}", file.string(), pid));
  return static_cast<pid_t>(pid);
}

struct StoppedRun {
  std::string message;
  golden::RunResult partial;
};

// Runs `command` under kLimit and returns what its TimeoutError carried;
// nullopt, and a failure, when the run ends otherwise or does not end within
// kEndsWithin. The run has a thread of its own, left behind if it hangs, so
// that a hang fails this test instead of stalling the whole binary.
std::optional<StoppedRun> run_past_limit(const golden::LaunchCommand& command) {
  const auto start = std::chrono::steady_clock::now();
  auto outcome = std::make_shared<std::promise<golden::RunResult>>();
  std::future<golden::RunResult> result = outcome->get_future();
  std::thread([outcome, command] {
    try {
      outcome->set_value(golden::run(command, kLimit));
    } catch (...) {
      outcome->set_exception(std::current_exception());
    }
  }).detach();
  if (result.wait_until(start + kEndsWithin) == std::future_status::timeout) {
    ADD_FAILURE() << "the run did not end within " << kEndsWithin.count() << " s";
    return std::nullopt;
  }
  try {
    ADD_FAILURE() << "the run ended with exit code " << result.get().exit_code << " instead of timing out";
  } catch (const golden::TimeoutError& error) {
    return StoppedRun{error.what(), error.partial()};
  }
  return std::nullopt;
}

// Compares without printing the bytes: they can be megabytes.
void expect_bytes(const std::string& actual, const std::string& expected, const char* stream) {
  EXPECT_EQ(first_difference(actual, expected), std::string::npos)
      << stream << " has " << actual.size() << " bytes, " << expected.size() << " expected";
}

struct TimeoutCase {
  std::string name;
  // Writes to $PID_FILE the pid of a process the run must not leave behind.
  std::string body;
  std::int32_t exit_code;  // as the tool's stop left it
  std::string stdout_bytes;
  std::string stderr_bytes;
};

void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << c.name; }

std::vector<TimeoutCase> timeout_cases() {
  return {
      {"sleeps_after_printing", "echo $$ >\"$PID_FILE\"; echo started; exec sleep 1000", -1, "started\n", ""},
      // The tool has exited 0 well before the deadline; its child holds both streams.
      {"background_child_holds_the_streams", "sleep 1000 & echo $! >\"$PID_FILE\"; echo started; exit 0", 0,
       "started\n", ""},
      // Only SIGKILL ends it, after the grace.
      {"ignores_sigterm", "trap '' TERM; sleep 1000 & echo $! >\"$PID_FILE\"; echo started; wait", -1,
       "started\n", ""},
      // SIGTERM comes first, so a tool can clean up and report; reading goes
      // on meanwhile, or 256 KiB would fill the pipe and SIGKILL cut them short.
      {"reports_much_on_sigterm",
       "report() {\n"
       "  i=0\n"
       "  while [ $i -lt 256 ]; do printf '%01022dS\\n' $i; i=$((i + 1)); done\n"
       "  exit 5\n"
       "}\n"
       "trap report TERM\n"
       "sleep 1000 & echo $! >\"$PID_FILE\"; echo started; wait",
       5, "started\n" + big_stream('S', 256), ""},
      // End of file on both streams long before the deadline does not end the wait for the tool.
      {"closes_its_streams_and_runs_on", "echo $$ >\"$PID_FILE\"; echo started; exec sleep 1000 >/dev/null 2>&1",
       -1, "started\n", ""},
      // Both pipes fill many times over before the deadline: reading goes on while the tool waits.
      {"fills_both_pipes_first",
       "echo $$ >\"$PID_FILE\"\n"
       "i=0\n"
       "while [ $i -lt 1024 ]; do\n"
       "  printf '%01022dO\\n' $i\n"
       "  printf '%01022dE\\n' $i >&2\n"
       "  i=$((i + 1))\n"
       "done\n"
       "exec sleep 1000",
       -1, big_stream('O'), big_stream('E')},
  };
}

class RunPastLimitCase : public testing::TestWithParam<TimeoutCase> {};

TEST_P(RunPastLimitCase, StopsTheToolsGroupAndKeepsWhatItWrote) {
  const foundation::TempDir dir;
  const fs::path pid_file = dir.path() / "pid";
  const fs::path tool = write_tool(dir.path() / "tool.sh", GetParam().body);
  const std::optional<StoppedRun> stopped =
      run_past_limit(golden::LaunchCommand(tool.string()).env("PID_FILE", pid_file.string()));
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ(stopped->message, "timed out after 1 s");
  EXPECT_EQ(stopped->partial.exit_code, GetParam().exit_code);
  expect_bytes(stopped->partial.stdout_bytes, GetParam().stdout_bytes, "stdout");
  expect_bytes(stopped->partial.stderr_bytes, GetParam().stderr_bytes, "stderr");
  const pid_t pid = read_pid(pid_file);
  EXPECT_TRUE(gone_within(pid, kEndsWithin)) << "process " << pid << " outlived the run";
}

INSTANTIATE_TEST_SUITE_P(Cases, RunPastLimitCase, testing::ValuesIn(timeout_cases()),
                         [](const testing::TestParamInfo<TimeoutCase>& info) { return info.param.name; });

// Output that never pauses does not hold the deadline off.
TEST(RunPastLimit, StopsAToolThatNeverStopsWriting) {
  const foundation::TempDir dir;
  const fs::path pid_file = dir.path() / "pid";
  const fs::path tool = write_tool(dir.path() / "ticks.sh", "echo $$ >\"$PID_FILE\"; while :; do echo tick; done");
  const std::optional<StoppedRun> stopped =
      run_past_limit(golden::LaunchCommand(tool.string()).env("PID_FILE", pid_file.string()));
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ(stopped->message, "timed out after 1 s");
  EXPECT_EQ(stopped->partial.exit_code, -1);
  const std::string& out = stopped->partial.stdout_bytes;
  constexpr std::string_view kTick = "tick\n";
  // Ticks only, the last one perhaps cut short.
  ASSERT_GE(out.size(), kTick.size());
  std::string ticks;
  while (ticks.size() < out.size()) ticks += kTick;
  expect_bytes(out, ticks.substr(0, out.size()), "stdout");
  EXPECT_TRUE(gone_within(read_pid(pid_file), kEndsWithin));
}

// Kills a process this test started that no run will stop (pid from read_pid).
class KillAtEnd {
 public:
  explicit KillAtEnd(pid_t pid) : pid_(pid) {}
  KillAtEnd(const KillAtEnd&) = delete;
  KillAtEnd& operator=(const KillAtEnd&) = delete;
  ~KillAtEnd() { ::kill(pid_, SIGKILL); }

 private:
  pid_t pid_;
};

// A process that left the tool's group holds the streams beyond the reach of
// any signal to it: the run stops reading shortly after SIGKILL rather than
// wait for that process.
TEST(RunPastLimit, GivesUpOnStreamsHeldOutsideTheGroup) {
  const foundation::TempDir dir;
  const fs::path pid_file = dir.path() / "pid";
  const fs::path tool =
      write_tool(dir.path() / "escape.sh", "setsid sleep 1000 & echo $! >\"$PID_FILE\"; echo started");
  const std::optional<StoppedRun> stopped =
      run_past_limit(golden::LaunchCommand(tool.string()).env("PID_FILE", pid_file.string()));
  const pid_t escaped = read_pid(pid_file);
  const KillAtEnd kill_escaped(escaped);
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ(stopped->message, "timed out after 1 s");
  EXPECT_EQ(stopped->partial.exit_code, 0);
  EXPECT_EQ(stopped->partial.stdout_bytes, "started\n");
  // Were it gone, the streams would have ended anyway and this would show nothing.
  EXPECT_FALSE(process_gone(escaped));
}

}  // namespace
