/*
 * Launches a golden_live binary as a child process against an installed tool script and gathers
 * what it leaves behind into a SuiteRun. A run deletes the previous report and tool log, builds
 * the command, launches it, then reads back the JSON report, the log and the entries left in tmp/.
 * The report and log have fixed names under the bench's root, so runs of one bench must follow one
 * another, not overlap. The list of check names comes from a separate --list run, shared by the
 * whole process.
 */
#include "suite_bench.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "support/golden_mode.h"
#include "support/launch.h"
#include "support/replay.h"
#include "foundation/temp_dir.h"
#include "support/text.h"

#ifndef GOLDEN_LIVE_BINARY
#error "GOLDEN_LIVE_BINARY must name the golden_live under test"
#endif
#if !defined(GOLDEN_LIVE_SCRATCH_ROOT_BINARY) || !defined(GOLDEN_LIVE_SCRATCH_ROOT)
#error "GOLDEN_LIVE_SCRATCH_ROOT_BINARY must name the golden_live built with the scratch root GOLDEN_LIVE_SCRATCH_ROOT"
#endif

namespace self_test {

namespace fs = std::filesystem;

namespace {

// Gives nullopt only when the file cannot be opened; an empty file gives "". Callers use the
// difference to tell a file that was never written from one without content.
std::optional<std::string> read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_whole(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
  // The flush pushes buffered bytes out while the error can still be reported. It also catches a
  // failed open, since the stream is then already in a failed state.
  if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

// GoogleTest's JSON report escapes each byte of a multi-byte UTF-8 sequence
// on its own ("—" becomes "\u00E2\u0080\u0094"), so the parsed text holds one
// code point per original byte. When every code point fits in a byte and
// those bytes form valid UTF-8, they are the original text.
std::string undo_byte_escapes(const std::string& parsed) {
  std::string bytes;
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    const auto lead = static_cast<unsigned char>(parsed[i]);
    if (lead < 0x80) {
      bytes += parsed[i];
    } else if ((lead == 0xC2 || lead == 0xC3) && i + 1 < parsed.size()) {
      // Joins a two-byte UTF-8 sequence back into the one byte it stands for: U+00E2 is parsed as
      // C3 A2, and (0x03 << 6) | 0x22 gives 0xE2. The lead bytes C2 and C3 cover exactly U+0080 to
      // U+00FF.
      bytes += static_cast<char>(((lead & 0x03) << 6) | (static_cast<unsigned char>(parsed[++i]) & 0x3F));
    } else {
      return parsed;  // a code point above U+00FF: not byte-escaped
    }
  }
  // Text that really holds a lone "é" would collapse to the single byte E9, which is not valid
  // UTF-8, so the parsed form is kept.
  return golden::is_valid_utf8(bytes) ? bytes : parsed;
}

// GoogleTest words a failure as "<file>:<line>\nFailed\n<message>".
constexpr std::string_view kFailedMarker = "\nFailed\n";

// Cuts at the first marker, so a message that contains the marker itself stays whole. Text without
// a marker is returned unchanged.
std::string failure_message(const std::string& text) {
  const std::size_t at = text.find(kFailedMarker);
  return at == std::string::npos ? text : text.substr(at + kFailedMarker.size());
}

// Without a marker, find gives npos and the whole text is returned.
std::string failure_place(const std::string& text) { return text.substr(0, text.find(kFailedMarker)); }

// Fills the maps of `run` from the report. Malformed JSON or a missing required key throws, rather
// than passing for a run with no failures.
void read_checks(const std::string& report_text, SuiteRun& run) {
  const nlohmann::json report = nlohmann::json::parse(report_text);
  for (const auto& suite : report.at("testsuites")) {
    for (const auto& check : suite.at("testsuite")) {
      if (check.at("status") != "RUN") continue;
      const std::string name = check.at("name").get<std::string>();
      // Indexing creates the entry even when nothing failed, so a passed check is a name with an
      // empty list, and a check that did not run is absent.
      std::vector<std::string>& failures = run.checks[name];
      if (check.contains("file") && check.contains("line")) {
        run.check_places[name] = check.at("file").get<std::string>() + ":" + std::to_string(check.at("line").get<int>());
      }
      // A check without a "failures" key counts as passed.
      for (const auto& failure : check.value("failures", nlohmann::json::array())) {
        const std::string text = undo_byte_escapes(failure.at("failure").get<std::string>());
        failures.push_back(failure_message(text));
        // Pushed together with the message, so the two lists of a check match index by index. A
        // passed check gets no entry here.
        run.failure_places[name].push_back(failure_place(text));
      }
    }
  }
}

std::vector<ToolCall> tool_calls_in(const std::string& log) {
  std::vector<ToolCall> calls;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    std::string field;
    while (std::getline(parts, field, '|')) fields.push_back(field);
    // An argument containing '|' would yield more than six fields and end up here, instead of
    // shifting the later fields unnoticed.
    if (fields.size() != 6) throw std::runtime_error("malformed tool log line: " + line);
    calls.push_back({fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]});
  }
  return calls;
}

}  // namespace

const std::vector<std::string>& check_names() {
  // Initialized on the first call. If the lambda throws, the static stays uninitialized and the
  // next call tries again.
  static const std::vector<std::string> names = [] {
    const golden::RunResult listed = golden::run(golden::LaunchCommand(GOLDEN_LIVE_BINARY).arg("--list"));
    if (listed.exit_code != 0) throw std::runtime_error("golden_live --list failed: " + listed.stderr_bytes);
    std::vector<std::string> lines;
    std::istringstream text(listed.stdout_bytes);
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }();
  return names;
}

