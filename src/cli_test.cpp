// The live commands driven through the command line, on a temporary tool
// home and repository, with the streams captured.

#include "cli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <sstream>

#include "agent_id.h"
#include "command_table.h"
#include "context_record.h"
#include "outside_input.h"
#include "psyche.h"
#include "registry_file.h"
#include "foundation/temp_dir.h"
#include "foundation/unusable_registries.h"
#include "temp_file.h"
#include "tool_home.h"

namespace velk {
namespace {

using namespace std::chrono;
using testing::HasSubstr;
using testing::StartsWith;
namespace fs = std::filesystem;

// One finished run of the command line: its exit code and the whole text of each stream. The
// streams stay apart because the tests check that results go to stdout and messages to stderr, so
// text on the wrong one fails a comparison.
struct Outcome {
  int code;
  std::string out, err;
};

// GoogleTest builds a new fixture for each test, so each has its own temporary directory and
// shares no files with the others. The fixture only names the tool home and the repository and
// creates neither: a test that needs one makes it, directly or by writing a file below it, and
// several tests depend on the tool home being absent.
class Cli : public testing::Test {
 protected:
  // Runs from repo(), which need not exist as a directory. Tests that change directory from it
  // with -C create it first where the change has to succeed.
  Outcome run(std::vector<std::string> args, const std::string& input = "") { return run_in(repo(), std::move(args), input); }
  // As run, from another working directory: another repository of the same user.
  Outcome run_in(const fs::path& cwd, std::vector<std::string> args, const std::string& input = "") {
    // The streams are new for each run, so an Outcome holds the text of that run alone and two
    // runs in one test can be compared.
    std::ostringstream out, err;
    // The whole of standard input for this run. With the default empty string a command that reads
    // `-` meets the end of input at once.
    std::istringstream in(input);
    // The tool home is built again from home_ on each run, so a test can change or reset home_
    // between runs. A nullopt passes on as "no tool home". The clock is fixed at kNow, which lets
    // tests expect exact ages.
    CommandContext ctx{home_ ? std::optional(ToolHome(*home_)) : std::nullopt, cwd, kNow, out, err, in};
    // Read at each run, so assigning keep_versions_ affects the runs after it and none before.
    // KeepVersionsBoundsSavesAndRestoresAlikeAndWarnsInOneWording depends on this: it prepares its
    // versions with the value unset and then sets the one under test.
    ctx.keep_versions = keep_versions_;
    const int code = run_cli(args, ctx);
    return {code, out.str(), err.str()};
  }
  fs::path repo() const { return dir_.path() / "repo"; }
  // Dereferences home_, so it must not be called once a test has reset it. With a relative home_
  // the path would be relative to the test process and not to the directory the command runs in.
  fs::path context_of(const std::string& id) const { return ToolHome(*home_).context_file(id); }
  // Writes the context file directly, bypassing context-save. That allows contexts the command
  // would refuse, such as an empty one, and leaves no record of the repository it came from, so
  // list-psyches shows `-` for it. Parent directories need not exist beforehand.
  void save_context(const std::string& id, const std::string& text) {
    // write_file_atomic returns an empty string on success and otherwise the error. A fatal
    // assertion in a helper leaves just the helper: the test that called it goes on and is marked
    // failed.
    ASSERT_EQ(write_file_atomic(context_of(id), text), "");
  }
  // Hands back the bytes alone, so a failed read shows as a mismatch in the caller and not as an
  // error of its own. The limit is the registry's even when a context is read; the 300,018 bytes
  // of kForkedContext have to fit within it.
  std::string read(const fs::path& file) const { return read_regular_file(file, kMaxRegistryBytes).bytes; }
  // Every file under the sandbox, to show that a refusal changed nothing.
  std::vector<std::string> tree() const {
    // Collects names, directories included, and not contents. Two equal trees show that nothing
    // was created or removed; a test that must also show a file unchanged reads that file as well.
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) paths.push_back(entry.path().string());
    // Directory iteration has no defined order, so two listings of the same tree could differ
    // without the sort.
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  // 2026-05-10T14:00:00Z. The ages in the expected texts follow from it: an agent last active at
  // 11:00 that day reads "3h ago", one at 12:00 "2h ago".
  static inline const TimePoint kNow = sys_days(2026y / 5 / 10) + 14h;
  // Must stay declared before home_, whose initializer calls dir_.path(): members are initialized
  // in the order they are declared.
  foundation::TempDir dir_;
  // Kept as a plain path so that a test can put a relative one here, or reset it to run without a
  // tool home.
  std::optional<fs::path> home_ = dir_.path() / ".kiv";
  std::optional<std::string> keep_versions_;  // KIV_KEEP_VERSIONS as velk read it; nullopt: unset
};

// Every unknown or missing word, at every level, is named with the usage of
// the command it stood after, and nothing reaches stdout.
TEST_F(Cli, UsageErrorsNameTheWordWithTheUsageOfItsLevel) {
  // The usage texts are spelled out here and not built from the command table, so a change of a
  // command's options or arguments in the table has to be repeated here. Each has two lines: the
  // usage, then where to read more.
  const std::string root_usage = "Usage: velk [-C <dir>] [--version] <command> [<args>]\nRun 'velk --help' for more.\n";
  const std::string live_usage = "Usage: velk live <subcommand> [<args>]\nRun 'velk live --help' for more.\n";
  const std::string list_usage = "Usage: velk live list [--all] [--json]\nRun 'velk live list --help' for more.\n";
  const std::string fork_usage = "Usage: velk live fork <src> <new>\nRun 'velk live fork --help' for more.\n";
  const std::string pick_usage = "Usage: velk live pick-spec [--resolve <id>]\nRun 'velk live pick-spec --help' for more.\n";
  const std::string forget_usage = "Usage: velk live forget [--context] <id>...\nRun 'velk live forget --help' for more.\n";
  const std::string prune_usage =
      "Usage: velk live prune [-n|--dry-run] [--expire <duration>]\nRun 'velk live prune --help' for more.\n";
  // Each `err` is the complete stderr: the error line, a suggestion where a known word is close
  // enough, then the usage of the level at which parsing stopped. `live lsit` therefore shows the
  // usage of live, while `live list --al` shows that of list.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      // Bare `velk` is the overview (below); a command line without a command is not.
      {{"-C", "."}, "error: missing command\n" + root_usage},
      {{"-V"}, "error: unknown option '-V'\ndid you mean '--version'?\n" + root_usage},
      {{"--versio"}, "error: unknown option '--versio'\ndid you mean '--version'?\n" + root_usage},
      {{"--bogus", "live", "list"}, "error: unknown option '--bogus'\n" + root_usage},
      {{"-C"}, "error: option '-C' needs a value <dir>\n" + root_usage},
      {{"lvie", "list"}, "error: unrecognized command 'lvie'\ndid you mean 'live'?\n" + root_usage},
      // A subcommand of live, or a slip of one, at the top: the whole command line.
      {{"list"}, "error: unrecognized command 'list'\ndid you mean 'velk live list'?\n" + root_usage},
      {{"list-psyches", "--json"}, "error: unrecognized command 'list-psyches'\ndid you mean 'velk live list-psyches'?\n" + root_usage},
      {{"lst"}, "error: unrecognized command 'lst'\ndid you mean 'velk live list'?\n" + root_usage},
      {{"frok", "a", "b"}, "error: unrecognized command 'frok'\ndid you mean 'velk live fork'?\n" + root_usage},
      {{"version"}, "error: unrecognized command 'version'\ndid you mean 'velk --version'?\n" + root_usage},
      {{"foobar"}, "error: unrecognized command 'foobar'\n" + root_usage},
      {{"live"}, "error: missing subcommand after 'live'\n" + live_usage},
      {{"live", "--bogus"}, "error: unknown option '--bogus'\n" + live_usage},
      {{"live", "foobar"}, "error: unrecognized subcommand 'foobar'\n" + live_usage},
      {{"live", "lsit"}, "error: unrecognized subcommand 'lsit'\ndid you mean 'list'?\n" + live_usage},
      {{"live", "pick"}, "error: unrecognized subcommand 'pick'\ndid you mean 'pick-spec'?\n" + live_usage},
      {{"live", "forc", "a", "b"}, "error: unrecognized subcommand 'forc'\ndid you mean 'fork'?\n" + live_usage},
      {{"live", "list", "--bogus"}, "error: unknown option '--bogus'\n" + list_usage},
      {{"live", "list", "--al"}, "error: unknown option '--al'\ndid you mean '--all'?\n" + list_usage},
      {{"live", "list", "-a"}, "error: unknown option '-a'\ndid you mean '--all'?\n" + list_usage},
      {{"live", "list", "--all=0"}, "error: option '--all' takes no value (got '--all=0')\n" + list_usage},
      {{"live", "list", "--all=foo"}, "error: option '--all' takes no value (got '--all=foo')\n" + list_usage},
      {{"live", "list", "-C", "x"}, "error: unknown option '-C'\n" + list_usage},
      {{"live", "list", "extra"}, "error: unexpected argument 'extra'\n" + list_usage},
      {{"live", "fork", "a"}, "error: missing argument <new>\n" + fork_usage},
      {{"live", "fork", "a", "b", "c"}, "error: unexpected argument 'c'\n" + fork_usage},
      {{"live", "pick-spec", "--resolve"}, "error: option '--resolve' needs a value <id>\n" + pick_usage},
      {{"live", "forget"}, "error: missing argument <id>\n" + forget_usage},
      {{"live", "forget", "--context"}, "error: missing argument <id>\n" + forget_usage},
      {{"live", "prune", "-n=1"}, "error: option '-n' takes no value (got '-n=1')\n" + prune_usage},
      {{"live", "prune", "-d"}, "error: unknown option '-d'\ndid you mean '--dry-run'?\n" + prune_usage},
      {{"live", "prune", "extra"}, "error: unexpected argument 'extra'\n" + prune_usage},
      {{"live", "pulse-wait", "10"},
       "error: Minimum pulse period is 60 seconds (got 10)\nUsage: velk live pulse-wait <seconds>\n"
       "Run 'velk live pulse-wait --help' for more.\n"},
      {{"live", "pulse-wait", "\x1B[2J\xC2\x9B"},
       "error: invalid pulse period '\\x1B[2J\\xC2\\x9B': give a whole number of seconds\n"
       "Usage: velk live pulse-wait <seconds>\nRun 'velk live pulse-wait --help' for more.\n"},
      {{"live", "zz\xC2\x9B"}, "error: unrecognized subcommand 'zz\\xC2\\x9B'\n" + live_usage},
      {{"live", "list", "\x9B\x7F"}, "error: unexpected argument '\\x9B\\x7F'\n" + list_usage},
      {{"help", "bogus"}, "error: unknown help topic 'bogus'\nUsage: velk help [<command>...]\nRun 'velk help --help' for more.\n"},
      // help at the top finds live's subcommands, so it suggests them too.
      {{"help", "forkk"},
       "error: unknown help topic 'forkk'\ndid you mean 'fork'?\nUsage: velk help [<command>...]\nRun 'velk help --help' for more.\n"},
      {{"help", "liv"},
       "error: unknown help topic 'liv'\ndid you mean 'live'?\nUsage: velk help [<command>...]\nRun 'velk help --help' for more.\n"},
  };
  // Nothing here creates repo(), yet `-C .` has to answer "missing command": the command line is
  // judged before the directory matters. The comparison is exact, so a suggestion offered where
  // none is expected, as for `foobar`, fails too.
  for (const auto& c : cases) {
    const Outcome outcome = run(c.args);
    EXPECT_EQ(outcome.code, kExitUsage) << c.err;
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.out, "");
  }
}

