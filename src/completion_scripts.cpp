#include "completion_scripts.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <set>

#include "documented_commands.h"
#include "help_text.h"

namespace velk {

namespace {

// A word to offer with what it means: a subcommand's summary, an option's help.
struct Described {
  std::string word;
  std::string_view description;
};

// What bash and zsh do differently; the walk over the words is the same.
struct PosixShell {
  std::string_view first_word;                 // index of the word after "velk"
  std::string_view current_word;               // the word being completed
  std::string_view cursor;                     // index of that word
  std::string_view word_at;                    // the i-th word
  std::function<std::string(const std::vector<std::string>&)> offer_words;
  // Subcommands and options, whose descriptions zsh shows beside them (as
  // fish does); `what` names the group ("subcommand", "option").
  std::function<std::string(const std::vector<Described>&, std::string_view what)> offer_described;
  std::string_view offer_ids;  // with kIdSetMarker where the set's word goes
  std::string_view offer_directories;
  std::string_view offer_versions;  // of the id that is the command's first argument, $first_arg
};

// Where offer_ids names the set of ids it offers.
constexpr std::string_view kIdSetMarker = "@SET@";

// The word of the set of ids a value of `kind` takes, as the shell passes
// it to _velk_ids: '' for both.
std::string id_set_argument(ValueKind kind) {
  const std::string_view word = id_set_word(kind);
  return word.empty() ? std::string("''") : std::string(word);
}

std::string offer_ids(const PosixShell& shell, ValueKind kind) {
  std::string action(shell.offer_ids);
  action.replace(action.find(kIdSetMarker), kIdSetMarker.size(), id_set_argument(kind));
  return action;
}

std::vector<Described> described_options(const CommandSpec& spec) {
  std::vector<Described> offers;
  for (const OptionSpec& option : options_with_help(spec)) {
    if (!option.short_name.empty()) offers.push_back({std::string(option.short_name), option.help});
    offers.push_back({std::string(option.name), option.help});
  }
  return offers;
}

std::vector<Described> described_subcommands(const CommandSpec& spec) {
  std::vector<Described> offers;
  for (const CommandSpec& sub : spec.subcommands) {
    if (!sub.hidden) offers.push_back({std::string(sub.name), sub.summary});
  }
  return offers;
}

std::vector<std::string> words_of(const std::vector<Described>& offers) {
  std::vector<std::string> words;
  for (const Described& offer : offers) words.push_back(offer.word);
  return words;
}

// zsh quotes in single quotes, where a ' is written '\''.
std::string zsh_quoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// zsh's _describe takes "word:description", a colon in the word escaped.
std::string zsh_describe(const std::vector<Described>& offers, std::string_view what) {
  std::vector<std::string> entries;
  for (const Described& offer : offers) {
    std::string word;
    for (const char c : offer.word) word += c == ':' ? std::string("\\:") : std::string(1, c);
    entries.push_back(zsh_quoted(fmt::format("{}:{}", word, offer.description)));
  }
  return fmt::format("local -a described=({}); _describe -t {}s {} described", fmt::join(entries, " "), what,
                     zsh_quoted(what));
}

// The words an argument of `kind` takes, as a shell action; empty for free text.
std::string argument_action(const PosixShell& shell, ValueKind kind, const CommandAt& at) {
  switch (kind) {
    case ValueKind::known_agent_id:
    case ValueKind::listed_agent_id:
    case ValueKind::saved_agent_id: return offer_ids(shell, kind);
    case ValueKind::directory: return std::string(shell.offer_directories);
    case ValueKind::command_word: return shell.offer_words(help_topics(*at.parent));
    case ValueKind::version_number: return std::string(shell.offer_versions);
    default: return "";
  }
}

std::string quoted_patterns(const std::vector<std::string>& patterns) {
  std::vector<std::string> quoted;
  for (const std::string& pattern : patterns) quoted.push_back(fmt::format("\"{}\"", pattern));
  return fmt::format("{}", fmt::join(quoted, "|"));
}

// The completion function body shared by bash and zsh: walk the words before
// the cursor to the command they name, then offer what may come next.
std::string posix_function_body(const CommandSpec& root, const PosixShell& shell) {
  const std::vector<CommandAt> commands = visible_commands(root);
  std::vector<std::string> value_options, descents;
  std::string value_actions, option_cases, argument_cases;
  for (const CommandAt& at : commands) {
    for (const OptionSpec& option : at.spec->options) {
      if (option.value_name.empty()) continue;
      const std::string key = fmt::format("{}:{}", at.words, option.name);
      value_options.push_back(key);
      // A value of free text (a duration) is offered nothing, but still taken.
      const std::string action = argument_action(shell, option.value, at);
      value_actions += fmt::format("    \"{}\") {}return ;;\n", key, action.empty() ? "" : action + "; ");
    }
    for (const CommandSpec& sub : at.spec->subcommands) {
      if (!sub.hidden) descents.push_back(fmt::format("{}:{}", at.words, sub.name));
    }
    option_cases += fmt::format("      \"{}\") {} ;;\n", at.words, shell.offer_described(described_options(*at.spec), "option"));
    if (!at.spec->subcommands.empty()) {
      argument_cases += fmt::format("    \"{}:\"*) {} ;;\n", at.words,
                                    shell.offer_described(described_subcommands(*at.spec), "subcommand"));
    }
    for (std::size_t i = 0; i < at.spec->arguments.size(); ++i) {
      const ArgumentSpec& argument = at.spec->arguments[i];
      const std::string action = argument_action(shell, argument.value, at);
      if (action.empty()) continue;
      argument_cases += fmt::format("    \"{}:{}\"{}) {} ;;\n", at.words, argument.repeated() ? "" : std::to_string(i),
                                    argument.repeated() ? "*" : "", action);
    }
  }
  return fmt::format(
      "  local cur={cur} cmdpath={root} nargs=0 value_of=\"\" first_arg=\"\" word i\n"
      "  local -a dirs=()\n"
      "  for ((i = {first}; i < {cursor}; i++)); do\n"
      "    word={word_at}\n"
      "    if [[ -n $value_of ]]; then\n"
      "      [[ $value_of == \"{root}:{dir_option}\" ]] && dirs+=({dir_option} \"$(_velk_expand \"$word\")\")\n"
      "      value_of=\"\"\n"
      "      continue\n"
      "    fi\n"
      "    case \"$cmdpath:$word\" in\n"
      "      {value_options}) value_of=\"$cmdpath:$word\" ;;\n"
      "      {descents}) cmdpath=\"$cmdpath $word\"; nargs=0; first_arg=\"\" ;;\n"
      "      *) [[ $word == -?* ]] || {{ nargs=$((nargs + 1)); [[ $nargs == 1 ]] && first_arg=$word; }} ;;\n"
      "    esac\n"
      "  done\n"
      "  case \"$value_of\" in\n"
      "{value_actions}"
      "    ?*) return ;;\n"
      "  esac\n"
      "  if [[ $cur == -* ]]; then\n"
      "    case \"$cmdpath\" in\n"
      "{option_cases}"
      "    esac\n"
      "    return\n"
      "  fi\n"
      "  case \"$cmdpath:$nargs\" in\n"
      "{argument_cases}"
      "  esac\n",
      fmt::arg("cur", shell.current_word), fmt::arg("root", root.name), fmt::arg("first", shell.first_word),
      fmt::arg("cursor", shell.cursor), fmt::arg("word_at", shell.word_at), fmt::arg("dir_option", kDirectoryOption),
      fmt::arg("value_options", quoted_patterns(value_options)), fmt::arg("descents", quoted_patterns(descents)),
      fmt::arg("value_actions", value_actions), fmt::arg("option_cases", option_cases),
      fmt::arg("argument_cases", argument_cases));
}

// What a word of the command line is once the shell has expanded it: a
// leading ~ or ~user, $NAME and ${NAME}, quotes and backslashes. Only words
// made of those are expanded (by the shell itself, in a subshell that does
// not glob); a word that would run a command or glob, or is unfinished, is
// printed as typed and the function fails.
constexpr std::string_view kPosixExpandFunction = R"sh(_velk_expand() {
  local name='[A-Za-z_][A-Za-z0-9_]*'
  local variable='\$'"$name"'|\$\{'"$name"'\}'
  local plain='[^][:space:]$`\"'"'"';&|<>(){}*?#!~[]'
  local safe="^(~[A-Za-z0-9._-]*)?($plain|\\\\.|'[^']*'|\"([^\"\\\\\$\`]|\\\\.|$variable)*\"|$variable)*\$"
  if [[ $1 =~ $safe ]]; then
    (@NO_GLOB@; eval "printf '%s' $1")
  else
    printf '%s' "$1"
    return 1
  fi
}
)sh";

