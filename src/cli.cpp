#include "cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <fmt/format.h>
#include <functional>
#include <ostream>

#include "commands.h"

#ifndef VELK_VERSION
#define VELK_VERSION "0.0.0"
#endif

namespace velk {

namespace {

// Every value any subcommand takes; each row binds the ones it needs.
struct LiveOptions {
  bool all = false;
  bool json = false;
  std::string id, src, new_id, summary, seconds;
  std::optional<std::string> resolve;
};

struct Subcommand {
  const char* name;
  const char* arguments;  // for the Usage line
  const char* help;
  std::function<void(CLI::App&, LiveOptions&)> declare;
  std::function<int(const CommandContext&, const LiveOptions&)> run;
};

void id_argument(CLI::App& app, std::string& id) { app.add_option("id", id, "agent id")->required(); }

const std::vector<Subcommand>& subcommands() {
  static const std::vector<Subcommand> table = {
      {"list", "[--all] [--json]", "List running agents",
       [](CLI::App& app, LiveOptions& o) {
         app.add_flag("--all", o.all, "Include offline agents of this repository and stale records");
         app.add_flag("--json", o.json, "Print a JSON array");
       },
       [](const CommandContext& ctx, const LiveOptions& o) { return run_list(ctx, o.all, o.json); }},
      {"list-psyches", "[--json]", "List agents with a saved psyche context",
       [](CLI::App& app, LiveOptions& o) { app.add_flag("--json", o.json, "Print a JSON array"); },
       [](const CommandContext& ctx, const LiveOptions& o) { return run_list_psyches(ctx, o.json); }},
      {"pulse-wait", "<seconds>", "Wait one pulse period (at least 60 seconds)",
       [](CLI::App& app, LiveOptions& o) { app.add_option("seconds", o.seconds, "pulse period in seconds")->required(); },
       [](const CommandContext& ctx, const LiveOptions& o) { return run_pulse_wait(ctx, o.seconds); }},
      {"psyche-download", "<id>", "Print the saved psyche context of an agent",
       [](CLI::App& app, LiveOptions& o) { id_argument(app, o.id); },
       [](const CommandContext& ctx, const LiveOptions& o) { return run_psyche_download(ctx, o.id); }},
      {"clear-psyche", "<id>", "Remove the saved psyche context of an agent",
       [](CLI::App& app, LiveOptions& o) { id_argument(app, o.id); },
       [](const CommandContext& ctx, const LiveOptions& o) { return run_clear_psyche(ctx, o.id); }},
      {"context-save", "<id> <summary|->", "Save a psyche context for an agent ('-' reads it from stdin)",
       [](CLI::App& app, LiveOptions& o) {
         id_argument(app, o.id);
         app.add_option("summary", o.summary, "the context text, or - for standard input")->required();
       },
       [](const CommandContext& ctx, const LiveOptions& o) { return run_context_save(ctx, o.id, o.summary); }},
      {"fork", "<src> <new>", "Create a new agent from the saved context of another",
       [](CLI::App& app, LiveOptions& o) {
         app.add_option("src", o.src, "agent to fork from")->required();
         app.add_option("new", o.new_id, "id of the new agent")->required();
       },
       [](const CommandContext& ctx, const LiveOptions& o) { return run_fork(ctx, o.src, o.new_id); }},
      {"pick-spec", "[--resolve <id>]", "Print what a picker should offer, as JSON",
       [](CLI::App& app, LiveOptions& o) { app.add_option("--resolve", o.resolve, "report the state of one agent"); },
       [](const CommandContext& ctx, const LiveOptions& o) { return run_pick_spec(ctx, o.resolve); }},
  };
  return table;
}

const Subcommand* find_subcommand(std::string_view name) {
  for (const Subcommand& sub : subcommands()) {
    if (name == sub.name) return &sub;
  }
  return nullptr;
}

std::string usage_line(const Subcommand* sub) {
  if (sub == nullptr) return "Usage: velk live <subcommand> [args]   (velk live --help lists them)";
  return fmt::format("Usage: velk live {} {}", sub->name, sub->arguments);
}

int usage_error(const CommandContext& ctx, std::string_view message, const Subcommand* sub) {
  ctx.err << "error: " << message << '\n' << usage_line(sub) << '\n';
  return kExitUsage;
}

// The command words the user asked for: the first word that is not an
// option, and the first after `live`.
struct RequestedWords {
  std::optional<std::string> command, subcommand;
};

RequestedWords requested_words(const std::vector<std::string>& args) {
  RequestedWords words;
  for (const std::string& arg : args) {
    if (arg.starts_with("-")) continue;
    if (!words.command) {
      words.command = arg;
    } else {
      words.subcommand = arg;
      break;
    }
  }
  return words;
}

// The first word after the subcommand that looks like an option the
// subcommand does not have ("-" alone means stdin, not an option).
std::optional<std::string> unknown_option(const CLI::App* sub, const std::vector<std::string>& args) {
  if (sub == nullptr) return std::nullopt;
  const auto start = std::find(args.begin(), args.end(), sub->get_name());
  for (auto it = start; it != args.end(); ++it) {
    if (it->size() < 2 || !it->starts_with("-")) continue;
    const std::string name = it->substr(0, it->find('='));
    if (sub->get_option_no_throw(name) == nullptr && name != "--help" && name != "-h") return *it;
  }
  return std::nullopt;
}

// CLI11's message in this tool's words, naming the offending argument.
std::string parse_error_message(const CLI::ParseError& error, const RequestedWords& words, const CLI::App* sub,
                                const std::vector<std::string>& args) {
  if (const auto option = unknown_option(sub, args)) return fmt::format("unexpected argument '{}'", *option);
  const std::string what = error.what();
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    const auto colon = what.find(": ");
    return fmt::format("unexpected argument '{}'", colon == std::string::npos ? what : what.substr(colon + 2));
  }
  if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
    if (!words.command) return "missing command: velk live <subcommand>";
    if (!words.subcommand) return "missing subcommand after 'live'";
    const auto suffix = what.find(" is required");
    if (suffix != std::string::npos) return fmt::format("missing argument <{}>", what.substr(0, suffix));
  }
  return what;
}

}  // namespace