// Words that name a command are still arguments once the level has its command.
TEST_F(Cli, CommandNamesAsArgumentsAreArguments) {
  // `list` stands where the summary is expected, so it is saved as text although live has a
  // subcommand of that name.
  EXPECT_EQ(run({"live", "context-save", "testid", "list"}).code, kExitOk);
  EXPECT_EQ(run({"live", "psyche-download", "testid"}).out, "list");
  // After `--` a word starting with a dash is an argument. The second save replaces the first,
  // which is why the same download now prints `-x`.
  EXPECT_EQ(run({"live", "context-save", "testid", "--", "-x"}).code, kExitOk);
  EXPECT_EQ(run({"live", "psyche-download", "testid"}).out, "-x");
}

// The entry of live in the static command table. The result of the lookup is dereferenced
// unchecked, so the table must contain `live`.
const CommandSpec& live_command() { return *find_subcommand(velk_command(), "live"); }

// Text without a newline comes back whole: find returns npos, and substr takes that as "to the
// end".
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// Each subcommand's help: the same page every way it is asked for, headed by
// the usage line its usage errors show.
TEST_F(Cli, EachSubcommandHasOneHelpPageHeadedByItsUsage) {
  // The loop walks the table itself, so a subcommand added there is held to these rules with no
  // change here: one page for each way of asking, an exit status section, and the same usage line
  // in its errors.
  for (const CommandSpec& sub : live_command().subcommands) {
    const std::string name(sub.name);
    const Outcome help = run({"live", name, "--help"});
    // Fatal, because each comparison that follows takes this page as its reference.
    ASSERT_EQ(help.code, kExitOk) << name;
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(run({"live", name, "-h"}).out, help.out);
    EXPECT_EQ(run({"help", "live", name}).out, help.out) << name;
    EXPECT_EQ(run({"live", "help", name}).out, help.out) << name;
    // At the top, `help` names velk's own help command.
    if (find_subcommand(velk_command(), name) == nullptr) {
      EXPECT_EQ(run({"help", name}).out, help.out) << name;
    }
    // The section must open with the row for 0: the heading, the newline and the two-space indent
    // are matched as one piece.
    EXPECT_THAT(help.out, HasSubstr("\nExit status:\n  0  ")) << name;
    // The option is one no subcommand has, which forces a usage error. The newline on either side
    // of the expected text makes it match a complete line of stderr, so the usage there must equal
    // the first line of the help page and not merely contain it.
    const Outcome error = run({"live", name, "--no-such-option"});
    EXPECT_EQ(error.code, kExitUsage);
    EXPECT_THAT(error.err, HasSubstr("\n" + first_line(help.out) + "\n")) << name;
  }
}

// Checks that each page contains the facts a reader would look there for, by substring, so the
// wording around them can change freely. The pages must come on stdout with exit code 0 and an
// empty stderr.
TEST_F(Cli, HelpPagesAnswerWhatTheyShould) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> says;
  } cases[] = {
      {{"--help"}, {"Usage: velk [-C <dir>] [--version] <command> [<args>]\n", "  live  ", "-C <dir>"}},
      {{"help"}, {"Usage: velk [-C <dir>] [--version] <command> [<args>]\n"}},
      {{"live", "--help"},
       {"Usage: velk live <subcommand> [<args>]\n", "  pick-spec  ", ".claude/LIVE_AGENT_IDS.json", "velkery/<id>/info.json",
        "live_context.md", "KIV_HOME", "$HOME/.kiv", "\n  live ", "\n  stale ", "\n  offline ", "\nExit status:\n",
        "\n  130 ", "\n  143 ", "\nRefusals:\n  WRITE_FAILED:stdout "}},
      {{"help", "live"}, {"Usage: velk live <subcommand> [<args>]\n"}},
      {{"live", "help"}, {"Usage: velk live <subcommand> [<args>]\n"}},
      {{"live", "pulse-wait", "--help"}, {"from 60 to 86400", "130", "143"}},
      {{"live", "list-psyches", "--help"}, {"--bytes", "1.2 MiB"}},
      {{"live", "list", "--help"}, {"SINCE is when", "last activity"}},
      {{"live", "fork", "--help"}, {"INVALID_SRC:<src>", "NO_CONTEXT:<src>", "EXISTS:<new>"}},
      {{"live", "fork", "a", "b", "c", "--help"}, {"Usage: velk live fork <src> <new>\n"}},
  };
  // The last case has one argument too many for fork, which on its own is a usage error; with
  // `--help` on the line the page is printed instead.
  for (const auto& c : cases) {
    const Outcome outcome = run(c.args);
    EXPECT_EQ(outcome.code, kExitOk);
    EXPECT_EQ(outcome.err, "");
    for (const std::string& text : c.says) EXPECT_THAT(outcome.out, HasSubstr(text)) << fmt::format("{}", fmt::join(c.args, " "));
  }
  // The completion command exists for shells, and neither this page nor the overview of bare
  // `velk` lists it.
  EXPECT_THAT(run({"--help"}).out, testing::Not(HasSubstr(kCompleteIdsCommand)));
}

// Bare `velk`, as a newcomer types it first: every command that runs, each
// with its summary from the table, the usage, and where to read more; on
// stdout, exit 0, in the same words and order as the table.
TEST_F(Cli, BareVelkPrintsAnOverviewOfEveryCommand) {
  const Outcome bare = run({});
  EXPECT_EQ(bare.code, kExitOk);
  EXPECT_EQ(bare.err, "");
  // Compares just the first 20 characters of the description, so the text after them may be laid
  // out differently in the overview.
  EXPECT_THAT(bare.out, StartsWith(std::string(velk_command().description.substr(0, 20))));
  EXPECT_THAT(bare.out, HasSubstr("\nUsage: velk [-C <dir>] live <subcommand> [<args>]\n"));
  // Where the search for the next row starts. It moves past each row found, so a row standing
  // earlier than the table's order demands is not found and the assertion below fails.
  std::size_t at = 0;
  for (const CommandSpec& sub : live_command().subcommands) {
    // Help is listed by the table but is not a row of the overview; the last check of this test
    // holds the overview to that.
    if (sub.name == kHelpCommandName) continue;
    // Newline, two spaces, then the name: the start of a row. The name has no delimiter after it,
    // so for `list` this would also match the row of `list-psyches`; the next expectation tells
    // them apart.
    const std::size_t row = bare.out.find(fmt::format("\n  {}", sub.name), at);
    ASSERT_NE(row, std::string::npos) << sub.name << " missing or out of the table's order in:\n" << bare.out;
    // Skips the 3 characters before the name and the name itself, then the padding, and expects
    // the summary right there. For `list` that means from row + 7; if the row were that of
    // `list-psyches`, the first non-space would be the `-` and the positions would differ.
    EXPECT_EQ(bare.out.find(sub.summary, row), bare.out.find_first_not_of(' ', row + 3 + sub.name.size())) << sub.name;
    at = row + 1;
  }
  EXPECT_THAT(bare.out, HasSubstr("Run 'velk help <subcommand>' for the help of one"));
  EXPECT_THAT(bare.out, HasSubstr("'man velk'"));
  EXPECT_THAT(bare.out, testing::Not(HasSubstr(kCompleteIdsCommand)));
  EXPECT_THAT(bare.out, testing::Not(HasSubstr("\n  help ")));
}

// -C <dir>: the registry is read and written there; a relative tool home is
// taken from there too; each -C from the one before, an empty one changes nothing.
TEST_F(Cli, DashCRunsAsIfStartedInTheDirectory) {
  // The relative steps below start from repo(), so it has to exist as a real directory; `other`
  // comes into being with the registry written into it.
  fs::create_directories(repo());
  const fs::path other = dir_.path() / "other";
  ASSERT_EQ(write_file_atomic(other / kRegistryRelativePath,
                              R"({"version":2,"ids":[{"id":"doyle","last_active":"2026-05-10T11:00:00Z"}],"last_used":"doyle"})"),
            "");
  // 14:00 less 11:00 is the 3h of the SINCE column. An offline agent has no process, hence the `-`
  // under PID.
  const std::string expected = "ID     STATE    PID  SINCE\ndoyle  offline    -  3h ago\n";
  EXPECT_EQ(run({"-C", other.string(), "live", "list", "--all"}).out, expected);
  // `..` leads from repo() to the sandbox and `other` from there. If each -C started again from
  // repo(), the second would look for repo/other, which does not exist.
  EXPECT_EQ(run({"-C", "..", "-C", "other", "live", "list", "--all"}).out, expected);
  // The empty value leaves the directory at repo(), from which `../other` leads to the registry.
  EXPECT_EQ(run({"-C", "", "-C", "../other", "live", "list", "--all"}).out, expected);
  // The control: without -C the registry of repo() is looked for, and there is none. With --all
  // the message differs from the hint that plain `list` prints.
  EXPECT_EQ(run({"live", "list", "--all"}).err, "No live agents known here.\n");

  // The tool home is absolute here, so the source context is found from any directory while the
  // registry follows -C: the fork is recorded in `other`, and repo() gets no registry.
  save_context("src", "text");
  ASSERT_EQ(run({"-C", "../other", "live", "fork", "src", "child"}).code, kExitOk);
  EXPECT_THAT(read(other / kRegistryRelativePath), HasSubstr("\"child\""));
  EXPECT_FALSE(fs::exists(repo() / kRegistryRelativePath));

  // A relative home, resolved after -C. The context is planted under other/home-here, so the
  // download finds it only if the home is taken from `other`, not from repo(). The path is written
  // out because context_of would not be relative to `other`.
  home_ = fs::path("home-here");
  ASSERT_EQ(write_file_atomic(other / "home-here" / "psyches/tracked/agents/rel/live_context.md", "relative"), "");
  EXPECT_EQ(run({"-C", "../other", "live", "psyche-download", "rel"}).out, "relative");
}

