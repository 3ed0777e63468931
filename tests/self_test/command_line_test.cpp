// golden_live's own command line and tool path: a filter selects checks,
// a bad command line runs none, and a tool that cannot start fails every
// check with that check's launch message.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "fake_tool.h"
#include "suite_bench.h"
#include "suite_outcome.h"
#include "support/gtest_flags.h"
#include "support/text.h"

namespace self_test {
namespace {

using Checks = std::map<std::string, std::vector<std::string>>;

// Sandbox names are random: the same outcome names another sandbox each run.
Checks with_sandboxes_unnamed(Checks checks) {
  const std::regex sandbox_name("golden_live\\.[A-Za-z0-9]{6}");
  for (auto& [name, failures] : checks) {
    for (std::string& failure : failures) failure = std::regex_replace(failure, sandbox_name, "golden_live.XXXXXX");
  }
  return checks;
}

TEST(CommandLine, FilterRunsTheOneCheckItNames) {
  const SuiteBench bench(fake_tool_script());
  const SuiteRun run = bench.run_suite({"--gtest_filter=live.golden_list_empty"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.checks, (Checks{{"golden_list_empty", {}}})) << describe_checks(run);
  ASSERT_EQ(run.tool_calls.size(), 1u);
  EXPECT_EQ(run.tool_calls.front().args, "live list");
  EXPECT_TRUE(no_sandbox_left(run));
}

TEST(CommandLine, FilterReportsTheFailureOfTheOneCheckItNames) {
  const SuiteBench bench(fake_tool_script("list", "printf '\\n'; exit 0"));
  const SuiteRun run = bench.run_suite({"--gtest_filter=live.golden_list_empty"});
  EXPECT_EQ(run.exit_code, 101);
  ASSERT_EQ(run.checks.size(), 1u) << describe_checks(run);
  ASSERT_TRUE(run.checks.contains("golden_list_empty")) << describe_checks(run);
  EXPECT_EQ(run.checks.at("golden_list_empty").size(), 1u);
  EXPECT_TRUE(no_sandbox_left(run));
}

// With --jobs the checks run in worker processes and give the same
// outcomes, each in its own sandbox, with one tool run each.
TEST(CommandLine, JobsRunEveryCheckOnceInItsOwnSandbox) {
  const SuiteBench bench(fake_tool_script());
  for (const char* jobs : {"--jobs=4", "--jobs=0"}) {
    SCOPED_TRACE(jobs);
    const SuiteRun run = bench.run_suite({jobs});
    EXPECT_TRUE(all_checks_passed(run));
    EXPECT_EQ(run.tool_calls.size(), check_names().size());
    std::set<std::string> homes;
    for (const ToolCall& call : run.tool_calls) homes.insert(call.home);
    EXPECT_EQ(homes.size(), check_names().size());
    EXPECT_TRUE(no_sandbox_left(run));
  }
}

TEST(CommandLine, JobsGiveTheOutcomesAndExitStatusOfASerialRun) {
  const SuiteBench bench(fake_tool_script("list", "printf '\\n'; exit 0"));
  const SuiteRun serial = bench.run_suite();
  const SuiteRun parallel = bench.run_suite({"--jobs=2"});
  EXPECT_TRUE(only_check_failed(serial, "golden_list_empty", {"actual: \"\\n\"", "expected: \"\""}));
  EXPECT_EQ(with_sandboxes_unnamed(parallel.checks), with_sandboxes_unnamed(serial.checks)) << describe_checks(parallel);
  EXPECT_EQ(parallel.exit_code, serial.exit_code);
  EXPECT_EQ(parallel.tool_calls.size(), check_names().size());
  // Each outcome is printed once, under one summary.
  EXPECT_EQ(count_of(parallel.stdout_text, "[  FAILED  ] live.golden_list_empty ("), 1u) << parallel.stdout_text;
  EXPECT_EQ(count_of(parallel.stdout_text, "[       OK ] live."), check_names().size() - 1);
  EXPECT_EQ(count_of(parallel.stdout_text,
                     fmt::format("[==========] {} tests from 1 test suite ran.", check_names().size())),
            1u);
  EXPECT_TRUE(no_sandbox_left(parallel));
}

// A worker that dies mid-run cannot report: its checks fail, saying so,
// and the suite neither hangs nor loses the other worker's outcomes.
TEST(CommandLine, ChecksOfAWorkerThatDiedFailSayingHow) {
  SuiteBench bench;
  bench.install_tool(fake_tool_script("list", "read -r _ _ _ grand _ < /proc/$PPID/stat\n"
                                              "[ \"$(cat /proc/$grand/comm)\" = golden_live ] && kill -KILL $PPID; exit 0"));
  const SuiteRun run = bench.run_suite({"--jobs=2"});
  EXPECT_EQ(run.exit_code, 101);
  ASSERT_EQ(run.checks.size(), check_names().size()) << describe_checks(run);
  const std::vector<std::string>& failures = run.checks.at("golden_list_empty");
  ASSERT_EQ(failures.size(), 1u) << describe_checks(run);
  EXPECT_NE(failures.front().find("no outcome for this check: its worker process ended with signal 9 (KILL) first"),
            std::string::npos)
      << failures.front();
  std::size_t passed = 0;
  for (const auto& [name, messages] : run.checks) {
    if (messages.empty()) ++passed;
    else EXPECT_NE(messages.front().find("no outcome for this check"), std::string::npos) << name;
  }
  EXPECT_GT(passed, 0u) << "the other worker's outcomes were lost";
}

// A worker's own variables are not the suite's: its tools never see them.
TEST(CommandLine, ToolsOfWorkersSeeTheSuitesEnvironment) {
  SuiteBench bench;
  const std::filesystem::path seen = bench.root() / "seen.env";
  bench.install_tool(fake_tool_script(
      "list", "env > '" + seen.string() + "'; echo 'No online live agents. Pass --all to include offline.' >&2; exit 0"));
  const SuiteRun run = bench.run_suite({"--jobs=2"});
  EXPECT_TRUE(all_checks_passed(run));
  std::ifstream in(seen);
  const std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(env.find("FAKE_VELK_LOG="), std::string::npos) << env;
  EXPECT_EQ(env.find("GOLDEN_LIVE_WORKER"), std::string::npos) << env;
  EXPECT_EQ(env.find("GTEST_TOTAL_SHARDS"), std::string::npos) << env;
}

// Words select the checks whose names contain one of them; --exact wants
// whole names; --list prints the selection and runs nothing.
TEST(CommandLine, WordsSelectChecksByName) {
  struct Selection {
    std::vector<std::string> args;
    std::set<std::string> checks;
  };
  const Selection selections[] = {
      {{"fork", "pick_spec_zero"},
       {"fork_invalid_src_id_rejected", "fork_no_context_exits_1", "pick_spec_zero_agents_emits_prompt_new"}},
      {{"--exact", "golden_list_empty", "live.fork_no_context_exits_1"}, {"golden_list_empty", "fork_no_context_exits_1"}},
      {{"list", "--gtest_filter=*psyches*"}, {"golden_list_psyches_empty"}},
  };
  const SuiteBench bench(fake_tool_script());
  for (const Selection& selection : selections) {
    const SuiteRun run = bench.run_suite(selection.args);
    std::set<std::string> ran;
    for (const auto& [name, failures] : run.checks) ran.insert(name);
    EXPECT_EQ(ran, selection.checks) << describe_checks(run);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.tool_calls.size(), selection.checks.size());

    std::vector<std::string> list_args = selection.args;
    list_args.push_back("--list");
    const SuiteRun listed = bench.run_suite(list_args);
    EXPECT_EQ(listed.exit_code, 0);
    std::string expected_list;
    for (const std::string& name : check_names()) {
      if (selection.checks.contains(name)) expected_list += name + "\n";
    }
    EXPECT_EQ(listed.stdout_text, expected_list);
    EXPECT_TRUE(listed.tool_calls.empty());
    EXPECT_TRUE(no_sandbox_left(listed));
  }
}

// A relative TMPDIR still gives absolute sandboxes: the seven checks that
// start the tool in the repo directory see the same home as the others.
TEST(CommandLine, RelativeTmpdirGivesAbsoluteSandboxes) {
  const SuiteBench bench(fake_tool_script());
  const SuiteRun run = bench.run_suite({}, std::nullopt, "tmp");
  EXPECT_TRUE(all_checks_passed(run));
  for (const ToolCall& call : run.tool_calls) EXPECT_TRUE(call.home.starts_with("/")) << call.home;
  EXPECT_TRUE(no_sandbox_left(run));
}

// An empty VELK_BINARY names no program: every check fails at its launch.
TEST(CommandLine, EmptyToolPathFailsEveryCheckWithItsLaunchMessage) {
  // An oracle: each check's own words for a launch that failed, written
  // here apart from the checks; the checks themselves come from
  // golden_live --list, and one missing here is still judged below.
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
  const SuiteBench bench(fake_tool_script());
  const SuiteRun run = bench.run_suite({}, "");
  EXPECT_EQ(run.exit_code, 101);
  ASSERT_EQ(run.checks.size(), check_names().size()) << describe_checks(run);
  for (const auto& [check, failures] : run.checks) {
    SCOPED_TRACE(check);
    ASSERT_EQ(failures.size(), 1u);
    // A check this table does not know yet still fails at its launch.
    const auto known = launch_messages.find(check);
    if (known != launch_messages.end()) {
      EXPECT_TRUE(failures.front().starts_with(known->second + ": cannot start ''")) << failures.front();
    } else {
      EXPECT_TRUE(golden::contains(failures.front(), ": cannot start ''")) << failures.front();
    }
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
  const SuiteBench bench(fake_tool_script());
  const SuiteRun run = bench.run_suite({line.arg});
  EXPECT_EQ(run.exit_code, 101);
  EXPECT_TRUE(run.checks.empty()) << describe_checks(run);
  EXPECT_TRUE(run.tool_calls.empty());
  EXPECT_NE(run.stderr_text.find(line.complaint), std::string::npos) << run.stderr_text;
  // Neither a summary of zero checks nor GoogleTest's help stands before the error.
  EXPECT_EQ(run.stdout_text, "");
  EXPECT_TRUE(no_sandbox_left(run));
}

INSTANTIATE_TEST_SUITE_P(
    Table, RejectedCommandLineTest,
    testing::Values(RejectedCommandLine{"unknown_option", "--no-such-option", "unknown option '--no-such-option'"},
                    RejectedCommandLine{"misspelt_filter_flag", "--gtest_fliter=x", "unknown option '--gtest_fliter=x'"},
                    RejectedCommandLine{"filter_matching_nothing", "--gtest_filter=nothing",
                                        "no check matches the filter 'nothing'"},
                    RejectedCommandLine{"words_matching_nothing", "nothing",
                                        "golden_live: no check matches the words 'nothing'; run golden_live --list"},
                    RejectedCommandLine{"list_of_nothing", "--list=x", "unknown option '--list=x'"},
                    RejectedCommandLine{"too_many_jobs", "--jobs=65", "--jobs needs a whole number from 0 (one per core) to 64, got '65'"},
                    RejectedCommandLine{"jobs_without_value", "--jobs", "--jobs needs a value: --jobs N or --jobs=N"},
                    RejectedCommandLine{"jobs_not_a_number", "--jobs=two", "--jobs needs a whole number"},
                    RejectedCommandLine{"zero_timeout", "--timeout=0", "--timeout needs a whole number of seconds"}),
    [](const testing::TestParamInfo<RejectedCommandLine>& info) { return info.param.name; });

// A selection word a letter away from a check's name: the word meant and
// what it selects, and no mention of the default filter nobody typed.
TEST(CommandLine, ASelectionOfNoCheckSuggestsTheCloseWord) {
  const SuiteBench bench(fake_tool_script());
  const SuiteRun run = bench.run_suite({"frok"});
  EXPECT_EQ(run.exit_code, 101);
  EXPECT_EQ(run.stderr_text,
            "golden_live: no check matches the words 'frok'; run golden_live --list to see their names\n"
            "golden_live: did you mean 'fork' (fork_invalid_src_id_rejected, fork_no_context_exits_1)?\n");
  EXPECT_EQ(run.stdout_text, "");
  EXPECT_TRUE(run.tool_calls.empty());
  // A filter the user gave is named; a word that selects checks gets no hint.
  const SuiteRun filtered = bench.run_suite({"fork", "frok", "--gtest_filter=live.golden_*"});
  EXPECT_EQ(filtered.exit_code, 101);
  EXPECT_EQ(filtered.stderr_text,
            "golden_live: no check matches the words 'fork frok' and the filter 'live.golden_*'; run golden_live "
            "--list to see their names\n"
            "golden_live: did you mean 'fork' (fork_invalid_src_id_rejected, fork_no_context_exits_1)?\n");
}

TEST(CommandLine, VersionPrintsTheSuitesVersionAndRunsNothing) {
  const SuiteBench bench(fake_tool_script());
  const SuiteRun run = bench.run_suite({"--version"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(std::regex_match(run.stdout_text, std::regex("golden_live [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << run.stdout_text;
  EXPECT_EQ(run.stderr_text, "");
  EXPECT_TRUE(run.tool_calls.empty());
  EXPECT_TRUE(run.checks.empty()) << describe_checks(run);
}

struct MistypedOption {
  std::string name;
  std::string arg;
  std::string said;  // golden_live's whole stderr
};

void PrintTo(const MistypedOption& option, std::ostream* out) { *out << option.name; }

class MistypedOptionTest : public testing::TestWithParam<MistypedOption> {};

// As careful command-line tools answer a slip: one line naming the word,
// the option it is close to, nothing on stdout, and no check run.
TEST_P(MistypedOptionTest, IsOneLineAndASuggestion) {
  const MistypedOption& option = GetParam();
  const SuiteBench bench(fake_tool_script());
  const SuiteRun run = bench.run_suite({"golden_list", option.arg, "--jobs=2"});
  EXPECT_EQ(run.exit_code, 101);
  EXPECT_EQ(run.stderr_text, option.said);
  EXPECT_EQ(run.stdout_text, "");
  EXPECT_TRUE(run.tool_calls.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, MistypedOptionTest,
    testing::Values(
        MistypedOption{"google_test_flag", "--gtest_fliter=x",
                       "golden_live: unknown option '--gtest_fliter=x'; run golden_live --help to see the options\n"
                       "golden_live: did you mean '--gtest_filter'?\n"},
        MistypedOption{"suite_option", "--job=2",
                       "golden_live: unknown option '--job=2'; run golden_live --help to see the options\n"
                       "golden_live: did you mean '--jobs'?\n"},
        MistypedOption{"google_test_switch", "--gtest_breif",
                       "golden_live: unknown option '--gtest_breif'; run golden_live --help to see the options\n"
                       "golden_live: did you mean '--gtest_brief'?\n"},
        MistypedOption{"nothing_close", "--frobnicate",
                       "golden_live: unknown option '--frobnicate'; run golden_live --help to see the options\n"},
        MistypedOption{"google_test_value", "--gtest_repeat=twice",
                       "golden_live: --gtest_repeat needs a whole number, got 'twice'\n"},
        MistypedOption{"google_test_value_left_out", "--gtest_filter",
                       "golden_live: --gtest_filter needs a value: --gtest_filter=VALUE\n"}),
    [](const testing::TestParamInfo<MistypedOption>& info) { return info.param.name; });

// The suite's table of GoogleTest's flags is GoogleTest's: every flag its
// help lists is in the table, and GoogleTest takes each flag of the table
// (it would print its help for one it does not know).
TEST(CommandLine, TheFlagsTheSuitePassesOnAreGoogleTests) {
  const SuiteBench bench(fake_tool_script());
  const SuiteRun help = bench.run_suite({"--help"});
  std::set<std::string> listed;
  const std::regex flag(R"(--gtest_([a-z_0-9]+))");
  for (auto it = std::sregex_iterator(help.stdout_text.begin(), help.stdout_text.end(), flag);
       it != std::sregex_iterator(); ++it) {
    listed.insert((*it)[1]);
  }
  std::set<std::string> known;
  for (const golden::GoogleTestFlag& table_flag : golden::kGoogleTestFlags) known.emplace(table_flag.name);
  EXPECT_GT(listed.size(), 10u) << help.stdout_text;
  for (const std::string& name : listed) EXPECT_TRUE(known.contains(name)) << "--gtest_" << name << " is not in the table";

  // Values GoogleTest takes without acting on them before a check runs.
  const std::map<std::string, std::string> values = {{"flagfile", "/dev/null"}, {"filter", "*"}};
  for (const golden::GoogleTestFlag& table_flag : golden::kGoogleTestFlags) {
    const std::string name(table_flag.name);
    const std::string value = values.contains(name) ? values.at(name)
                              : table_flag.value == golden::FlagValue::whole_number ? "1"
                                                                                     : "0";
    const std::string arg = "--gtest_" + name + "=" + value;
    const SuiteRun run = bench.run_suite({arg, "--list", "golden_list_empty"});
    EXPECT_EQ(run.exit_code, 0) << arg << "\n" << run.stderr_text;
    EXPECT_FALSE(golden::contains(run.stdout_text, "This program contains tests")) << arg << " printed GoogleTest's help";
  }
}

// With --jobs the checks print as GoogleTest prints them: --gtest_brief
// shows failures alone, and each of --gtest_repeat's rounds runs them all.
TEST(CommandLine, JobsHonourGoogleTestsBriefOutput) {
  const SuiteBench bench(fake_tool_script("list", "printf '\\n'; exit 0"));
  const SuiteRun run = bench.run_suite({"--jobs", "2", "--gtest_brief=1"});
  EXPECT_EQ(run.exit_code, 101);
  EXPECT_EQ(count_of(run.stdout_text, "[       OK ]"), 0u) << run.stdout_text;
  EXPECT_EQ(count_of(run.stdout_text, "[  FAILED  ] live.golden_list_empty ("), 1u) << run.stdout_text;
}

TEST(CommandLine, JobsRunEveryCheckInEachRepeat) {
  const SuiteBench bench(fake_tool_script());
  const SuiteRun run = bench.run_suite({"--jobs", "2", "--gtest_repeat=2"});
  EXPECT_EQ(run.exit_code, 0) << run.stdout_text;
  EXPECT_EQ(run.tool_calls.size(), 2 * check_names().size());
  EXPECT_EQ(count_of(run.stdout_text, "[       OK ] live."), 2 * check_names().size()) << run.stdout_text;
  EXPECT_EQ(count_of(run.stdout_text, "(0 ms total)"), 0u) << run.stdout_text;
  EXPECT_TRUE(no_sandbox_left(run));
}

}  // namespace
}  // namespace self_test
