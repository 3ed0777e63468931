// golden_live's own command line and tool path: a filter selects checks,
// a bad command line runs none, and a tool that cannot start fails every
// check with that check's launch message.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fake_tool.h"
#include "suite_bench.h"
#include "suite_outcome.h"

namespace self_test {
namespace {

using Checks = std::map<std::string, std::vector<std::string>>;

TEST(CommandLine, FilterRunsTheOneCheckItNames) {
  const SuiteBench bench;
  bench.install_tool(fake_tool_script());
  const SuiteRun run = bench.run_suite({"--gtest_filter=live.golden_list_empty"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.checks, (Checks{{"golden_list_empty", {}}})) << describe_checks(run);
  ASSERT_EQ(run.tool_calls.size(), 1u);
  EXPECT_EQ(run.tool_calls.front().args, "live list");
  EXPECT_TRUE(no_sandbox_left(run));
}

TEST(CommandLine, FilterReportsTheFailureOfTheOneCheckItNames) {
  const SuiteBench bench;
  bench.install_tool(fake_tool_script("list", "printf '\\n'; exit 0"));
  const SuiteRun run = bench.run_suite({"--gtest_filter=live.golden_list_empty"});
  EXPECT_EQ(run.exit_code, 101);
  ASSERT_EQ(run.checks.size(), 1u) << describe_checks(run);
  ASSERT_TRUE(run.checks.contains("golden_list_empty")) << describe_checks(run);
  EXPECT_EQ(run.checks.at("golden_list_empty").size(), 1u);
  EXPECT_TRUE(no_sandbox_left(run));
}

// With --jobs the checks run on several threads at once and give the same
// outcomes, each in its own sandbox, with one tool run each.
TEST(CommandLine, JobsRunEveryCheckOnceWithTheSameOutcomes) {
  const SuiteBench bench;
  bench.install_tool(fake_tool_script());
  const SuiteRun run = bench.run_suite({"--jobs=4"});
  EXPECT_TRUE(all_checks_passed(run));
  EXPECT_EQ(run.tool_calls.size(), kCheckNames.size());
  EXPECT_TRUE(no_sandbox_left(run));
}

TEST(CommandLine, JobsReportTheOneFailingCheck) {
  const SuiteBench bench;
  bench.install_tool(fake_tool_script("list", "printf '\\n'; exit 0"));
  const SuiteRun run = bench.run_suite({"--jobs=3"});
  EXPECT_TRUE(only_check_failed(run, "golden_list_empty", {"actual: \"\\n\"", "expected: \"\""}));
  EXPECT_TRUE(no_sandbox_left(run));
}

// A relative TMPDIR still gives absolute sandboxes: the seven checks that
// start the tool in the repo directory see the same home as the others.
TEST(CommandLine, RelativeTmpdirGivesAbsoluteSandboxes) {
  const SuiteBench bench;
  bench.install_tool(fake_tool_script());
  const SuiteRun run = bench.run_suite({}, std::nullopt, "tmp");
  EXPECT_TRUE(all_checks_passed(run));
  for (const ToolCall& call : run.tool_calls) EXPECT_TRUE(call.home.starts_with("/")) << call.home;
  EXPECT_TRUE(no_sandbox_left(run));
}

// An empty VELK_BINARY names no program: every check fails at its launch.
TEST(CommandLine, EmptyToolPathFailsEveryCheckWithItsLaunchMessage) {
  const std::map<std::string, std::string> launch_messages = {
      {"fork_invalid_src_id_rejected", "fork"},
      {"fork_no_context_exits_1", "fork"},
      {"golden_clear_psyche_none", "failed to run live.sh clear-psyche testid"},
      {"golden_context_save", "context-save failed"},
      {"golden_list_empty", "failed to run live.sh list"},
      {"golden_list_psyches_empty", "failed to run live.sh list-psyches"},
      {"golden_psyche_download_exists", "psyche-download failed"},
      {"golden_psyche_download_none", "failed to run live.sh psyche-download testid"},
      {"golden_pulse_wait_too_short", "failed to run live.sh pulse-wait 10"},
      {"golden_unknown_cmd", "failed to run velk live foobar"},
      {"pick_spec_all_online_agents_emits_all_live", "pick-spec failed"},
      {"pick_spec_one_offline_agent_emits_auto", "pick-spec failed"},
      {"pick_spec_resolve_invalid_id_returns_error", "pick-spec --resolve failed"},
      {"pick_spec_three_offline_agents_emits_pick_sorted_by_recency", "pick-spec failed"},
      {"pick_spec_zero_agents_emits_prompt_new", "pick-spec failed"},
  };
  const SuiteBench bench;
  bench.install_tool(fake_tool_script());
  const SuiteRun run = bench.run_suite({}, "");
  EXPECT_EQ(run.exit_code, 101);
  ASSERT_EQ(run.checks.size(), kCheckNames.size()) << describe_checks(run);
  for (const auto& [check, failures] : run.checks) {
    SCOPED_TRACE(check);
    ASSERT_TRUE(launch_messages.contains(check));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures.front().starts_with(launch_messages.at(check) + ": cannot start ''")) << failures.front();
  }
  EXPECT_TRUE(run.tool_calls.empty());
  EXPECT_TRUE(no_sandbox_left(run));
}

struct RejectedCommandLine {
  std::string name;
  std::string arg;
  std::string complaint;  // in golden_live's stderr
};

void PrintTo(const RejectedCommandLine& line, std::ostream* out) { *out << line.name; }

class RejectedCommandLineTest : public testing::TestWithParam<RejectedCommandLine> {};

TEST_P(RejectedCommandLineTest, ExitsWith101AndRunsNoCheck) {
  const RejectedCommandLine& line = GetParam();
  const SuiteBench bench;
  bench.install_tool(fake_tool_script());
  const SuiteRun run = bench.run_suite({line.arg});
  EXPECT_EQ(run.exit_code, 101);
  EXPECT_TRUE(run.checks.empty()) << describe_checks(run);
  EXPECT_TRUE(run.tool_calls.empty());
  EXPECT_NE(run.stderr_text.find(line.complaint), std::string::npos) << run.stderr_text;
  EXPECT_TRUE(no_sandbox_left(run));
}

INSTANTIATE_TEST_SUITE_P(
    Table, RejectedCommandLineTest,
    testing::Values(RejectedCommandLine{"unknown_option", "--no-such-option", "unknown option '--no-such-option'"},
                    RejectedCommandLine{"misspelt_filter_flag", "--gtest_fliter=x", "unknown option '--gtest_fliter=x'"},
                    RejectedCommandLine{"filter_matching_nothing", "--gtest_filter=nothing",
                                        "no check matches the filter 'nothing'"},
                    RejectedCommandLine{"zero_jobs", "--jobs=0", "--jobs needs a whole number from 1 to 64"},
                    RejectedCommandLine{"jobs_not_a_number", "--jobs=two", "--jobs needs a whole number from 1 to 64"}),
    [](const testing::TestParamInfo<RejectedCommandLine>& info) { return info.param.name; });

}  // namespace
}  // namespace self_test