// The refusal comes from the directory change, before `live list` runs: exit code 1 and not the 2
// of a usage error, with nothing on stdout.
TEST_F(Cli, DashCRefusesWhatIsNotADirectory) {
  // With repo() in place, the errors concern the targets named and not the starting point.
  fs::create_directories(repo());
  ASSERT_EQ(write_file_atomic(dir_.path() / "file", "x"), "");
  // The code line repeats the word as typed, while the sentence gives the joined path, `..` left
  // in it. An escape byte is written as \x1B in both, so a directory name cannot send control
  // sequences to a terminal.
  const struct {
    std::string dir, err;
  } cases[] = {
      {"../missing", fmt::format("NO_DIR:../missing\nvelk: cannot change to directory {}: No such file or directory\n",
                                 (repo() / "../missing").string())},
      {"../file", fmt::format("NO_DIR:../file\nvelk: cannot change to directory {}: Not a directory\n",
                              (repo() / "../file").string())},
      {"\x1B[2J", fmt::format("NO_DIR:\\x1B[2J\nvelk: cannot change to directory {}/\\x1B[2J: No such file or directory\n",
                              repo().string())},
  };
  for (const auto& c : cases) {
    const Outcome outcome = run({"-C", c.dir, "live", "list"});
    EXPECT_EQ(outcome.code, kExitRefused);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.out, "");
  }
}

TEST_F(Cli, VersionIsTheProjectVersion) {
  const Outcome outcome = run({"--version"});
  EXPECT_EQ(outcome.code, kExitOk);
  // The literal has to change together with the project's version.
  EXPECT_EQ(outcome.out, "velk 0.3.0\n");
}

TEST_F(Cli, WithoutAToolHomeCommandsRefuse) {
  // The context then carries no tool home at all, which differs from one whose directory does not
  // exist: here even `list`, which would otherwise succeed with nothing to show, refuses.
  home_.reset();
  const Outcome outcome = run({"live", "list"});
  EXPECT_EQ(outcome.code, kExitRefused);
  EXPECT_THAT(outcome.err, StartsWith("NO_HOME:KIV_HOME\n"));
}

// The arguments are the values of KIV_HOME and HOME, null when unset. An empty KIV_HOME counts as
// unset, and with neither value there is no home. The function gets both values as arguments, so
// the test need not touch the process environment.
TEST_F(Cli, ToolHomeIsKivHomeElseDotKivInHome) {
  EXPECT_EQ(tool_home_from("/k", "/h")->path(), fs::path("/k"));
  EXPECT_EQ(tool_home_from("", "/h")->path(), fs::path("/h/.kiv"));
  EXPECT_EQ(tool_home_from(nullptr, "/h")->path(), fs::path("/h/.kiv"));
  EXPECT_FALSE(tool_home_from(nullptr, nullptr).has_value());
}

// The life of one context, all from one repository: saved from an argument, replaced from stdin,
// printed, then cleared. The clear needs no --force because every save came from the same
// directory.
TEST_F(Cli, ContextSaveDownloadAndClear) {
  EXPECT_EQ(run({"live", "context-save", "testid", "first"}).code, kExitOk);
  // `-` takes the text from standard input. The final newline is part of the context and must come
  // back in the download.
  EXPECT_EQ(run({"live", "context-save", "testid", "-"}, "from\nstdin\n").code, kExitOk);
  const Outcome download = run({"live", "psyche-download", "testid"});
  EXPECT_EQ(download.code, kExitOk);
  EXPECT_EQ(download.out, "from\nstdin\n");

  EXPECT_EQ(run({"live", "clear-psyche", "testid"}).code, kExitOk);
  // Looks at the agent's directory and not just the context file: clearing also removes the
  // version that the second save kept.
  EXPECT_FALSE(fs::exists(context_of("testid").parent_path()));
  // Clearing what is already gone succeeds with a message, so a script can repeat the command.
  const Outcome again = run({"live", "clear-psyche", "testid"});
  EXPECT_EQ(again.code, kExitOk);
  EXPECT_THAT(again.err, HasSubstr("nothing to clear"));
}

TEST_F(Cli, DownloadIsByteExact) {
  // The length is given because the text contains a NUL, at which a plain C string would end. The
  // seven bytes also include a carriage return and 0xFF, which no UTF-8 text contains, so a
  // conversion of line ends or encoding would show.
  const std::string bytes("a\r\nb\0c\xFF", 7);
  save_context("bin", bytes);
  EXPECT_EQ(run({"live", "psyche-download", "bin"}).out, bytes);
}

TEST_F(Cli, DownloadWithoutContextSaysNoContext) {
  const Outcome outcome = run({"live", "psyche-download", "testid"});
  EXPECT_EQ(outcome.code, kExitRefused);
  // This code is spelled with a hyphen, whereas the one fork gives for a source without a context
  // is NO_CONTEXT with an underscore. Whoever matches on these codes has to tell them apart.
  EXPECT_THAT(outcome.err, StartsWith("NO-CONTEXT:testid\n"));
}

// A hostile id is refused before any file is touched.
TEST_F(Cli, InvalidIdsAreRefusedAndTouchNothing) {
  const auto before = tree();
  // In the last case the source has no context either, yet the answer is INVALID_NEW: both ids are
  // checked before the source is looked up. In the fourth the newline is written as \x0A, which
  // keeps the code line a single line.
  const struct {
    std::vector<std::string> args;
    const char* first_line;
  } cases[] = {
      {{"live", "psyche-download", "../etc/passwd"}, "INVALID_ID:../etc/passwd\n"},
      {{"live", "clear-psyche", ".."}, "INVALID_ID:..\n"},
      {{"live", "context-save", "a/b", "x"}, "INVALID_ID:a/b\n"},
      {{"live", "context-save", "a\nb", "x"}, "INVALID_ID:a\\x0Ab\n"},
      {{"live", "fork", "../etc/passwd", "safe-new"}, "INVALID_SRC:../etc/passwd\n"},
      {{"live", "fork", "ghost-src", "/abs"}, "INVALID_NEW:/abs\n"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = run(c.args);
    EXPECT_EQ(outcome.code, kExitRefused) << c.first_line;
    EXPECT_THAT(outcome.err, StartsWith(c.first_line));
  }
  // The sandbox was listed before any command ran, so not even a tool home directory may have
  // appeared.
  EXPECT_EQ(tree(), before);
}

// The sentence after the code line says what is wrong with the id.
TEST_F(Cli, InvalidIdRefusalsSayWhy) {
  // Length and position count characters, not bytes: in the second case the two-byte letter is
  // "character 2". The code line escapes those bytes, while the sentence shows the letter itself.
  // The rule at the end comes from agent_id_rule(), so its wording can change without touching
  // this test.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"live", "psyche-download", std::string(65, 'x')},
       fmt::format("INVALID_ID:{0}\nvelk: '{0}' is not a valid agent id: it is 65 characters, at most 64; {1}\n",
                   std::string(65, 'x'), agent_id_rule())},
      {{"live", "clear-psyche", "d\xC3\xB6yle"},
       fmt::format("INVALID_ID:d\\xC3\\xB6yle\nvelk: 'd\xC3\xB6yle' is not a valid agent id: '\xC3\xB6' (character 2) "
                   "is not allowed; {}\n",
                   agent_id_rule())},
      {{"live", "fork", "ok", "a b"},
       fmt::format("INVALID_NEW:a b\nvelk: 'a b' is not a valid agent id: ' ' (character 2) is not allowed; {}\n", agent_id_rule())},
  };
  for (const auto& c : cases) {
    const Outcome outcome = run(c.args);
    EXPECT_EQ(outcome.code, kExitRefused);
    EXPECT_EQ(outcome.err, c.err);
  }
}

// ---- fork

// A context of every kind of byte, larger than one read.
const std::string kForkedContext = std::string("line one\n\0binary\xff", 18) + std::string(300'000, 'x');

// The copy is exact and private, and the registry records the new agent as
// the last used, active now.
TEST_F(Cli, ForkCopiesTheContextPrivatelyAndRecordsTheAgent) {
  // The source is planted without a record of where it was saved, and fork accepts it all the
  // same.
  save_context("src", kForkedContext);
  const Outcome outcome = run({"live", "fork", "src", "child"});
  ASSERT_EQ(outcome.code, kExitOk) << outcome.err;
  EXPECT_EQ(outcome.out, "child\n");
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(read(context_of("child")), kForkedContext);
  struct stat info {};
  ASSERT_EQ(::stat(context_of("child").c_str(), &info), 0);
  // No permission bit for group or others may be set on the copy.
  EXPECT_EQ(info.st_mode & 0077, 0u);
  // No registry existed in repo(), so fork has to create one. Its time comes from the context's
  // clock, which is why it can be compared with kNow exactly.
  const RegistryRead registry = load_registry(repo() / kRegistryRelativePath);
  ASSERT_EQ(registry.registry.entries.size(), 1u);
  EXPECT_EQ(registry.registry.entries[0].id, "child");
  EXPECT_EQ(registry.registry.entries[0].last_active, kNow);
  EXPECT_EQ(registry.registry.last_used, "child");
}

// A context for the new id is never overwritten, whoever made it, and a
// missing source is named: nothing changes.
TEST_F(Cli, ForkRefusals) {
  save_context("src", "source");
  save_context("taken", "keep me");
  const auto before = tree();
  // Forking `src` onto itself falls under the same rule as any other taken id: the new id already
  // has a context. Planted contexts have no record, so the EXISTS sentence names no repository
  // here.
  const struct {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"live", "fork", "ghost-src", "ghost-new"}, "NO_CONTEXT:ghost-src\nvelk: ghost-src has no saved context to fork from\n"},
      {{"live", "fork", "src", "taken"}, "EXISTS:taken\nvelk: taken already has a saved context; choose another id\n"},
      {{"live", "fork", "src", "src"}, "EXISTS:src\nvelk: src already has a saved context; choose another id\n"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = run(c.args);
    EXPECT_EQ(outcome.code, kExitRefused) << c.err;
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.out, "");
  }
  // tree() compares names alone, so the text of `taken` is checked separately for an overwrite.
  EXPECT_EQ(read(context_of("taken")), "keep me");
  EXPECT_EQ(tree(), before);
}