// The helpers both POSIX shells' scripts start with: expanding a word (in a
// subshell where `no_glob` turned globbing off), and velk's own list of ids.
std::string posix_helper_functions(const CommandSpec& root, std::string_view no_glob) {
  std::string expand(kPosixExpandFunction);
  const std::string_view marker = "@NO_GLOB@";
  expand.replace(expand.find(marker), marker.size(), no_glob);
  // _velk_ids <set> [-C <dir>]...: the set's word ('' for both), then the -C options.
  // _velk_versions <id> [-C <dir>]...: the versions of <id>, none before an id is typed.
  return expand +
         fmt::format("\n_velk_ids() {{\n  local set=$1\n  shift\n  command {} \"$@\" {} ${{set:+\"$set\"}} 2>/dev/null\n}}\n",
                     root.name, kCompleteIdsCommand) +
         fmt::format("\n_velk_versions() {{\n  local id=$1\n  shift\n  [[ -n $id ]] || return 0\n"
                     "  command {} \"$@\" {} \"$id\" 2>/dev/null\n}}\n",
                     root.name, kCompleteVersionsCommand);
}

// bash's directories for a word being typed, one a line (names with spaces,
// a directory named *), the word expanded first; a ~ is left to compgen,
// which keeps it in what it offers.
constexpr std::string_view kBashDirectoriesFunction = R"sh(_velk_directories() {
  local typed=$1 dir
  if [[ $typed == "~"* && $typed != *[\"\'\$\\]* ]]; then
    dir=$typed
  else
    dir=$(_velk_expand "$typed") || dir=$(_velk_expand "$typed${typed:0:1}") || dir=$typed
  fi
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -d -- "$dir")
}
)sh";

