// The refusals each subcommand's help lists against what the built velk
// prints: every code a help lists is provoked by a case below, and every
// case's code is in the help of its subcommand. A code the help promises
// and nothing prints, or one printed and left out of the help, fails here.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "command_table.h"
#include "velk_process.h"

namespace velk_test {
namespace {

// "{home}", "{nowhere}" and "{registry}" in `text` replaced by the paths of `world`.
std::string resolve(const World& world, std::string text) {
  for (const auto& [name, path] : {std::pair{"{home}", world.home()}, std::pair{"{nowhere}", world.nowhere()},
                                   std::pair{"{registry}", world.registry()}}) {
    for (std::size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, std::string(name).size(), path.string());
  }
  return text;
}

using Arrange = std::function<void(const World&)>;

void nothing(const World&) {}
void home_is_a_file(const World& w) { write_bytes(w.home(), "not a directory"); }
void ada_saved(const World& w) { w.save("ada"); }
void ada_and_bob_saved(const World& w) {
  w.save("ada");
  w.save("bob");
}
// ada's context, saved from a repository other than the world's.
void ada_saved_elsewhere(const World& w) {
  w.save("ada");
  write_bytes(w.context_file("ada").parent_path() / "saved_from", "/another/repository");
}
// A presence record whose process no longer exists.
void ada_presence_stale(const World& w) {
  write_bytes(w.home() / "velkery/ada/info.json", R"({"pid":2147483647})");
  write_bytes(w.home() / "velkery/ada/ready", "");
}
void ada_context_is_a_directory(const World& w) { fs::create_directories(w.context_file("ada")); }
void ada_directory_is_a_file(const World& w) { write_bytes(w.context_file("ada").parent_path(), "not a directory"); }
void ada_saved_and_listed(const World& w) {
  w.save("ada");
  w.write_registry(R"({"version":2,"ids":[{"id":"ada"}]})");
}

// ada's context saved three times through velk: versions 1 and 2 in its
// history, "three" current.
void ada_with_versions(const World& w) {
  for (const char* text : {"one", "two", "three"}) w.run({"live", "context-save", "ada", text});
}
fs::path ada_kept(const World& w) { return w.context_file("ada").parent_path() / "kept"; }
// ada's versions, its current context then turned into a directory, which
// no restore can put in the history.
void ada_versions_and_context_is_a_directory(const World& w) {
  ada_with_versions(w);
  fs::remove(w.context_file("ada"));
  fs::create_directories(w.context_file("ada"));
}
// ada's versions, version 1 recorded as saved from another repository.
void ada_version_saved_elsewhere(const World& w) {
  ada_with_versions(w);
  write_bytes(ada_kept(w) / "1" / "saved_from", "/another/repository");
}
// ada's history moved elsewhere and a link left in its place, which velk
// never writes through.
void ada_history_is_a_link(const World& w) {
  ada_with_versions(w);
  fs::rename(ada_kept(w), w.path() / "elsewhere");
  fs::create_directory_symlink(w.path() / "elsewhere", ada_kept(w));
}

void registry_broken(const World& w) { write_bytes(w.registry(), "{"); }
void ada_saved_and_registry_broken(const World& w) {
  w.save("ada");
  registry_broken(w);
}
void ghost_listed(const World& w) {
  w.write_registry(R"({"version":2,"ids":[{"id":"ghost"}]})");
  fs::create_directories(w.home());  // prune judges against a home that is there
}
void ada_listed_and_context_is_a_directory(const World& w) {
  w.write_registry(R"({"version":2,"ids":[{"id":"ada"}]})");
  ada_context_is_a_directory(w);
}

struct Case {
  std::string command;  // as its help names it: "velk live fork"
  std::string label;    // as the help lists it: "READ_FAILED:<dir>"
  std::vector<std::string> args;
  std::string subject;  // as printed, with {home} and {nowhere}
  Arrange arrange = nothing;
  Stream out = Stream::collected();
  Stream in = {};
  bool without_home = false;  // neither KIV_HOME nor HOME set
  bool runs_out_of_memory = false;  // kExtraWords more words, walked up start_up_limits_kib() to the first refusal
};

// What ctest prints of a case: the command and the refusal, not its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.command << ' ' << c.label; }

const Stream kFull = Stream::file("/dev/full");

// Words added to a command line to make velk run out of memory.
constexpr int kExtraWords = 50'000;

// Each subcommand's own row for NO_DIR and for WRITE_FAILED:stdout through
// its --help, with valid arguments, so -C is what is refused.
std::vector<Case> common_cases(const std::string& command, const std::vector<std::string>& words) {
  std::vector<std::string> with_dir = {"-C", "{nowhere}"};
  with_dir.insert(with_dir.end(), words.begin(), words.end());
  std::vector<std::string> help = words;
  help.push_back("--help");
  return {{command, "NO_DIR:<dir>", with_dir, "{nowhere}"},
          {command, "WRITE_FAILED:stdout", help, "stdout", nothing, kFull}};
}

// The commands that run, as velk's command table has them: each one
// without subcommands that help shows, from the root down ("velk live
// fork", "velk help").
std::vector<std::string> commands_of_the_table() {
  std::vector<std::string> names;
  const std::function<void(const velk::CommandSpec&, const std::string&)> walk = [&](const velk::CommandSpec& command,
                                                                                      const std::string& name) {
    if (command.hidden) return;
    if (command.subcommands.empty()) names.push_back(name);
    for (const velk::CommandSpec& sub : command.subcommands) walk(sub, name + " " + std::string(sub.name));
  };
  walk(velk::velk_command(), std::string(velk::velk_command().name));
  return names;
}

// Words each command takes as valid, after the program name: `runs` for
// the cases every command shares (NO_DIR, WRITE_FAILED:stdout through its
// --help), `out_of_memory` for the run that fifty thousand words more make
// run out of memory (pulse-wait's 59 seconds are refused once parsed, so
// that run never waits). Which ids and texts a command needs is data
// written here; which commands there are comes from the command table, and
// one this table misses fails RefusalCases.CoverEveryCommandOfTheTable.
struct CommandLines {
  std::string command;
  std::vector<std::string> runs;
  std::vector<std::string> out_of_memory;
};

const CommandLines kCommandLines[] = {
    {"velk live list", {"live", "list"}, {"live", "list", "--all"}},
    {"velk live list-psyches", {"live", "list-psyches"}, {"live", "list-psyches"}},
    {"velk live pulse-wait", {"live", "pulse-wait", "60"}, {"live", "pulse-wait", "59"}},
    {"velk live psyche-download", {"live", "psyche-download", "ada"}, {"live", "psyche-download", "ada"}},
    {"velk live list-versions", {"live", "list-versions", "ada"}, {"live", "list-versions", "ada"}},
    {"velk live context-restore", {"live", "context-restore", "ada", "1"}, {"live", "context-restore", "ada", "1"}},
    {"velk live drop-version", {"live", "drop-version", "ada", "1"}, {"live", "drop-version", "ada", "1"}},
    {"velk live clear-psyche", {"live", "clear-psyche", "ada"}, {"live", "clear-psyche", "ada"}},
    {"velk live context-save", {"live", "context-save", "ada", "text"}, {"live", "context-save", "ada", "text"}},
    {"velk live fork", {"live", "fork", "ada", "bob"}, {"live", "fork", "ada", "bob"}},
    {"velk live add", {"live", "add", "ada"}, {"live", "add", "ada"}},
    {"velk live forget", {"live", "forget", "ada"}, {"live", "forget", "--context", "ada"}},
    {"velk live prune", {"live", "prune"}, {"live", "prune"}},
    {"velk live prune-presence", {"live", "prune-presence"}, {"live", "prune-presence"}},
    {"velk live pick-spec", {"live", "pick-spec"}, {"live", "pick-spec"}},
    {"velk live help", {"live", "help"}, {"live", "help", "fork"}},
    {"velk help", {"help"}, {"help", "fork"}},
};

// The rows of kCommandLines for the commands of the table, in its order.
std::vector<CommandLines> command_lines_of_the_table() {
  std::vector<CommandLines> found;
  for (const std::string& command : commands_of_the_table()) {
    for (const CommandLines& lines : kCommandLines) {
      if (lines.command == command) found.push_back(lines);
    }
  }
  return found;
}

std::vector<Case> all_cases() {
  std::vector<Case> cases = {
      {"velk live list", "NO_HOME:KIV_HOME", {"live", "list"}, "KIV_HOME", nothing, Stream::collected(), {}, true},
      {"velk live list", "READ_FAILED:<dir>", {"live", "list"}, "{home}/velkery", home_is_a_file},
      {"velk live list-psyches", "NO_HOME:KIV_HOME", {"live", "list-psyches"}, "KIV_HOME", nothing, Stream::collected(), {}, true},
      {"velk live list-psyches", "READ_FAILED:<dir>", {"live", "list-psyches"}, "{home}/psyches/tracked/agents",
       home_is_a_file},
      {"velk live psyche-download", "NO_HOME:KIV_HOME", {"live", "psyche-download", "ada"}, "KIV_HOME", nothing, Stream::collected(), {},
       true},
      {"velk live psyche-download", "INVALID_ID:<id>", {"live", "psyche-download", "a/b"}, "a/b"},
      {"velk live psyche-download", "NO-CONTEXT:<id>", {"live", "psyche-download", "ghost"}, "ghost"},
      {"velk live psyche-download", "NO-CONTEXT:<id>", {"live", "psyche-download", "--at", "999999999999", "ada"}, "ada",
       ada_with_versions},
      {"velk live psyche-download", "READ_FAILED:<id>", {"live", "psyche-download", "ada"}, "ada",
       ada_context_is_a_directory},
      {"velk live psyche-download", "WRITE_FAILED:<id>", {"live", "psyche-download", "ada"}, "ada", ada_saved, kFull},
      {"velk live list-versions", "NO_HOME:KIV_HOME", {"live", "list-versions", "ada"}, "KIV_HOME", nothing,
       Stream::collected(), {}, true},
      {"velk live list-versions", "INVALID_ID:<id>", {"live", "list-versions", "a/b"}, "a/b"},
      {"velk live list-versions", "READ_FAILED:<id>", {"live", "list-versions", "ada"}, "ada", ada_history_is_a_link},
      {"velk live context-restore", "NO_HOME:KIV_HOME", {"live", "context-restore", "ada", "1"}, "KIV_HOME", nothing,
       Stream::collected(), {}, true},
      {"velk live context-restore", "INVALID_ID:<id>", {"live", "context-restore", "..", "1"}, ".."},
      {"velk live context-restore", "NO-CONTEXT:<id>", {"live", "context-restore", "ada", "3"}, "ada", ada_with_versions},
      {"velk live context-restore", "SAVE_FAILED:<id>", {"live", "context-restore", "ada", "1"}, "ada",
       ada_versions_and_context_is_a_directory},
      {"velk live drop-version", "NO_HOME:KIV_HOME", {"live", "drop-version", "ada", "1"}, "KIV_HOME", nothing,
       Stream::collected(), {}, true},
      {"velk live drop-version", "INVALID_ID:<id>", {"live", "drop-version", "x/y", "1"}, "x/y"},
      {"velk live drop-version", "NO-CONTEXT:<id>", {"live", "drop-version", "ghost", "1"}, "ghost"},
      {"velk live drop-version", "CLEAR_FAILED:<id>", {"live", "drop-version", "ada", "1"}, "ada", ada_history_is_a_link},
      {"velk live drop-version", "OTHER_REPOSITORY:<id>", {"live", "drop-version", "ada", "1"}, "ada",
       ada_version_saved_elsewhere},
      {"velk live clear-psyche", "NO_HOME:KIV_HOME", {"live", "clear-psyche", "ada"}, "KIV_HOME", nothing, Stream::collected(), {}, true},
      {"velk live clear-psyche", "INVALID_ID:<id>", {"live", "clear-psyche", ".."}, ".."},
      {"velk live clear-psyche", "CLEAR_FAILED:<id>", {"live", "clear-psyche", "ada"}, "ada", ada_context_is_a_directory},
      {"velk live clear-psyche", "OTHER_REPOSITORY:<id>", {"live", "clear-psyche", "ada"}, "ada", ada_saved_elsewhere},
      {"velk live context-save", "NO_HOME:KIV_HOME", {"live", "context-save", "ada", "text"}, "KIV_HOME", nothing, Stream::collected(), {},
       true},
      {"velk live context-save", "INVALID_ID:<id>", {"live", "context-save", "/x", "text"}, "/x"},
      {"velk live context-save", "READ_FAILED:<id>", {"live", "context-save", "ada", "-"}, "ada", nothing, Stream::collected(),
       Stream::closed()},
      {"velk live context-save", "EMPTY_CONTEXT:<id>", {"live", "context-save", "ada", ""}, "ada", ada_saved},
      {"velk live context-save", "SAVE_FAILED:<id>", {"live", "context-save", "ada", "text"}, "ada",
       ada_directory_is_a_file},
      {"velk live context-save", "EXISTS:<id>", {"live", "context-save", "--no-clobber", "ada", "text"}, "ada", ada_saved},
      {"velk live fork", "NO_HOME:KIV_HOME", {"live", "fork", "ada", "bob"}, "KIV_HOME", nothing, Stream::collected(), {}, true},
      {"velk live fork", "INVALID_SRC:<src>", {"live", "fork", "a/b", "bob"}, "a/b"},
      {"velk live fork", "INVALID_NEW:<new>", {"live", "fork", "ada", "b/c"}, "b/c"},
      {"velk live fork", "NO_CONTEXT:<src>", {"live", "fork", "ghost", "bob"}, "ghost"},
      {"velk live fork", "EXISTS:<new>", {"live", "fork", "ada", "bob"}, "bob", ada_and_bob_saved},
      {"velk live fork", "READ_FAILED:<src>", {"live", "fork", "ada", "bob"}, "ada", ada_context_is_a_directory},
      {"velk live fork", "FORK_FAILED:<new>", {"live", "fork", "ada", "bob"}, "bob", ada_saved_and_registry_broken},
      {"velk live add", "INVALID_ID:<id>", {"live", "add", "ada", "a/b"}, "a/b"},
      {"velk live add", "ADD_FAILED:<registry>", {"live", "add", "ada"}, "{registry}", registry_broken},
      {"velk live forget", "NO_HOME:KIV_HOME", {"live", "forget", "--context", "ada"}, "KIV_HOME", nothing, Stream::collected(), {}, true},
      {"velk live forget", "INVALID_ID:<id>", {"live", "forget", "ada", "a/b"}, "a/b"},
      {"velk live forget", "NOT_LISTED:<id>", {"live", "forget", "ghost"}, "ghost"},
      {"velk live forget", "CLEAR_FAILED:<id>", {"live", "forget", "--context", "ada"}, "ada",
       ada_listed_and_context_is_a_directory},
      {"velk live forget", "FORGET_FAILED:<registry>", {"live", "forget", "ada"}, "{registry}", registry_broken},
      {"velk live prune", "NO_HOME:KIV_HOME", {"live", "prune"}, "KIV_HOME", nothing, Stream::collected(), {}, true},
      {"velk live prune", "PRUNE_FAILED:<registry>", {"live", "prune"}, "{registry}", registry_broken},
      {"velk live prune", "WRITE_FAILED:stdout", {"live", "prune", "-n"}, "stdout", ghost_listed, kFull},
      {"velk live prune-presence", "NO_HOME:KIV_HOME", {"live", "prune-presence"}, "KIV_HOME", nothing,
       Stream::collected(), {}, true},
      {"velk live prune-presence", "PRUNE_FAILED:<dir>", {"live", "prune-presence"}, "{home}/velkery", home_is_a_file},
      {"velk live prune-presence", "WRITE_FAILED:stdout", {"live", "prune-presence", "-n"}, "stdout",
       ada_presence_stale, kFull},
      {"velk live pick-spec", "WRITE_FAILED:stdout", {"live", "pick-spec"}, "stdout", nothing, kFull},
  };
  // Memory can run out in every command: each is given a command line
  // fifty thousand words longer (as xargs may make one) and run under
  // limits from where velk cannot start up to where it has parsed them, and
  // must refuse with its own name at one of them.
  const std::vector<CommandLines> commands = command_lines_of_the_table();
  if (!kSanitized) {  // sanitizers reserve more than any limit leaves
    for (const CommandLines& lines : commands) {
      const std::string subject = lines.command.substr(lines.command.rfind(' ') + 1);
      Case c{lines.command, "OUT_OF_MEMORY:<subcommand>", lines.out_of_memory, subject, ada_saved_and_listed};
      c.runs_out_of_memory = true;
      cases.push_back(c);
    }
  }
  for (const CommandLines& lines : commands) {
    for (Case& c : common_cases(lines.command, lines.runs)) cases.push_back(std::move(c));
  }
  return cases;
}

Outcome run(const World& world, const Case& c, std::vector<std::string> args, std::size_t address_space_kib = 0) {
  for (std::string& arg : args) arg = resolve(world, arg);
  Child child = world.velk(std::move(args));
  if (c.without_home) child.env.clear();
  child.out = c.out;
  child.in = c.in;
  child.address_space_kib = address_space_kib;
  return world.run(child);
}

// Address-space limits (KiB, ascending) from the lowest velk starts under
// (under less, the loader or static objects end it, or main refuses before
// it knows the command) to over what it needs to parse kExtraWords more
// words, in steps finer than the range between them where velk has started
// and memory runs out (some megabytes).
std::vector<std::size_t> start_up_limits_kib() {
  std::vector<std::size_t> limits;
  const std::size_t lowest = lowest_starting_limit_kib();
  for (std::size_t kib = lowest; kib <= lowest + 129'024; kib += 256) limits.push_back(kib);
  return limits;
}

// The run of a case; one that runs out of memory, walked up
// start_up_limits_kib(): the first run that refuses with OUT_OF_MEMORY, or
// the first that ran to its end without (then the case fails). Runs where
// velk could not be started (the shell, the loader, exec, no room for the
// stack) are passed over.
Outcome run_case(const World& world, const Case& c) {
  if (!c.runs_out_of_memory) return run(world, c, c.args);
  // Added here, not held by the case: gtest copies each case several times
  // while it lists them, which took seconds of a Debug build's listing.
  std::vector<std::string> longer = c.args;
  for (int i = 0; i < kExtraWords; ++i) longer.push_back(fmt::format("word-{:06}", i));
  Outcome o;
  for (const std::size_t limit : start_up_limits_kib()) {
    o = run(world, c, longer, limit);
    const bool velk_usage_error = o.exit_code == 2 && o.err.starts_with("error: ");  // not the shell's
    // Too little room to grow its stack for a long command line: main
    // refuses before it knows the command, as good as not started.
    const bool not_started = o.err.starts_with("OUT_OF_MEMORY:velk\n");
    if (not_started) continue;
    if (o.err.starts_with("OUT_OF_MEMORY:") || o.exit_code == 0 || velk_usage_error) break;
  }
  return o;
}

// The lines of the section `title` of a help page, without its heading.
std::vector<std::string> section_lines(const std::string& page, const std::string& title) {
  std::vector<std::string> lines;
  std::istringstream in(page);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (inside && (line.empty() || line[0] != ' ')) break;
    if (inside) lines.push_back(line);
    if (line == title + ":") inside = true;
  }
  return lines;
}

// The terms of a help section: its lines that start one ("  TERM  text").
std::set<std::string> section_terms(const std::string& page, const std::string& title) {
  std::set<std::string> terms;
  for (const std::string& line : section_lines(page, title)) {
    if (line.size() > 2 && line.compare(0, 2, "  ") == 0 && line[2] != ' ') terms.insert(line.substr(2, line.find(' ', 2) - 2));
  }
  return terms;
}

std::string help_of(const std::string& command) {
  World world;
  std::vector<std::string> words;
  std::istringstream in(command);
  for (std::string word; in >> word;) words.push_back(word);
  words.erase(words.begin());  // "velk"
  words.push_back("--help");
  const Outcome o = run(world, {}, words);
  if (o.exit_code != 0) throw std::runtime_error(command + " --help failed: " + o.err);
  return o.out;
}

// The commands that run: every subcommand of live, and velk's help.
std::vector<std::string> commands_that_run() {
  std::vector<std::string> commands;
  for (const std::string& sub : section_terms(help_of("velk live"), "Subcommands")) commands.push_back("velk live " + sub);
  commands.push_back("velk help");
  return commands;
}

class EachRefusal : public testing::TestWithParam<Case> {};

TEST_P(EachRefusal, IsPrintedAsTheHelpSaysAndExits1) {
  const Case& c = GetParam();
  World world;
  c.arrange(world);
  const Outcome o = run_case(world, c);
  const std::string code = c.label.substr(0, c.label.find(':'));
  const std::string expected = code + ":" + resolve(world, c.subject);
  EXPECT_EQ(o.exit_code, 1) << o.err;
  EXPECT_EQ(o.err.substr(0, o.err.find('\n')), expected) << "stderr:\n" << o.err;
  EXPECT_EQ(section_terms(help_of(c.command), "Refusals").count(c.label), 1u)
      << c.command << " --help does not list " << c.label;
}

std::string case_name(const testing::TestParamInfo<Case>& info) {
  std::string name = info.param.command.substr(5) + "_" + info.param.label + "_" + std::to_string(info.index);
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, EachRefusal, testing::ValuesIn(all_cases()), case_name);

// Each command of velk's table has its command lines above, and no row
// names a command the table does not have.
TEST(RefusalCases, CoverEveryCommandOfTheTable) {
  const std::vector<std::string> table = commands_of_the_table();
  ASSERT_GE(table.size(), 10u) << "the walk found too few commands";
  std::set<std::string> rows;
  for (const CommandLines& lines : kCommandLines) rows.insert(lines.command);
  EXPECT_EQ(std::set<std::string>(table.begin(), table.end()), rows)
      << "the commands of velk's table (left) against the rows of kCommandLines (right)";
}

// Every refusal every help lists has a case above, so none is promised and never printed.
TEST(RefusalsInHelp, EachIsProvokedByACase) {
  std::map<std::string, std::set<std::string>> provoked;
  for (const Case& c : all_cases()) provoked[c.command].insert(c.label);
  const std::vector<std::string> commands = commands_that_run();
  ASSERT_GE(commands.size(), 9u) << "velk live --help lists too few subcommands";
  for (const std::string& command : commands) {
    // Its cases need a memory limit, which sanitized builds cannot run under.
    if (kSanitized) provoked[command].insert("OUT_OF_MEMORY:<subcommand>");
    const std::set<std::string> listed = section_terms(help_of(command), "Refusals");
    EXPECT_EQ(listed, provoked[command]) << command << ": the refusals its help lists (left) against the cases (right)";
  }
}

}  // namespace
}  // namespace velk_test
