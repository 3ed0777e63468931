// add as a process: the way into a repository's registry, from anywhere in
// the repository, all or nothing, and, killed at random instants, a
// registry that is the old one (or none, as before) or the new one.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "velk_process.h"

namespace velk_test {
namespace {

// Bounds the kill loop in time as well as in rounds, so a slow machine
// shortens it rather than running into CTest's limit.
constexpr auto kLoopBudget = std::chrono::seconds(30);

// Every timestamp as STAMP: what add writes is "now", which a test cannot fix.
std::string stamps_hidden(const std::string& text) {
  static const std::regex stamp(R"("\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ")");
  return std::regex_replace(text, stamp, "STAMP");
}

class AddProcess : public testing::Test {
 protected:
  void SetUp() override { fs::create_directories(world_.repo() / ".git"); }
  Child velk(std::vector<std::string> args) const {
    args.insert(args.begin(), "live");
    return world_.velk(std::move(args));
  }
  Outcome run(std::vector<std::string> args) const { return world_.run(velk(std::move(args))); }

  World world_;
};

// The first agents of a repository come in through add, from a
// subdirectory too: the registry is created at the root, and list shows them.
TEST_F(AddProcess, AddFromASubdirectoryCreatesTheRootsRegistryAndListShowsIt) {
  fs::create_directories(world_.repo() / "src/deep");
  Child add = velk({"add", "doyle", "watson"});
  add.cwd = world_.repo() / "src/deep";
  const Outcome o = world_.run(add);
  ASSERT_EQ(o.exit_code, 0) << describe(o);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "velk: recorded doyle, watson in " + world_.registry().string() + "\n" +
                       "velk: note: created the agent registry " + world_.registry().string() +
                       "; it is your own state, not your team's: to keep it out of commits, add the line "
                       "/.claude/LIVE_AGENT_IDS.json to " + (world_.repo() / ".git/info/exclude").string() + "\n");
  EXPECT_EQ(stamps_hidden(read_all(world_.registry())),
            "{\n  \"version\": 2,\n  \"ids\": [\n    {\"id\": \"doyle\", \"last_active\": STAMP},\n"
            "    {\"id\": \"watson\", \"last_active\": STAMP}\n  ],\n  \"last_used\": \"watson\"\n}\n");
  EXPECT_FALSE(fs::exists(world_.repo() / "src/deep/.claude"));

