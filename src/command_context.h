#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "exit_codes.h"
#include "refusal.h"
#include "terminal_width.h"
#include "time_text.h"

namespace velk {

// What a live command sees of the world, so commands can run in tests.
struct CommandContext {
  std::optional<std::filesystem::path> tool_home;  // nullopt when neither KIV_HOME nor HOME is set
  std::filesystem::path cwd;                       // holds the agent registry
  TimePoint now;
  std::ostream& out;
  std::ostream& err;
  std::istream& in;
  std::size_t help_width = kDefaultHelpWidth;  // columns help pages may fill on `out`
};

// The repository a command works for: the directory whose agent registry
// applies. Saved contexts record it, so another repository's save of the
// same id can tell it replaces a context that is not its own.
std::filesystem::path repository_directory(const CommandContext& ctx);

// The tool home: KIV_HOME when set and not empty, else $HOME/.kiv.
std::optional<std::filesystem::path> tool_home_from(const char* kiv_home, const char* home);

// Thrown by a command whose arguments are wrong in a way the parser cannot
// see; the command line turns it into "error: <message>", a Usage line and exit 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Prints a refusal, "CODE:subject" with the code of `refusal`, then a
// sentence for people (control characters of either shown as \xNN), and
// returns kExitRefused.
int refuse(const CommandContext& ctx, Refusal refusal, std::string_view subject, std::string_view sentence);

// The tool home, or a refusal printed (and nullptr) when there is none.
const std::filesystem::path* require_tool_home(const CommandContext& ctx);

// "velk: warning: <text>" on stderr, control characters shown as \xNN.
void warn(const CommandContext& ctx, std::string_view text);

}  // namespace velk
