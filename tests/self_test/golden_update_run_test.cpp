// golden_live with GOLDEN_LIVE_UPDATE, run by its scratch-root build on
// copies of the project's golden files: it re-records exactly the file the
// tool now disagrees with, leaves every other one untouched, still judges
// the rest of each check, and refuses under CI or for a value it does not know.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "fake_tool.h"
#include "suite_bench.h"
#include "suite_outcome.h"

#ifndef VELK_PROJECT_ROOT
#error "VELK_PROJECT_ROOT must name the project whose golden files are copied"
#endif

namespace self_test {
namespace {

namespace fs = std::filesystem;

// One golden file as a test sees it: a file replaced by a rename gets a new
// inode, and one written in place a new mtime.
struct FileState {
  std::string bytes;
  ino_t inode = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileState&) const = default;
};

void PrintTo(const FileState& state, std::ostream* os) {
  *os << testing::PrintToString(state.bytes) << ", inode " << state.inode << ", mtime " << state.mtime_ns;
}

using DirState = std::map<std::string, FileState>;

FileState state_of(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) throw std::system_error(errno, std::generic_category(), "stat " + file.string());
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return {bytes.str(), info.st_ino,
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// Every entry of `dir`, temp files included.
DirState state_of_dir(const fs::path& dir) {
  DirState state;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    state[entry.path().filename().string()] = state_of(entry.path());
  }
  return state;
}

fs::path project_golden_dir() { return fs::path(VELK_PROJECT_ROOT) / "tests/golden/live"; }

// The scratch golden directory holding fresh copies of the project's golden
// files, dated a year back so that any write shows in the mtime. CTest runs
// the tests of this program in parallel, and they share the directory: a
// lock beside it makes them take turns.
class ScratchGoldenFiles : public testing::Test {
 protected:
  void SetUp() override {
    const fs::path lock = dir().parent_path() / "live.lock";
    fs::create_directories(lock.parent_path());
    lock_fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lock_fd_, 0) << std::strerror(errno);
    ASSERT_EQ(::flock(lock_fd_, LOCK_EX), 0) << std::strerror(errno);

    fs::remove_all(dir());
    fs::create_directories(dir());
    for (const fs::directory_entry& entry : fs::directory_iterator(project_golden_dir())) {
      const fs::path copy = dir() / entry.path().filename();
      fs::copy_file(entry.path(), copy);
      fs::last_write_time(copy, fs::file_time_type::clock::now() - std::chrono::hours(24 * 365));
    }
    copies_ = state_of_dir(dir());
    ASSERT_TRUE(copies_.contains(kChangedFile)) << "the project has no " << kChangedFile;
    project_before_ = state_of_dir(project_golden_dir());
  }

  void TearDown() override {
    EXPECT_EQ(state_of_dir(project_golden_dir()), project_before_) << "the project's golden files changed";
    if (lock_fd_ >= 0) ::close(lock_fd_);  // releases the lock
  }

  static fs::path dir() { return SuiteBench::scratch_golden_dir(); }

  // The lines of golden_live's stdout that report a re-recording.
  static std::vector<std::string> rerecorded_lines(const SuiteRun& run) {
    std::vector<std::string> lines;
    std::istringstream out(run.stdout_text);
    for (std::string line; std::getline(out, line);) {
      if (line.find("re-recorded") != std::string::npos) lines.push_back(line);
    }
    return lines;
  }

  static constexpr const char* kChangedFile = "pulse_wait_too_short.exitcode";

  DirState copies_;
  DirState project_before_;

 private:
  int lock_fd_ = -1;
};

// The tool's pulse-wait now exits 1 where the golden file says 2.
std::string pulse_wait_exits_1(const char* message) {
  return fake_tool_script("pulse_wait", std::string("echo '") + message + "' >&2; exit 1");
}

const EnvChanges kUpdate = {{{"GOLDEN_LIVE_UPDATE", "1"}}, {"CI"}};

TEST_F(ScratchGoldenFiles, UpdateReRecordsOnlyTheExitCodeTheToolChanged) {
  const SuiteBench bench(pulse_wait_exits_1("Minimum pulse period is 60 seconds"));
  const SuiteRun run = bench.run_scratch_suite(kUpdate);

  EXPECT_TRUE(all_checks_passed(run));
  const fs::path changed = dir() / kChangedFile;
  EXPECT_EQ(rerecorded_lines(run), std::vector<std::string>{"golden_live: re-recorded " + changed.string() + ": 2 -> 1"});
  DirState after = state_of_dir(dir());
  ASSERT_TRUE(after.contains(kChangedFile));
  EXPECT_EQ(after.at(kChangedFile).bytes, "1\n");
  EXPECT_NE(after.at(kChangedFile).inode, copies_.at(kChangedFile).inode) << "rewritten in place, not replaced whole";
  after.erase(kChangedFile);
  DirState unchanged = copies_;
  unchanged.erase(kChangedFile);
  EXPECT_EQ(after, unchanged) << "another golden file was written, or a temp file was left";
}

// What was re-recorded is what a later run expects: a second update finds
// nothing to change, and a normal run of the same tool passes.
TEST_F(ScratchGoldenFiles, ReRecordedFilesAreTheNextRunsExpectation) {
  const SuiteBench bench(pulse_wait_exits_1("Minimum pulse period is 60 seconds"));
  ASSERT_TRUE(all_checks_passed(bench.run_scratch_suite(kUpdate)));
  const DirState rerecorded = state_of_dir(dir());

  const SuiteRun second_update = bench.run_scratch_suite(kUpdate);
  EXPECT_TRUE(all_checks_passed(second_update));
  EXPECT_EQ(rerecorded_lines(second_update), std::vector<std::string>{});
  EXPECT_EQ(state_of_dir(dir()), rerecorded);

  const SuiteRun normal = bench.run_scratch_suite({{}, {"GOLDEN_LIVE_UPDATE"}});
  EXPECT_TRUE(all_checks_passed(normal));
  EXPECT_EQ(rerecorded_lines(normal), std::vector<std::string>{});
  EXPECT_EQ(state_of_dir(dir()), rerecorded);
}

