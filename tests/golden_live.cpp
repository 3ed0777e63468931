// The acceptance suite of `velk live`: checks that each judge one run
// of the tool in a fresh sandbox that the tool takes for the user's home.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/assertions.h"
#include "support/check_failure.h"
#include "support/file_steps.h"
#include "support/fixtures.h"
#include "support/golden.h"
#include "support/golden_assertions.h"
#include "support/harness.h"
#include "support/report.h"
#include "support/sandbox.h"
#include "support/text.h"

namespace {

using namespace golden;
namespace fs = std::filesystem;

// Decoded for fragment searches and for quoting in messages; a comparison that must be exact, such
// as the one in golden_list_empty, takes the raw bytes instead.
std::string stderr_text(const RunResult& run) { return decode_lossy(run.stderr_bytes); }
std::string stdout_text(const RunResult& run) { return decode_lossy(run.stdout_bytes); }

// ---------------------------------------------------------------------------
// Golden command checks: the exit code against the golden file of the
// scenario, read after the run (or re-recorded from it under
// GOLDEN_LIVE_UPDATE=1), then fragments of the streams. A failure is
// reported at the check's call, where the checks differ.

RunResult run_golden(const Sandbox& sandbox, std::initializer_list<std::string_view> args,
                     std::string_view launch_message, std::string_view golden_name, Where where = Where::current()) {
  LaunchCommand command = live_command(sandbox.path());
  // Each word stays an argument of its own, in the order given: {"pulse-wait", "10"} adds two
  // arguments, not one string to be split.
  for (std::string_view arg : args) command.arg(std::string(arg));
  // The caller's location is handed on by name; left to its default, it would be taken here and
  // every failure would point into this helper.
  const RunResult run = run_or_fail(command, launch_message, where);
  // Judged before the run goes back to the check, so a wrong exit code is reported ahead of
  // anything wrong in the streams.
  expect_golden_exit_code(run.exit_code, golden_name, where);
  return run;
}

// Nothing is written to the sandbox first, so there is no agent to list. This check holds the
// whole of stdout to a golden file as well as the exit code; stderr is only searched for the hint.
void golden_list_empty() {
  const Sandbox sandbox = make_sandbox();
  const RunResult run = run_golden(sandbox, {"list"}, "failed to run live.sh list", "list_empty");
  expect_golden_stdout(run.stdout_bytes, "list_empty");
  expect_fragment(stderr_text(run), "No online live agents. Pass --all to include offline.",
                  "list_empty stderr should contain the D-10 hint, got: {}");
}

void golden_list_psyches_empty() {
  const Sandbox sandbox = make_sandbox();
  const RunResult run = run_golden(sandbox, {"list-psyches"}, "failed to run live.sh list-psyches", "list_psyches_empty");
  expect_fragment(stderr_text(run), "No psyche agents.",
                  "list_psyches_empty stderr should contain 'No psyche agents.', got: {}");
}

// Calls run_or_fail directly instead of run_golden, because the expected exit code is written here
// and no golden file is involved.
void golden_unknown_cmd() {
  const Sandbox sandbox = make_sandbox();
  const RunResult run = run_or_fail(live_command(sandbox.path()).arg("foobar"), "failed to run velk live foobar");
  expect_equal(run.exit_code, 2,
               "an unrecognized subcommand must exit with 2, the exit code of a command-line parsing error");
  const std::string text = stderr_text(run);
  expect_fragment(text, "foobar", "unknown_cmd stderr should mention 'foobar', got: {}");
  // Either wording will do: with "unrecognized subcommand" present the usage text is not looked
  // for, and without it "Usage" must appear. The offending word is required in both cases.
  if (!contains(text, "unrecognized subcommand")) {
    expect_fragment(text, "Usage", "unknown_cmd stderr should contain usage info, got: {}");
  }
}

// The period of 10 is below the 60 seconds named in the message, so the check expects a refusal;
// the exit code that goes with it stands in the golden file.
void golden_pulse_wait_too_short() {
  const Sandbox sandbox = make_sandbox();
  const RunResult run =
      run_golden(sandbox, {"pulse-wait", "10"}, "failed to run live.sh pulse-wait 10", "pulse_wait_too_short");
  expect_fragment(stderr_text(run), "Minimum pulse period is 60 seconds",
                  "pulse_wait_too_short stderr should contain minimum period message, got: {}");
}

void golden_psyche_download_none() {
  const Sandbox sandbox = make_sandbox();
  const RunResult run = run_golden(sandbox, {"psyche-download", "testid"},
                                   "failed to run live.sh psyche-download testid", "psyche_download_none");
  // The id is part of the fragment, so a NO-CONTEXT line about some other agent would not pass.
  expect_fragment(stderr_text(run), "NO-CONTEXT:testid",
                  "psyche_download_none stderr should contain 'NO-CONTEXT:testid', got: {}");
}

// Clearing an agent that has nothing saved is judged by the exit code alone; the returned run is
// dropped and neither stream is looked at.
void golden_clear_psyche_none() {
  const Sandbox sandbox = make_sandbox();
  run_golden(sandbox, {"clear-psyche", "testid"}, "failed to run live.sh clear-psyche testid", "clear_psyche_none");
}

void golden_context_save() {
  const Sandbox sandbox = make_sandbox();
  run_golden(sandbox, {"context-save", "testid", "inline-summary"}, "context-save failed", "context_save");
  // The path is spelled out here, so a change in where the tool keeps contexts fails this check.
  // It must stay relative: joining an absolute path would replace the sandbox path instead of
  // extending it.
  const fs::path context = sandbox.path() / ".kiv/psyches/tracked/agents/testid/live_context.md";
  // With an error code passed in, exists() returns false on a file system error instead of
  // throwing, so that case too ends in the message below.
  std::error_code ignored;
  // The message has always named the tool home without its dot; the path
  // tested is `.kiv/...`, as above.
  require(fs::exists(context, ignored), "context-save should create kiv/psyches/tracked/agents/testid/live_context.md");
  const std::string bytes = read_file(context);
  // Stricter than the lossy decoding used for the streams: a saved context with broken UTF-8 fails
  // even if the summary can be found in it.
  if (!is_valid_utf8(bytes)) fail(fmt::format("cannot read {}: stream did not contain valid UTF-8", context.string()));
  expect_fragment(bytes, "inline-summary", "context file should contain 'inline-summary', got: {}");
}

void golden_psyche_download_exists() {
  const Sandbox sandbox = make_sandbox();
  // Has to come before the run and use the id that is asked for; otherwise this would be the case
  // of golden_psyche_download_none.
  write_psyche_context(sandbox.path(), "testid", "test context");
  const RunResult run =
      run_golden(sandbox, {"psyche-download", "testid"}, "psyche-download failed", "psyche_download_exists");
  expect_fragment(stdout_text(run), "test context",
                  "psyche_download_exists stdout should contain 'test context', got: {}");
}

// ---------------------------------------------------------------------------
// Fork checks: refusals, exit code 1 and an error code on stderr.

void run_fork_refusal(std::string_view src, std::string_view new_id, std::string_view fragment,
                      std::string_view message, Where where = Where::current()) {
  const Sandbox sandbox = make_sandbox();
  const fs::path repo = create_repo_dir(sandbox.path());
  LaunchCommand command = live_command(sandbox.path());
  // The order is fixed: the source id first, then the new one. The command runs inside the
  // repository directory created above.
  command.current_dir(repo).arg("fork").arg(std::string(src)).arg(std::string(new_id));
  const RunResult run = run_or_fail(command, "fork", where);
  expect_equal(run.exit_code, 1, {}, where);
  expect_fragment(stderr_text(run), fragment, message, where);
}

// Both ids are well formed and nothing was saved for the source, so the missing context is what is
// left to refuse.
void fork_no_context_exits_1() {
  run_fork_refusal("ghost-src", "ghost-new", "NO_CONTEXT:ghost-src",
                   "fork_no_context stderr should contain 'NO_CONTEXT:ghost-src', got: {}");
}

// Only the source id is malformed, which ties the refusal to it. The fragment stops at the colon,
// leaving open what the tool prints after it.
void fork_invalid_src_id_rejected() {
  run_fork_refusal("../etc/passwd", "safe-new", "INVALID_SRC:", "fork_invalid_src stderr should contain 'INVALID_SRC:', got: {}");
}

// ---------------------------------------------------------------------------
// Pick-spec checks: exit code 0, then one JSON document on stdout, then its
// members.

struct PickSpecRun {
  // The checks fill these members by position, and all three have the same type, so reordering
  // them would still compile and would silently swap the messages.
  std::string_view launch_message;
  // With {}: the exit-code message, showing stderr. Empty: no message.
  std::string_view exit_message;
  // How a report that is not JSON is worded: "valid JSON on auto" and the
  // reader's error, or (when empty) the error and the whole stdout.
  std::string_view parse_message;
};

// An empty args list runs plain pick-spec. Callers keep the returned Report in a local of their
// own for as long as they use the ReportValue made from it.
Report run_pick_spec(const Sandbox& sandbox, const fs::path& repo, std::initializer_list<std::string_view> args,
                     const PickSpecRun& how, Where where = Where::current()) {
  LaunchCommand command = live_command(sandbox.path());
  command.current_dir(repo).arg("pick-spec");
  for (std::string_view arg : args) command.arg(std::string(arg));
  const RunResult run = run_or_fail(command, how.launch_message, where);
  // The wording is known only at run time, and fmt checks format strings at compile time unless
  // they are wrapped in fmt::runtime. The message is built even when the exit code turns out to be
  // right.
  const std::string exit_message =
      how.exit_message.empty() ? std::string() : fmt::format(fmt::runtime(how.exit_message), stderr_text(run));
  // Comes before the parsing, so that a failed run is reported by its exit code first and not as
  // bad JSON.
  expect_equal(run.exit_code, 0, exit_message, where);
  try {
    // Only a parse error is turned into a check failure below; any other exception passes through
    // to the caller.
    return read_report(run.stdout_bytes);
  } catch (const Json::parse_error& error) {
    if (how.parse_message.empty()) {
      fail_at(where, fmt::format("invalid JSON: {} — stdout: {}", error.what(), quote_escaped(stdout_text(run))),
              {.out = true});
    }
    // No return follows in either branch, so fail_at must never come back: control would run off
    // the end of a function that has to return a Report.
    fail_at(where, fmt::format("{}: {}", how.parse_message, error.what()));
  }
}

// May hold one placeholder at most, since run_pick_spec supplies a single argument, the decoded
// stderr.
constexpr std::string_view kExitMessageWithStderr = "pick-spec should exit 0; stderr={}";

// The repository is created without a registry. Of the three starters only the first label is
// pinned; the other two may change freely.
void pick_spec_zero_agents_emits_prompt_new() {
  const Sandbox sandbox = make_sandbox();
  const fs::path repo = create_repo_dir(sandbox.path());
  const Report printed = run_pick_spec(sandbox, repo, {}, {"pick-spec failed", kExitMessageWithStderr, ""});
  const ReportValue report(printed);
  expect_json_string(member(report, "kind"), "prompt-new");
  const ReportValue options = member(report, "options");
  require_array(options, "options array");
  expect_size(options, 3, "prompt-new surfaces top-3 starters");
  expect_json_string(member(element(options, 0), "label"), "repo-bug-handler");
}

// The registry is the one the all-live check uses, but no presence is written, so doyle counts as
// offline and is chosen outright.
void pick_spec_one_offline_agent_emits_auto() {
  const Sandbox sandbox = make_sandbox();
  const fs::path repo = write_agent_registry(sandbox.path(), kOneAgentRegistry);
  const Report printed = run_pick_spec(sandbox, repo, {}, {"pick-spec failed", "", "valid JSON on auto"});
  const ReportValue report(printed);
  expect_json_string(member(report, "kind"), "auto");
  expect_json_string(member(report, "id"), "doyle");
}

void pick_spec_three_offline_agents_emits_pick_sorted_by_recency() {
  const Sandbox sandbox = make_sandbox();
  // Built from the current time, because the ages the tool reports are relative to the moment it
  // runs.
  const fs::path repo = write_agent_registry(sandbox.path(), three_agent_registry(std::chrono::system_clock::now()));
  const Report printed = run_pick_spec(sandbox, repo, {}, {"pick-spec failed", "", "valid JSON on pick"});
  const ReportValue report(printed);
  expect_json_string(member(report, "kind"), "pick");
  const ReportValue options = member(report, "options");
  require_array(options, "options array");
  expect_size(options, 3);
  // Labels are compared position by position, so the right three agents in another order fail.
  expect_json_string(member(element(options, 0), "label"), "doyle");
  expect_json_string(member(element(options, 1), "label"), "todlando");
  expect_json_string(member(element(options, 2), "label"), "deployah");
  const ReportValue description = member(element(options, 0), "description");
  const std::string& text = require_string(description);
  // Only the ending is fixed, as the age in front of it depends on when the check runs.
  require_of(description, text.ends_with(" ago"), fmt::format("description should end with ' ago': {}", text));
}

void pick_spec_all_online_agents_emits_all_live() {
  const Sandbox sandbox = make_sandbox();
  const fs::path repo = write_agent_registry(sandbox.path(), kOneAgentRegistry);
  // This is what sets the check apart from the one-offline-agent case: with it the only known
  // agent is online, and the tool must offer a fork instead of choosing doyle.
  write_doyle_presence(sandbox.path());
  const Report printed =
      run_pick_spec(sandbox, repo, {}, {"pick-spec failed", kExitMessageWithStderr, "valid JSON on all-live"});
  const ReportValue report(printed);
  expect_json_string(member(report, "kind"), "all-live", "every known agent online → all-live");
  const ReportValue options = member(report, "options");
  require_array(options, "options array");
  expect_size(options, 1);
  expect_json_string(member(element(options, 0), "label"), "Fork doyle", "D-08 prefix convention");
  const ReportValue description = member(element(options, 0), "description");
  const std::string& text = require_string(description);
  require_of(description, text.starts_with("live ("), fmt::format("description: {}", text));
  // Passes only when the key is absent, yet the member is looked up all the same to give the
  // failure its subject, so member() has to accept a missing key.
  require_of(member(report, "body_addendum"), !has_member(report, "body_addendum"), "D-06: no body_addendum");
}

// Unlike fork, which exits with 1 on such an id, pick-spec must still exit with 0 and print a
// report, and the refusal is carried in its error member.
void pick_spec_resolve_invalid_id_returns_error() {
  const Sandbox sandbox = make_sandbox();
  const fs::path repo = create_repo_dir(sandbox.path());
  const Report printed = run_pick_spec(sandbox, repo, {"--resolve", "../etc/passwd"},
                                       {"pick-spec --resolve failed", "", "valid JSON on resolve"});
  const ReportValue report(printed);
  expect_json_string(member(report, "kind"), "resolve");
  const ReportValue error = member(report, "error");
  // Any string is accepted; an error of another type fails, and the message then shows the whole
  // report.
  require_of(error, error.json().is_string(), fmt::format("invalid id should set error field; got {}", render(printed.json)));
}

// ---------------------------------------------------------------------------

constexpr CheckDescriptor kChecks[] = {
    {"fork_invalid_src_id_rejected", fork_invalid_src_id_rejected, __LINE__},
    {"fork_no_context_exits_1", fork_no_context_exits_1, __LINE__},
    {"golden_clear_psyche_none", golden_clear_psyche_none, __LINE__},
    {"golden_context_save", golden_context_save, __LINE__},
    {"golden_list_empty", golden_list_empty, __LINE__},
    {"golden_list_psyches_empty", golden_list_psyches_empty, __LINE__},
    {"golden_psyche_download_exists", golden_psyche_download_exists, __LINE__},
    {"golden_psyche_download_none", golden_psyche_download_none, __LINE__},
    {"golden_pulse_wait_too_short", golden_pulse_wait_too_short, __LINE__},
    {"golden_unknown_cmd", golden_unknown_cmd, __LINE__},
    {"pick_spec_all_online_agents_emits_all_live", pick_spec_all_online_agents_emits_all_live, __LINE__},
    {"pick_spec_one_offline_agent_emits_auto", pick_spec_one_offline_agent_emits_auto, __LINE__},
    {"pick_spec_resolve_invalid_id_returns_error", pick_spec_resolve_invalid_id_returns_error, __LINE__},
    {"pick_spec_three_offline_agents_emits_pick_sorted_by_recency",
     pick_spec_three_offline_agents_emits_pick_sorted_by_recency, __LINE__},
    {"pick_spec_zero_agents_emits_prompt_new", pick_spec_zero_agents_emits_prompt_new, __LINE__},
};
// Checked at compile time, so a new entry goes in at its sorted place: golden_list_empty stands
// before golden_list_psyches_empty because 'e' sorts before 'p'. A check left out of the table
// goes unnoticed here.
static_assert(sorted_by_name(kChecks), "the checks must stand in ascending order of name");

}  // namespace

// The file name goes with the line numbers in the table, which are those of the entries and not of
// the functions.
int main(int argc, char** argv) { return golden::run_checks(kChecks, __FILE__, argc, argv); }
