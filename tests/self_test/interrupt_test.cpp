// Ctrl-C or SIGTERM while a tool runs: the suite stops the tool's whole
// process group, removes every sandbox, says so once and exits with 128 +
// the signal.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fmt/format.h>
#include <regex>
#include <string>
#include <string_view>

#include "fake_tool.h"
#include "process_probe.h"
#include "suite_bench.h"
#include "suite_outcome.h"

namespace self_test {
namespace {

namespace fs = std::filesystem;

struct Interrupt {
  const char* name;
  int signal;
  const char* jobs;
  const char* workers;       // how many the message counts
  const char* prelude = "";  // shell code the tool runs first
  // With two workers, the other one is making or removing a sandbox when
  // the signal comes in only about one run of twenty: rounds catch it.
  int rounds = 1;
};

void PrintTo(const Interrupt& interrupt, std::ostream* out) { *out << interrupt.name; }

class InterruptTest : public testing::TestWithParam<Interrupt> {};

// The list check's tool starts a sleeper in its group, then signals the
// suite (its parent, or with --jobs its worker's parent) and waits.
void expect_everything_undone(const Interrupt& interrupt) {
  SuiteBench bench;
  const fs::path sleeper_pid = bench.root() / "sleeper.pid";
  bench.install_tool(fake_tool_script(
      "list", fmt::format("{}sleep 1000 & echo $! > '{}'\n"
                          "suite=$PPID; read -r _ _ _ grand _ < /proc/$PPID/stat\n"
                          "[ \"$(cat /proc/$grand/comm)\" = golden_live ] && suite=$grand\n"
                          "kill -{} $suite; wait; exit 0",
                          interrupt.prelude, sleeper_pid.string(), sigabbrev_np(interrupt.signal))));
  const SuiteRun run = bench.run_suite({interrupt.jobs});

  EXPECT_EQ(run.exit_code, 128 + interrupt.signal) << run.stderr_text;
  // One message, for the signal sent, counting what every worker undid: at
  // least the tool that sent it and its sandbox.
  const std::regex message(fmt::format(R"(golden_live: interrupted by SIG{}; stopped [1-9]\d* tool\(s\) and {} worker\(s\), )"
                                       R"(removed [1-9]\d* sandbox\(es\) and temp file\(s\)\n)",
                                       sigabbrev_np(interrupt.signal), interrupt.workers));
  EXPECT_TRUE(std::regex_search(run.stderr_text, message)) << run.stderr_text;
  EXPECT_EQ(count_of(run.stderr_text, "interrupted"), 1u) << run.stderr_text;
  EXPECT_TRUE(no_sandbox_left(run)) << run.stderr_text;
  const std::string pid = pid_in(sleeper_pid);
  ASSERT_FALSE(pid.empty()) << "the tool never ran";
  EXPECT_TRUE(process_ends(pid)) << "the tool's child " << pid << " is still running";
  if (!process_gone(pid)) ::kill(std::stoi(pid), SIGKILL);
}

TEST_P(InterruptTest, LeavesNoToolAndNoSandbox) {
  for (int round = 1; round <= GetParam().rounds && !HasFailure(); ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    expect_everything_undone(GetParam());
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptTest,
                         testing::Values(Interrupt{"sigint_serial", SIGINT, "--jobs=1", "0"},
                                         Interrupt{"sigterm_serial", SIGTERM, "--jobs=1", "0"},
                                         // The other worker may have ended before the signal.
                                         Interrupt{"sigint_two_workers", SIGINT, "--jobs=2", "[12]", "", 15},
                                         Interrupt{"sigterm_two_workers", SIGTERM, "--jobs=2", "[12]", "", 15},
                                         // Ignored by the tool and its child: SIGKILL after the grace.
                                         Interrupt{"sigterm_ignored", SIGINT, "--jobs=1", "0", "trap '' TERM\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace self_test
