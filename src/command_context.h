#pragma once

#include <filesystem>
#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "exit_codes.h"
#include "refusal.h"
#include "registry_location.h"
#include "terminal_width.h"
#include "time_text.h"
#include "tool_home.h"

namespace velk {

// The variable that names the tool home, and its directory under HOME
// when that variable is unset or empty.
inline constexpr char kToolHomeVariable[] = "KIV_HOME";
inline constexpr char kToolHomeDirName[] = ".kiv";

// What a live command sees of the world, so commands can run in tests.
struct CommandContext {
  std::optional<ToolHome> tool_home;  // nullopt when neither KIV_HOME nor HOME is set
  std::filesystem::path cwd;                       // holds the agent registry
  TimePoint now;
  std::ostream& out;
  std::ostream& err;
  std::istream& in;
  std::size_t help_width = kDefaultHelpWidth;  // columns help pages may fill on `out`
  std::string_view tool_home_variable = kToolHomeVariable;  // the variable tool_home came from: KIV_HOME or HOME
  // $HOME, where the search for the repository's registry stops
  // (registry_location); nullopt when unset or empty.
  std::optional<std::filesystem::path> user_home = std::nullopt;
  // The value of KIV_KEEP_VERSIONS, read once at start; nullopt when unset.
  std::optional<std::string> keep_versions = std::nullopt;
};

// The tool home: KIV_HOME when set and not empty, else $HOME/.kiv.
std::optional<ToolHome> tool_home_from(const char* kiv_home, const char* user_home);

// The variable the tool home comes from: "KIV_HOME" when it is set and not
// empty, else "HOME".
std::string_view tool_home_variable_of(const char* kiv_home);

// Why the tool home cannot be looked into ("the tool home <path> (from
// KIV_HOME) does not exist", "... is not a directory"), or empty when it
// is a directory; for the commands that judge what agents left there.
[[nodiscard]] std::string tool_home_absence(const CommandContext& ctx, const ToolHome& home);
// $HOME as a path, or nullopt when unset or empty.
std::optional<std::filesystem::path> user_home_from(const char* user_home);

// The registry that applies where `ctx` runs: locate_registry of its
// working directory, with its HOME as a limit.
RegistryLocation registry_location(const CommandContext& ctx);

// The repository a command works for: repository_of the registry that
// applies where `ctx` runs, whether the registry exists yet or not; a
// linked worktree's is its main checkout's. Saved contexts record it, so a
// save from another repository of the same id can tell that it replaces a
// context that is not its own. An empty path when the working directory is
// gone (velk run from a directory since deleted): the repository is unknown,
// and records say so rather than naming a path.
std::filesystem::path repository_of(const CommandContext& ctx);

// How messages name `repository` (repository_of's, as a string): its path,
// or "an unknown repository (the working directory is gone)" when empty.
std::string repository_words(std::string_view repository);

// Thrown by a command whose arguments are wrong in a way the parser cannot
// see; the command line turns it into "error: <message>", a Usage line and exit 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Prints a refusal, "CODE:subject" with the code of `refusal`, then a
// sentence for people (control characters of either shown as \xNN), and
// returns kExitRefused.
[[nodiscard]] int refuse(const CommandContext& ctx, Refusal refusal, std::string_view subject, std::string_view sentence);

// The tool home, or a refusal printed (and nullptr) when there is none.
const ToolHome* require_tool_home(const CommandContext& ctx);

// An agent id a command was given, and the refusal it gets when it is not
// one (fork's source and new agent have their own).
struct GivenId {
  std::string_view id;
  Refusal refusal = Refusal::invalid_id;
};

// The ids in the order given, each once; a command line may hold a
// hundred thousand of them (xargs), so not by searching what is kept, and
// through a keyed hash, as the ids come from outside.
std::vector<std::string> each_once(const std::vector<std::string>& ids);

// Refuses the first of `ids` that is not an agent id (INVALID_ID); true
// when one was refused.
[[nodiscard]] bool refused_any_id(const CommandContext& ctx, const std::vector<std::string>& ids);

// The opening of the commands on agents in the tool home: each id given is
// an agent id, then the tool home is known. The tool home, or nullptr once
// the refusal of the first that fails is printed.
const ToolHome* require_ids_and_home(const CommandContext& ctx, std::initializer_list<GivenId> ids);

// "velk: warning: <text>" on stderr, control characters shown as \xNN.
void warn(const CommandContext& ctx, std::string_view text);

// How many versions per repository a save or a restore leaves in an
// agent's history: ctx.keep_versions as keep_bound_from takes it, a value
// out of range warned of here, in the one wording both commands print.
[[nodiscard]] int keep_versions_bound(const CommandContext& ctx);

}  // namespace velk
