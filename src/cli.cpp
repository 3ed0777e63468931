#include "cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <fmt/format.h>
#include <new>
#include <memory>
#include <ostream>

#include "out_of_memory.h"
#include "terminal_text.h"
#include "command_table.h"
#include "help_text.h"
#include "suggest.h"
#include "velk_version.h"
#include "working_directory.h"

namespace velk {

namespace {

// A word of the command line as an error message shows it.
std::string shown(std::string_view word) { return terminal_text(word); }

// One command of the table turned into a CLI11 parser, with the storage its
// options and arguments write into. CLI11 only matches and binds words here:
// every unknown word is left over (allow_extras) and judged below, so each
// message names the word and the command it stood after.
struct ParserNode {
  const CommandSpec* spec = nullptr;
  CLI::App* app = nullptr;
  std::vector<std::string> words;  // of a repeated argument
  std::vector<std::pair<std::string_view, CLI::Option*>> flag_options, value_options;
  std::vector<std::unique_ptr<ParserNode>> children;
};

void declare(ParserNode& node) {
  CLI::App& app = *node.app;
  app.set_help_flag();
  app.allow_extras();
  // One subcommand per level: later words that name a command ("list" as
  // the summary of context-save, "fork" as a help topic) are arguments.
  if (!node.spec->subcommands.empty()) app.require_subcommand(0, 1);
  for (const OptionSpec& option : options_with_help(*node.spec)) {
    const std::string names = option.short_name.empty() ? std::string(option.name)
                                                        : fmt::format("{},{}", option.short_name, option.name);
    if (option.value_name.empty()) {
      node.flag_options.emplace_back(option.name, app.add_flag(names));
    } else {
      node.value_options.emplace_back(option.name, app.add_option(names)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll));
    }
  }
  for (const ArgumentSpec& argument : node.spec->arguments) {
    if (argument.repeated()) {
      app.add_option(std::string(argument.name), node.words);
    } else {
      node.value_options.emplace_back(argument.name, app.add_option(std::string(argument.name)));
    }
  }
  for (const CommandSpec& sub : node.spec->subcommands) {
    auto child = std::make_unique<ParserNode>();
    child->spec = &sub;
    child->app = app.add_subcommand(std::string(sub.name), std::string(sub.summary));
    declare(*child);
    node.children.push_back(std::move(child));
  }
}

// The flags and values `node` was given, without its repeated words: enough
// to judge the line. The words, which may be a hundred thousand ids, are
// taken once, by the command that runs (take_invocation).
Invocation options_of(const ParserNode& node) {
  Invocation invocation;
  for (const auto& [name, option] : node.flag_options) {
    if (option->count() > 0) invocation.flags.emplace(name);
  }
  for (const auto& [name, option] : node.value_options) {
    if (option->count() > 0) invocation.values.emplace(name, option->results());
  }
  return invocation;
}

Invocation take_invocation(ParserNode& node) {
  Invocation invocation = options_of(node);
  invocation.words = std::move(node.words);
  return invocation;
}

// The commands the user reached, root first, each with what it was given.
struct Reached {
  CommandPath path;
  std::vector<ParserNode*> nodes;
};

Reached reached(ParserNode& root) {
  Reached result{{root.spec}, {&root}};
  for (ParserNode* node = &root;;) {
    ParserNode* next = nullptr;
    for (const auto& child : node->children) {
      if (child->app->parsed()) next = child.get();
    }
    if (next == nullptr) return result;
    result.path.push_back(next->spec);
    result.nodes.push_back(next);
    node = next;
  }
}

// What went wrong on the command line, and the command whose usage to show.
struct UsageProblem {
  std::string message;
  CommandPath path;
  std::vector<std::string> suggested;
};

std::vector<std::string> option_names(const CommandSpec& command) {
  std::vector<std::string> names;
  for (const OptionSpec& option : options_with_help(command)) names.emplace_back(option.name);
  return names;
}

std::string_view command_noun(const CommandPath& path) { return path.size() == 1 ? "command" : "subcommand"; }

bool looks_like_option(std::string_view word) { return word.size() > 1 && word.front() == '-'; }

// Flags given a value ("--all=0") and options whose value is missing, which
// CLI11 either accepts or words in its own terms. Walks the words as the
// parser will, descending into each subcommand named.
std::optional<UsageProblem> option_value_problem(const std::vector<std::string>& args) {
  CommandPath path{&velk_command()};
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--") return std::nullopt;
    if (!looks_like_option(word)) {
      if (const CommandSpec* sub = find_subcommand(*path.back(), word)) path.push_back(sub);
      continue;
    }
    const std::string_view name = std::string_view(word).substr(0, word.find('='));
    const bool has_equals = name.size() < word.size();
    for (const OptionSpec& option : options_with_help(*path.back())) {
      if (option.name != name && option.short_name != name) continue;
      if (option.value_name.empty() && has_equals) {
        return UsageProblem{fmt::format("option '{}' takes no value (got '{}')", name, shown(word)), path, {}};
      }
      if (!option.value_name.empty() && !has_equals) {
        if (i + 1 == args.size()) {
          return UsageProblem{fmt::format("option '{}' needs a value <{}>", name, option.value_name), path, {}};
        }
        ++i;
      }
    }
  }
  return std::nullopt;
}

