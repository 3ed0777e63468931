// The history of a context through the commands people use on it:
// list-versions, psyche-download --at, context-restore and drop-version,
// with saves from two repositories into one tool home.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <regex>

#include "context_record.h"
#include "velk_process.h"

namespace velk_test {
namespace {

using testing::MatchesRegex;

class Versions : public testing::Test {
 protected:
  void SetUp() override { fs::create_directories(repo_b()); }

  fs::path repo_a() const { return world_.repo(); }
  fs::path repo_b() const { return world_.path() / "repoB"; }
  fs::path kept() const { return world_.context_file("ada").parent_path() / "kept"; }

  Outcome run_in(const fs::path& cwd, std::vector<std::string> args) const {
    args.insert(args.begin(), "live");
    Child child = world_.velk(std::move(args));
    child.cwd = cwd;
    return world_.run(child);
  }
  Outcome run(std::vector<std::string> args) const { return run_in(repo_a(), std::move(args)); }
  void save_in(const fs::path& cwd, const std::string& text) const {
    const Outcome saved = run_in(cwd, {"context-save", "ada", text});
    ASSERT_EQ(saved.exit_code, 0) << describe(saved);
  }
  // The numbers list-versions --json gives, oldest first.
  std::vector<std::uint64_t> numbers() const {
    const Outcome listed = run({"list-versions", "--json", "ada"});
    EXPECT_EQ(listed.exit_code, 0) << describe(listed);
    std::vector<std::uint64_t> found;
    for (const auto& version : nlohmann::json::parse(listed.out)) found.push_back(version["number"]);
    return found;
  }
  std::string download(std::vector<std::string> options) const {
    options.insert(options.begin(), "psyche-download");
    options.push_back("ada");
    const Outcome printed = run(options);
    EXPECT_EQ(printed.exit_code, 0) << describe(printed);
    return printed.out;
  }