// Re-recording settles the exit code, not the check: its stderr is still judged.
TEST_F(ScratchGoldenFiles, UpdateStillFailsACheckOnItsOtherAssertions) {
  const SuiteBench bench(pulse_wait_exits_1("too short"));
  const SuiteRun run = bench.run_scratch_suite(kUpdate);

  EXPECT_TRUE(only_check_failed(run, "golden_pulse_wait_too_short",
                                {"pulse_wait_too_short stderr should contain minimum period message, got: too short\n"}));
  EXPECT_EQ(rerecorded_lines(run).size(), 1u) << run.stdout_text;
  EXPECT_EQ(state_of(dir() / kChangedFile).bytes, "1\n");
}

// A golden file that the tool now disagrees with, and the fake tool that does.
struct Disagreement {
  const char* name;
  const char* branch;
  const char* body;
  const char* check;
  const char* golden_file;
  const char* rerecorded;  // the file's bytes once re-recorded
};

void PrintTo(const Disagreement& disagreement, std::ostream* os) { *os << disagreement.name; }

const Disagreement kDisagreements[] = {
    {"exit_code", "clear_psyche", "exit 3", "golden_clear_psyche_none", "clear_psyche_none.exitcode", "3\n"},
    {"stdout", "list", "echo ID; echo 'No online live agents. Pass --all to include offline.' >&2; exit 0",
     "golden_list_empty", "list_empty.stdout", "ID\n"},
};

class AdvisedRerecording : public ScratchGoldenFiles, public testing::WithParamInterface<Disagreement> {};

// The failure's advice, pasted into a shell as it stands, re-records the
// one file from the same tool; then the suite passes.
TEST_P(AdvisedRerecording, TheFailureNamesTheFileAndACommandThatRerecordsIt) {
  const Disagreement& disagreement = GetParam();
  const SuiteBench bench(fake_tool_script(disagreement.branch, disagreement.body));
  const std::string advice_start = "golden file: " + (dir() / disagreement.golden_file).string() +
                                   "\nif the tool is right, re-record it: ";
  const SuiteRun failed = bench.run_scratch_suite({{}, {"GOLDEN_LIVE_UPDATE"}});
  ASSERT_TRUE(only_check_failed(failed, disagreement.check, {advice_start}));
  const std::string& message = failed.checks.at(disagreement.check).front();
  const std::size_t command_at = message.find(advice_start) + advice_start.size();
  const std::string command = message.substr(command_at, message.find('\n', command_at) - command_at);
  EXPECT_EQ(command, "GOLDEN_LIVE_UPDATE=1 VELK_BINARY=" + bench.tool_path().string() + " " +
                         GOLDEN_LIVE_SCRATCH_ROOT_BINARY + " --exact " + disagreement.check);

  golden::LaunchCommand shell("/bin/sh");
  shell.arg("-c").arg(command).unset_env("CI").env("TMPDIR", bench.tmp_dir().string());
  const golden::RunResult rerecorded = golden::run(shell);
  EXPECT_EQ(rerecorded.exit_code, 0) << rerecorded.stdout_bytes << rerecorded.stderr_bytes;
  EXPECT_EQ(state_of(dir() / disagreement.golden_file).bytes, disagreement.rerecorded);
  EXPECT_TRUE(all_checks_passed(bench.run_scratch_suite({{}, {"GOLDEN_LIVE_UPDATE"}})));
}

INSTANTIATE_TEST_SUITE_P(Cases, AdvisedRerecording, testing::ValuesIn(kDisagreements),
                         [](const testing::TestParamInfo<Disagreement>& info) { return std::string(info.param.name); });

struct Refusal {
  const char* name;
  EnvChanges changes;
  std::string stderr_line;
};

void PrintTo(const Refusal& refusal, std::ostream* os) { *os << refusal.name; }

const Refusal kRefusals[] = {
    {"update_under_ci",
     {{{"GOLDEN_LIVE_UPDATE", "1"}, {"CI", "1"}}, {}},
     "golden_live: GOLDEN_LIVE_UPDATE=1 re-records golden files and is refused when CI is set; unset one of them"},
    {"unknown_value",
     {{{"GOLDEN_LIVE_UPDATE", "yes"}}, {"CI"}},
     "golden_live: GOLDEN_LIVE_UPDATE must be 1 to re-record the golden files, or 0, empty or unset to judge against "
     "them; got \"yes\""},
};

class RefusedUpdate : public ScratchGoldenFiles, public testing::WithParamInterface<Refusal> {};

// Refused before any check runs: no tool run, no report, no file touched.
TEST_P(RefusedUpdate, ExitsWith101AndRunsNoCheck) {
  const SuiteBench bench(pulse_wait_exits_1("Minimum pulse period is 60 seconds"));
  const SuiteRun run = bench.run_scratch_suite(GetParam().changes);

  EXPECT_EQ(run.exit_code, 101);
  EXPECT_EQ(run.stderr_text, GetParam().stderr_line + "\n");
  EXPECT_EQ(run.stdout_text, "");
  EXPECT_FALSE(run.report_written);
  EXPECT_TRUE(run.tool_calls.empty());
  EXPECT_EQ(state_of_dir(dir()), copies_);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedUpdate, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace self_test
