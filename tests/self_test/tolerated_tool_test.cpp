// golden_live against fake tools that answer differently from velk but
// within what the checks allow: every check still passes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_tool.h"
#include "suite_bench.h"
#include "suite_outcome.h"

namespace self_test {
namespace {

struct ToleratedTool {
  std::string name;
  std::string branch;  // the branch of the fake tool replaced
  std::string body;    // what it does instead
};

void PrintTo(const ToleratedTool& tool, std::ostream* out) { *out << tool.name; }

const std::vector<ToleratedTool> kToleratedTools = {
    // Streams are searched after invalid UTF-8 is replaced, so stray bytes
    // around the expected text do not hide it.
    {"list_hint_between_invalid_bytes", "list",
     "printf '\\377No online live agents. Pass --all to include offline.\\376\\n' >&2; exit 0"},
    {"fork_code_between_invalid_bytes", "fork_no_context", "printf '\\300NO_CONTEXT:%s\\377\\n' \"$3\" >&2; exit 1"},
    {"psyche_context_between_invalid_bytes", "psyche_download_exists",
     "printf '\\377'; cat \"$context\"; printf '\\376'; exit 0"},
    // The usage text is asked for only when the error does not name the
    // unrecognized subcommand.
    {"unknown_cmd_unrecognized_without_usage", "unknown",
     "echo \"error: unrecognized subcommand '$2'\" >&2; exit 2"},
    // Any string is an error, the empty one too.
    {"resolve_error_empty_string", "pick_resolve",
     R"(echo '{"kind":"resolve","id":"../etc/passwd","error":""}'; exit 0)"},
    // The report is trimmed of white space before it is read.
    {"auto_report_padded_with_white_space", "pick_auto",
     R"(printf '\n\t {"kind":"auto","id":"doyle"} \r\n\n'; exit 0)"},
};

class ToleratedToolTest : public testing::TestWithParam<ToleratedTool> {};

TEST_P(ToleratedToolTest, EveryCheckPasses) {
  const ToleratedTool& tool = GetParam();
  const SuiteBench bench(fake_tool_script(tool.branch, tool.body));
  const SuiteRun run = bench.run_suite();
  EXPECT_TRUE(all_checks_passed(run));
  EXPECT_TRUE(no_sandbox_left(run));
}

INSTANTIATE_TEST_SUITE_P(Table, ToleratedToolTest, testing::ValuesIn(kToleratedTools),
                         [](const testing::TestParamInfo<ToleratedTool>& info) { return info.param.name; });

}  // namespace
}  // namespace self_test
