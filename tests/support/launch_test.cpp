#include "support/launch.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <future>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "support/check_failure.h"
#include "support/file_steps.h"
#include "support/sandbox.h"
#include "support/text.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A fresh directory made from `pattern` (ending in XXXXXX), removed with its
// content when the returned owner goes out of scope.
golden::Sandbox fresh_dir(const fs::path& pattern) {
  std::string name = pattern.string();
  if (::mkdtemp(name.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  return golden::Sandbox(fs::absolute(name));
}

golden::Sandbox fresh_temp_dir() { return fresh_dir(fs::temp_directory_path() / "live_support_test.XXXXXX"); }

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
std::string big_stream(char tag) {
  std::string out;
  for (int i = 0; i < 1024; ++i) out += fmt::format("{:01022}{}\n", i, tag);
  return out;
}

// Both streams far beyond a pipe's buffer and written in turn: reading one
// stream to its end before the other would leave the tool blocked for ever.
TEST(Run, CapturesMegabyteStdoutAndStderrWrittenInTurn) {
  const golden::Sandbox dir = fresh_temp_dir();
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
  const golden::Sandbox dir = fresh_temp_dir();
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
};

class RunEnd : public testing::TestWithParam<EndCase> {};

TEST_P(RunEnd, GivesExitCodeAndBothStreams) {
  const golden::Sandbox dir = fresh_temp_dir();
  const fs::path tool = write_tool(dir.path() / "tool.sh", GetParam().body);
  const golden::RunResult result = golden::run(golden::LaunchCommand(tool.string()));
  EXPECT_EQ(result.exit_code, GetParam().exit_code);
  EXPECT_EQ(result.stdout_bytes, GetParam().stdout_bytes);
  EXPECT_EQ(result.stderr_bytes, GetParam().stderr_bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, RunEnd, testing::ValuesIn(kEndCases),
                         [](const testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

TEST(Run, PassesArgumentsUnchanged) {
  const golden::Sandbox dir = fresh_temp_dir();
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
  const golden::Sandbox sandbox = fresh_temp_dir();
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

TEST(Run, CurrentDirSetsTheToolsWorkingDirectory) {
  const golden::Sandbox tools = fresh_temp_dir();
  const golden::Sandbox work = fresh_temp_dir();
  const fs::path tool = write_tool(tools.path() / "pwd.sh", "pwd -P");
  const golden::RunResult result = golden::run(golden::LaunchCommand(tool.string()).current_dir(work.path()));
  EXPECT_EQ(result.exit_code, 0) << testing::PrintToString(result.stderr_bytes);
  EXPECT_EQ(result.stdout_bytes, fs::canonical(work.path()).string() + "\n");
}

// A relative program path means the same file whatever directory the tool
// starts in: it is taken relative to this process's working directory.
TEST(Run, RelativeProgramPathIsTakenFromTheCallersDirectory) {
  const golden::Sandbox here = fresh_dir(fs::current_path() / "live_support_test.XXXXXX");
  const golden::Sandbox work = fresh_temp_dir();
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
  const golden::Sandbox dir = fresh_temp_dir();
  const std::string missing = (dir.path() / "no-such-tool").string();
  const std::string message = launch_error_of(golden::LaunchCommand(missing));
  EXPECT_TRUE(golden::contains(message, missing)) << message;
  EXPECT_TRUE(golden::contains(message, "No such file or directory (os error 2)")) << message;
}

TEST(Run, NonExecutableFileIsALaunchErrorWithTheOsReason) {
  const golden::Sandbox dir = fresh_temp_dir();
  const fs::path file = dir.path() / "plain.sh";
  golden::write_file(file, "#!/bin/sh\nexit 0\n");
  fs::permissions(file, fs::perms(0644));
  const std::string message = launch_error_of(golden::LaunchCommand(file.string()));
  EXPECT_TRUE(golden::contains(message, file.string())) << message;
  EXPECT_TRUE(golden::contains(message, "Permission denied (os error 13)")) << message;
}

TEST(RunOrFail, TurnsALaunchErrorIntoACheckFailure) {
  const golden::Sandbox dir = fresh_temp_dir();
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
  const golden::Sandbox dir = fresh_temp_dir();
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

}  // namespace
