// What a person gets to look into a failure: the sandbox of a failed check
// kept on request, and a replay line that runs the tool again as the check
// did.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fake_tool.h"
#include "suite_bench.h"
#include "suite_outcome.h"
#include "support/launch.h"

namespace self_test {
namespace {

namespace fs = std::filesystem;

// The list branch writes a marker into the tool home, so a kept sandbox
// shows what the tool left there.
constexpr const char* kListLeavesAMark =
    "mkdir -p \"$KIV_HOME\" && echo mark > \"$KIV_HOME/mark\"; printf 'one\\n'; "
    "echo 'No online live agents. Pass --all to include offline.' >&2; exit 0";

std::string line_after(const std::string& text, std::string_view prefix) {
  const std::size_t at = text.find(prefix);
  if (at == std::string::npos) return {};
  const std::size_t start = at + prefix.size();
  return text.substr(start, text.find('\n', start) - start);
}

TEST(KeptSandbox, FailedChecksKeepTheirSandboxAndTheReplayRunsTheToolAgain) {
  SuiteBench bench;
  bench.install_tool(fake_tool_script("list", kListLeavesAMark));
  bench.set_env("GOLDEN_LIVE_KEEP", "failed");
  const SuiteRun run = bench.run_suite();
  ASSERT_TRUE(only_check_failed(run, "golden_list_empty", {"sandbox kept: ", "\nreplay: (cd "}));
  const std::string message = run.checks.at("golden_list_empty").front();

  const fs::path kept = line_after(message, "sandbox kept: ");
  EXPECT_EQ(run.leftovers, std::vector<std::string>{kept.filename().string()}) << "only the failed check's sandbox stays";
  EXPECT_TRUE(fs::exists(kept / ".claude/settings.json"));
  EXPECT_TRUE(fs::exists(kept / ".kiv/mark"));

  // Pasted into a shell, the replay runs the same tool with the same home.
  fs::remove(kept / ".kiv/mark");
  const golden::RunResult replay =
      golden::run(golden::LaunchCommand("/bin/sh").arg("-c").arg(line_after(message, "\nreplay: ")));
  EXPECT_EQ(replay.exit_code, 0) << replay.stderr_bytes;
  EXPECT_EQ(replay.stdout_bytes, "one\n");
  EXPECT_TRUE(fs::exists(kept / ".kiv/mark"));
}

TEST(KeptSandbox, AllKeepsEveryCheckAndNamesThePassedOnes) {
  SuiteBench bench;
  bench.install_tool(fake_tool_script());
  bench.set_env("GOLDEN_LIVE_KEEP", "all");
  const SuiteRun run = bench.run_suite();
  EXPECT_TRUE(all_checks_passed(run));
  EXPECT_EQ(run.leftovers.size(), check_names().size());
  for (const std::string& check : check_names()) {
    EXPECT_NE(run.stdout_text.find("golden_live: kept the sandbox of live." + check + ": "), std::string::npos) << check;
  }
}

// By default every sandbox goes, and the replay line says how to keep one.
TEST(KeptSandbox, ByDefaultNothingIsKeptAndTheReplaySaysHowToKeepIt) {
  SuiteBench bench;
  bench.install_tool(fake_tool_script("list", kListLeavesAMark));
  const SuiteRun run = bench.run_suite();
  EXPECT_TRUE(only_check_failed(run, "golden_list_empty",
                                {"\nreplay (with GOLDEN_LIVE_KEEP=failed, to keep the sandbox it needs): (cd ",
                                 " live list)"}));
  EXPECT_TRUE(no_sandbox_left(run));
}

TEST(KeptSandbox, AnUnknownKeepValueIsRefused) {
  SuiteBench bench;
  bench.install_tool(fake_tool_script());
  bench.set_env("GOLDEN_LIVE_KEEP", "yes");
  const SuiteRun run = bench.run_suite();
  EXPECT_EQ(run.exit_code, 101);
  EXPECT_TRUE(run.checks.empty());
  EXPECT_NE(run.stderr_text.find("GOLDEN_LIVE_KEEP must be 'failed', 'all' or empty, got 'yes'"), std::string::npos);
}

}  // namespace
}  // namespace self_test