// All or nothing: when the registry cannot be updated, fork refuses, names
// the reason, and leaves no context, no agent directory and the registry as
// it was.
TEST_F(Cli, ForkRefusesARegistryItCannotUpdateAndLeavesIt) {
  save_context("src", kForkedContext);
  const fs::path registry = repo() / kRegistryRelativePath;
  fs::create_directories(registry.parent_path());
  // Read once before and once after the fork. A registry that yields no bytes either time compares
  // equal, and then it is tree() that shows the entry is still in place.
  const auto registry_bytes = [&] { return read_regular_file(registry, kMaxRegistryBytes, Links::refuse).bytes; };
  // One round for each kind of registry that cannot be updated, with the same child id throughout.
  // That works because each refusal must leave no context behind: otherwise the next round would
  // be refused with EXISTS and fail on the expected code.
  for (const auto& c : foundation::unusable_registries()) {
    std::error_code ignored;
    // Clears away what the previous round made, whatever kind of entry it was. The overload with
    // an error code reports a failure without throwing.
    fs::remove_all(registry, ignored);
    ASSERT_NO_THROW(c.make(registry)) << c.name;
    // Taken after the unusable registry is in place, so the comparison covers what the fork did
    // and not the preparation.
    const auto before = tree();
    const std::string registry_before = registry_bytes();

    const Outcome outcome = run({"live", "fork", "src", "child"});
    EXPECT_EQ(outcome.code, kExitRefused) << c.name;
    EXPECT_EQ(outcome.out, "") << c.name;
    EXPECT_THAT(outcome.err, StartsWith("FORK_FAILED:child\nvelk: cannot record child in the agent registry: ")) << c.name;
    EXPECT_THAT(outcome.err, HasSubstr(c.reason)) << c.name;
    // The agent's directory must be gone and not just the context in it: a leftover directory
    // would be a trace of an agent that was never recorded.
    EXPECT_FALSE(fs::exists(context_of("child").parent_path())) << c.name;
    EXPECT_EQ(tree(), before) << c.name;
    EXPECT_EQ(registry_bytes(), registry_before) << c.name;
  }
}

// A source that is not a regular file is refused, not waited on.
TEST_F(Cli, ForkRefusesASourceContextThatIsAFifo) {
  // mkfifo does not create parent directories, as save_context would have done.
  fs::create_directories(context_of("src").parent_path());
  // No process writes to this FIFO, so a command that opened and read it in the ordinary way would
  // block. If fork lost its check of the file's kind, this test would hang and not fail with a
  // message.
  ASSERT_EQ(::mkfifo(context_of("src").c_str(), 0600), 0);
  const Outcome outcome = run({"live", "fork", "src", "child"});
  EXPECT_EQ(outcome.code, kExitRefused);
  EXPECT_THAT(outcome.err, StartsWith("READ_FAILED:src\nvelk: cannot read "));
  EXPECT_THAT(outcome.err, HasSubstr("not a regular file (a FIFO)"));
  EXPECT_FALSE(fs::exists(context_of("child").parent_path()));
}

// ---- context-save into a psyche directory that is a file

TEST_F(Cli, ContextSaveIntoAPsycheDirectoryThatIsAFileFails) {
  ASSERT_EQ(write_file_atomic(*home_ / "psyches/tracked/agents/testid", "a file"), "");
  const Outcome outcome = run({"live", "context-save", "testid", "x"});
  EXPECT_EQ(outcome.code, kExitRefused);
  EXPECT_THAT(outcome.err, StartsWith("SAVE_FAILED:testid\n"));
  EXPECT_EQ(read(*home_ / "psyches/tracked/agents/testid"), "a file");
}

// With nothing to show, stdout stays empty and the hint goes to stderr. With --json the answer is
// an empty array, so a program reading stdout still gets valid JSON.
TEST_F(Cli, ListWithNothingHintsAtAll) {
  const Outcome outcome = run({"live", "list"});
  EXPECT_EQ(outcome.code, kExitOk);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "No online live agents. Pass --all to include offline.\n");
  EXPECT_EQ(run({"live", "list", "--json"}).out, "[]\n");
}

// Combines both sources of agents: presence records under the tool home's velkery and the registry
// of the repository. One record belongs to a live process, one to a process that is gone, and one
// cannot be parsed.
TEST_F(Cli, ListShowsLiveAndWithAllTheRest) {
  const fs::path velkery = *home_ / "velkery";
  // The test's own process id stands in for a running agent: it is certain to exist while the
  // command looks. The doubled braces are fmt's way of writing a literal brace.
  ASSERT_EQ(write_file_atomic(velkery / "me/info.json", fmt::format(R"({{"pid":{},"started":"2026-05-10T11:00:00Z"}})", ::getpid())), "");
  ASSERT_EQ(write_file_atomic(velkery / "me/ready", ""), "");
  // The largest 32-bit signed integer, above any process id Linux hands out, so the record must
  // come out as stale.
  ASSERT_EQ(write_file_atomic(velkery / "gone/info.json", R"({"pid":2147483647,"started":"2026-05-09T14:00:00Z"})"), "");
  ASSERT_EQ(write_file_atomic(velkery / "gone/ready", ""), "");
  ASSERT_EQ(write_file_atomic(velkery / "broken/info.json", "{"), "");
  ASSERT_EQ(write_file_atomic(repo() / kRegistryRelativePath,
                              R"({"version":2,"ids":[{"id":"doyle","last_active":"2026-05-10T11:00:00Z"}],"last_used":"doyle"})"),
            "");

  const Outcome live = run({"live", "list"});
  EXPECT_EQ(live.code, kExitOk);
  // The PID heading is right-aligned over the numbers, so its padding depends on how many digits
  // this process's id has: 12345 gives 5 - 3 = 2 spaces before it.
  EXPECT_EQ(live.out, fmt::format("ID  STATE  {}PID  SINCE\nme  live   {}  3h ago\n",
                                  std::string(std::to_string(::getpid()).size() - 3, ' '), ::getpid()));
  EXPECT_THAT(live.err, HasSubstr("skipping presence record broken"));

  const Outcome all = run({"live", "list", "--all", "--json"});
  // Three rows from four agents: the live one, the stale one, then the offline one from the
  // registry. The unreadable record yields a warning and no row.
  const auto rows = nlohmann::json::parse(all.out);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["id"], "me");
  EXPECT_EQ(rows[1]["id"], "gone");
  EXPECT_EQ(rows[1]["state"], "stale");
  EXPECT_EQ(rows[2]["id"], "doyle");
  EXPECT_EQ(rows[2]["state"], "offline");
  EXPECT_EQ(rows[2]["pid"], nullptr);
}

TEST_F(Cli, ListPsyches) {
  // Asked before anything is saved: the tool home does not exist yet, and that is reported as
  // having no agents.
  EXPECT_EQ(run({"live", "list-psyches"}).err, "No psyche agents.\n");
  save_context("doyle", "12345");
  save_context("a-much-longer-id", "");
  // 1.2 MiB is 1.2 * 1,048,576 = 1,258,291.2 bytes, so this size is shown as 1.2 in the default
  // listing and in full with --bytes and --json.
  save_context("big", std::string(1258291, 'x'));
  // The files were written after kNow, so their age reads as now.
  EXPECT_EQ(run({"live", "list-psyches"}).out,
            "ID                   SIZE  CHANGED  KEPT  REPOSITORY\n"
            "a-much-longer-id      0 B  0s ago      0  -\n"
            "big               1.2 MiB  0s ago      0  -\n"
            "doyle                 5 B  0s ago      0  -\n");
  EXPECT_EQ(run({"live", "list-psyches", "--bytes"}).out,
            "ID                   SIZE  CHANGED  KEPT  REPOSITORY\n"
            "a-much-longer-id        0  0s ago      0  -\n"
            "big               1258291  0s ago      0  -\n"
            "doyle                   5  0s ago      0  -\n");
  // The rows come in order of id, as in the table, and not in the order of saving. `saved_from` is
  // null because these contexts were written without a record, which differs from the "unknown"
  // given for a record that does not match.
  const Outcome outcome = run({"live", "list-psyches", "--json"});
  const auto rows = nlohmann::json::parse(outcome.out);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1]["size"], 1258291);
  EXPECT_EQ(rows[2]["id"], "doyle");
  EXPECT_EQ(rows[2]["size"], 5);
  EXPECT_EQ(rows[2]["kept"], 0);
  EXPECT_EQ(rows[2]["saved_from"], nullptr);
}

TEST_F(Cli, PickSpecWarnsAboutABadRegistryAndStillReports) {
  // The other registries in these tests are of version 2. The agents of a version that is not
  // supported are not used, so pick-spec reports as it would with none, still exits with 0, and
  // leaves the file as it found it.
  const std::string bad = R"({"version":3,"ids":[]})";
  ASSERT_EQ(write_file_atomic(repo() / kRegistryRelativePath, bad), "");
  const Outcome outcome = run({"live", "pick-spec"});
  EXPECT_EQ(outcome.code, kExitOk);
  EXPECT_EQ(nlohmann::json::parse(outcome.out)["kind"], "prompt-new");
  EXPECT_THAT(outcome.err, HasSubstr("LIVE_AGENT_IDS.json: unsupported registry version 3"));
  EXPECT_EQ(read(repo() / kRegistryRelativePath), bad);
}

// list --all and pick-spec word a registry's problems the same way: the
// path once, the reader's complaint in plain words, entries counted from 1.
TEST_F(Cli, RegistryWarningsReadTheSameInListAndPickSpec) {
  const std::string file = (repo() / kRegistryRelativePath).string();
  // The first text fails as a whole; the second parses but has two bad entries, and each gets its
  // own warning. Entries are counted from 1, so the number 7 in second place is "entry 2".
  const struct {
    std::string text;
    std::string warnings;
  } cases[] = {
      {"{not json", fmt::format("velk: warning: {}: not valid JSON at line 1, column 2: missing a name for object member; "
                                "no agent of it is used, and the file is left as it is\n",
                                file)},
      {R"({"version":2,"ids":[{"id":"a","last_active":"soon"},7]})",
       fmt::format("velk: warning: {0}: entry 1 (\"a\") has a \"last_active\" that is not a UTC time like "
                   "2026-05-10T14:00:00Z: \"soon\"\nvelk: warning: {0}: entry 2 is not an object\n",
                   file)},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(write_file_atomic(repo() / kRegistryRelativePath, c.text), "");
    // With --json nothing but the warnings is on stderr here, so the whole stream can be compared
    // with that of pick-spec.
    const Outcome list = run({"live", "list", "--all", "--json"});
    EXPECT_EQ(list.err, c.warnings);
    EXPECT_EQ(run({"live", "pick-spec"}).err, c.warnings);
  }
}

