// The command line is the tool's widest door: any words, options and ids.
// The input split at NUL bytes is the argument vector; each run starts from
// the same tool home (a saved context, a registry, a running agent), so an
// input always takes the same path.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "command_context.h"
#include "fuzz_common.h"
#include "pulse.h"
#include "refusal.h"

namespace {

namespace fs = std::filesystem;
using velk_fuzz::broken;

bool is_refusal_code(std::string_view code) {
  for (const velk::RefusalSpec& spec : velk::all_refusals()) {
    if (spec.code == code) return true;
  }
  return false;
}

// One directory per process serves as both tool home and working directory.
// It is removed at exit; after a crash it stays under $TMPDIR, which
// scripts/fuzz points at a directory of its own.
const fs::path& sandbox() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "velk_fuzz_cli.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) broken("mkdtemp failed");
    return fs::path(pattern);
  }();
  static const bool removed_at_exit = std::atexit([] {
    std::error_code ignored;
    fs::remove_all(sandbox(), ignored);
  }) == 0;
  (void)removed_at_exit;
  return dir;
}

void write(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// doyle: offline, with a saved context; ada: live (its pid is this process).
void reset_sandbox() {
  const fs::path& dir = sandbox();
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
  write(dir / ".claude/LIVE_AGENT_IDS.json",
        R"({"version":2,"ids":[{"id":"doyle","last_active":"2026-05-10T13:00:00Z"},)"
        R"({"id":"ada","last_active":"2026-05-09T14:00:00Z"},{"id":"b"}],"last_used":"doyle","theme":"dark"})");
  write(dir / "psyches/tracked/agents/doyle/live_context.md", "doyle was fixing the parser\n");
  write(dir / "velkery/ada/ready", "");
  write(dir / "velkery/ada/info.json",
        R"({"velk_id":"ada","started":"2026-05-10T12:00:00Z","pid":)" + std::to_string(::getpid()) + "}");
}

std::vector<std::string> split_at_nul(std::string_view text) {
  std::vector<std::string> args;
  if (text.empty()) return args;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\0', start);
    args.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return args;
    start = end + 1;
  }
}

bool printable_ascii(std::string_view line) {
  for (const char c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> args = split_at_nul(std::string_view(reinterpret_cast<const char*>(data), size));

  bool waits = false;
  bool leaves_sandbox = false;
  for (const std::string& arg : args) {
    const velk::PulsePeriod period = velk::parse_pulse_period(arg);
    if (period.seconds.has_value() == !period.error.empty()) broken("a pulse period with an error, or neither");
    if (period.seconds && (*period.seconds < velk::kMinPulseSeconds || *period.seconds > velk::kMaxPulseSeconds)) {
      broken("a pulse period out of range");
    }
    waits = waits || arg == "pulse-wait";
    // -C would point the commands at directories outside the sandbox.
    leaves_sandbox = leaves_sandbox || (arg.starts_with("-") && !arg.starts_with("--") && arg.find('C') != std::string::npos);
  }
  // A valid period would block for at least a minute.
  if (waits || leaves_sandbox) return 0;

  reset_sandbox();
  std::ostringstream out, err;
  std::istringstream in("context from standard input\n");
  const velk::CommandContext ctx{velk::ToolHome(sandbox()), sandbox(), velk_fuzz::kNow, out, err, in};
  const int code = velk::run_cli(args, ctx);

  const std::string messages = err.str();
  const std::string_view first_line = std::string_view(messages).substr(0, messages.find('\n'));
  switch (code) {
    case velk::kExitOk:
      break;
    case velk::kExitRefused:
      // "CODE:subject", with the subject's unprintable bytes escaped.
      if (first_line.find(':') == std::string_view::npos || !printable_ascii(first_line)) {
        broken("a refusal whose first line is not CODE:subject in printable text");
      }
      if (!is_refusal_code(first_line.substr(0, first_line.find(':')))) {
        broken("a refusal whose code is not in the table of refusals");
      }
      break;
    case velk::kExitUsage:
      if (!first_line.starts_with("error: ") || messages.find("\nUsage: ") == std::string::npos) {
        broken("a usage error without its error and Usage lines");
      }
      break;
    default:
      broken("an exit code other than 0, 1 or 2");
  }
  return 0;
}