// bash splits the line at the characters of COMP_WORDBREAKS, so
// `-C a:b` reaches a completion as the words `a`, `:` and `b`. Those of
// them that are no shell syntax (=, :, @) are joined back by
// bash-completion's own helper (_comp_get_words from 2.12 on,
// _get_comp_words_by_ref before); without bash-completion the words stay
// as bash split them. What bash replaces is its own last word, so what the
// joined word holds before it is taken off each offer.
constexpr std::string_view kBashEntryFunction = R"sh(_velk() {
  COMPREPLY=()
  local -a words=("${COMP_WORDS[@]}")
  local cword=$COMP_CWORD
  if declare -F _comp_get_words >/dev/null; then
    _comp_get_words -n =:@ words cword
  elif declare -F _get_comp_words_by_ref >/dev/null; then
    _get_comp_words_by_ref -n =:@ words cword
  fi
  _velk_offer
  local typed=${COMP_WORDS[COMP_CWORD]} joined=${words[cword]}
  if [[ $joined != "$typed" && $joined == *"$typed" ]]; then
    local lead=${joined%"$typed"}
    COMPREPLY=("${COMPREPLY[@]#"$lead"}")
  fi
}
)sh";

std::string single_quoted_words(const std::vector<std::string>& words) { return fmt::format("{}", fmt::join(words, " ")); }

// fish quotes descriptions in single quotes, where only \ and ' need escaping.
std::string fish_quoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string fish_option_flags(const OptionSpec& option) {
  std::string flags;
  if (!option.short_name.empty()) flags += fmt::format(" -s {}", option.short_name.substr(1));
  if (option.name.starts_with("--")) {
    flags += fmt::format(" -l {}", option.name.substr(2));
  } else {
    flags += fmt::format(" -s {}", option.name.substr(1));
  }
  return flags;
}

// How many words name the command `at` ("velk live fork": 2 after velk).
std::size_t command_depth(const CommandAt& at) { return static_cast<std::size_t>(std::count(at.words.begin(), at.words.end(), ' ')); }

std::string fish_value_action(ValueKind kind, const CommandAt& at) {
  switch (kind) {
    case ValueKind::known_agent_id:
    case ValueKind::listed_agent_id:
    case ValueKind::saved_agent_id: {
      // Each id comes with what it is (listed, saved, live) as its description.
      const std::string_view set = id_set_word(kind);
      return fmt::format(" -a '(__velk_ids{}{} {})'", set.empty() ? "" : " ", set, kDescribedIdsWord);
    }
    case ValueKind::directory: return " -a '(__fish_complete_directories)'";
    // The id is the command's first argument: the word after those naming it.
    case ValueKind::version_number: return fmt::format(" -a '(__velk_versions {})'", command_depth(at) + 1);
    case ValueKind::command_word: return fmt::format(" -a {}", fish_quoted(single_quoted_words(help_topics(*at.parent))));
    default: return "";
  }
}

