#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "command_context.h"
#include "refusal.h"

namespace velk {

// The one description of velk's command line. The parser, the help pages,
// the shell completions and the man page are all made from it, so none of
// them can name an option the others do not know.

// What a value on the command line is, so completions can offer the right
// words (agent ids, directories, command names). An agent id is completed
// from the ids the registry lists (forget's), from those with a saved
// context (psyche-download's, fork's source), or from both: every known id
// (context-save's, pick-spec --resolve's). A version number is completed
// from the history of the id given as the command's first argument.
enum class ValueKind {
  text,
  known_agent_id,
  listed_agent_id,
  saved_agent_id,
  directory,
  seconds,
  command_word,
  version_number
};

struct OptionSpec {
  std::string_view name;        // "--all", "-C"
  std::string_view value_name;  // "" for a flag, else shown as <value_name>
  ValueKind value = ValueKind::text;
  std::string_view help;
  // What giving it may be refused with, in the command it belongs to and
  // every command below it ("-C" and NO_DIR).
  std::optional<Refusal> refusal = std::nullopt;
  std::string_view short_name = {};  // "-n" beside "--dry-run", or none
};

// How many words an argument takes.
enum class Arity {
  one,           // <name>
  any,           // zero or more: [<name>...]
  at_least_one,  // one or more: <name>...
};

struct ArgumentSpec {
  std::string_view name;  // shown as <name>
  ValueKind value = ValueKind::text;
  std::string_view help;
  Arity arity = Arity::one;

  bool repeated() const { return arity != Arity::one; }
  bool required() const { return arity != Arity::any; }
};

// What the parser found for one command: the flags given, the values of
// options and arguments by name (each time given, in order), and the words
// of a repeated argument.
struct Invocation {
  std::set<std::string, std::less<>> flags;
  std::map<std::string, std::vector<std::string>, std::less<>> values;
  std::vector<std::string> words;

  bool has(std::string_view flag) const { return flags.contains(flag); }
  // The last value given for `name`, or nullptr.
  const std::string* value(std::string_view name) const;
};

struct ExitCodeSpec {
  int code;
  std::string_view meaning;
};

// A refusal a command prints; `when`, if not empty, says it in this
// command's terms instead of the table's meaning.
struct RefusalUse {
  Refusal refusal;
  std::string_view when = {};
};

// A titled list of terms a help page and the man page end with: the files,
// the environment, what the agent states mean, exit codes.
struct ReferenceSection {
  std::string_view title;
  std::vector<std::pair<std::string_view, std::string_view>> terms;
};

struct CommandSpec {
  std::string_view name;
  std::string_view summary;  // one line, for lists of commands
  std::vector<OptionSpec> options;
  std::vector<ArgumentSpec> arguments;
  std::vector<CommandSpec> subcommands;
  std::string_view description;  // what it does and prints, for its help page
  std::vector<ExitCodeSpec> exit_codes;  // all but 1, which its refusals give
  std::vector<RefusalUse> refusals;      // besides those of the options above it
  int (*run)(const CommandContext&, const Invocation&) = nullptr;
  bool hidden = false;  // for the completion scripts only: not in help or the man page
  std::vector<ReferenceSection> reference;  // ends its help page
};

// Every command takes -h/--help; it is not repeated in each row.
inline constexpr OptionSpec kHelpOption{"--help", "", ValueKind::text, "print this help and exit",
                                        Refusal::write_failed_stdout, "-h"};
inline constexpr std::string_view kHelpCommandName = "help";
inline constexpr std::string_view kVersionOption = "--version";
inline constexpr std::string_view kDirectoryOption = "-C";
// Prints the agent ids completions offer; the scripts call it, with the
// word of the set an argument takes (id_set_word), or none for both.
inline constexpr std::string_view kCompleteIdsCommand = "__complete-ids";
inline constexpr std::string_view kListedIdsWord = "listed";
inline constexpr std::string_view kSavedIdsWord = "saved";
// After the set, asks for each id with a tab and what it is ("listed,
// saved, live"), as fish shows beside a candidate.
inline constexpr std::string_view kDescribedIdsWord = "described";
// Prints the version numbers of an agent's history the scripts offer:
// `__complete-versions <id> [described]`, described as ids are.
inline constexpr std::string_view kCompleteVersionsCommand = "__complete-versions";

// The word __complete-ids takes for the ids a value of `kind` may be:
// kListedIdsWord, kSavedIdsWord, or "" for both (and for what is no id).
std::string_view id_set_word(ValueKind kind);

// A command with the commands above it, from the root "velk" down.
using CommandPath = std::vector<const CommandSpec*>;

// The root command, "velk", with `live` and its subcommands below it.
const CommandSpec& velk_command();

// The subcommand of `parent` named `name`, or nullptr.
const CommandSpec* find_subcommand(const CommandSpec& parent, std::string_view name);

// The names of the subcommands of `command` that help pages show.
std::vector<std::string> visible_subcommand_names(const CommandSpec& command);

// The options of `command` with -h/--help last.
std::vector<OptionSpec> options_with_help(const CommandSpec& command);

// Every refusal the command at the end of `path` can print, in the order of
// the table of refusals: its own and those of its options, and for a
// command that runs (one without subcommands) those of the options of the
// commands above it too.
std::vector<RefusalUse> refusals_of(const CommandPath& path);

// What a refusal means in the command that uses it.
std::string_view refusal_text(const RefusalUse& use);

// The exit statuses of that command, by code, 1 included when it refuses.
std::vector<ExitCodeSpec> exit_statuses_of(const CommandPath& path);

}  // namespace velk