TEST_F(Cli, AnUnreadableRegistryIsNamedOnce) {
  fs::create_directories(repo() / kRegistryRelativePath);  // a directory: opens, but cannot be read
  const std::string file = (repo() / kRegistryRelativePath).string();
  // Compares all of stderr, so a second warning about the same file would fail the test.
  EXPECT_EQ(run({"live", "pick-spec"}).err,
            fmt::format("velk: warning: cannot read {}: not a regular file (a directory); no agent of it is used, and the "
                        "file is left as it is\n",
                        file));
}

TEST_F(Cli, AnInfoJsonThatIsNotJsonIsReportedInPlainWords) {
  ASSERT_EQ(write_file_atomic(*home_ / "velkery/broken/info.json", "{"), "");
  // The warning comes first, then the usual hint: a record that is skipped does not count as an
  // agent. Column 2 is just past the lone brace, where a member name or a closing brace would have
  // to follow.
  EXPECT_EQ(run({"live", "list"}).err,
            fmt::format("velk: warning: skipping presence record broken: {}: not valid JSON at line 1, column 2: missing a "
                        "name for object member\n"
                        "No online live agents. Pass --all to include offline.\n",
                        (*home_ / "velkery/broken/info.json").string()));
}

TEST_F(Cli, PickSpecOutputIsValidUtf8EvenForAHostileResolveId) {
  // Neither byte can occur in UTF-8. The JSON parser throws on ill-formed UTF-8, so reaching the
  // checks below already shows that the output did not repeat the bytes raw.
  const Outcome outcome = run({"live", "pick-spec", "--resolve", "\xFF\xFE"});
  // An id that cannot be resolved is a result and not a refusal: the exit code is 0 and the reason
  // stands in the report's `error`.
  EXPECT_EQ(outcome.code, kExitOk);
  const auto report = nlohmann::json::parse(outcome.out);
  EXPECT_EQ(report["kind"], "resolve");
  EXPECT_TRUE(report["error"].is_string());
}


// Two repositories of one user share the tool home: a save in one of an id
// the other uses never costs the other its context.
class TwoRepositories : public Cli {
 protected:
  // The two directories differ just in their path, which is what a save records as its origin.
  // They need not exist for that; a test that changes directory with -C or writes a registry
  // brings them into being.
  fs::path repo_a() const { return dir_.path() / "repoA"; }
  fs::path repo_b() const { return dir_.path() / "repoB"; }
  // Holds all that is kept of one agent: live_context.md, the saved_from record beside it, and the
  // earlier versions under kept/<n>.
  fs::path agent_dir(const std::string& id) const { return context_of(id).parent_path(); }
};

// Follows one id through four saves. After them the history is 1 = "repoA notes", 2 = "repoB
// notes", 3 = "repoB again", and the current context is "repoB third".
TEST_F(TwoRepositories, ASaveFromTheOtherKeepsTheReplacedContextAsideAndSaysSo) {
  ASSERT_EQ(run_in(repo_a(), {"live", "context-save", "worker", "repoA notes"}).code, kExitOk);
  const Outcome b = run_in(repo_b(), {"live", "context-save", "worker", "repoB notes"});
  ASSERT_EQ(b.code, kExitOk) << b.err;
  // Replacing another repository's context succeeds but must warn, with both paths and the command
  // that prints the version kept.
  EXPECT_EQ(b.err, fmt::format("velk: saved the context of worker (11 bytes)\n"
                               "velk: warning: the context of worker that this save replaced was saved from {}, not "
                               "from this repository ({}); it is kept as version 1: `velk live psyche-download --at 1 "
                               "worker` prints it\n",
                               repo_a().string(), repo_b().string()));
  // The current context is shared, so repoA now reads what repoB saved. Its own text is reached
  // through the version number.
  EXPECT_EQ(run_in(repo_a(), {"live", "psyche-download", "worker"}).out, "repoB notes");
  EXPECT_EQ(run_in(repo_a(), {"live", "psyche-download", "--kept", "1", "worker"}).out, "repoA notes");

  // Later saves from repoB add their own versions; repoA's stays.
  const Outcome again = run_in(repo_b(), {"live", "context-save", "worker", "repoB again"});
  // The context replaced this time came from repoB itself, so there is a plain note and no
  // warning. Version numbers continue across repositories: this is 2, after repoA's 1.
  EXPECT_EQ(again.err, "velk: saved the context of worker (11 bytes)\n"
                       "velk: the context it replaced joined the history as version 2: `velk live psyche-download "
                       "--previous worker` prints it\n");
  ASSERT_EQ(run_in(repo_b(), {"live", "context-save", "worker", "repoB third"}).code, kExitOk);
  EXPECT_EQ(run_in(repo_b(), {"live", "psyche-download", "--kept", "1", "worker"}).out, "repoA notes");
  // --previous gives the version made most recently, here 3, which holds what the third save from
  // repoB replaced.
  EXPECT_EQ(run_in(repo_b(), {"live", "psyche-download", "--previous", "worker"}).out, "repoB again");

  const auto rows = nlohmann::json::parse(run_in(repo_a(), {"live", "list-psyches", "--json"}).out);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["saved_from"], repo_b().string());
  EXPECT_EQ(rows[0]["kept"], 3);
  struct stat info {};
  // The records are as private as the contexts, both for the current context and for the kept
  // versions.
  for (const char* kept : {"kept/1/live_context.md", "kept/1/saved_from", "kept/3/live_context.md", "saved_from"}) {
    ASSERT_EQ(::stat((agent_dir("worker") / kept).c_str(), &info), 0) << kept;
    EXPECT_EQ(info.st_mode & 0077, 0u) << kept;
  }
}

// An empty save is most often a variable that was not set: it never costs
// the notes it would replace.
TEST_F(TwoRepositories, AnEmptySaveIsRefusedAndChangesNothing) {
  ASSERT_EQ(run_in(repo_a(), {"live", "context-save", "doyle", "the notes"}).code, kExitOk);
  const auto before = tree();
  // The two ways to save nothing: an empty argument, and `-` with an empty standard input. Both
  // have to give the same refusal.
  for (const std::string& summary : {std::string(), std::string("-")}) {
    const Outcome emptied = run_in(repo_a(), {"live", "context-save", "doyle", summary}, "");
    EXPECT_EQ(emptied.code, kExitRefused) << summary;
    EXPECT_EQ(emptied.err, "EMPTY_CONTEXT:doyle\nvelk: the context to save is empty; nothing was saved. `velk live "
                           "clear-psyche doyle` removes a context\n")
        << summary;
    // An unchanged tree also shows that no version was made of the notes, which a save that went
    // ahead would have done.
    EXPECT_EQ(tree(), before) << summary;
  }
  EXPECT_EQ(run_in(repo_a(), {"live", "psyche-download", "doyle"}).out, "the notes");
}

TEST_F(TwoRepositories, ClearPsycheLeavesTheOthersContextUnlessForced) {
  ASSERT_EQ(run_in(repo_a(), {"live", "context-save", "worker", "repoA notes"}).code, kExitOk);
  const auto before = tree();
  const Outcome refused = run_in(repo_b(), {"live", "clear-psyche", "worker"});
  EXPECT_EQ(refused.code, kExitRefused);
  EXPECT_EQ(refused.err, fmt::format("OTHER_REPOSITORY:worker\n"
                                     "velk: the context of worker (or a version kept of it) was saved from {}, not "
                                     "from this repository ({}); nothing was deleted. `velk live clear-psyche --force "
                                     "worker` deletes it with everything kept of it\n",
                                     repo_a().string(), repo_b().string()));
  EXPECT_EQ(tree(), before);

  // A version kept from the other repository holds the clear too.
  ASSERT_EQ(run_in(repo_b(), {"live", "context-save", "worker", "repoB notes"}).code, kExitOk);
  // The current context is now repoB's own, but version 1 came from repoA, and clearing would
  // delete that as well. One version from elsewhere is therefore enough for a refusal without
  // --force.
  EXPECT_EQ(run_in(repo_b(), {"live", "clear-psyche", "worker"}).code, kExitRefused);
  const Outcome forced = run_in(repo_b(), {"live", "clear-psyche", "--force", "worker"});
  EXPECT_EQ(forced.code, kExitOk) << forced.err;
  EXPECT_EQ(forced.err, "velk: cleared the saved context of worker\n");
  EXPECT_FALSE(fs::exists(agent_dir("worker")));
}

TEST_F(TwoRepositories, ClearPsycheOfItsOwnContextRemovesEverythingKept) {
  ASSERT_EQ(run_in(repo_a(), {"live", "context-save", "doyle", "one"}).code, kExitOk);
  // The second save turns "one" into a kept version, so the clear has something to remove besides
  // the current context. With every version from this repository, no --force is needed.
  ASSERT_EQ(run_in(repo_a(), {"live", "context-save", "doyle", "two"}).code, kExitOk);
  EXPECT_EQ(run_in(repo_a(), {"live", "clear-psyche", "doyle"}).code, kExitOk);
  EXPECT_FALSE(fs::exists(agent_dir("doyle")));
  const Outcome previous = run_in(repo_a(), {"live", "psyche-download", "--previous", "doyle"});
  EXPECT_EQ(previous.code, kExitRefused);
  EXPECT_EQ(previous.err, "NO-CONTEXT:doyle\nvelk: no previous context of doyle is kept; `velk live list-versions "
                          "doyle` lists them\n");
}

