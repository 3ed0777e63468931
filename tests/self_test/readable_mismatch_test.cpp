// golden_live against fake tools whose `list` prints other bytes than the
// golden file holds: golden_list_empty alone fails, and its message shows
// where the bytes differ, each byte visible, and what the report leaves out.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_tool.h"
#include "support/list_mismatch_report.h"
#include "suite_bench.h"
#include "suite_outcome.h"

namespace self_test {
namespace {

constexpr std::string_view kHint = "echo 'No online live agents. Pass --all to include offline.' >&2; exit 0";

struct ListOutput {
  std::string name;
  std::string printing;  // shell code writing the output of `list`
  std::vector<std::string> fragments;  // all in the failure message
};

void PrintTo(const ListOutput& output, std::ostream* out) { *out << output.name; }

const std::vector<ListOutput> kListOutputs = {
    {"crlf_without_final_break", "printf 'ID\\r\\nrow'", {std::string(golden::kCrlfWithoutFinalBreakReport)}},
    // Non-ASCII text reaches the report as it is, the escape sequence escaped.
    {"utf8_and_escape_sequence", "printf 'caf\\303\\251\\033[1m\\n'",
     {"  actual: \"caf\\xC3\\xA9\\x1B[1m\\n\"\nexpected: \"\"\n",
      "\nactual, 10 bytes:\n  1 | caf\xC3\xA9\\x1b[1m\nexpected, 0 bytes:\n",
      "\n  +caf\xC3\xA9\\x1b[1m"}},
    // Three megabytes: the message shows nine lines and says how much it leaves out.
    {"three_megabytes", "yes row | head -c 3000000",
     {"  actual: \"row\\nrow\\nrow\\nrow\\nrow\\nrow\\nrow\\nrow\\nrow\\n\"\nexpected: \"\"\n"
      "… 2999964 bytes of actual and 0 bytes of expected after not shown …\n",
      "\n  9 | row\n  … 2999964 bytes after not shown …\nexpected, 0 bytes:\n",
      "\n  +row\n  … 2999964 bytes of actual and 0 bytes of expected after not shown …"}},
};

class ReadableMismatch : public testing::TestWithParam<ListOutput> {};

TEST_P(ReadableMismatch, ListEmptyShowsWhereTheBytesDiffer) {
  const SuiteBench bench(fake_tool_script("list", GetParam().printing + "; " + std::string(kHint)));
  const SuiteRun run = bench.run_suite();
  EXPECT_TRUE(only_check_failed(run, "golden_list_empty", GetParam().fragments));
  EXPECT_TRUE(no_sandbox_left(run));
}

INSTANTIATE_TEST_SUITE_P(Table, ReadableMismatch, testing::ValuesIn(kListOutputs),
                         [](const testing::TestParamInfo<ListOutput>& info) { return info.param.name; });

}  // namespace
}  // namespace self_test