// __velk_versions <n>: the versions of the agent the n-th word names that
// is no option and no option's value (velk's own words not counted), with
// what each is; the -C options before it apply.
std::string fish_versions_function(const CommandSpec& root, const std::vector<CommandAt>& commands) {
  std::set<std::string> value_names;
  for (const CommandAt& at : commands) {
    for (const OptionSpec& option : at.spec->options) {
      if (option.value_name.empty()) continue;
      value_names.insert(fish_quoted(option.name));
      if (!option.short_name.empty()) value_names.insert(fish_quoted(option.short_name));
    }
  }
  return fmt::format(
      "function __velk_versions\n"
      "    set -l dirs\n"
      "    set -l positional\n"
      "    set -l value_of ''\n"
      "    for word in (commandline -opc)[2..-1]\n"
      "        if test -n \"$value_of\"\n"
      "            test \"$value_of\" = {1}; and set -a dirs {1} (__velk_expand $word)\n"
      "            set value_of ''\n"
      "            continue\n"
      "        end\n"
      "        switch $word\n"
      "            case {2}\n"
      "                set value_of $word\n"
      "            case '-?*'\n"
      "            case '*'\n"
      "                set -a positional $word\n"
      "        end\n"
      "    end\n"
      "    set -q positional[$argv[1]]; or return\n"
      "    command {0} $dirs {3} $positional[$argv[1]] {4} 2>/dev/null\n"
      "end\n",
      root.name, kDirectoryOption, fmt::join(value_names, " "), kCompleteVersionsCommand, kDescribedIdsWord);
}

std::string bash_offer_words(const std::vector<std::string>& words) {
  return fmt::format("mapfile -t COMPREPLY < <(compgen -W \"{}\" -- \"$cur\")", single_quoted_words(words));
}

}  // namespace

std::string bash_completion(const CommandSpec& root) {
  const PosixShell bash{
      "1", "${words[cword]}", "cword", "${words[i]}",
      bash_offer_words,
      [](const std::vector<Described>& offers, std::string_view) { return bash_offer_words(words_of(offers)); },
      "mapfile -t COMPREPLY < <(compgen -W \"$(_velk_ids @SET@ \"${dirs[@]}\")\" -- \"$cur\")",
      "_velk_directories \"$cur\"",
      "mapfile -t COMPREPLY < <(compgen -W \"$(_velk_versions \"$first_arg\" \"${dirs[@]}\")\" -- \"$cur\")"};
  return fmt::format(
      "# bash completion for {0}. Generated from {0}'s command table: do not edit.\n"
      "\n"
      "{1}"
      "\n"
      "{3}"
      "\n"
      "# What to offer, from the words and the cursor's word index _velk sets.\n"
      "_velk_offer() {{\n"
      "{2}"
      "}}\n"
      "\n"
      "{4}"
      "\n"
      "complete -F _velk {0}\n",
      root.name, posix_helper_functions(root, "set -f"), posix_function_body(root, bash), kBashDirectoriesFunction,
      kBashEntryFunction);
}

std::string zsh_completion(const CommandSpec& root) {
  const PosixShell zsh{
      "2", "${words[CURRENT]}", "CURRENT", "${words[i]}",
      [](const std::vector<std::string>& words) { return fmt::format("compadd -- {}", single_quoted_words(words)); },
      zsh_describe,
      "local -a ids; ids=(${(f)\"$(_velk_ids @SET@ \"${dirs[@]}\")\"}); compadd -a ids", "_files -/",
      "local -a versions; versions=(${(f)\"$(_velk_versions \"$first_arg\" \"${dirs[@]}\")\"}); compadd -a versions"};
  return fmt::format(
      "#compdef {0}\n"
      "# zsh completion for {0}. Generated from {0}'s command table: do not edit.\n"
      "\n"
      "{1}"
      "\n"
      "_velk() {{\n"
      "{2}"
      "}}\n"
      "\n"
      "_velk \"$@\"\n",
      root.name, posix_helper_functions(root, "setopt noglob"), posix_function_body(root, zsh));
}

