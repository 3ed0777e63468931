#include "command_table.h"

#include <algorithm>
#include <fmt/format.h>
#include <forward_list>

#include "agent_id.h"
#include "commands.h"
#include "context_history.h"
#include "presence.h"
#include "prune_rule.h"
#include "psyche.h"
#include "pulse.h"
#include "registry.h"

namespace velk {

const std::string* Invocation::value(std::string_view name) const {
  const auto it = values.find(name);
  return it == values.end() || it->second.empty() ? nullptr : &it->second.back();
}

namespace {

const std::string& value_or_empty(const Invocation& in, std::string_view name) {
  static const std::string empty;
  const std::string* value = in.value(name);
  return value != nullptr ? *value : empty;
}

// Version `number` of the history, as readers name a version.
ContextVersion kept_version(std::uint64_t number) {
  return {ContextVersion::Which::kept, number};
}

// The version number `text` given as `what` ("--at", "<n>"); anything
// else is a usage error.
std::uint64_t version_number_from(std::string_view what, const std::string& text) {
  const std::optional<std::uint64_t> number = parse_version_number(text);
  if (!number) {
    throw UsageError(fmt::format("{} takes a version number (1 to {}, as `velk live list-versions <id>` shows them), "
                                 "not '{}'",
                                 what, kMaxVersionNumber, text));
  }
  return *number;
}

// --at <n>, --kept <n> (its older name) or --previous (the newest version)
// of psyche-download; more than one is a usage error.
ContextVersion context_version_from(const Invocation& in) {
  const std::string* at = in.value("--at");
  const std::string* kept = in.value("--kept");
  if ((at != nullptr) + (kept != nullptr) + in.has("--previous") > 1) {
    throw UsageError("--at, --kept and --previous each name a version: give one of them");
  }
  if (in.has("--previous")) return {ContextVersion::Which::previous, 0};
  if (at != nullptr) return kept_version(version_number_from("--at", *at));
  if (kept != nullptr) return kept_version(version_number_from("--kept", *kept));
  return {};
}

// A help text that holds a constant's value, made from the constant. The
// table holds views of its texts, so this one is kept for the life of the
// process (the table is built once, by velk_command).
std::string_view lasting(std::string text) {
  static std::forward_list<std::string> kept;
  return kept.emplace_front(std::move(text));
}

constexpr OptionSpec kJsonOption{"--json", "", ValueKind::text, "print JSON instead of the table"};
ArgumentSpec id_argument(ValueKind kind) { return {"id", kind, agent_id_help()}; }
constexpr ExitCodeSpec kDone{kExitOk, "done"};
constexpr ExitCodeSpec kUsage{kExitUsage, "usage error: a word of the command line is wrong"};
constexpr std::string_view kRefusedMeaning = "refused or failed: a CODE:subject line on stderr (see Refusals), then a sentence";

CommandSpec help_command(std::string_view topic_help) {
  return {kHelpCommandName, "Print the help of a command (like --help)", {},
          {{"command", ValueKind::command_word, topic_help, Arity::any}}, {},
          "Prints the same page as --help after the command it names.", {kDone, kUsage}, {}};
}

std::vector<CommandSpec> live_subcommands() {
  return {
      {"list", "List running agents (with --all, offline and stale ones too)",
       {{"--all", "", ValueKind::text, "also list stale presence records and the registry's agents that have none"},
        kJsonOption},
       {}, {},
       "Prints one aligned row per agent: ID, STATE (live, stale, offline), PID and SINCE. SINCE is when a "
       "live or stale agent started (from its presence record) and, for an offline agent, its last activity: "
       "the later of the registry's and its context's latest save from this repository (as its record says; a "
       "save dated after now counts as now), as pick-spec orders agents. With nothing to show stdout stays empty and stderr says so. --json prints "
       "an array of {\"id\",\"state\",\"pid\",\"since\"} with timestamps in UTC. With --all, when a presence "
       "record names the agent's working directory (a string \"cwd\"), a CWD column shows it, marked (here) "
       "when it lies in this repository (by its path alone), and --json adds \"cwd\" and \"here\" to that row.",
       {kDone, kUsage},
       {{Refusal::no_home},
        {Refusal::read_failed_directory, lasting(fmt::format("{} under the tool home cannot be read", kPresenceDirName))}},
       [](const CommandContext& ctx, const Invocation& in) { return run_list(ctx, in.has("--all"), in.has("--json")); }},
      {"list-psyches", "List agents with a saved psyche context",
       {kJsonOption, {"--bytes", "", ValueKind::text, "show sizes as exact byte counts"}},
       {}, {},
       "Prints one row per saved context: ID, SIZE (1.2 MiB; exact bytes with --bytes), CHANGED (when the "
       "context file was last written), KEPT (earlier versions kept of it) and REPOSITORY (the repository it was "
       "saved from, - when not recorded). --json prints an array of {\"id\",\"size\",\"changed\",\"kept\","
       "\"saved_from\"}, size in bytes, saved_from null when not recorded. The tool home, and with it every "
       "context, is shared by all repositories of the user.",
       {kDone, kUsage},
       {{Refusal::no_home},
        {Refusal::read_failed_directory,
         lasting(fmt::format("{} under the tool home cannot be read", kPsycheAgentsDirName))}},
       [](const CommandContext& ctx, const Invocation& in) {
         return run_list_psyches(ctx, in.has("--json"), in.has("--bytes"));
       }},
      {"pulse-wait", "Wait one pulse period",
       {},
       {{"seconds", ValueKind::seconds,
         lasting(fmt::format("the period: a whole number of seconds from {} to {}", kMinPulseSeconds, kMaxPulseSeconds))}},
       {},
       "Waits the given number of seconds and prints nothing. SIGINT or SIGTERM ends the wait at once.",
       {kDone,
        {kExitUsage, lasting(fmt::format("usage error, also a period under {} (\"{}\") or over {}", kMinPulseSeconds,
                                         pulse_minimum_words(), kMaxPulseSeconds))},
        {kExitInterrupted, "interrupted by SIGINT"}, {kExitTerminated, "ended by SIGTERM"}},
       {},
       [](const CommandContext& ctx, const Invocation& in) { return run_pulse_wait(ctx, value_or_empty(in, "seconds")); }},
      {"psyche-download", "Print the saved psyche context of an agent",
       {{"--at", "n", ValueKind::version_number, "print version <n> of the history instead, as list-versions numbers it"},
        {"--previous", "", ValueKind::text,
         "print the newest version instead: the context the last save or restore replaced"},
        {"--kept", "n", ValueKind::version_number, "the same as --at <n> (its name before versions were listed)"}},
       {id_argument(ValueKind::saved_agent_id)}, {},
       "Prints the saved context of <id> byte for byte on stdout. Every save keeps the context it replaces in the "
       "history of <id>, which `velk live list-versions <id>` lists by number: --at <n> prints version n, --kept "
       "<n> is the same version under its older name, and --previous is the newest version (the one "
       "list-versions marks). Give at most one of the three. `velk live context-restore <id> <n>` makes a "
       "version current again.",
       {kDone, kUsage},
       {{Refusal::no_home}, {Refusal::invalid_id},
        {Refusal::no_saved_context, "<id> has no saved context, or no version <n> (list-versions lists them)"},
        {Refusal::read_failed_context}, {Refusal::write_failed_context}},
       [](const CommandContext& ctx, const Invocation& in) {
         return run_psyche_download(ctx, value_or_empty(in, "id"), context_version_from(in));
       }},
      {"list-versions", "List the versions kept of an agent's saved psyche context",
       {kJsonOption},
       {id_argument(ValueKind::saved_agent_id)}, {},
       "Prints one row per version in the history of <id>'s context, oldest first: NUMBER (what "
       "psyche-download --at, context-restore and drop-version take), REPOSITORY (the repository it was saved "
       "from; unknown when its record is missing, unreadable or describes other bytes), SAVED (when it was saved, "
       "as list-psyches shows times; - when its record has no time) and SIZE. The newest is marked (previous): "
       "psyche-download --previous prints it. The current context is no version of the history. With no "
       "version kept stdout stays empty and stderr says so. --json prints an array of {\"number\","
       "\"repository\",\"saved_at\",\"size\"}, oldest first, size in bytes, saved_at in UTC, repository "
       "and saved_at null when not known.",
       {kDone, kUsage},
       {{Refusal::no_home}, {Refusal::invalid_id},
        {Refusal::read_failed_context, "the history of <id> cannot be read (its kept directory is a symbolic link, "
                                       "an I/O error)"}},
       [](const CommandContext& ctx, const Invocation& in) {
         return run_list_versions(ctx, value_or_empty(in, "id"), in.has("--json"));
       }},
      {"context-restore", "Make a kept version of an agent's context current again",
       {},
       {id_argument(ValueKind::saved_agent_id), {"n", ValueKind::version_number, "the number of the version, as list-versions shows it"}},
       {},
       "Makes version <n> of the history of <id> its current context, as a save would, without keeping it twice: "
       "the context it replaces joins the history under a new number, and version <n> leaves the history. "
       "Prints nothing on stdout; stderr says the number the replaced context got, and `velk live "
       "context-restore <id> <that number>` undoes the restore.",
       {kDone, kUsage},
       {{Refusal::no_home}, {Refusal::invalid_id},
        {Refusal::no_saved_context, "<id> has no version <n>; `velk live list-versions <id>` lists them"},
        {Refusal::save_failed, "version <n> cannot be made current; the context and its history are as they were"}},
       [](const CommandContext& ctx, const Invocation& in) {
         return run_context_restore(ctx, value_or_empty(in, "id"), version_number_from("<n>", value_or_empty(in, "n")));
       }},
      {"drop-version", "Remove one kept version of an agent's context",
       {{"--force", "", ValueKind::text, "also when it was saved from another repository or its origin is unknown"}},
       {id_argument(ValueKind::saved_agent_id), {"n", ValueKind::version_number, "the number of the version, as list-versions shows it"}},
       {},
       "Removes version <n> from the history of <id>; the current context and every other version stay. A "
       "version saved from another repository, or of unknown origin, is left alone unless --force is given, as "
       "clear-psyche does. Prints nothing on stdout; stderr says what was removed.",
       {kDone, kUsage},
       {{Refusal::no_home}, {Refusal::invalid_id},
        {Refusal::no_saved_context, "<id> has no version <n>; `velk live list-versions <id>` lists them"},
        {Refusal::clear_failed, "version <n> cannot be removed; it is kept as it was"},
        {Refusal::other_repository, "version <n> was saved from another repository, or its origin is unknown; "
                                    "nothing was deleted"}},
       [](const CommandContext& ctx, const Invocation& in) {
         return run_drop_version(ctx, value_or_empty(in, "id"), version_number_from("<n>", value_or_empty(in, "n")),
                                 in.has("--force"));
       }},
      {"clear-psyche", "Remove the saved psyche context of an agent",
       {{"--force", "", ValueKind::text, "also when it was saved from another repository"}},
       {id_argument(ValueKind::saved_agent_id)}, {},
       "Removes the saved context of <id> with every version of its history (--previous and --kept <n> of "
       "psyche-download) and its record, then its directory once empty. A context that another repository saved, "
       "or whose origin is unknown, or with such a version in its history, is left alone unless --force is "
       "given. Prints nothing on stdout; clearing a context that does not exist only says so on stderr.",
       {kDone, kUsage},
       {{Refusal::no_home}, {Refusal::invalid_id}, {Refusal::clear_failed}, {Refusal::other_repository}},
       [](const CommandContext& ctx, const Invocation& in) {
         return run_clear_psyche(ctx, value_or_empty(in, "id"), in.has("--force"));
       }},
      {"context-save", "Save a psyche context for an agent",
       {{"--no-clobber", "", ValueKind::text, "refuse to replace an existing context"}},
       {id_argument(ValueKind::known_agent_id), {"summary", ValueKind::text, "the context text, or - to read it from stdin"}},
       {},
       "Saves <summary> as the context of <id>, replacing the old one atomically, with a record of the "
       "repository it was saved from (the directory whose registry applies here) that names the bytes saved. "
       "The context it replaces joins the history as version n (psyche-download --kept <n>; the newest is "
       "--previous); stderr names n, and warns when the replaced context came from another repository or is of "
       "unknown origin. The history keeps the newest KIV_KEEP_VERSIONS versions (default 10) of each repository. "
       "An empty context is refused: clear-psyche removes one. Never writes a registry. Prints nothing on stdout.",
       {kDone, kUsage},
       {{Refusal::no_home}, {Refusal::invalid_id},
        {Refusal::read_failed_context, "standard input cannot be read (closed, a directory, an I/O error); "
                                       "the old context is kept"},
        {Refusal::empty_context}, {Refusal::save_failed},
        {Refusal::exists_id, "--no-clobber is given and <id> already has a saved context"}},
       [](const CommandContext& ctx, const Invocation& in) {
         return run_context_save(ctx, value_or_empty(in, "id"), value_or_empty(in, "summary"), in.has("--no-clobber"));
       }},
      {"fork", "Create a new agent from the saved context of another",
       {},
       {{"src", ValueKind::saved_agent_id, "the agent whose saved context is copied"},
        {"new", ValueKind::text, "the id of the new agent (same rules as any agent id)"}},
       {},
       "Copies the saved context of <src> to <new> (never over an existing one), records <new> in the "
       "registry that applies here (see Files; created at the repository's root when there is none) with "
       "last_active now and last_used <new>, and prints <new>.",
       {kDone, kUsage},
       {{Refusal::no_home}, {Refusal::invalid_src}, {Refusal::invalid_new}, {Refusal::no_context_to_fork},
        {Refusal::exists}, {Refusal::read_failed_source}, {Refusal::fork_failed}, {Refusal::write_failed_stdout}},
       [](const CommandContext& ctx, const Invocation& in) VELK_TOOL_HOME_NOT_HELD {
         return run_fork(ctx, value_or_empty(in, "src"), value_or_empty(in, "new"));
       }},
      {"add", "Record agents in the registry",
       {},
       {{"id", ValueKind::text, "an agent to record (same rules as any agent id)", Arity::at_least_one}},
       {},
       "Records each <id> in the registry that applies here (see Files; created at the repository's root when "
       "there is none, as fork creates it) with last_active now, in one update: all of them, or none when one "
       "cannot be recorded. The last <id> not listed before becomes last_used; adding only agents already "
       "listed leaves last_used as it is. An <id> already listed keeps its place and gets a new last_active. "
       "Saved contexts and presence records are not touched: an agent just added has nothing behind it yet, "
       "and prune's grace period keeps it. Prints nothing on stdout; on stderr the agents recorded and the "
       "registry, and, when it created the registry inside a git repository, how to keep it out of commits.",
       {kDone, kUsage},
       {{Refusal::invalid_id}, {Refusal::add_failed}},
       [](const CommandContext& ctx, const Invocation& in) VELK_TOOL_HOME_NOT_HELD { return run_add(ctx, in.words); }},
      {"forget", "Remove agents from the registry",
       {{"--context", "", ValueKind::text, "also clear the saved context of each agent forgotten, as clear-psyche does"}},
       {{"id", ValueKind::listed_agent_id, "an agent the registry lists (same rules as any agent id)", Arity::at_least_one}},
       {},
       "Removes every entry of each <id> from the registry that applies here, in one update: all of them, or "
       "none when one is not listed. Every other byte of the file stays as written, last_used included: it "
       "only orders the agents that are listed, so one naming a forgotten agent changes nothing, and the next "
       "fork sets it. Saved contexts and presence records are kept; with --context (which needs the tool home "
       "to exist), the saved context of each agent forgotten is cleared once the registry is written: every "
       "one is tried. Prints nothing on stdout; on stderr one line per agent: forgotten, and with --context "
       "whether its context was cleared, it had none, or it could not be cleared and why.",
       {kDone, kUsage},
       {{Refusal::no_home, "--context is given and neither KIV_HOME nor HOME is set"},
        {Refusal::invalid_id},
        {Refusal::not_listed},
        {Refusal::clear_failed, "with --context: a saved context cannot be removed (<id>: the first such); the "
                                "registry no longer lists the agents, every other context is cleared, and "
                                "clear-psyche clears the rest"},
        {Refusal::forget_failed, "the registry cannot be rewritten (unparseable, another version, nested too deep, "
                                 "not a regular file, a link to nothing, over 1 GiB, unwritable), or with "
                                 "--context the tool home does not exist; it is left as it is"}},
       [](const CommandContext& ctx, const Invocation& in) VELK_TOOL_HOME_NOT_HELD {
         return run_forget(ctx, in.words, in.has("--context"));
       }},
      {"prune", "Forget the registry's agents that left nothing behind",
       {{"--dry-run", "", ValueKind::text, "print what would be forgotten and change nothing", std::nullopt, "-n"},
        {"--expire", "duration", ValueKind::text,
         lasting(fmt::format("keep agents active within this time (default {}): a whole number with s, m, h, d or w, or "
                             "now for none",
                             kDefaultPruneExpiry))}},
       {}, {},
       lasting(fmt::format(
           "Forgets, in one update of the registry that applies here (as forget does), every agent it lists that "
           "left nothing in the tool home, and prints their ids, one a line. Anything at the agent's context "
           "directory ({}/<id>) or presence path ({}/<id>) keeps it, a link to nothing "
           "included, except an empty context directory; one that cannot be looked at refuses. An agent whose "
           "last_active is within the grace period (--expire, default {}; a time in the future does not count) is "
           "kept too, which covers an agent just forked or about to write its presence. The tool home must exist. "
           "Each agent to forget is looked at again just before the registry is replaced, under a lock on the "
           "tool home that context-save, fork, clear-psyche and forget --context hold while they write, so a "
           "context saved meanwhile keeps its agent. With nothing to prune it prints nothing and exits 0; -n "
           "prints the same ids and says on stderr that nothing was changed, or, when it would forget none, how "
           "many listed agents are kept and how many of them by the grace period.",
           kPsycheAgentsDirName, kPresenceDirName, kDefaultPruneExpiry)),
       {kDone, kUsage},
       {{Refusal::no_home},
        {Refusal::prune_failed, "the tool home does not exist or is not a directory, the registry cannot be "
                                "rewritten (as for FORGET_FAILED), or an agent's context directory or presence "
                                "path cannot be looked at; the registry is left as it is"},
        {Refusal::write_failed_stdout, "standard output cannot be written; after the registry changed, stderr "
                                       "names the agents forgotten"}},
       [](const CommandContext& ctx, const Invocation& in) VELK_TOOL_HOME_NOT_HELD {
         const std::string* expire = in.value("--expire");
         return run_prune(ctx, in.has("--dry-run"), expire != nullptr ? *expire : std::string(kDefaultPruneExpiry));
       }},
      {"prune-presence", "Remove the presence records of agents whose process is gone",
       {{"--dry-run", "", ValueKind::text, "print what would be removed and change nothing", std::nullopt, "-n"}},
       {}, {},
       "Removes each presence record under the tool home whose pid no process has (the system says so; a "
       "process of another user counts as running), checking again once the record is renamed aside, so an "
       "agent that rewrote it meanwhile keeps it, and prints their ids, one a line. Records that cannot be read "
       "or are malformed are kept and named on stderr. A pid only means something on the machine that wrote "
       "it: do not use this on a tool home shared between machines. Registries are not touched. -n, when no record "
       "is stale, says on stderr among how many records it looked.",
       {kDone, kUsage},
       {{Refusal::no_home}, {Refusal::prune_presence_failed}, {Refusal::write_failed_stdout}},
       [](const CommandContext& ctx, const Invocation& in) { return run_prune_presence(ctx, in.has("--dry-run")); }},
      {"pick-spec", "Print what a picker should offer, as JSON",
       {{"--resolve", "id", ValueKind::known_agent_id, "report the state of one agent instead: live, offline or unknown"}},
       {}, {},
       "Prints one JSON object whose \"kind\" is prompt-new, auto, all-live, pick or resolve. Offline agents "
       "come most recently active first: the later of the registry's last activity and the agent's latest "
       "context-save from this repository (as its record says, never a file's time; a save dated after now "
       "counts as now, so a skewed clock pins no agent first). The ages in its descriptions are that time "
       "(offline agents) and the time since start (live agents), as in `velk live list --all`. Problems in files are warnings, never failures, "
       "and an id it refuses is reported with \"error\" in the report.",
       {kDone, kUsage},
       {{Refusal::write_failed_stdout},
        {Refusal::out_of_memory, "the agents of the registry fit in the memory allowed (ulimit -v) and its report "
                                 "does not; a registry too big to read at all is only a warning"}},
       [](const CommandContext& ctx, const Invocation& in) {
         const std::string* resolve = in.value("--resolve");
         return run_pick_spec(ctx, resolve ? std::optional(*resolve) : std::nullopt);
       }},
      help_command("a subcommand of live"),
  };
}

std::vector<ReferenceSection> live_reference() {
  return {
      {"Files",
       {{kRegistryRelativePath, "the agent registry: the one of the current directory (or -C <dir>); without "
                                         "one, inside a repository (a .git at or above it, below HOME, on the same "
                                         "file system) the nearest one up to the repository's root, which fork "
                                         "and add create there when there is none"},
        {lasting(fmt::format("{}/<id>/{}", kPresenceDirName, kPresenceInfoName)),
         lasting(fmt::format("the presence record of a running agent, with the marker {}/<id>/{}, under the tool "
                             "home",
                             kPresenceDirName, kPresenceMarkerName))},
        {lasting(fmt::format("{}/<id>/{}", kPsycheAgentsDirName, kPsycheContextName)),
         "a saved psyche context, under the tool home"}}},
      {"Environment",
       {{kToolHomeVariable, lasting(fmt::format("the tool home; when unset or empty, $HOME/{}", kToolHomeDirName))},
        {"HOME", "gives the tool home when KIV_HOME is not set; no repository is looked for at or above it"}}},
      {"Agent states",
       {{"live", lasting(fmt::format("a presence record whose marker {} exists and whose process runs", kPresenceMarkerName))},
        {"stale", lasting(fmt::format("a presence record whose process is gone, or without {}", kPresenceMarkerName))},
        {"offline", "listed in the registry, with no presence record"}}},
  };
}

CommandSpec make_velk_command() {
  CommandSpec live{
      "live", "Manage live agents: who is known, who runs, saved contexts", {}, {}, live_subcommands(),
      "Works on the agent registry that applies in the current directory (see Files) and on presence records and saved contexts under "
      "the tool home.",
      {kDone, {kExitUsage, "usage error: the offending word and the usage of its command"},
       {kExitInterrupted, "pulse-wait ended by SIGINT"}, {kExitTerminated, "pulse-wait ended by SIGTERM"}},
      {}, nullptr, false, live_reference()};
  return {
      "velk",
      "Manage live agents",
      {{kDirectoryOption, "dir", ValueKind::directory,
        "run as if started in <dir>; each -C is taken from the one before",
        Refusal::no_dir},
       {kVersionOption, "", ValueKind::text, "print the version and exit"}},
      {},
      {std::move(live), help_command("a command, then a subcommand"),
       {kCompleteIdsCommand, "Print the agent ids to complete", {},
        {{"set", ValueKind::text, "listed or saved; none: both; then described for what each is", Arity::any}}, {}, "",
        {kDone}, {},
        [](const CommandContext& ctx, const Invocation& in) {
          const bool described = !in.words.empty() && in.words.back() == kDescribedIdsWord;
          const std::string_view set = in.words.empty() || (described && in.words.size() == 1)
                                           ? std::string_view() : std::string_view(in.words.front());
          return run_complete_ids(ctx, set, described);
        },
        true},
       {kCompleteVersionsCommand, "Print the version numbers to complete", {},
        {{"id", ValueKind::text, "the agent whose history to offer; then described for what each is", Arity::any}}, {},
        "", {kDone}, {},
        [](const CommandContext& ctx, const Invocation& in) {
          const bool described = in.words.size() > 1 && in.words[1] == kDescribedIdsWord;
          return run_complete_versions(ctx, in.words.empty() ? std::string() : in.words.front(), described);
        },
        true}},
      "velk manages live agents: which agents a repository knows, which are running and their saved "
      "psyche contexts.",
      {kDone, kUsage},
      {},
  };
}

}  // namespace

const CommandSpec& velk_command() {
  static const CommandSpec root = make_velk_command();
  return root;
}

const CommandSpec* find_subcommand(const CommandSpec& parent, std::string_view name) {
  for (const CommandSpec& sub : parent.subcommands) {
    if (sub.name == name) return &sub;
  }
  return nullptr;
}

std::string_view id_set_word(ValueKind kind) {
  switch (kind) {
    case ValueKind::listed_agent_id: return kListedIdsWord;
    case ValueKind::saved_agent_id: return kSavedIdsWord;
    default: return {};
  }
}

std::vector<std::string> visible_subcommand_names(const CommandSpec& command) {
  std::vector<std::string> names;
  for (const CommandSpec& sub : command.subcommands) {
    if (!sub.hidden) names.emplace_back(sub.name);
  }
  return names;
}

std::vector<OptionSpec> options_with_help(const CommandSpec& command) {
  std::vector<OptionSpec> options = command.options;
  options.push_back(kHelpOption);
  return options;
}

std::vector<RefusalUse> refusals_of(const CommandPath& path) {
  std::vector<RefusalUse> found;
  const auto add = [&found](RefusalUse use) {
    const auto same = [&use](const RefusalUse& had) { return had.refusal == use.refusal; };
    if (std::find_if(found.begin(), found.end(), same) == found.end()) found.push_back(use);
  };
  const CommandSpec& command = *path.back();
  for (const RefusalUse& use : command.refusals) add(use);
  // A command that groups others runs nothing after the options above it:
  // `velk -C <dir> live` is a usage error before <dir> is looked at.
  const bool runs = command.subcommands.empty();
  // Memory can run out in any command that runs, as standard output can fail.
  if (runs) add({Refusal::out_of_memory});
  for (const CommandSpec* at : path) {
    if (at != &command && !runs) continue;
    for (const OptionSpec& option : options_with_help(*at)) {
      if (option.refusal) add({*option.refusal});
    }
  }
  std::sort(found.begin(), found.end(), [](const RefusalUse& a, const RefusalUse& b) { return a.refusal < b.refusal; });
  return found;
}

std::string_view refusal_text(const RefusalUse& use) {
  return use.when.empty() ? refusal_spec(use.refusal).meaning : use.when;
}

std::vector<ExitCodeSpec> exit_statuses_of(const CommandPath& path) {
  std::vector<ExitCodeSpec> statuses = path.back()->exit_codes;
  if (!refusals_of(path).empty()) statuses.push_back({kExitRefused, kRefusedMeaning});
  std::stable_sort(statuses.begin(), statuses.end(), [](const ExitCodeSpec& a, const ExitCodeSpec& b) { return a.code < b.code; });
  return statuses;
}


}  // namespace velk
