// golden_live against a fake tool that answers every check correctly: all
// checks pass, each in its own sandbox, with the tool path it was given.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fake_tool.h"
#include "suite_bench.h"
#include "suite_outcome.h"

namespace self_test {
namespace {

namespace fs = std::filesystem;

TEST(CorrectTool, PassesEveryCheckAndLeavesNoSandbox) {
  const SuiteBench bench(fake_tool_script());
  const SuiteRun run = bench.run_suite();
  EXPECT_TRUE(all_checks_passed(run));
  EXPECT_TRUE(no_sandbox_left(run));
}

// Where a check starts the tool: in the suite's own working directory, or in
// the repository directory inside its sandbox.
enum class StartDir { suite, repo };

TEST(CorrectTool, EachCheckRunsTheToolOnceInAFreshSandboxWithTheGivenToolPath) {
  const SuiteBench bench(fake_tool_script());
  const SuiteRun run = bench.run_suite();
  ASSERT_TRUE(all_checks_passed(run));

  // An oracle: what each check asks of the tool and where, written here
  // apart from the checks so that a check that changes its call fails this.
  // The names and number of the checks come from golden_live --list.
  std::vector<std::pair<std::string, StartDir>> expected = {
      {"live fork ../etc/passwd safe-new", StartDir::repo},
      {"live fork ghost-src ghost-new", StartDir::repo},
      {"live clear-psyche testid", StartDir::suite},
      {"live context-save testid inline-summary", StartDir::suite},
      {"live list", StartDir::suite},
      {"live list-psyches", StartDir::suite},
      {"live psyche-download testid", StartDir::suite},
      {"live psyche-download testid", StartDir::suite},
      {"live pulse-wait 10", StartDir::suite},
      {"live foobar", StartDir::suite},
      {"live pick-spec", StartDir::repo},
      {"live pick-spec", StartDir::repo},
      {"live pick-spec --resolve ../etc/passwd", StartDir::repo},
      {"live pick-spec", StartDir::repo},
      {"live pick-spec", StartDir::repo},
  };
  const fs::path physical_tmp = fs::canonical(bench.tmp_dir());
  const fs::path physical_root = fs::canonical(bench.root());
  std::vector<std::pair<std::string, StartDir>> seen;
  std::set<std::string> homes;
  for (const ToolCall& call : run.tool_calls) {
    SCOPED_TRACE(call.args);
    const fs::path home(call.home);
    EXPECT_EQ(home.parent_path(), bench.tmp_dir());
    EXPECT_TRUE(home.filename().string().starts_with("golden_live.")) << call.home;
    EXPECT_EQ(call.userprofile, call.home);
    EXPECT_EQ(call.kiv_home, (home / ".kiv").string());
    EXPECT_EQ(call.velk_binary, bench.tool_path().string());
    homes.insert(call.home);

    const fs::path repo = physical_tmp / home.filename() / "repo";
    if (call.cwd == repo.string()) {
      seen.emplace_back(call.args, StartDir::repo);
    } else {
      EXPECT_EQ(call.cwd, physical_root.string());
      seen.emplace_back(call.args, StartDir::suite);
    }
  }
  std::sort(expected.begin(), expected.end());
  std::sort(seen.begin(), seen.end());
  // One run per check: these for the checks above, one more for each check added since.
  EXPECT_EQ(seen.size(), check_names().size());
  EXPECT_TRUE(std::includes(seen.begin(), seen.end(), expected.begin(), expected.end()));
  EXPECT_EQ(homes.size(), run.tool_calls.size()) << "a sandbox served more than one check";
}

// A relative VELK_BINARY means the same tool to every check, those that start
// the tool in their sandbox's repository directory included.
TEST(CorrectTool, RelativeToolPathServesEveryCheck) {
  const SuiteBench bench(fake_tool_script());
  const std::string relative = "tools/velk";  // the bench's tool, seen from golden_live's working directory
  const SuiteRun run = bench.run_suite({}, relative);
  EXPECT_TRUE(all_checks_passed(run));
  EXPECT_EQ(run.tool_calls.size(), check_names().size());
  for (const ToolCall& call : run.tool_calls) EXPECT_EQ(call.velk_binary, relative) << call.args;
  EXPECT_TRUE(no_sandbox_left(run));
}

}  // namespace
}  // namespace self_test
