// The shared steps of the checks run on several threads at once, as a
// harness may run checks: each thread owns its sandbox, launch and result,
// and nothing leaks from one to another.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "check_failure.h"
#include "fixtures.h"
#include "report.h"
#include "sandbox.h"

namespace golden {
namespace {

// What one check-like run saw, for the main thread to assert on.
struct Outcome {
  std::string error;
  std::int32_t exit_code = -2;
  std::string kind;
  std::filesystem::path sandbox;
};

// The all-online pick-spec scenario: fixtures, a launch in the repo
// directory, and the report's kind.
Outcome all_online_run() {
  Outcome outcome;
  try {
    const Sandbox sandbox = make_sandbox();
    outcome.sandbox = sandbox.path();
    const auto repo = write_agent_registry(sandbox.path(), kOneAgentRegistry);
    write_doyle_presence(sandbox.path());
    LaunchCommand command = live_command(sandbox.path());
    command.current_dir(repo).arg("pick-spec");
    const RunResult run = run_or_fail(command, "pick-spec failed");
    outcome.exit_code = run.exit_code;
    const Json report = parse_report(run.stdout_bytes);
    if (member(report, "kind").is_string()) outcome.kind = member(report, "kind").get<std::string>();
  } catch (const std::exception& error) {
    outcome.error = error.what();
  }
  return outcome;
}

TEST(ParallelChecks, ConcurrentRunsKeepTheirOwnSandboxesAndResults) {
  constexpr int kThreads = 8;
  std::vector<Outcome> outcomes(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back([&outcomes, i] { outcomes[i] = all_online_run(); });
  for (auto& thread : threads) thread.join();

  for (const Outcome& outcome : outcomes) {
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.kind, "all-live");
    EXPECT_FALSE(std::filesystem::exists(outcome.sandbox)) << outcome.sandbox;
  }
  for (int i = 1; i < kThreads; ++i) EXPECT_NE(outcomes[i].sandbox, outcomes[0].sandbox);
}

}  // namespace
}  // namespace golden
