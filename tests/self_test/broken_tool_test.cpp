// golden_live against fake tools that each break one expectation: exactly
// the check that owns the expectation fails, with its own message, and all
// the others pass.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_tool.h"
#include "suite_bench.h"
#include "suite_outcome.h"

namespace self_test {
namespace {

// One way for the tool to be wrong, and what the suite must say about it. A row swaps a single
// branch of the fake tool and leaves the rest answering as before, so a second failing check means
// that two checks depend on the same behaviour, or that the row breaks more than it meant to.
struct BrokenTool {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters, digits and underscores only; googletest stops the program on a duplicate or on
  // another character.
  std::string name;
  std::string branch;  // the branch of the fake tool replaced
  std::string body;    // what it does instead
  // The name as the suite reports it, not the branch's: the branch `list`, for one, belongs to the
  // check golden_list_empty.
  std::string failing_check;
  // A message is given in pieces where its middle changes from run to run or is a library's
  // wording. For a context file that is a directory, the pieces are "cannot read " and the path
  // from /.kiv on, which leaves out the sandbox's own location.
  std::vector<std::string> fragments;  // all in the check's failure message
};

// Googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// BrokenTool. Without it a failing test would show its parameter as a dump of the struct's raw
// bytes instead of the row's name.
void PrintTo(const BrokenTool& tool, std::ostream* out) { *out << tool.name; }

// Rows for one check often get past its earlier expectations to reach a later one.
// three_in_file_order puts deployah first and fails at the first place, where doyle is expected;
// three_last_used_then_file_order has doyle right and fails at the second, where todlando is.
// Escapes pass through two readers: `'\\n'` here is `'\n'` to the shell, whose printf makes it a
// line break, and `\\377` ends as the byte 0xFF, which no UTF-8 text contains. Bodies with `(pid
// 1)"` need the delimiter `sh`, since `)"` would end a plain raw string.
const std::vector<BrokenTool> kBrokenTools = {
    // fork refusals
    {"fork_no_context_exits_0", "fork_no_context", "echo \"NO_CONTEXT:$3\" >&2; exit 0",
     "fork_no_context_exits_1", {"  actual: 0\nexpected: 1"}},
    {"fork_no_context_code_on_stdout", "fork_no_context", "echo \"NO_CONTEXT:$3\"; exit 1",
     "fork_no_context_exits_1", {"fork_no_context stderr should contain 'NO_CONTEXT:ghost-src', got: "}},
    {"fork_no_context_code_lower_case", "fork_no_context", "echo \"no_context:$3\" >&2; exit 1",
     "fork_no_context_exits_1",
     {"fork_no_context stderr should contain 'NO_CONTEXT:ghost-src', got: no_context:ghost-src\n"}},
    {"fork_no_context_code_with_hyphen", "fork_no_context", "echo \"NO-CONTEXT:$3\" >&2; exit 1",
     "fork_no_context_exits_1",
     {"fork_no_context stderr should contain 'NO_CONTEXT:ghost-src', got: NO-CONTEXT:ghost-src\n"}},
    {"fork_invalid_src_without_code", "fork_invalid_src", "echo \"invalid source id $3\" >&2; exit 1",
     "fork_invalid_src_id_rejected",
     {"fork_invalid_src stderr should contain 'INVALID_SRC:', got: invalid source id ../etc/passwd\n"}},

    // golden commands
    {"list_prints_a_line_break", "list",
     "printf '\\n'; echo 'No online live agents. Pass --all to include offline.' >&2; exit 0",
     "golden_list_empty", {"  actual: \"\\n\"\nexpected: \"\""}},
    {"list_prints_crlf", "list",
     "printf '\\r\\n'; echo 'No online live agents. Pass --all to include offline.' >&2; exit 0",
     "golden_list_empty", {"  actual: \"\\r\\n\"\nexpected: \"\""}},
    {"list_without_hint", "list", "exit 0", "golden_list_empty",
     {"list_empty stderr should contain the D-10 hint, got: "}},
    {"list_hint_on_stdout", "list", "echo 'No online live agents. Pass --all to include offline.'; exit 0",
     "golden_list_empty",
     {"  actual: \"No online live agents. Pass --all to include offline.\\n\"\nexpected: \"\""}},
    {"list_exits_1", "list", "echo 'No online live agents. Pass --all to include offline.' >&2; exit 1",
     "golden_list_empty", {"exit code mismatch for list_empty\n  actual: 1\nexpected: 0"}},
    {"list_psyches_hint_lower_case", "list_psyches", "echo 'no psyche agents.' >&2; exit 0",
     "golden_list_psyches_empty", {"list_psyches_empty stderr should contain 'No psyche agents.', got: no psyche agents.\n"}},
    {"unknown_cmd_silent", "unknown", "exit 2", "golden_unknown_cmd",
     {"unknown_cmd stderr should mention 'foobar', got: "}},
    {"unknown_cmd_without_usage", "unknown", "echo \"$2 usage\" >&2; exit 2", "golden_unknown_cmd",
     {"unknown_cmd stderr should contain usage info, got: foobar usage\n"}},
    {"unknown_cmd_exits_1", "unknown", "echo \"error: unrecognized subcommand '$2'\" >&2; exit 1",
     "golden_unknown_cmd", {"an unrecognized subcommand must exit with 2", "  actual: 1\nexpected: 2"}},
    {"pulse_wait_without_minimum", "pulse_wait", "echo 'period too short' >&2; exit 2",
     "golden_pulse_wait_too_short",
     {"pulse_wait_too_short stderr should contain minimum period message, got: period too short\n"}},
    {"psyche_download_none_code_with_underscore", "psyche_download_none", "echo \"NO_CONTEXT:$3\" >&2; exit 1",
     "golden_psyche_download_none",
     {"psyche_download_none stderr should contain 'NO-CONTEXT:testid', got: NO_CONTEXT:testid\n"}},
    {"context_save_makes_a_directory", "context_save", "mkdir -p \"$context\"; exit 0", "golden_context_save",
     {"cannot read ", "/.kiv/psyches/tracked/agents/testid/live_context.md: Is a directory (os error 21)"}},
    {"context_save_writes_invalid_utf8", "context_save",
     "mkdir -p \"${context%/*}\" && printf '\\377inline-summary' > \"$context\"; exit 0", "golden_context_save",
     {"cannot read ", "/live_context.md: stream did not contain valid UTF-8"}},
    {"context_save_writes_nothing", "context_save", "exit 0", "golden_context_save",
     {"context-save should create kiv/psyches/tracked/agents/testid/live_context.md"}},
    {"context_save_writes_other_text", "context_save",
     "mkdir -p \"${context%/*}\" && printf other > \"$context\"; exit 0", "golden_context_save",
     {"context file should contain 'inline-summary', got: other"}},
    {"psyche_download_exists_on_stderr", "psyche_download_exists", "cat \"$context\" >&2; exit 0",
     "golden_psyche_download_exists", {"psyche_download_exists stdout should contain 'test context', got: "}},

    // pick-spec reports
    {"prompt_new_then_a_log_line", "pick_prompt_new", R"(echo '{"kind":"prompt-new"}'; echo done; exit 0)",
     "pick_spec_zero_agents_emits_prompt_new",
     {"invalid JSON: [json.exception.parse_error.", R"( — stdout: "{\"kind\":\"prompt-new\"}\ndone\n")"}},
    {"prompt_new_four_starters", "pick_prompt_new",
     R"(echo '{"kind":"prompt-new","options":[{"label":"repo-bug-handler"},{"label":"b"},{"label":"c"},{"label":"d"}]}'; exit 0)",
     "pick_spec_zero_agents_emits_prompt_new", {"prompt-new surfaces top-3 starters"}},
    {"prompt_new_options_object", "pick_prompt_new",
     R"(echo '{"kind":"prompt-new","options":{"label":"repo-bug-handler"}}'; exit 0)",
     "pick_spec_zero_agents_emits_prompt_new", {"options array"}},
    {"prompt_new_exits_1", "pick_prompt_new", "echo 'registry unreadable' >&2; exit 1",
     "pick_spec_zero_agents_emits_prompt_new",
     {"pick-spec should exit 0; stderr=registry unreadable\n", "  actual: 1\nexpected: 0"}},
    {"auto_not_json", "pick_auto", "echo 'auto doyle'; exit 0", "pick_spec_one_offline_agent_emits_auto",
     {"valid JSON on auto: [json.exception.parse_error."}},
    {"all_live_with_null_body_addendum", "pick_all_live",
     R"sh(echo '{"kind":"all-live","options":[{"label":"Fork doyle","description":"live (pid 1)"}],"body_addendum":null}'; exit 0)sh",
     "pick_spec_all_online_agents_emits_all_live", {"D-06: no body_addendum"}},
    {"all_live_label_lower_case", "pick_all_live",
     R"sh(echo '{"kind":"all-live","options":[{"label":"fork doyle","description":"live (pid 1)"}]}'; exit 0)sh",
     "pick_spec_all_online_agents_emits_all_live", {"D-08 prefix convention"}},
    {"all_live_description_capitalised", "pick_all_live",
     R"sh(echo '{"kind":"all-live","options":[{"label":"Fork doyle","description":"Live (pid 1)"}]}'; exit 0)sh",
     "pick_spec_all_online_agents_emits_all_live", {"description: Live (pid 1)"}},
    {"three_in_file_order", "pick_three",
     R"(echo '{"kind":"pick","options":[{"label":"deployah","description":"5d ago"},{"label":"doyle","description":"3h ago"},{"label":"todlando","description":"1d ago"}]}'; exit 0)",
     "pick_spec_three_offline_agents_emits_pick_sorted_by_recency", {"  actual: \"deployah\"\nexpected: \"doyle\""}},
    {"three_last_used_then_file_order", "pick_three",
     R"(echo '{"kind":"pick","options":[{"label":"doyle","description":"3h ago"},{"label":"deployah","description":"5d ago"},{"label":"todlando","description":"1d ago"}]}'; exit 0)",
     "pick_spec_three_offline_agents_emits_pick_sorted_by_recency",
     {"  actual: \"deployah\"\nexpected: \"todlando\""}},
    {"three_description_with_full_stop", "pick_three",
     R"(echo '{"kind":"pick","options":[{"label":"doyle","description":"3h ago."},{"label":"todlando","description":"1d ago"},{"label":"deployah","description":"5d ago"}]}'; exit 0)",
     "pick_spec_three_offline_agents_emits_pick_sorted_by_recency", {"description should end with ' ago': 3h ago."}},
    {"resolve_error_null", "pick_resolve", R"(echo '{"kind":"resolve","id":"../etc/passwd","error":null}'; exit 0)",
     "pick_spec_resolve_invalid_id_returns_error", {"invalid id should set error field; got {", "\"error\":null"}},
};

class BrokenToolTest : public testing::TestWithParam<BrokenTool> {};

// Each row gets a bench and a run of the whole suite of its own, so nothing one broken tool leaves
// behind can reach the next row. Running the whole suite, not just the owning check, is what shows
// that the other checks still pass.
TEST_P(BrokenToolTest, OnlyTheOwningCheckFails) {
  const BrokenTool& tool = GetParam();
  const SuiteBench bench(fake_tool_script(tool.branch, tool.body));
  const SuiteRun run = bench.run_suite();
  // Both expectations are EXPECT, so a wrong set of failures does not hide a sandbox left behind.
  // The second matters here above all, because a check that fails must still clean up after
  // itself.
  EXPECT_TRUE(only_check_failed(run, tool.failing_check, tool.fragments));
  EXPECT_TRUE(no_sandbox_left(run));
}

// Makes one test per row, so a new row needs no other change. Without the name function the tests
// would be numbered, and inserting a row would rename those after it; with it a single row can be
// picked by filter, as in Table/BrokenToolTest.OnlyTheOwningCheckFails/list_exits_1.
INSTANTIATE_TEST_SUITE_P(Table, BrokenToolTest, testing::ValuesIn(kBrokenTools),
                         [](const testing::TestParamInfo<BrokenTool>& info) { return info.param.name; });

}  // namespace
}  // namespace self_test
