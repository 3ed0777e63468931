// The live commands driven through the command line, on a temporary tool
// home and repository, with the streams captured.

#include "cli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <fmt/format.h>
#include <unistd.h>
#include <sstream>

#include "file_io.h"
#include "psyche.h"
#include "registry.h"
#include "test_dir.h"

namespace velk {
namespace {

using namespace std::chrono;
using testing::HasSubstr;
using testing::StartsWith;
namespace fs = std::filesystem;

struct Outcome {
  int code;
  std::string out, err;
};

class Cli : public testing::Test {
 protected:
  Outcome run(std::vector<std::string> args, const std::string& input = "") {
    std::ostringstream out, err;
    std::istringstream in(input);
    const CommandContext ctx{home_, repo(), kNow, out, err, in};
    const int code = run_cli(args, ctx);
    return {code, out.str(), err.str()};
  }
  fs::path repo() const { return dir_.path() / "repo"; }
  fs::path context_of(const std::string& id) const { return psyche_context_file(*home_, id); }
  void save_context(const std::string& id, const std::string& text) {
    ASSERT_EQ(write_file_atomic(context_of(id), text), "");
  }
  std::string read(const fs::path& file) const { return read_file(file).bytes; }
  // Every file under the sandbox, to show that a refusal changed nothing.
  std::vector<std::string> tree() const {
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  static inline const TimePoint kNow = sys_days(2026y / 5 / 10) + 14h;
  TestDir dir_;
  std::optional<fs::path> home_ = dir_.path() / ".kiv";
};

TEST_F(Cli, UsageErrorsExitTwoNamingTheWord) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"live", "foobar"}, "error: unrecognized subcommand 'foobar'\n"},
      {{"lvie", "list"}, "error: unrecognized subcommand 'lvie'\n"},
      {{"live"}, "error: missing subcommand after 'live'\n"},
      {{"live", "fork", "a"}, "error: missing argument <new>\n"},
      {{"live", "fork", "a", "b", "c"}, "error: unexpected argument 'c'\n"},
      {{"live", "list", "--bogus"}, "error: unexpected argument '--bogus'\n"},
      {{"live", "pulse-wait", "10"}, "error: Minimum pulse period is 60 seconds (got 10)\n"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = run(c.args);
    EXPECT_EQ(outcome.code, kExitUsage) << c.message;
    EXPECT_THAT(outcome.err, StartsWith(c.message));
    EXPECT_THAT(outcome.err, HasSubstr("\nUsage: velk live"));
    EXPECT_EQ(outcome.out, "");
  }
}

TEST_F(Cli, HelpAndVersionGoToStdout) {
  for (const auto& args : {std::vector<std::string>{"--help"}, {"live", "--help"}, {"live", "fork", "--help"}}) {
    const Outcome outcome = run(args);
    EXPECT_EQ(outcome.code, kExitOk);
    EXPECT_THAT(outcome.out, HasSubstr("Usage:"));
  }
  EXPECT_EQ(run({"--version"}).code, kExitOk);
}

TEST_F(Cli, WithoutAToolHomeCommandsRefuse) {
  home_.reset();
  const Outcome outcome = run({"live", "list"});
  EXPECT_EQ(outcome.code, kExitRefused);
  EXPECT_THAT(outcome.err, StartsWith("NO_HOME:KIV_HOME\n"));
}

TEST_F(Cli, ToolHomeIsKivHomeElseDotKivInHome) {
  EXPECT_EQ(tool_home_from("/k", "/h"), fs::path("/k"));
  EXPECT_EQ(tool_home_from("", "/h"), fs::path("/h/.kiv"));
  EXPECT_EQ(tool_home_from(nullptr, "/h"), fs::path("/h/.kiv"));
  EXPECT_EQ(tool_home_from(nullptr, nullptr), std::nullopt);
}