// Forgetting an agent here, with its context, never deletes a context that
// another repository saved under the same id.
TEST_F(TwoRepositories, ForgetContextLeavesTheOthersContext) {
  ASSERT_EQ(run_in(repo_a(), {"live", "context-save", "worker", "repoA notes"}).code, kExitOk);
  ASSERT_EQ(run_in(repo_b(), {"live", "context-save", "mine", "repoB notes"}).code, kExitOk);
  // The registry of repoB lists both agents, though the context of `worker` was saved from repoA.
  // Forgetting concerns repoB's list; the context is shared.
  ASSERT_EQ(write_file_atomic(repo_b() / kRegistryRelativePath,
                              R"({"version":2,"ids":[{"id":"worker"},{"id":"mine"}],"last_used":"worker"})"),
            "");
  const Outcome forgot = run_in(repo_b(), {"live", "forget", "--context", "worker", "mine"});
  // The exit code reports the context that was left alone, although the rest was done: both agents
  // leave the registry, and the context of `mine` is deleted. A failure on one id does not undo or
  // stop the others.
  EXPECT_EQ(forgot.code, kExitRefused);
  EXPECT_THAT(forgot.err, StartsWith("CLEAR_FAILED:worker\n"));
  EXPECT_THAT(forgot.err, HasSubstr(fmt::format("the context of worker (or a version kept of it) was saved from {}, not "
                                                "from this repository ({}); left as it is (`velk live clear-psyche "
                                                "--force worker` clears it)",
                                                repo_a().string(), repo_b().string())));
  EXPECT_EQ(read(context_of("worker")), "repoA notes");
  EXPECT_FALSE(fs::exists(agent_dir("mine")));
  EXPECT_EQ(load_registry(repo_b() / kRegistryRelativePath).registry.entries.size(), 0u);
}

TEST_F(TwoRepositories, NoClobberRefusesToReplaceAndChangesNothing) {
  ASSERT_EQ(run_in(repo_a(), {"live", "context-save", "doyle", "mine"}).code, kExitOk);
  const auto before = tree();
  // Without the option this save would succeed and keep the replaced text as a version. With it
  // there must be no new version either, which the comparison of the trees shows.
  const Outcome refused = run_in(repo_b(), {"live", "context-save", "--no-clobber", "doyle", "theirs"});
  EXPECT_EQ(refused.code, kExitRefused);
  EXPECT_EQ(refused.err, "EXISTS:doyle\nvelk: doyle already has a saved context; --no-clobber leaves it as it is\n");
  EXPECT_EQ(tree(), before);
  EXPECT_EQ(read(context_of("doyle")), "mine");
  // The option matters only when a context exists: a new id is saved as usual, with the record of
  // its repository.
  const Outcome fresh = run_in(repo_b(), {"live", "context-save", "--no-clobber", "newbie", "first"});
  EXPECT_EQ(fresh.code, kExitOk) << fresh.err;
  const ContextOrigin origin = read_context_origin(agent_dir("newbie"));
  EXPECT_EQ(origin.kind, ContextOrigin::Kind::known);
  EXPECT_EQ(origin.repository, repo_b().string());
}

TEST_F(TwoRepositories, ForkRecordsItsRepositoryAndItsExistsNamesTheOther) {
  // Both contexts are made with context-save and so carry a record. That is why the EXISTS
  // sentence below can name repoA, unlike the plain one for contexts without a record.
  ASSERT_EQ(run_in(repo_a(), {"live", "context-save", "parser", "A's parser"}).code, kExitOk);
  ASSERT_EQ(run_in(repo_b(), {"live", "context-save", "doyle", "B's doyle"}).code, kExitOk);
  const Outcome refused = run_in(repo_b(), {"live", "fork", "doyle", "parser"});
  EXPECT_EQ(refused.code, kExitRefused);
  EXPECT_EQ(refused.err, fmt::format("EXISTS:parser\nvelk: parser already has a saved context (saved from {}); the "
                                     "tool home's contexts are shared by all your repositories, so choose another id\n",
                                     repo_a().string()));
  ASSERT_EQ(run_in(repo_b(), {"live", "fork", "doyle", "lexer"}).code, kExitOk);
  // The new agent's record describes the copy's bytes, so the copy is known to be from here.
  const ContextOrigin origin = read_context_origin(agent_dir("lexer"));
  // Kind::known means that the record fits the bytes beside it. Had fork copied the source and
  // left out the record, the origin could not be told, and a later clear from repoB would be
  // affected.
  EXPECT_EQ(origin.kind, ContextOrigin::Kind::known) << origin.error;
  EXPECT_EQ(origin.repository, repo_b().string());
}

