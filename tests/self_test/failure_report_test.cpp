// What a person reads when a check fails: the line of the failed assertion,
// the member of a report that was wrong, the tool's own stdout and stderr,
// and a set-up that would fail every check named once before the first.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string_view>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "fake_tool.h"
#include "suite_bench.h"
#include "suite_outcome.h"
#include "support/text.h"

#ifndef VELK_PROJECT_ROOT
#error "VELK_PROJECT_ROOT must name the project directory"
#endif

namespace self_test {
namespace {

namespace fs = std::filesystem;

// The line a failure was reported at, when it is one of the suite's source.
int reported_line(const std::string& place) {
  static const std::regex in_suite(R"((^|/)tests/golden_live\.cpp:(\d+)$)");
  std::smatch match;
  return std::regex_search(place, match, in_suite) ? std::stoi(match[2]) : 0;
}

struct FailureReport {
  std::string name;
  std::string branch, body;  // the one branch of the fake tool that breaks
  std::string failing_check;
  std::vector<std::string> fragments;  // all in the check's failure
};

void PrintTo(const FailureReport& report, std::ostream* out) { *out << report.name; }

const std::vector<FailureReport> kFailureReports = {
    {"wrong_member", "pick_auto", R"(echo '{"kind":"auto","id":null}'; exit 0)",
     "pick_spec_one_offline_agent_emits_auto",
     {"  actual: null\nexpected: \"doyle\"\n  member: id\n  report: \"{\\\"kind\\\":\\\"auto\\\",\\\"id\\\":null}\\n\"\n"
      "stderr: \"\"\nreplay (with GOLDEN_LIVE_KEEP=failed, to keep the sandbox it needs): (cd "}},
    {"wrong_label_order", "pick_three",
     R"(echo '{"kind":"pick","options":[{"label":"deployah","description":"5d ago"},{"label":"doyle","description":"3h ago"},{"label":"todlando","description":"1d ago"}]}'; exit 0)",
     "pick_spec_three_offline_agents_emits_pick_sorted_by_recency",
     {"  actual: \"deployah\"\nexpected: \"doyle\"\n  member: options[0].label\n"
      "  report: \"{\\\"kind\\\":\\\"pick\\\",\\\"options\\\":[{\\\"label\\\":\\\"deployah\\\""}},
    // A golden check's failure stands at the check's own call of the shared
    // step, after the message come the golden file and its re-recording.
    {"wrong_exit_code_shows_stderr", "list_psyches", "echo 'velk: cannot read the registry' >&2; exit 3",
     "golden_list_psyches_empty",
     {"exit code mismatch for list_psyches_empty\n  actual: 3\nexpected: 0\n"
      "golden file: {golden_dir}/list_psyches_empty.exitcode\n"
      "if the tool is right, re-record it: GOLDEN_LIVE_UPDATE=1 VELK_BINARY={tool} {suite} --exact "
      "golden_list_psyches_empty\nstdout: \"\"\n"
      "stderr: \"velk: cannot read the registry\\n\"\nreplay (with GOLDEN_LIVE_KEEP=failed"}},
    {"wrong_exit_code_of_a_silent_tool", "clear_psyche", "exit 3", "golden_clear_psyche_none",
     {"exit code mismatch for clear_psyche_none\n  actual: 3\nexpected: 0\n"
      "golden file: {golden_dir}/clear_psyche_none.exitcode\n"
      "if the tool is right, re-record it: GOLDEN_LIVE_UPDATE=1 VELK_BINARY={tool} {suite} --exact "
      "golden_clear_psyche_none\nstdout: \"\"\nstderr: \"\"\nreplay ("}},
    {"wrong_stdout", "list", "printf 'ID\\r\\n'; echo 'No online live agents. Pass --all to include offline.' >&2; exit 0",
     "golden_list_empty",
     {"  actual: \"ID\\r\\n\"\nexpected: \"\"\n", "diff, - expected + actual:\n  +ID\\r\n"
      "golden file: {golden_dir}/list_empty.stdout\n"
      "if the tool is right, re-record it: GOLDEN_LIVE_UPDATE=1 VELK_BINARY={tool} {suite} --exact "
      "golden_list_empty\nstderr: \"No online"}},
    // The message quotes stderr already: it is not shown twice.
    {"stream_quoted_once", "list_psyches", "echo 'no psyche agents.' >&2; exit 0", "golden_list_psyches_empty",
     {"got: no psyche agents.\n\nstdout: \"\"\nreplay ("}},
    // So are the failures in the steps the fork and pick-spec checks share.
    {"fork_refusal", "fork_no_context", "echo 'no context for ghost-src' >&2; exit 1", "fork_no_context_exits_1",
     {"fork_no_context stderr should contain 'NO_CONTEXT:ghost-src', got: no context for ghost-src\n\nstdout: \"\"\n"
      "replay ("}},
    {"pick_spec_exit_code", "pick_auto", "exit 2", "pick_spec_one_offline_agent_emits_auto",
     {"  actual: 2\nexpected: 0\nstdout: \"\"\nstderr: \"\"\nreplay ("}},
    {"huge_stderr_cut_to_its_end", "list", "yes err | head -c 100000 >&2; exit 1", "golden_list_empty",
     {"\nstderr (95904 earlier bytes not shown): \"err\\nerr\\n", "err\\n\"\nreplay ("}},
};

// A fragment with the places that differ from bench to bench filled in:
// {golden_dir}, {tool} and {suite}.
std::string with_places(std::string fragment, const SuiteBench& bench) {
  const std::pair<std::string, std::string> places[] = {
      {"{golden_dir}", (fs::path(VELK_PROJECT_ROOT) / "tests/golden/live").string()},
      {"{tool}", bench.tool_path().string()},
      {"{suite}", GOLDEN_LIVE_BINARY},
  };
  for (const auto& [name, value] : places) {
    for (std::size_t at = fragment.find(name); at != std::string::npos; at = fragment.find(name, at + value.size())) {
      fragment.replace(at, name.size(), value);
    }
  }
  return fragment;
}

class FailureReportTest : public testing::TestWithParam<FailureReport> {};

TEST_P(FailureReportTest, NamesTheAssertionAndShowsWhatTheToolSaid) {
  const FailureReport& report = GetParam();
  const SuiteBench bench(fake_tool_script(report.branch, report.body));
  const SuiteRun run = bench.run_suite();
  std::vector<std::string> fragments;
  for (const std::string& fragment : report.fragments) fragments.push_back(with_places(fragment, bench));
  ASSERT_TRUE(only_check_failed(run, report.failing_check, fragments));
  const std::string place = run.failure_places.at(report.failing_check).front();
  // In the check's own source, not in the suite's library, and at the
  // assertion that failed rather than at the check's row of the table.
  ASSERT_GT(reported_line(place), 0) << place;
  ASSERT_TRUE(run.check_places.contains(report.failing_check));
  EXPECT_NE(reported_line(run.check_places.at(report.failing_check)), 0) << run.check_places.at(report.failing_check);
  EXPECT_NE(place, run.check_places.at(report.failing_check)) << "the failure names the check's row, not its assertion";
  EXPECT_TRUE(no_sandbox_left(run));
}

INSTANTIATE_TEST_SUITE_P(Table, FailureReportTest, testing::ValuesIn(kFailureReports),
                         [](const testing::TestParamInfo<FailureReport>& info) { return info.param.name; });

// Two failures of one check at two of its assertions name two lines: each
// stands at its own assertion, not at one place shared by the check.
TEST(FailureReport, EachAssertionOfACheckNamesItsOwnLine) {
  std::set<std::string> places;
  for (const std::string_view name : {"wrong_member", "pick_spec_exit_code"}) {
    const auto row = std::find_if(kFailureReports.begin(), kFailureReports.end(),
                                  [name](const FailureReport& report) { return report.name == name; });
    ASSERT_NE(row, kFailureReports.end()) << name;
    const SuiteBench bench(fake_tool_script(row->branch, row->body));
    const SuiteRun run = bench.run_suite();
    ASSERT_TRUE(run.failure_places.contains(row->failing_check)) << name << "\n" << describe_checks(run);
    places.insert(run.failure_places.at(row->failing_check).front());
  }
  EXPECT_EQ(places.size(), 2u) << "both failures name " << *places.begin();
}

struct BrokenSetup {
  std::string name;
  std::optional<std::string> velk_binary;  // nullopt: the installed fake tool
  std::optional<std::string> tmpdir;       // nullopt: the bench's
  bool tool_not_executable = false;
  std::string first_line;                  // of golden_live's stderr; {} is the bench's root
  std::string every_failure_starts;        // {} is the bench's root
};

void PrintTo(const BrokenSetup& setup, std::ostream* out) { *out << setup.name; }

class BrokenSetupTest : public testing::TestWithParam<BrokenSetup> {};

TEST_P(BrokenSetupTest, IsNamedOnceUpFrontAndEveryCheckStillFails) {
  const BrokenSetup& setup = GetParam();
  const SuiteBench bench(fake_tool_script());
  if (setup.tool_not_executable) fs::permissions(bench.tool_path(), fs::perms(0644));
  const auto with_root = [&](const std::string& text) { return fmt::format(fmt::runtime(text), bench.root().string()); };
  const SuiteRun run = bench.run_suite({}, setup.velk_binary, setup.tmpdir);
  EXPECT_TRUE(run.stderr_text.starts_with(with_root(setup.first_line) + "\n")) << run.stderr_text;
  EXPECT_EQ(run.exit_code, 101);
  ASSERT_EQ(run.checks.size(), check_names().size()) << describe_checks(run);
  for (const auto& [check, failures] : run.checks) {
    ASSERT_EQ(failures.size(), 1u) << check;
    EXPECT_TRUE(golden::contains(failures.front(), with_root(setup.every_failure_starts))) << failures.front();
  }
  EXPECT_TRUE(run.tool_calls.empty());
  EXPECT_TRUE(no_sandbox_left(run));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BrokenSetupTest,
    testing::Values(
        BrokenSetup{"missing_tool", "/nonexistent/velk", std::nullopt, false,
                    "golden_live: VELK_BINARY=/nonexistent/velk: no such file; every check will fail at its launch",
                    ": cannot start '/nonexistent/velk': No such file or directory"},
        BrokenSetup{"empty_tool_path", "", std::nullopt, false,
                    "golden_live: VELK_BINARY is empty, so it names no program; every check will fail at its launch",
                    ": cannot start ''"},
        BrokenSetup{"tool_not_executable", std::nullopt, std::nullopt, true,
                    "golden_live: VELK_BINARY={}/tools/velk: not executable; every check will fail at its launch",
                    ": cannot start '{}/tools/velk': Permission denied"},
        BrokenSetup{"missing_tmpdir", std::nullopt, "/nonexistent/tmp", false,
                    "golden_live: TMPDIR=/nonexistent/tmp: no such directory; every check will fail at its sandbox",
                    "cannot create a sandbox in /nonexistent/tmp: No such file or directory"}),
    [](const testing::TestParamInfo<BrokenSetup>& info) { return info.param.name; });

// Help is help: the suite's usage, then GoogleTest's flags, and no check.
TEST(Help, EveryFormPrintsTheUsageThenGoogleTestsFlagsAndRunsNothing) {
  const SuiteBench bench(fake_tool_script());
  for (const char* form : {"-h", "-?", "--help"}) {
    SCOPED_TRACE(form);
    const SuiteRun run = bench.run_suite({form});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(run.stdout_text.starts_with("Usage: golden_live [WORD...]")) << run.stdout_text;
    for (const char* part : {"--jobs N", "--timeout SECONDS", "VELK_BINARY=", "GOLDEN_LIVE_KEEP=", "GOLDEN_LIVE_TIMEOUT=",
                             "GOLDEN_LIVE_UPDATE=", "Exit status: 0 when every selected check passed; 101"}) {
      EXPECT_TRUE(golden::contains(run.stdout_text, part)) << part;
    }
    const std::size_t gtest_flags = run.stdout_text.find("--gtest_filter=POSITIVE_PATTERNS");
    EXPECT_NE(gtest_flags, std::string::npos);
    EXPECT_GT(gtest_flags, run.stdout_text.find("Exit status"));
    EXPECT_FALSE(run.report_written);
    EXPECT_TRUE(run.tool_calls.empty());
  }
}

// As `make -j 2` takes it; and each check's time is what its worker
// measured, not how long the suite then waited for it.
TEST(SeparateValues, JobsTakeTheNextArgumentAndChecksShowTheirWorkersTimes) {
  const SuiteBench bench;
  bench.install_tool(fake_tool_script(
      "list_psyches", "sleep 0.4; echo 'No psyche agents.' >&2; exit 0"));
  const SuiteRun run = bench.run_suite({"--jobs", "2", "golden_list"});
  EXPECT_TRUE(run.exit_code == 0) << describe_checks(run);
  // golden_list_empty runs in the other worker, quickly; the suite waits for
  // it first, and meanwhile the slow check ends in its own worker.
  std::smatch time;
  ASSERT_TRUE(std::regex_search(run.stdout_text, time, std::regex(R"(\[       OK \] live\.golden_list_psyches_empty \((\d+) ms\))")))
      << run.stdout_text;
  EXPECT_GE(std::stoi(time[1]), 400) << run.stdout_text;
}

TEST(SeparateValues, TimeoutTakesTheNextArgument) {
  const SuiteBench bench(fake_tool_script("list", "exec sleep 1000"));
  const SuiteRun run = bench.run_suite({"--timeout", "1", "golden_list_empty"});
  ASSERT_EQ(run.checks.size(), 1u) << describe_checks(run) << run.stderr_text;
  ASSERT_EQ(run.checks.at("golden_list_empty").size(), 1u);
  EXPECT_TRUE(run.checks.at("golden_list_empty").front().starts_with("failed to run live.sh list: timed out after 1 s"));
}

// Under a terminal GoogleTest colours its lines; NO_COLOR turns that off.
TEST(NoColor, TurnsColourOffOnATerminal) {
  SuiteBench bench;
  bench.install_tool(fake_tool_script());
  const std::string coloured = bench.run_on_terminal({"golden_list_empty"});
  EXPECT_TRUE(golden::contains(coloured, "\033[0;32m[       OK ] \033[m")) << golden::quote_escaped(coloured);
  bench.set_env("NO_COLOR", "1");
  const std::string plain = bench.run_on_terminal({"golden_list_empty"});
  EXPECT_TRUE(golden::contains(plain, "[       OK ] live.golden_list_empty")) << golden::quote_escaped(plain);
  EXPECT_FALSE(golden::contains(plain, "\033[")) << golden::quote_escaped(plain);
}

}  // namespace
}  // namespace self_test