TEST_F(Cli, ContextSaveDownloadAndClear) {
  EXPECT_EQ(run({"live", "context-save", "testid", "first"}).code, kExitOk);
  EXPECT_EQ(run({"live", "context-save", "testid", "-"}, "from\nstdin\n").code, kExitOk);
  const Outcome download = run({"live", "psyche-download", "testid"});
  EXPECT_EQ(download.code, kExitOk);
  EXPECT_EQ(download.out, "from\nstdin\n");

  EXPECT_EQ(run({"live", "clear-psyche", "testid"}).code, kExitOk);
  EXPECT_FALSE(fs::exists(context_of("testid").parent_path()));
  const Outcome again = run({"live", "clear-psyche", "testid"});
  EXPECT_EQ(again.code, kExitOk);
  EXPECT_THAT(again.err, HasSubstr("nothing to clear"));
}

TEST_F(Cli, DownloadIsByteExact) {
  const std::string bytes("a\r\nb\0c\xFF", 7);
  save_context("bin", bytes);
  EXPECT_EQ(run({"live", "psyche-download", "bin"}).out, bytes);
}

TEST_F(Cli, DownloadWithoutContextSaysNoContext) {
  const Outcome outcome = run({"live", "psyche-download", "testid"});
  EXPECT_EQ(outcome.code, kExitRefused);
  EXPECT_THAT(outcome.err, StartsWith("NO-CONTEXT:testid\n"));
}

// A hostile id is refused before any file is touched.
TEST_F(Cli, InvalidIdsAreRefusedAndTouchNothing) {
  const auto before = tree();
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
  EXPECT_EQ(tree(), before);
}

TEST_F(Cli, ForkCopiesTheContextAndRecordsTheAgent) {
  save_context("src", "the context");
  const Outcome outcome = run({"live", "fork", "src", "child"});
  ASSERT_EQ(outcome.code, kExitOk) << outcome.err;
  EXPECT_EQ(outcome.out, "child\n");
  EXPECT_EQ(read(context_of("child")), "the context");
  const RegistryRead registry = load_registry(repo() / kRegistryRelativePath);
  ASSERT_EQ(registry.registry.entries.size(), 1u);
  EXPECT_EQ(registry.registry.entries[0].id, "child");
  EXPECT_EQ(registry.registry.entries[0].last_active, kNow);
  EXPECT_EQ(registry.registry.last_used, "child");
}

TEST_F(Cli, ForkRefusals) {
  save_context("src", "source");
  save_context("taken", "keep me");
  const auto before = tree();
  const struct {
    std::vector<std::string> args;
    const char* first_line;
  } cases[] = {
      {{"live", "fork", "ghost-src", "ghost-new"}, "NO_CONTEXT:ghost-src\n"},
      {{"live", "fork", "src", "taken"}, "EXISTS:taken\n"},
      {{"live", "fork", "src", "src"}, "EXISTS:src\n"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = run(c.args);
    EXPECT_EQ(outcome.code, kExitRefused) << c.first_line;
    EXPECT_THAT(outcome.err, StartsWith(c.first_line));
    EXPECT_EQ(outcome.out, "");
  }
  EXPECT_EQ(read(context_of("taken")), "keep me");
  EXPECT_EQ(tree(), before);
}

TEST_F(Cli, ForkReportsAnUnreadableRegistryAndLeavesIt) {
  save_context("src", "source");
  const std::string broken = "{not json";
  ASSERT_EQ(write_file_atomic(repo() / kRegistryRelativePath, broken), "");
  const Outcome outcome = run({"live", "fork", "src", "child"});
  EXPECT_EQ(outcome.code, kExitOk);
  EXPECT_EQ(outcome.out, "child\n");
  EXPECT_THAT(outcome.err, HasSubstr("could not record it in the agent registry"));
  EXPECT_EQ(read(repo() / kRegistryRelativePath), broken);
}

TEST_F(Cli, ContextSaveIntoAPsycheDirectoryThatIsAFileFails) {
  ASSERT_EQ(write_file_atomic(*home_ / "psyches/tracked/agents/testid", "a file"), "");
  const Outcome outcome = run({"live", "context-save", "testid", "x"});
  EXPECT_EQ(outcome.code, kExitRefused);
  EXPECT_THAT(outcome.err, StartsWith("SAVE_FAILED:testid\n"));
  EXPECT_EQ(read(*home_ / "psyches/tracked/agents/testid"), "a file");
}

TEST_F(Cli, ListWithNothingHintsAtAll) {
  const Outcome outcome = run({"live", "list"});
  EXPECT_EQ(outcome.code, kExitOk);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "No online live agents. Pass --all to include offline.\n");
  EXPECT_EQ(run({"live", "list", "--json"}).out, "[]\n");
}