std::string fish_completion(const CommandSpec& root) {
  const std::vector<CommandAt> commands = visible_commands(root);
  std::vector<std::string> value_options, descents;
  std::string lines;
  for (const CommandAt& at : commands) {
    const std::string here = fmt::format("-n {}", fish_quoted(fmt::format("__velk_at '{}'", at.words)));
    for (const OptionSpec& option : options_with_help(*at.spec)) {
      if (!option.value_name.empty()) value_options.push_back(fmt::format("'{}:{}'", at.words, option.name));
      lines += fmt::format("complete -c {} {}{}{}{} -d {}\n", root.name, here, fish_option_flags(option),
                           option.value_name.empty() ? "" : " -x", fish_value_action(option.value, at), fish_quoted(option.help));
    }
    for (const CommandSpec& sub : at.spec->subcommands) {
      if (sub.hidden) continue;
      descents.push_back(fmt::format("'{}:{}'", at.words, sub.name));
      lines += fmt::format("complete -c {} {} -a {} -d {}\n", root.name, here, sub.name, fish_quoted(sub.summary));
    }
    for (std::size_t i = 0; i < at.spec->arguments.size(); ++i) {
      const ArgumentSpec& argument = at.spec->arguments[i];
      const std::string action = fish_value_action(argument.value, at);
      if (action.empty()) continue;
      const std::string condition = argument.repeated() ? fmt::format("__velk_at '{}'", at.words)
                                                        : fmt::format("__velk_at '{}' {}", at.words, i);
      // An id's own description says what it is; the id syntax rule would only repeat on every one.
      const bool ids = !id_set_word(argument.value).empty() || argument.value == ValueKind::known_agent_id;
      lines += fmt::format("complete -c {} -n {}{}{}\n", root.name, fish_quoted(condition), action,
                           ids ? std::string() : " -d " + fish_quoted(argument.help));
    }
  }
  return fmt::format(
      "# fish completion for {0}. Generated from {0}'s command table: do not edit.\n"
      "\n"
      "# Prints \"<command words>:<arguments so far>\" for the words before the cursor.\n"
      "function __velk_state\n"
      "    set -l cmdpath {0}\n"
      "    set -l nargs 0\n"
      "    set -l value_of ''\n"
      "    for word in (commandline -opc)[2..-1]\n"
      "        if test -n \"$value_of\"\n"
      "            set value_of ''\n"
      "            continue\n"
      "        end\n"
      "        switch \"$cmdpath:$word\"\n"
      "            case {1}\n"
      "                set value_of \"$cmdpath:$word\"\n"
      "            case {2}\n"
      "                set cmdpath \"$cmdpath $word\"\n"
      "                set nargs 0\n"
      "            case '*'\n"
      "                string match -q -- '-?*' $word; or set nargs (math $nargs + 1)\n"
      "        end\n"
      "    end\n"
      "    echo \"$cmdpath:$nargs\"\n"
      "end\n"
      "\n"
      "# __velk_at <command words> [<argument index>]: the cursor is there.\n"
      "function __velk_at\n"
      "    set -l state (__velk_state)\n"
      "    if set -q argv[2]\n"
      "        test \"$state\" = \"$argv[1]:$argv[2]\"\n"
      "    else\n"
      "        string match -q -- \"$argv[1]:*\" $state\n"
      "    end\n"
      "end\n"
      "\n"
      "# A word as fish would pass it on: commandline has taken its quotes off;\n"
      "# a leading ~ and $NAME are expanded here (at most a few, values as they are).\n"
      "function __velk_expand\n"
      "    set -l word (string replace -r -- '^~(?=/|$)' $HOME $argv[1])\n"
      "    for i in (seq 8)\n"
      "        set -l name (string match -r -g -- '\\$([A-Za-z_][A-Za-z0-9_]*)' $word)\n"
      "        or break\n"
      "        set word (string replace -- \"\\$$name[1]\" \"$$name[1]\" $word)\n"
      "    end\n"
      "    printf '%s\\n' $word\n"
      "end\n"
      "\n"
      "function __velk_ids\n"
      "    set -l words (commandline -opc)\n"
      "    set -l dirs\n"
      "    for i in (seq 2 (math (count $words) - 1))\n"
      "        test \"$words[$i]\" = {3}; and set -a dirs {3} (__velk_expand $words[(math $i + 1)])\n"
      "    end\n"
      "    command {0} $dirs {4} $argv 2>/dev/null\n"
      "end\n"
      "\n"
      "{6}"
      "\n"
      "complete -c {0} -f\n"
      "{5}",
      root.name, fmt::join(value_options, " "), fmt::join(descents, " "), kDirectoryOption, kCompleteIdsCommand, lines,
      fish_versions_function(root, commands));
}

}  // namespace velk