// For a word that is no command of `root`: the whole command lines it may
// have meant, "velk live list" for "list" (or a slip of it), "velk --version"
// for "version".
std::vector<std::string> top_level_suggestions(const CommandSpec& root, std::string_view word) {
  std::vector<std::string> lines;
  // The word itself when it is known there, else the words close to it.
  const auto near = [](const std::vector<std::string>& known, std::string_view as) {
    if (std::find(known.begin(), known.end(), as) != known.end()) return std::vector<std::string>{std::string(as)};
    return suggestions(as, known);
  };
  for (const CommandSpec& sub : root.subcommands) {
    if (sub.hidden || sub.subcommands.empty()) continue;
    for (const std::string& name : near(visible_subcommand_names(sub), word)) {
      if (name != kHelpCommandName) lines.push_back(fmt::format("{} {} {}", root.name, sub.name, name));
    }
  }
  if (lines.empty() && !looks_like_option(word)) {
    for (const std::string& option : near(option_names(root), fmt::format("--{}", word))) {
      lines.push_back(fmt::format("{} {}", root.name, option));
    }
  }
  return lines;
}

// A word no command took: an unknown option, (sub)command or extra argument.
std::optional<UsageProblem> leftover_word_problem(const Reached& at) {
  for (std::size_t level = 0; level < at.nodes.size(); ++level) {
    const CommandPath path(at.path.begin(), at.path.begin() + static_cast<std::ptrdiff_t>(level) + 1);
    const CommandSpec& command = *path.back();
    for (const std::string& word : at.nodes[level]->app->remaining()) {
      if (word == "--") continue;
      if (looks_like_option(word)) {
        const std::string bare = word.substr(0, word.find('='));
        return UsageProblem{fmt::format("unknown option '{}'", shown(word)), path, suggestions(bare, option_names(command))};
      }
      if (!command.subcommands.empty()) {
        std::vector<std::string> suggested = suggestions(word, visible_subcommand_names(command));
        if (suggested.empty() && path.size() == 1) suggested = top_level_suggestions(command, word);
        return UsageProblem{fmt::format("unrecognized {} '{}'", command_noun(path), shown(word)), path, suggested};
      }
      return UsageProblem{fmt::format("unexpected argument '{}'", shown(word)), path, {}};
    }
  }
  return std::nullopt;
}

std::optional<UsageProblem> missing_word_problem(const Reached& at) {
  const CommandSpec& command = *at.path.back();
  if (!command.subcommands.empty()) {
    if (at.path.size() == 1) return UsageProblem{"missing command", at.path, {}};
    return UsageProblem{fmt::format("missing subcommand after '{}'", command.name), at.path, {}};
  }
  const Invocation given = options_of(*at.nodes.back());
  for (const ArgumentSpec& argument : command.arguments) {
    const bool missing = argument.repeated() ? at.nodes.back()->words.empty() : given.value(argument.name) == nullptr;
    if (argument.required() && missing) {
      return UsageProblem{fmt::format("missing argument <{}>", argument.name), at.path, {}};
    }
  }
  return std::nullopt;
}

[[nodiscard]] int report(const CommandContext& ctx, const UsageProblem& problem) {
  // Commands word their own usage errors and may quote a word as given.
  ctx.err << "error: " << terminal_text(problem.message) << '\n';
  if (!problem.suggested.empty()) ctx.err << did_you_mean(problem.suggested) << '\n';
  ctx.err << usage_line(problem.path) << '\n'
          << fmt::format("Run '{} --help' for more.\n", command_words(problem.path));
  return kExitUsage;
}

// `help [<command>...]`: the page of the command the words name, from the
// command above `help`. At the top, a subcommand of live is found too.
[[nodiscard]] int run_help(const CommandContext& ctx, CommandPath path, const std::vector<std::string>& topics) {
  const CommandPath help_path = path;
  path.pop_back();
  for (const std::string& topic : topics) {
    const CommandSpec* found = find_subcommand(*path.back(), topic);
    if (found == nullptr && path.size() == 1) {
      const CommandSpec& live = *find_subcommand(*path.back(), "live");
      if ((found = find_subcommand(live, topic)) != nullptr) path.push_back(&live);
    }
    if (found == nullptr || found->hidden) {
      std::vector<std::string> suggested = suggestions(topic, visible_subcommand_names(*path.back()));
      // At the top, a slip of a subcommand of live, which help finds there too.
      if (suggested.empty() && path.size() == 1) {
        suggested = suggestions(topic, visible_subcommand_names(*find_subcommand(*path.back(), "live")));
      }
      return report(ctx, {fmt::format("unknown help topic '{}'", shown(topic)), help_path, suggested});
    }
    path.push_back(found);
  }
  ctx.out << help_page(path, ctx.help_width);
  return kExitOk;
}