TEST_F(Cli, ListShowsOnlineAndWithAllTheRest) {
  const fs::path velkery = *home_ / "velkery";
  ASSERT_EQ(write_file_atomic(velkery / "me/info.json", fmt::format(R"({{"pid":{},"started":"2026-05-10T11:00:00Z"}})", ::getpid())), "");
  ASSERT_EQ(write_file_atomic(velkery / "me/ready", ""), "");
  ASSERT_EQ(write_file_atomic(velkery / "gone/info.json", R"({"pid":2147483647,"started":"2026-05-09T14:00:00Z"})"), "");
  ASSERT_EQ(write_file_atomic(velkery / "gone/ready", ""), "");
  ASSERT_EQ(write_file_atomic(velkery / "broken/info.json", "{"), "");
  ASSERT_EQ(write_file_atomic(repo() / kRegistryRelativePath,
                              R"({"version":2,"ids":[{"id":"doyle","last_active":"2026-05-10T11:00:00Z"}],"last_used":"doyle"})"),
            "");

  const Outcome online = run({"live", "list"});
  EXPECT_EQ(online.code, kExitOk);
  EXPECT_EQ(online.out, fmt::format("ID  STATE  PID{}  SINCE\nme  live   {}  3h ago\n",
                                    std::string(std::to_string(::getpid()).size() - 3, ' '), ::getpid()));
  EXPECT_THAT(online.err, HasSubstr("skipping presence record broken"));

  const Outcome all = run({"live", "list", "--all", "--json"});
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
  EXPECT_EQ(run({"live", "list-psyches"}).err, "No psyche agents.\n");
  save_context("doyle", "12345");
  save_context("a-much-longer-id", "");
  // The files were written after kNow, so their age reads as now.
  EXPECT_EQ(run({"live", "list-psyches"}).out,
            "ID                SIZE  CHANGED\n"
            "a-much-longer-id  0     0s ago\n"
            "doyle             5     0s ago\n");
  const Outcome outcome = run({"live", "list-psyches", "--json"});
  const auto rows = nlohmann::json::parse(outcome.out);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1]["id"], "doyle");
  EXPECT_EQ(rows[1]["size"], 5);
}

TEST_F(Cli, PickSpecWarnsAboutABadRegistryAndStillReports) {
  const std::string bad = R"({"version":3,"ids":[]})";
  ASSERT_EQ(write_file_atomic(repo() / kRegistryRelativePath, bad), "");
  const Outcome outcome = run({"live", "pick-spec"});
  EXPECT_EQ(outcome.code, kExitOk);
  EXPECT_EQ(nlohmann::json::parse(outcome.out)["kind"], "prompt-new");
  EXPECT_THAT(outcome.err, HasSubstr("LIVE_AGENT_IDS.json: unsupported registry version 3"));
  EXPECT_EQ(read(repo() / kRegistryRelativePath), bad);
}

TEST_F(Cli, PickSpecOutputIsValidUtf8EvenForAHostileResolveId) {
  const Outcome outcome = run({"live", "pick-spec", "--resolve", "\xFF\xFE"});
  EXPECT_EQ(outcome.code, kExitOk);
  const auto report = nlohmann::json::parse(outcome.out);
  EXPECT_EQ(report["kind"], "resolve");
  EXPECT_TRUE(report["error"].is_string());
}

}  // namespace
}  // namespace velk