  const Outcome list = run({"list", "--all"});
  EXPECT_EQ(list.exit_code, 0) << describe(list);
  // Added a moment ago: a second may have passed since.
  static const std::regex seconds_ago(R"([01]s ago)");
  EXPECT_EQ(std::regex_replace(list.out, seconds_ago, "now"),
            "ID      STATE    PID  SINCE\ndoyle   offline    -  now\nwatson  offline    -  now\n");
}

// An agent already listed keeps its place and gets a new last_active;
// every other byte stays as written, last_used included (adding only
// agents already listed does not make one of them last used).
TEST_F(AddProcess, AnAgentAlreadyListedIsRefreshedInPlace) {
  world_.write_registry(
      "{\"version\":2, \"x\": 1e400,\n \"ids\":[{\"id\":\"doyle\",\"last_active\":\"2020-01-01T00:00:00Z\",\"k\":[]},"
      "{\"id\":\"lestrade\"}],\n \"last_used\":\"lestrade\"}");
  const Outcome o = run({"add", "doyle"});
  ASSERT_EQ(o.exit_code, 0) << describe(o);
  EXPECT_EQ(stamps_hidden(read_all(world_.registry())),
            "{\"version\":2, \"x\": 1e400,\n \"ids\":[{\"id\":\"doyle\",\"last_active\":STAMP,\"k\":[]},"
            "{\"id\":\"lestrade\"}],\n \"last_used\":\"lestrade\"}");
}

// One id that cannot be listed, and none is: the registry is left as it
// was, or not created.
TEST_F(AddProcess, AllOrNothing) {
  const Outcome invalid = run({"add", "doyle", "a/b"});
  EXPECT_EQ(invalid.exit_code, 1);
  EXPECT_EQ(invalid.err, "INVALID_ID:a/b\nvelk: 'a/b' is not a valid agent id: '/' (character 2) is not allowed; an "
                         "agent id is 1 to 64 letters, digits, '.', '_' or '-', beginning with a letter or digit\n");
  EXPECT_FALSE(fs::exists(world_.repo() / ".claude"));

  const std::string other_version = R"({"version":3,"ids":[]})";
  world_.write_registry(other_version);
  const Outcome refused = run({"add", "doyle", "watson"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "ADD_FAILED:" + world_.registry().string() + "\nvelk: cannot list doyle, watson in the agent "
                         "registry: " + world_.registry().string() +
                         ": unsupported registry version 3 (expected 2); it is left as it is\n");
  EXPECT_EQ(read_all(world_.registry()), other_version);
}

// A hundred thousand ids (as xargs gives them): stderr names the first
// twenty, each once, and counts the rest, and what add does with them
// stays within three times the file it writes in peak memory, as every
// reader does; the file lists them all, in the order given. The baseline
// is the same command line refused at its last word: what the parser
// keeps of a command line is every command's, not add's.
TEST_F(AddProcess, ManyIdsAreSummarisedAndAddStaysWithinThreeTimesTheFile) {
  constexpr int kIds = 100'000;
  Child add = velk({"add"});
  for (int i = 0; i < kIds; ++i) add.args.push_back("a" + std::to_string(i));
  add.args.push_back("a/3");
  add.limit = std::chrono::seconds(60);
  const Outcome refused = world_.run(add);
  ASSERT_EQ(refused.exit_code, 1) << describe(refused).substr(0, 2000);
  ASSERT_FALSE(fs::exists(world_.registry()));
  add.args.back() = "a3";  // named twice: counted once
  const Outcome o = world_.run(add);
  add = Child();  // its hundred thousand arguments out of this test's memory
  ASSERT_EQ(o.exit_code, 0) << describe(o).substr(0, 2000);
  EXPECT_EQ(o.err, "velk: recorded a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, "
                       "a19 and 99980 more in " + world_.registry().string() + "\n" +
                       "velk: note: created the agent registry " + world_.registry().string() +
                       "; it is your own state, not your team's: to keep it out of commits, add the line "
                       "/.claude/LIVE_AGENT_IDS.json to " + (world_.repo() / ".git/info/exclude").string() + "\n");
  const std::uintmax_t size = fs::file_size(world_.registry());
  const std::string text = read_all(world_.registry());
  EXPECT_NE(text.find("{\"id\": \"a99999\", \"last_active\": "), std::string::npos);
  EXPECT_NE(text.find("\"last_used\": \"a3\""), std::string::npos);
  if (!kSanitized) {
    const long used_kib = o.max_rss_kib - refused.max_rss_kib;
    EXPECT_LE(used_kib, static_cast<long>(3 * size / 1024))
        << "add used " << used_kib << " KiB for a file of " << size / 1024 << " KiB";
  }
}

// Killed at any instant, add leaves the old registry (none, when there was
// none) or the new one, with nothing beside it; a retry then lists the
// agents.
TEST_F(AddProcess, AKilledAddLeavesTheOldRegistryOrTheNew) {
  // Big enough that a kill lands mid-write; sanitizers run several times slower.
  const std::string old_text = many_agents(kSanitized ? 40'000 : 200'000);
  const std::string added = ",\n  {\"id\": \"new-a\", \"last_active\": STAMP},\n  {\"id\": \"new-b\", \"last_active\": STAMP}";
  std::string new_text = old_text;
  new_text.insert(new_text.rfind(']'), added);
  new_text.replace(new_text.rfind("\"agent-0\""), 9, "\"new-b\"");
  // The stamps hidden in the part add writes only: a regex over megabytes
  // would take most of the loop's time.
  const std::size_t unchanged = old_text.rfind(']');
  const auto without_new_stamps = [&](const std::string& text) {
    if (text.size() < unchanged || text.compare(0, unchanged, old_text, 0, unchanged) != 0) return stamps_hidden(text);
    return text.substr(0, unchanged) + stamps_hidden(text.substr(unchanged));
  };
  // What add writes where there was no registry, from one run not killed.
  fs::remove_all(world_.repo() / ".claude");
  ASSERT_EQ(run({"add", "new-a", "new-b"}).exit_code, 0);
  const std::string fresh_text = stamps_hidden(read_all(world_.registry()));
  ASSERT_THAT(fresh_text, testing::HasSubstr("\"new-b\""));
  KillLoop loop(new_file_in(world_.registry().parent_path()), 20261218, std::chrono::milliseconds(20));
  const auto until = std::chrono::steady_clock::now() + kLoopBudget;
  int olds = 0, news = 0;
  while (loop.rounds() < 60 && std::chrono::steady_clock::now() < until) {
    const int rounds = loop.rounds();
    const bool from_nothing = rounds % 4 == 3;  // now and then, no registry yet
    fs::remove_all(world_.repo() / ".claude");
    if (!from_nothing) world_.write_registry(old_text);
    const KillRound round = loop.kill_once(velk({"add", "new-a", "new-b"}));

    const bool exists = fs::exists(world_.registry());
    const std::string after = without_new_stamps(read_all(world_.registry()));
    const bool old = from_nothing ? !exists : after == old_text;
    const bool done = after == (from_nothing ? fresh_text : new_text);
    ASSERT_TRUE(old || done) << "round " << rounds << ": neither the old registry nor the new";
    ASSERT_TRUE(old || !round.mid_write) << "round " << rounds << ": killed while writing, yet the new registry is in place";
    if (exists) {
      ASSERT_EQ(sorted_names_in(world_.repo() / ".claude"), std::vector<std::string>{"LIVE_AGENT_IDS.json"}) << "round " << rounds;
    }
    olds += old;
    news += done;
    const Outcome retry = run({"add", "new-a", "new-b"});
    ASSERT_EQ(retry.exit_code, 0) << "round " << rounds << ": " << retry.err;
    ASSERT_EQ(without_new_stamps(read_all(world_.registry())), from_nothing ? fresh_text : new_text) << "round " << rounds;
  }
  EXPECT_GT(loop.rounds(), 10);
  EXPECT_GE(loop.killed_mid_write(), kFewestKilledMidWrite) << "of " << loop.rounds() << " rounds";
  RecordProperty("rounds_killed_mid_write", loop.killed_mid_write());
  RecordProperty("rounds_killed_with_the_old_registry", olds);
  RecordProperty("rounds_killed_with_the_new_registry", news);
}

}  // namespace
}  // namespace velk_test