// Recency counts saves from here, as the records say: a save moves an agent
// ahead of those the registry saw later; a save from another repository
// counts for nothing; a record dated ten years ahead counts as now, which
// yields to the agent the registry says is active now. list --all shows
// the same times.
TEST_F(TwoRepositories, RecencyCountsSavesFromHereUpToNow) {
  // By the registry alone the order would be delta 14:00, alpha 13:00, bravo 12:00, charlie 11:00.
  // The three saves below change what counts for alpha and charlie but not for bravo, whose save
  // comes from repoA.
  const std::string registry = R"({"version":2,"ids":[{"id":"delta","last_active":"2026-05-10T14:00:00Z"},)"
                               R"({"id":"alpha","last_active":"2026-05-10T13:00:00Z"},)"
                               R"({"id":"bravo","last_active":"2026-05-10T12:00:00Z"},)"
                               R"({"id":"charlie","last_active":"2026-05-10T11:00:00Z"}]})";
  ASSERT_EQ(write_file_atomic(repo_b() / kRegistryRelativePath, registry), "");
  ASSERT_EQ(run_in(repo_b(), {"live", "context-save", "charlie", "B's charlie"}).code, kExitOk);
  ASSERT_EQ(run_in(repo_a(), {"live", "context-save", "bravo", "A's bravo"}).code, kExitOk);
  ASSERT_EQ(run_in(repo_b(), {"live", "context-save", "alpha", "B's alpha"}).code, kExitOk);
  {
    // alpha's record, rewritten to say it was saved ten years from now.
    const Fd context(::open(context_of("alpha").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(context.valid());
    // Builds a record from the real bytes of the context, so it matches them and stays valid. Only
    // the time is false; a record that did not match would make the origin unknown and test
    // something else.
    const Result<ContextDescription> planted =
        describe_open_file(context.get(), context_of("alpha"), repo_b().string(), unix_seconds(kNow + years(10)));
    ASSERT_TRUE(planted) << planted.error();
    ASSERT_EQ(write_file_atomic(saved_from_file_in(agent_dir("alpha")), context_record_text({planted.value()})), "");
  }
  const auto pick = nlohmann::json::parse(run_in(repo_b(), {"live", "pick-spec"}).out);
  std::vector<std::string> offered;
  for (const auto& option : pick["options"]) offered.push_back(fmt::format("{} {}", option["label"].get<std::string>(),
                                                                           option["description"].get<std::string>()));
  // charlie moves from 3h to now through its save, and alpha's future time is cut back to now.
  // bravo keeps the registry's 12:00, hence 2h. delta stays ahead of alpha although alpha comes
  // first by name.
  EXPECT_EQ(offered, (std::vector<std::string>{"delta 0s ago", "alpha 0s ago", "charlie 0s ago", "bravo 2h ago"}));
  const auto listed = nlohmann::json::parse(run_in(repo_b(), {"live", "list", "--all", "--json"}).out);
  std::vector<std::string> since;
  for (const auto& row : listed) since.push_back(fmt::format("{} {}", row["id"].get<std::string>(), row["since"].get<std::string>()));
  // The listing is in order of id, but the times agree with pick-spec: three at 14:00, which is
  // kNow, and bravo at 12:00.
  EXPECT_EQ(since, (std::vector<std::string>{"alpha 2026-05-10T14:00:00Z", "bravo 2026-05-10T12:00:00Z",
                                              "charlie 2026-05-10T14:00:00Z", "delta 2026-05-10T14:00:00Z"}));
}

// A registry that lists an agent whose context another repository saved
// (a cloned repository, a namesake) is offered with that repository named.
TEST_F(TwoRepositories, PickSpecNamesWhereAContextSavedElsewhereCameFrom) {
  ASSERT_EQ(run_in(repo_a(), {"live", "context-save", "doyle", "A's doyle"}).code, kExitOk);
  ASSERT_EQ(run_in(repo_b(), {"live", "context-save", "todd", "B's todd"}).code, kExitOk);
  const std::string one = R"({"version":2,"ids":[{"id":"doyle","last_active":"2026-05-10T11:00:00Z"}],"last_used":"doyle"})";
  const std::string two = R"({"version":2,"ids":[{"id":"doyle","last_active":"2026-05-10T11:00:00Z"},)"
                          R"({"id":"todd","last_active":"2026-05-10T10:00:00Z"}],"last_used":"doyle"})";
  ASSERT_EQ(write_file_atomic(repo_b() / kRegistryRelativePath, one), "");
  // A single agent in the registry is chosen outright as `auto`. `context_from` is added because
  // its context was saved from repoA.
  EXPECT_EQ(run_in(repo_b(), {"live", "pick-spec"}).out,
            fmt::format(R"({{"kind":"auto","id":"doyle","context_from":"{}"}})"
                        "\n",
                        repo_a().string()));
  ASSERT_EQ(write_file_atomic(repo_b() / kRegistryRelativePath, two), "");
  // todd, saved here just now, comes before doyle, whom the registry saw later.
  const auto pick = nlohmann::json::parse(run_in(repo_b(), {"live", "pick-spec"}).out);
  EXPECT_EQ(pick["options"][0]["label"], "todd");
  // The key is left out altogether for a context saved from the asking repository, so its presence
  // alone marks one from elsewhere.
  EXPECT_FALSE(pick["options"][0].contains("context_from"));
  EXPECT_EQ(pick["options"][1]["label"], "doyle");
  EXPECT_EQ(pick["options"][1]["context_from"], repo_a().string());
  // The same registry text in repoA gives a report without `context_from`: the origin is judged
  // relative to the repository that asks.
  ASSERT_EQ(write_file_atomic(repo_a() / kRegistryRelativePath, one), "");
  EXPECT_EQ(run_in(repo_a(), {"live", "pick-spec"}).out, "{\"kind\":\"auto\",\"id\":\"doyle\"}\n");
}

// A context whose record does not describe it (someone wrote over it) is of
// unknown origin wherever velk names where a context came from, and counts
// as another repository's.
TEST_F(TwoRepositories, AContextWrittenOverIsOfUnknownOriginEverywhere) {
  ASSERT_EQ(run_in(repo_b(), {"live", "context-save", "doyle", "B's doyle"}).code, kExitOk);
  // Replaces the context and leaves its record as it was. The record describes the 9 bytes of "B's
  // doyle", the file now has 20, and the difference in size is the reason the messages below give.
  ASSERT_EQ(write_file_atomic(context_of("doyle"), "someone else's words"), "");
  const auto rows = nlohmann::json::parse(run_in(repo_b(), {"live", "list-psyches", "--json"}).out);
  EXPECT_EQ(rows.at(0).at("saved_from"), "unknown");
  const std::string one = R"({"version":2,"ids":[{"id":"doyle","last_active":"2026-05-10T11:00:00Z"}],"last_used":"doyle"})";
  ASSERT_EQ(write_file_atomic(repo_b() / kRegistryRelativePath, one), "");
  EXPECT_EQ(run_in(repo_b(), {"live", "pick-spec"}).out, "{\"kind\":\"auto\",\"id\":\"doyle\",\"context_from\":\"unknown\"}\n");
  // The record still names repoB, the very repository that asks, but as it does not fit the
  // content it counts for nothing, and the clear is refused.
  const Outcome refused = run_in(repo_b(), {"live", "clear-psyche", "doyle"});
  EXPECT_EQ(refused.err, "OTHER_REPOSITORY:doyle\nvelk: the context of doyle (or a version kept of it) is of unknown "
                         "origin: its record describes other content (of another size); nothing was deleted. `velk live "
                         "clear-psyche --force doyle` deletes it with everything kept of it\n");
  // A save is still allowed, since it loses nothing: the text of unknown origin becomes version 1,
  // and the warning says why its origin is not known.
  const Outcome saved = run_in(repo_b(), {"live", "context-save", "doyle", "new"});
  EXPECT_EQ(saved.err, "velk: saved the context of doyle (3 bytes)\nvelk: warning: the context of doyle that this save "
                       "replaced is of unknown origin (its record describes other content (of another size)); it is "
                       "kept as version 1: `velk live psyche-download --at 1 doyle` prints it\n");
}

// What keeps a context is never skipped: a save that cannot keep the one it
// replaces does not replace it.
TEST_F(TwoRepositories, ASaveThatCannotKeepTheReplacedContextChangesNothing) {
  ASSERT_EQ(run_in(repo_a(), {"live", "context-save", "doyle", "precious"}).code, kExitOk);
  // A plain file takes a name at which the save needs a directory. The save has to stop there,
  // before it touches the current context, and must name the path so the user can move it away.
  ASSERT_EQ(write_file_atomic(agent_dir("doyle") / "previous", "a file in the way"), "");
  const Outcome refused = run_in(repo_a(), {"live", "context-save", "doyle", "new"});
  EXPECT_EQ(refused.code, kExitRefused);
  EXPECT_EQ(refused.err, fmt::format("SAVE_FAILED:doyle\nvelk: {}/previous is not a directory; move it away; "
                                     "nothing was changed\n",
                                     agent_dir("doyle").string()));
  EXPECT_EQ(read(context_of("doyle")), "precious");
  EXPECT_FALSE(fs::exists(agent_dir("doyle") / "kept" / "1"));
}

// A save never reports success with its record missing: one that cannot
// write the record refuses, and the version it made of the replaced
// context goes again, as that context stays current.
TEST_F(TwoRepositories, ASaveWhoseRecordCannotBeWrittenRefuses) {
  // Two rounds with the same obstacle: one with no context yet, one with a context to be replaced.
  // In the second the save has a version to make, so an unchanged tree also shows that no kept/1
  // stayed behind.
  for (const bool replacing : {false, true}) {
    // Removes the obstacle and anything else the previous round left; in the first round there is
    // nothing to remove.
    fs::remove_all(agent_dir("doyle"));
    if (replacing) {
      ASSERT_EQ(run_in(repo_a(), {"live", "context-save", "doyle", "precious"}).code, kExitOk);
    }
    fs::remove_all(agent_dir("doyle") / "saved_from");
    // A file cannot be renamed over a directory, so writing the record must fail with "Is a
    // directory". The call also creates the agent's directory in the round that has no context.
    fs::create_directories(agent_dir("doyle") / "saved_from" / "blocker");
    const auto before = tree();
    const Outcome refused = run_in(repo_a(), {"live", "context-save", "doyle", "text"});
    EXPECT_EQ(refused.code, kExitRefused) << replacing;
    EXPECT_EQ(refused.err, fmt::format("SAVE_FAILED:doyle\nvelk: cannot replace {}/saved_from: Is a directory; "
                                       "nothing was changed\n",
                                       agent_dir("doyle").string()))
        << replacing;
    EXPECT_EQ(tree(), before) << replacing;
    if (replacing) {
      EXPECT_EQ(read(context_of("doyle")), "precious");
    }
  }
}

// KIV_KEEP_VERSIONS bounds a restore's history as it bounds a save's, and a
// value out of range gets the same one warning from either, and the default.
TEST_F(TwoRepositories, KeepVersionsBoundsSavesAndRestoresAlikeAndWarnsInOneWording) {
  // Before each command versions 1 and 2 hold "one" and "two", and "three" is current. Saving
  // makes "three" version 3, giving 1, 2, 3. Restoring version 1 does the same but takes 1 out of
  // the history, giving 2, 3. With a bound of one, the newest, 3, is left in either case.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> kept_by_default;  // from versions 1 and 2 of one, two, three
    std::vector<std::string> kept_by_one;
  } commands[] = {
      {{"live", "context-save", "doyle", "four"}, {"1", "2", "3"}, {"3"}},
      {{"live", "context-restore", "doyle", "1"}, {"2", "3"}, {"3"}},
      // -C runs the command with all else as velk started
      {{"-C", ".", "live", "context-save", "doyle", "four"}, {"1", "2", "3"}, {"3"}},
  };
  // Values just outside both ends of 1 to 1000, a negative one, and text that is not wholly a
  // number. An empty value is set, so it gets the warning; nullopt means unset and does not.
  const struct {
    std::optional<std::string> value;
    bool warned;
  } values[] = {{std::nullopt, false}, {"1", false}, {"0", true}, {"1001", true}, {"ten", true},
                {"", true},            {"-1", true}, {"2x", true}};
  fs::create_directories(repo_a());  // for -C to change to
  for (const auto& command : commands) {
    for (const auto& v : values) {
      const std::string where = fmt::format("{} with {}", fmt::join(command.args, " "), v.value.value_or("(unset)"));
      // Starts each combination without a history, so the version numbers begin at 1 again and
      // match the lists above.
      fs::remove_all(agent_dir("doyle"));
      // The three preparing saves run with the default bound. Left at the value of the last round,
      // it could trim versions 1 and 2 before the command under test runs.
      keep_versions_ = std::nullopt;
      for (const char* text : {"one", "two", "three"}) {
        ASSERT_EQ(run_in(repo_a(), {"live", "context-save", "doyle", text}).code, kExitOk) << where;
      }
      keep_versions_ = v.value;
      const Outcome outcome = run_in(repo_a(), command.args);
      EXPECT_EQ(outcome.code, kExitOk) << where << ": " << outcome.err;
      const std::string warning = fmt::format("velk: warning: KIV_KEEP_VERSIONS={} is not a whole number from 1 to "
                                              "1000; keeping the newest 10 versions per repository\n",
                                              v.value.value_or(""));
      // The warning comes first on stderr, and the search for another begins right after it. Every
      // save here is from repoA, so no warning about another repository can interfere. The default
      // of 10 is more than the three versions, so a bad value trims nothing.
      if (v.warned) {
        EXPECT_THAT(outcome.err, StartsWith(warning)) << where;
        EXPECT_EQ(outcome.err.find("warning", warning.size()), std::string::npos) << where << ": warned twice";
      } else {
        EXPECT_THAT(outcome.err, testing::Not(HasSubstr("warning"))) << where;
      }
      // Comparing the optional with "1" is false when it is unset, so the unset and the rejected
      // values share the default list.
      EXPECT_EQ(foundation::sorted_names_in(agent_dir("doyle") / "kept"),
                v.value == "1" ? command.kept_by_one : command.kept_by_default)
          << where;
    }
  }
}

// A version number is one spelling of one number from 1 up, wherever it is
// typed; a wrong one is a usage error naming the word, before any file is read.
TEST_F(Cli, VersionNumbersAndVersionOptionsAreCheckedAsUsage) {
  const std::string rule = "a version number (1 to 999999999999, as `velk live list-versions <id>` shows them)";
  // The upper limit is 999999999999, so 1000000000000 is the first number beyond it.
  // 18446744073709551617 is 2^64 + 1, which would become 1 if it wrapped in 64 bits and then name
  // a real version. The options that name a version are tried in pairs, as each excludes the
  // others.
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"psyche-download", "--at", "0", "doyle"}, "error: --at takes " + rule + ", not '0'\n"},
      {{"psyche-download", "--at", "007", "doyle"}, "error: --at takes " + rule + ", not '007'\n"},
      {{"psyche-download", "--at", "+1", "doyle"}, "error: --at takes " + rule + ", not '+1'\n"},
      {{"psyche-download", "--at", "1000000000000", "doyle"}, "error: --at takes " + rule + ", not '1000000000000'\n"},
      {{"psyche-download", "--at", "18446744073709551617", "doyle"},
       "error: --at takes " + rule + ", not '18446744073709551617'\n"},
      {{"psyche-download", "--kept", "0", "doyle"}, "error: --kept takes " + rule + ", not '0'\n"},
      {{"psyche-download", "--kept", "1x", "doyle"}, "error: --kept takes " + rule + ", not '1x'\n"},
      {{"psyche-download", "--previous", "--kept", "1", "doyle"},
       "error: --at, --kept and --previous each name a version: give one of them\n"},
      {{"psyche-download", "--at", "1", "--kept", "1", "doyle"},
       "error: --at, --kept and --previous each name a version: give one of them\n"},
      {{"psyche-download", "--previous", "--at", "2", "doyle"},
       "error: --at, --kept and --previous each name a version: give one of them\n"},
      {{"context-restore", "doyle", "0"}, "error: <n> takes " + rule + ", not '0'\n"},
      {{"context-restore", "doyle", " 1"}, "error: <n> takes " + rule + ", not ' 1'\n"},
      {{"drop-version", "doyle", "1.5"}, "error: <n> takes " + rule + ", not '1.5'\n"},
      {{"drop-version", "--force", "doyle", ""}, "error: <n> takes " + rule + ", not ''\n"},
  };
  // The agent has a context, so the errors cannot be due to an unknown id, and the tree has
  // something in it that a wrong step could change.
  save_context("doyle", "the notes");
  const std::vector<std::string> before = tree();
  for (const auto& c : cases) {
    std::vector<std::string> args{"live"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome outcome = run(args);
    EXPECT_EQ(outcome.code, kExitUsage) << fmt::format("{}", fmt::join(c.args, " "));
    // Compares the start alone: the usage of the subcommand follows, and it differs between the
    // cases.
    EXPECT_THAT(outcome.err, StartsWith(c.error));
    EXPECT_EQ(outcome.out, "");
  }
  EXPECT_EQ(tree(), before);
}