int run_cli(const std::vector<std::string>& args, const CommandContext& ctx) {
  CLI::App app("velk: manage live agents", "velk");
  app.set_version_flag("--version", VELK_VERSION);
  app.require_subcommand(1);
  CLI::App* live = app.add_subcommand("live", "Manage live agents: who is known, who runs, saved contexts");
  live->require_subcommand(1);

  LiveOptions options;
  const Subcommand* chosen = nullptr;
  for (const Subcommand& sub : subcommands()) {
    CLI::App* app_sub = live->add_subcommand(sub.name, sub.help);
    sub.declare(*app_sub, options);
    app_sub->callback([&chosen, &sub] { chosen = &sub; });
  }

  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes the arguments last first
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e, ctx.out, ctx.err);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e, ctx.out, ctx.err);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e, ctx.out, ctx.err);
  } catch (const CLI::ParseError& e) {
    const RequestedWords words = requested_words(args);
    if (words.command && *words.command != "live") {
      return usage_error(ctx, fmt::format("unrecognized subcommand '{}'", *words.command), nullptr);
    }
    const Subcommand* sub = words.subcommand ? find_subcommand(*words.subcommand) : nullptr;
    if (words.subcommand && sub == nullptr) {
      return usage_error(ctx, fmt::format("unrecognized subcommand '{}'", *words.subcommand), nullptr);
    }
    const CLI::App* app_sub = sub != nullptr ? live->get_subcommand(sub->name) : nullptr;
    return usage_error(ctx, parse_error_message(e, words, app_sub, args), sub);
  }
  if (chosen == nullptr) return usage_error(ctx, "no subcommand given", nullptr);
  try {
    return chosen->run(ctx, options);
  } catch (const UsageError& e) {
    return usage_error(ctx, e.what(), chosen);
  }
}

}  // namespace velk