// The deepest command whose -h/--help was given.
std::optional<CommandPath> help_requested(const Reached& at) {
  for (std::size_t level = at.nodes.size(); level-- > 0;) {
    if (options_of(*at.nodes[level]).has(kHelpOption.name)) {
      return CommandPath(at.path.begin(), at.path.begin() + static_cast<std::ptrdiff_t>(level) + 1);
    }
  }
  return std::nullopt;
}

[[nodiscard]] int run_chosen(const CommandContext& ctx, const CommandPath& path, const Invocation& given) {
  const CommandSpec& command = *path.back();
  if (command.name == kHelpCommandName) return run_help(ctx, path, given.words);
  try {
    return command.run(ctx, given);
  } catch (const UsageError& e) {
    return report(ctx, {e.what(), path, {}});
  }
}

// OUT_OF_MEMORY:<command>, and the step that ran out when it is known.
// Every writer replaces its file whole, so what it was writing is as it was
// unless the step says otherwise.
[[nodiscard]] int refuse_out_of_memory(const CommandContext& ctx, std::string_view command, const char* step) {
  const std::string_view what = step != nullptr ? step : kFilesLeftAsTheyWere;
  return refuse(ctx, Refusal::out_of_memory, command,
                fmt::format("{}{}{}{} or make the registry smaller, and try again", kRanOutOfMemory,
                            step != nullptr ? " while " : "", what, kAllowMoreMemory));
}

// A command line read: the command to run with what it was given, or the
// exit code of what was done instead (help, the version, a usage error).
struct ParsedLine {
  std::optional<int> done;
  CommandPath path;
  Invocation given;
  std::vector<std::string> directories;  // each -C, in order
};

[[nodiscard]] ParsedLine parse_line(std::vector<std::string> args, const CommandContext& ctx);
[[nodiscard]] int run_parsed(ParsedLine line, const CommandContext& ctx);

}  // namespace

int run_cli(std::vector<std::string> args, const CommandContext& ctx) {
  // Bare `velk` is a request for orientation, as in version control tools:
  // the overview of every command, on stdout, and success; no word of it is
  // wrong. A command line with any word ("velk -C x") still needs a command.
  if (args.empty()) {
    ctx.out << overview_page(velk_command(), ctx.help_width);
    return kExitOk;
  }
  // Named now: the words are handed on, and memory may run out later.
  const std::string_view command = command_named(args);
  try {
    return run_parsed(parse_line(std::move(args), ctx), ctx);
  } catch (const OutOfMemory& e) {
    return refuse_out_of_memory(ctx, command, e.step());
  } catch (const std::bad_alloc&) {
    return refuse_out_of_memory(ctx, command, nullptr);
  }
}

namespace {

// The parser, and every copy of the words it keeps, is gone once this
// returns: the command runs on the one copy it is handed.
[[nodiscard]] ParsedLine parse_line(std::vector<std::string> args, const CommandContext& ctx) {
  if (const auto problem = option_value_problem(args)) return {report(ctx, *problem), {}, {}, {}};

  ParserNode root;
  root.spec = &velk_command();
  CLI::App app(std::string(root.spec->summary), std::string(root.spec->name));
  root.app = &app;
  declare(root);
  std::reverse(args.begin(), args.end());  // CLI11 takes the arguments last first
  try {
    app.parse(args);
  } catch (const CLI::ParseError& e) {
    // Whatever the checks above did not foresee, still as a usage error.
    return {report(ctx, {fmt::format("cannot read the command line: {}", shown(e.what())), {root.spec}, {}}), {}, {}, {}};
  }
  std::vector<std::string>().swap(args);

  Reached at = reached(root);
  if (const auto help = help_requested(at)) {
    ctx.out << help_page(*help, ctx.help_width);
    return {kExitOk, {}, {}, {}};
  }
  if (const auto problem = leftover_word_problem(at)) return {report(ctx, *problem), {}, {}, {}};
  Invocation top = options_of(root);
  if (top.has(kVersionOption)) {
    ctx.out << "velk " << kVelkVersion << '\n';
    return {kExitOk, {}, {}, {}};
  }
  if (const auto problem = missing_word_problem(at)) return {report(ctx, *problem), {}, {}, {}};
  ParsedLine line{std::nullopt, std::move(at.path), take_invocation(*at.nodes.back()), {}};
  if (const auto directories = top.values.find(kDirectoryOption); directories != top.values.end()) {
    line.directories = std::move(directories->second);
  }
  return line;
}

[[nodiscard]] int run_parsed(ParsedLine line, const CommandContext& ctx) {
  if (line.done) return *line.done;
  if (line.directories.empty()) return run_chosen(ctx, line.path, line.given);
  const std::optional<std::filesystem::path> tool_home =
      ctx.tool_home ? std::optional(ctx.tool_home->path()) : std::nullopt;
  const WorkingDirectory moved = change_directory(ctx.cwd, tool_home, line.directories);
  if (!moved.problem.empty()) return refuse(ctx, Refusal::no_dir, moved.named, moved.problem);
  CommandContext there = ctx;  // all else as velk started, the environment's values included
  there.cwd = moved.cwd;
  there.tool_home = moved.tool_home ? std::optional(ToolHome(*moved.tool_home)) : std::nullopt;
  return run_chosen(there, line.path, line.given);
}

}  // namespace

}  // namespace velk