SuiteBench::SuiteBench() : root_(foundation::make_temp_dir(fs::temp_directory_path(), "golden_live_self_test")) {
  fs::create_directories(root_ / "tools");
  fs::create_directories(tmp_dir());
}

// Once the delegated constructor has finished, the destructor runs even if install_tool throws, so
// the workspace is still removed.
SuiteBench::SuiteBench(const std::string& tool_script) : SuiteBench() { install_tool(tool_script); }

SuiteBench::~SuiteBench() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void SuiteBench::install_tool(const std::string& script) const {
  write_whole(tool_path(), script);
  // Set after writing, because the file must exist first; without the execute bit it could not be
  // launched as a program.
  fs::permissions(tool_path(), fs::perms(0755));
}

SuiteRun SuiteBench::run_suite(const std::vector<std::string>& args,
                               const std::optional<std::string>& velk_binary,
                               const std::optional<std::string>& tmpdir) const {
  return run_golden_live(GOLDEN_LIVE_BINARY, args, velk_binary, tmpdir, {});
}

SuiteRun SuiteBench::run_scratch_suite(const EnvChanges& changes, const std::vector<std::string>& args) const {
  return run_golden_live(GOLDEN_LIVE_SCRATCH_ROOT_BINARY, args, std::nullopt, std::nullopt, changes);
}

fs::path SuiteBench::scratch_golden_dir() { return fs::path(GOLDEN_LIVE_SCRATCH_ROOT) / "tests/golden/live"; }

golden::LaunchCommand SuiteBench::suite_command(const std::string& suite_binary, const std::vector<std::string>& args,
                                               const std::optional<std::string>& velk_binary,
                                               const std::optional<std::string>& tmpdir,
                                               const EnvChanges& changes) const {
  golden::LaunchCommand command(suite_binary);
  for (const std::string& arg : args) command.arg(arg);
  command.arg("--gtest_output=json:" + (root_ / "report.json").string());
  command.env("VELK_BINARY", velk_binary.value_or(tool_path().string()));
  command.env("TMPDIR", tmpdir.value_or(tmp_dir().string()));
  command.env("FAKE_VELK_LOG", (root_ / "tool.log").string());
  // A caller's GOLDEN_LIVE_UPDATE=1 would let a broken fake tool re-record the golden files.
  command.unset_env(golden::kUpdateVariable);
  // The caller's changes come after the removal above, so a scratch run can set the update
  // variable again. Variables from set_env are applied last.
  for (const std::string& name : changes.unset) command.unset_env(name);
  for (const auto& [name, value] : changes.set) command.env(name, value);
  for (const auto& [name, value] : extra_env_) command.env(name, value);
  command.current_dir(root_);
  return command;
}

std::string SuiteBench::run_on_terminal(const std::vector<std::string>& args) const {
  // This command is never launched itself; its program, arguments and environment are carried over
  // to script(1) below.
  const golden::LaunchCommand suite = suite_command(GOLDEN_LIVE_BINARY, args, std::nullopt, std::nullopt, {});
  std::string line = golden::shell_quoted(suite.program());
  // The -c option takes one string that a shell parses, so each word is quoted to survive as a
  // single argument.
  for (const std::string& arg : suite.args()) line += " " + golden::shell_quoted(arg);
  golden::LaunchCommand command("/usr/bin/script");
  command.arg("-qec").arg(line).arg("/dev/null");
  for (const auto& [name, value] : suite.env_overrides()) command.env(name, value);
  for (const std::string& name : suite.env_removals()) command.unset_env(name);
  command.env("TERM", "xterm");
  command.current_dir(root_);
  return golden::run(command).stdout_bytes;
}

SuiteRun SuiteBench::run_golden_live(const std::string& suite_binary, const std::vector<std::string>& args,
                                     const std::optional<std::string>& velk_binary,
                                     const std::optional<std::string>& tmpdir, const EnvChanges& changes) const {
  const fs::path report = root_ / "report.json";
  const fs::path log = root_ / "tool.log";
  // A run that dies before writing its report or log must not be credited with those of the run
  // before. Removing a file that does not exist is no error.
  fs::remove(report);
  fs::remove(log);
  const golden::LaunchCommand command = suite_command(suite_binary, args, velk_binary, tmpdir, changes);
  const golden::RunResult result = golden::run(command);

  SuiteRun run;
  run.exit_code = result.exit_code;
  run.stdout_text = golden::decode_lossy(result.stdout_bytes);
  run.stderr_text = golden::decode_lossy(result.stderr_bytes);
  // With no report, report_written stays false and the check maps stay empty; the exit code and
  // output are still returned.
  if (const auto report_text = read_whole(report)) {
    run.report_written = true;
    read_checks(*report_text, run);
  }
  if (const auto log_text = read_whole(log)) run.tool_calls = tool_calls_in(*log_text);
  // Lists the top level of the bench's own tmp/, even when the caller passed another `tmpdir`.
  for (const auto& entry : fs::directory_iterator(tmp_dir())) run.leftovers.push_back(entry.path().filename().string());
  return run;
}

}  // namespace self_test
