// --timeout bounds each run of the tool: a tool that never ends, or that
// leaves a child holding its output, fails its check within seconds and
// leaves no process behind.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fmt/format.h>
#include <string>

#include "fake_tool.h"
#include "process_probe.h"
#include "suite_bench.h"
#include "suite_outcome.h"

namespace self_test {
namespace {

struct Hang {
  const char* name;
  const char* body;  // {} stands for the file that gets the pid to watch
  const char* option;
  const char* variable;  // GOLDEN_LIVE_TIMEOUT, or "" for none
};

void PrintTo(const Hang& hang, std::ostream* out) { *out << hang.name; }

class TimeoutTest : public testing::TestWithParam<Hang> {};

TEST_P(TimeoutTest, FailsTheCheckAndLeavesNoProcess) {
  const Hang& hang = GetParam();
  SuiteBench bench;
  const auto pid_file = bench.root() / "hung.pid";
  bench.install_tool(fake_tool_script("list", fmt::format(fmt::runtime(hang.body), pid_file.string())));
  if (*hang.variable != '\0') bench.set_env("GOLDEN_LIVE_TIMEOUT", hang.variable);
  std::vector<std::string> args;
  if (*hang.option != '\0') args.push_back(hang.option);

  const auto start = std::chrono::steady_clock::now();
  const SuiteRun run = bench.run_suite(args);
  // Does-not-hang bound: the limit plus the grace, with room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

  EXPECT_TRUE(only_check_failed(run, "golden_list_empty",
                                {"failed to run live.sh list: timed out after 1 s", "listing so far"}));
  EXPECT_TRUE(no_sandbox_left(run));
  const std::string pid = pid_in(pid_file);
  ASSERT_FALSE(pid.empty()) << "the tool never ran";
  EXPECT_TRUE(process_ends(pid)) << "process " << pid << " is still running";
  if (!process_gone(pid)) ::kill(std::stoi(pid), SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(
    Hangs, TimeoutTest,
    testing::Values(Hang{"sleeps_forever", "echo 'listing so far'; echo $$ > '{}'; exec sleep 1000", "--timeout=1", ""},
                    Hang{"child_holds_stdout", "echo 'listing so far'; sleep 1000 & echo $! > '{}'; exit 0",
                         "--timeout=1", ""},
                    Hang{"limit_from_the_variable", "echo 'listing so far'; echo $$ > '{}'; exec sleep 1000", "", "1"},
                    Hang{"option_wins_over_variable", "echo 'listing so far'; echo $$ > '{}'; exec sleep 1000",
                         "--timeout=1", "600"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace self_test