  World world_;
};

// Three saves from one repository: the two replaced contexts are versions 1
// and 2, named after this repository, the newest marked as --previous's.
TEST_F(Versions, ListVersionsShowsWhatSavesReplacedWithTheirRepository) {
  for (const char* text : {"one", "two", "three!"}) save_in(repo_a(), text);

  const Outcome table = run({"list-versions", "ada"});
  ASSERT_EQ(table.exit_code, 0) << describe(table);
  EXPECT_EQ(table.err, "");
  const std::string repo = repo_a().string();
  const std::string age = "[0-9]+s ago";
  EXPECT_THAT(table.out, MatchesRegex("NUMBER +SAVED +SIZE +REPOSITORY\n"
                                      "1 +" + age + " +3 B +" + repo + "\n"
                                      "2 \\(previous\\) +" + age + " +3 B +" + repo + "\n"));

  const Outcome json = run({"list-versions", "--json", "ada"});
  ASSERT_EQ(json.exit_code, 0) << describe(json);
  const nlohmann::json versions = nlohmann::json::parse(json.out);
  ASSERT_EQ(versions.size(), 2u) << json.out;
  for (std::size_t i = 0; i < versions.size(); ++i) {
    const nlohmann::json& version = versions[i];
    std::vector<std::string> keys;
    for (const auto& [key, value] : version.items()) keys.push_back(key);
    EXPECT_THAT(keys, testing::UnorderedElementsAre("number", "repository", "saved_at", "size"));
    EXPECT_EQ(version["number"], i + 1);
    EXPECT_EQ(version["repository"], repo);
    EXPECT_EQ(version["size"], 3);
    EXPECT_THAT(version["saved_at"].get<std::string>(), MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z"));
  }
}

// Nothing kept: no table and no header, and stderr says so; JSON is an
// empty array.
TEST_F(Versions, NoVersionKeptIsSaidOnStderr) {
  save_in(repo_a(), "only one");
  const Outcome table = run({"list-versions", "ada"});
  EXPECT_EQ(table.exit_code, 0) << describe(table);
  EXPECT_EQ(table.out, "");
  EXPECT_EQ(table.err, "No versions of ada are kept.\n");
  const Outcome json = run({"list-versions", "--json", "ada"});
  EXPECT_EQ(json.exit_code, 0) << describe(json);
  EXPECT_EQ(json.out, "[]\n");
}

// --at names a version by the number list-versions shows; --kept is the
// same version, --previous the newest.
TEST_F(Versions, AtKeptAndPreviousPrintTheBytesOfTheirVersion) {
  for (const char* text : {"first\n", "second", "third"}) save_in(repo_a(), text);
  const struct {
    std::vector<std::string> options;
    std::string bytes;
  } cases[] = {
      {{"--at", "1"}, "first\n"},  {{"--kept", "1"}, "first\n"}, {{"--at", "2"}, "second"},
      {{"--previous"}, "second"}, {{}, "third"},
  };
  for (const auto& c : cases) EXPECT_EQ(download(c.options), c.bytes) << testing::PrintToString(c.options);
}

// A restore makes the version current and puts the context it replaced in
// the history: as many versions as before, none twice; stderr says how to
// undo it, and doing so brings the replaced context back.
TEST_F(Versions, RestoreSwapsAVersionWithTheCurrentContextAndCanBeUndone) {
  for (const char* text : {"one", "two", "three"}) save_in(repo_a(), text);

  const Outcome restored = run({"context-restore", "ada", "1"});
  ASSERT_EQ(restored.exit_code, 0) << describe(restored);
  EXPECT_EQ(restored.out, "");
  EXPECT_EQ(restored.err, "velk: version 1 is the context of ada again; the context it replaced is version 3: "
                          "`velk live context-restore ada 3` puts it back\n");
  EXPECT_EQ(download({}), "one");
  EXPECT_EQ(numbers(), (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(download({"--at", "3"}), "three");
  EXPECT_EQ(download({"--previous"}), "three");

  const Outcome undone = run({"context-restore", "ada", "3"});
  ASSERT_EQ(undone.exit_code, 0) << describe(undone);
  EXPECT_EQ(download({}), "three");
  EXPECT_EQ(numbers(), (std::vector<std::uint64_t>{2, 4}));
  EXPECT_EQ(download({"--at", "4"}), "one");
}

// A version saved from another repository is dropped only with --force;
// one of this repository's without. Either leaves the others as they are.
TEST_F(Versions, DropOfAnotherRepositorysVersionNeedsForce) {
  save_in(repo_a(), "a one");
  save_in(repo_b(), "b one");  // a one: version 1, of repository A
  save_in(repo_a(), "a two");  // b one: version 2, of repository B

  const Outcome refused = run({"drop-version", "ada", "2"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "OTHER_REPOSITORY:ada\nvelk: version 2 of ada was saved from " + repo_b().string() +
                             ", not from this repository (" + repo_a().string() +
                             "); nothing was deleted. `velk live drop-version --force ada 2` drops it\n");
  EXPECT_EQ(numbers(), (std::vector<std::uint64_t>{1, 2}));

  const Outcome forced = run({"drop-version", "--force", "ada", "2"});
  ASSERT_EQ(forced.exit_code, 0) << describe(forced);
  EXPECT_EQ(forced.err, "velk: dropped version 2 of ada\n");
  EXPECT_EQ(numbers(), (std::vector<std::uint64_t>{1}));

  const Outcome own = run({"drop-version", "ada", "1"});
  ASSERT_EQ(own.exit_code, 0) << describe(own);
  EXPECT_EQ(numbers(), (std::vector<std::uint64_t>{}));
  EXPECT_EQ(download({}), "a two");
}

// A context written over by hand is no longer what its record describes:
// once a save replaces it, its version is of unknown origin, listed so
// and dropped only with --force.
TEST_F(Versions, AVersionOfUnknownOriginIsListedSoAndNeedsForce) {
  save_in(repo_a(), "saved");
  write_bytes(world_.context_file("ada"), "edited by hand");
  save_in(repo_a(), "saved again");

  const Outcome table = run({"list-versions", "ada"});
  ASSERT_EQ(table.exit_code, 0) << describe(table);
  EXPECT_THAT(table.out, MatchesRegex("NUMBER +SAVED +SIZE +REPOSITORY\n1 \\(previous\\) +.* +14 B +unknown\n"));
  const Outcome json = run({"list-versions", "--json", "ada"});
  EXPECT_EQ(nlohmann::json::parse(json.out)[0]["repository"], nullptr) << json.out;

  const Outcome refused = run({"drop-version", "ada", "1"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_THAT(refused.err, MatchesRegex("OTHER_REPOSITORY:ada\nvelk: the origin of version 1 of ada is not known "
                                        "\\(.+\\); nothing was deleted. `velk live drop-version --force ada 1` "
                                        "drops it\n"));
  EXPECT_EQ(run({"drop-version", "--force", "ada", "1"}).exit_code, 0);
  EXPECT_EQ(numbers(), (std::vector<std::uint64_t>{}));
}

// A record is outside input: a time no clock can show is shown as none,
// never a wrong date or a crash.
TEST_F(Versions, ASavedTimeBeyondAnyClockIsShownAsNone) {
  save_in(repo_a(), "one");
  save_in(repo_a(), "two");
  const fs::path version = kept() / "1";
  const std::string bytes = "one";
  velk::ContextDescription planted{repo_a().string(), std::numeric_limits<std::int64_t>::max(), bytes.size(),
                                   velk::blake2b_hex(bytes), 0, 0};
  write_bytes(version / "saved_from", velk::context_record_text({planted}));

  const Outcome table = run({"list-versions", "ada"});
  ASSERT_EQ(table.exit_code, 0) << describe(table);
  EXPECT_THAT(table.out, MatchesRegex("NUMBER +SAVED +SIZE +REPOSITORY\n1 \\(previous\\) +- +3 B +" + repo_a().string() + "\n"));
  const Outcome json = run({"list-versions", "--json", "ada"});
  EXPECT_EQ(nlohmann::json::parse(json.out)[0]["saved_at"], nullptr) << json.out;
}

// list-psyches counts an agent's versions from the directory and a look at
// each version's file: no version's record is opened, however many are kept.
TEST_F(Versions, ListPsychesCountsVersionsWithoutReadingTheirRecords) {
  if (!fs::exists("/usr/bin/strace")) GTEST_FAIL() << "strace is missing: scripts/install-deps installs it";
  for (const char* text : {"one", "two", "three"}) save_in(repo_a(), text);
  Child child = world_.velk({"live", "list-psyches", "--json"});
  child.cwd = repo_a();
  child.syscall_log = (world_.path() / "calls.log").string();
  // A sanitizer's leak check cannot run under ptrace, and would fail every exit.
  child.env.push_back("ASAN_OPTIONS=detect_leaks=0");
  const Outcome listed = world_.run(child);
  ASSERT_EQ(listed.exit_code, 0) << describe(listed);
  EXPECT_EQ(nlohmann::json::parse(listed.out)[0]["kept"], 2) << listed.out;
  const std::string calls = read_all(world_.path() / "calls.log");
  for (const char* number : {"1", "2"}) {
    EXPECT_THAT(calls, testing::HasSubstr((kept() / number / "live_context.md").string()));
    EXPECT_THAT(calls, testing::Not(testing::HasSubstr((kept() / number / "saved_from").string())));
  }
}

// Each refusal of a version that is not there names the command that lists them.
TEST_F(Versions, ANumberThatIsNoVersionNamesListVersions) {
  save_in(repo_a(), "one");
  save_in(repo_a(), "two");
  const std::string sentence = "velk: ada has no version 2; `velk live list-versions ada` lists them\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"context-restore", "ada", "2"}, std::vector<std::string>{"drop-version", "ada", "2"},
        std::vector<std::string>{"drop-version", "--force", "ada", "2"}}) {
    const Outcome refused = run(args);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "NO-CONTEXT:ada\n" + sentence) << testing::PrintToString(args);
  }
  const Outcome download = run({"psyche-download", "--at", "2", "ada"});
  EXPECT_EQ(download.exit_code, 1);
  EXPECT_EQ(download.err, "NO-CONTEXT:ada\nvelk: no version 2 of ada is kept; `velk live list-versions ada` lists them\n");
  EXPECT_EQ(download.out, "");
  EXPECT_EQ(numbers(), (std::vector<std::uint64_t>{1}));
}

}  // namespace
}  // namespace velk_test