TEST_F(Cli, PrunePresenceRemovesOnlyRecordsWhoseProcessIsGone) {
  const fs::path velkery = *home_ / "velkery";
  // Writes a presence record as info.json with a process id, plus an empty `ready` file. A failed
  // assertion leaves just the lambda, not the test.
  const auto record = [&](const std::string& id, std::int64_t pid) {
    ASSERT_EQ(write_file_atomic(velkery / id / "info.json", fmt::format(R"({{"pid":{}}})", pid)), "");
    ASSERT_EQ(write_file_atomic(velkery / id / "ready", ""), "");
  };
  record("me", ::getpid());
  record("gone", 2147483647);  // beyond any pid_max: no process has it
  ASSERT_EQ(write_file_atomic(velkery / "broken/info.json", "{"), "");

  // The dry run prints the same id on stdout as the real one, so its output can be used as a
  // preview. The messages, which say "would remove", go to stderr.
  const Outcome dry = run({"live", "prune-presence", "-n"});
  EXPECT_EQ(dry.code, kExitOk);
  EXPECT_EQ(dry.out, "gone\n");
  EXPECT_THAT(dry.err, HasSubstr("velk: would remove the presence record of gone: no process has pid 2147483647\n"
                                 "velk: dry run: would remove 1 stale presence record; nothing was changed\n"));
  EXPECT_TRUE(fs::exists(velkery / "gone"));

  const Outcome done = run({"live", "prune-presence"});
  EXPECT_EQ(done.code, kExitOk);
  EXPECT_EQ(done.out, "gone\n");
  // A record that cannot be parsed names no process to check, so it cannot be judged stale: it is
  // reported and stays.
  EXPECT_THAT(done.err, HasSubstr("velk: warning: skipping presence record broken: "));
  EXPECT_THAT(done.err, HasSubstr("; it is kept as it is\n"));
  EXPECT_FALSE(fs::exists(velkery / "gone"));
  EXPECT_TRUE(fs::exists(velkery / "me/info.json"));
  EXPECT_TRUE(fs::exists(velkery / "broken/info.json"));
  // Lists the directory itself, so something left under another name by the removal would show as
  // well.
  EXPECT_EQ(foundation::sorted_names_in(velkery), (std::vector<std::string>{"broken", "me"}));
}

// clear-psyche of nothing succeeds, but under a tool home that does not
// exist (a mistyped KIV_HOME) it says so, so nobody takes it for a cleared context.
TEST_F(Cli, ClearPsycheOfNothingNamesAToolHomeThatIsNotThere) {
  // The fixture does not create the tool home, so this first run meets it absent. Creating the
  // directory is the one thing that changes before the second run, which then gives the plain
  // sentence.
  const Outcome absent = run({"live", "clear-psyche", "testid"});
  EXPECT_EQ(absent.code, kExitOk);
  EXPECT_EQ(absent.err, fmt::format("velk: no saved context for testid; nothing to clear (the tool home {} (from "
                                    "KIV_HOME) does not exist)\n",
                                    home_->string()));
  fs::create_directories(*home_);
  EXPECT_EQ(run({"live", "clear-psyche", "testid"}).err, "velk: no saved context for testid; nothing to clear\n");
}

// Every command that looks for a version, under a tool home that does not
// exist (a mistyped KIV_HOME), names that home rather than saying only that
// the version is not there; with the home in place, the plain sentence.
TEST_F(Cli, VersionCommandsNameAToolHomeThatIsNotThere) {
  const std::string home = fmt::format("the tool home {} (from KIV_HOME) does not exist", home_->string());
  const std::string lists = "; `velk live list-versions testid` lists them";
  // Each command with its stderr for an absent and for a present home. The exit code is the same
  // for both: looking for one particular version refuses, while listing none succeeds. With --json
  // the remark becomes a warning on stderr, as stdout carries the list.
  const struct {
    std::vector<std::string> args;
    int code;
    std::string absent_err, present_err;
  } cases[] = {
      {{"drop-version", "testid", "1"}, kExitRefused, "NO-CONTEXT:testid\nvelk: testid has no version 1 (" + home + ")\n",
       "NO-CONTEXT:testid\nvelk: testid has no version 1" + lists + "\n"},
      {{"drop-version", "--force", "testid", "1"}, kExitRefused,
       "NO-CONTEXT:testid\nvelk: testid has no version 1 (" + home + ")\n",
       "NO-CONTEXT:testid\nvelk: testid has no version 1" + lists + "\n"},
      {{"context-restore", "testid", "1"}, kExitRefused,
       "NO-CONTEXT:testid\nvelk: testid has no version 1 (" + home + ")\n",
       "NO-CONTEXT:testid\nvelk: testid has no version 1" + lists + "\n"},
      {{"list-versions", "testid"}, kExitOk, "No versions of testid are kept (" + home + ").\n",
       "No versions of testid are kept.\n"},
      {{"list-versions", "--json", "testid"}, kExitOk, "velk: warning: " + home + "\n", ""},
      {{"psyche-download", "--at", "1", "testid"}, kExitRefused,
       "NO-CONTEXT:testid\nvelk: no version 1 of testid is kept (" + home + ")\n",
       "NO-CONTEXT:testid\nvelk: no version 1 of testid is kept" + lists + "\n"},
      {{"psyche-download", "--kept", "1", "testid"}, kExitRefused,
       "NO-CONTEXT:testid\nvelk: no version 1 of testid is kept (" + home + ")\n",
       "NO-CONTEXT:testid\nvelk: no version 1 of testid is kept" + lists + "\n"},
      {{"psyche-download", "--previous", "testid"}, kExitRefused,
       "NO-CONTEXT:testid\nvelk: no previous context of testid is kept (" + home + ")\n",
       "NO-CONTEXT:testid\nvelk: no previous context of testid is kept" + lists + "\n"},
      {{"psyche-download", "testid"}, kExitRefused,
       "NO-CONTEXT:testid\nvelk: no saved context for testid (" + home + ")\n",
       "NO-CONTEXT:testid\nvelk: no saved context for testid; save one with `velk live context-save testid "
       "<summary>`\n"},
  };
  // Absent comes first, because once the directory is created it stays for the rest of the test.
  // All commands run in both rounds.
  for (const bool present : {false, true}) {
    if (present) fs::create_directories(*home_);
    for (const auto& c : cases) {
      std::vector<std::string> args = c.args;
      args.insert(args.begin(), "live");
      const Outcome outcome = run(args);
      const std::string where = fmt::format("{} with the home {}", fmt::join(c.args, " "), present ? "there" : "absent");
      EXPECT_EQ(outcome.code, c.code) << where;
      EXPECT_EQ(outcome.err, present ? c.present_err : c.absent_err) << where;
      // Looking must not create the home. Otherwise the first command would make the mistyped
      // directory, and the ones after it would no longer mention it.
      if (!present) {
        EXPECT_FALSE(fs::exists(*home_)) << where << ": a look made the home";
      }
    }
  }
}

// Differs from clear-psyche, which succeeds under an absent home: here the command refuses, and
// the code line names the velkery directory it would have read.
TEST_F(Cli, PrunePresenceRefusesAToolHomeThatIsNotThere) {
  const Outcome refused = run({"live", "prune-presence"});
  EXPECT_EQ(refused.code, kExitRefused);
  EXPECT_EQ(refused.err, fmt::format("PRUNE_FAILED:{0}/velkery\nvelk: the tool home {0} (from KIV_HOME) does not exist, "
                                     "so no presence record can be looked at; nothing was removed\n",
                                     home_->string()));
}

TEST_F(Cli, PrunePresenceRefusesWhatItCannotRead) {
  // This write also creates the tool home, so the refusal concerns velkery itself: it exists but
  // is a file, which the system reports as "Not a directory".
  ASSERT_EQ(write_file_atomic(*home_ / "velkery", "not a directory"), "");
  const Outcome refused = run({"live", "prune-presence"});
  EXPECT_EQ(refused.code, kExitRefused);
  EXPECT_EQ(refused.err, fmt::format("PRUNE_FAILED:{0}\nvelk: cannot remove stale presence records: cannot read {0}: "
                                     "Not a directory; nothing was removed\n",
                                     (*home_ / "velkery").string()));
}

}  // namespace
}  // namespace velk

namespace velk {
namespace {

// OUT_OF_MEMORY names the command the words run, past -C and its value,
// options and the words after it; a word no command has stops the walk.
TEST(CommandNamed, NamesTheSubcommandTheWordsRun) {
  // In the second case the first `live` is the value of -C and is passed over; the second leads to
  // live and `forget` to a command without subcommands, where the walk ends before `--context`. In
  // the third, `list` comes after context-save and is not looked up. `bogus` matches nothing, so
  // the answer stays at live; without any command word it is velk.
  const struct {
    std::vector<std::string> words;
    std::string_view named;
  } cases[] = {
      {{"live", "prune", "-n"}, "prune"},
      {{"-C", "live", "live", "forget", "--context", "a"}, "forget"},
      {{"-C", "x", "-C", "y", "live", "context-save", "list", "text"}, "context-save"},
      {{"help", "fork"}, "help"},
      {{"live", "help", "fork"}, "help"},
      {{"live", "bogus"}, "live"},
      {{"--version"}, "velk"},
      {{}, "velk"},
  };
  for (const auto& c : cases) EXPECT_EQ(command_named(c.words), c.named) << fmt::format("{}", fmt::join(c.words, " "));
}

// __complete-ids offers the set an argument takes: the registry's ids, the
// ids with a saved context, or both, merged, each once, sorted. An id no
// command would take (control bytes for the shell) is never offered.
TEST_F(Cli, CompleteIdsOffersTheSetAsked) {
  save_context("ada", "saved");
  save_context("both", "saved");
  save_context("\x1b[2J", "saved");  // a directory no command would name
  ASSERT_EQ(write_file_atomic(repo() / kRegistryRelativePath,
                              R"({"version":2,"ids":[{"id":"cy"},{"id":"both"},{"id":"\u001b[2J"},)"
                              R"({"id":"../x"},{"id":"bob"}]})"),
            "");
  // Sorted, although the registry has cy first and bob last.
  EXPECT_EQ(run({"__complete-ids", "listed"}).out, "bob\nboth\ncy\n");
  EXPECT_EQ(run({"__complete-ids", "saved"}).out, "ada\nboth\n");
  // Without an argument the two sets are merged, and `both`, which is in each of them, appears
  // once.
  EXPECT_EQ(run({"__complete-ids"}).out, "ada\nbob\nboth\ncy\n");
}

}  // namespace
}  // namespace velk
