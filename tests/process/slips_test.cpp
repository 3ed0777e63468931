// The everyday slips velk catches: a mistyped id gets a did-you-mean line
// after its refusal (codes and statuses as they were), a dry run that would
// change nothing says what it decided, and list --all says where each agent
// runs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "velk_process.h"

namespace velk_test {
namespace {

class Slips : public testing::Test {
 protected:
  void SetUp() override { fs::create_directories(world_.repo() / ".git"); }
  Outcome velk(std::vector<std::string> args) const {
    args.insert(args.begin(), "live");
    return world_.run(std::move(args));
  }
  // A presence record of `id` whose process is this test's, with
  // `cwd_json` as its "cwd" member (a JSON value), or none when empty.
  void add_running_agent_in(const std::string& id, const std::string& cwd_json) const {
    const fs::path record = world_.home() / "velkery" / id;
    write_bytes(record / "info.json", R"({"velk_id":")" + id + R"(","started":"2026-01-01T00:00:00Z","pid":)" +
                                          std::to_string(::getpid()) +
                                          (cwd_json.empty() ? "" : R"(,"cwd":)" + cwd_json) + "}");
    write_bytes(record / "ready", "");
  }

  World world_;
};

std::string registry_of(const std::vector<std::string>& ids, const std::string& stamp = "2020-01-01T00:00:00Z") {
  std::string entries;
  for (const std::string& id : ids) {
    entries += std::string(entries.empty() ? "" : ",") + R"({"id":")" + id + R"(","last_active":")" + stamp + R"("})";
  }
  return R"({"version":2,"ids":[)" + entries + "]}";
}

// Each command that finds nothing under an id names a close one that exists,
// on one more line after the refusal or report it always gave.
TEST_F(Slips, AMistypedIdGetsADidYouMeanAfterWhatTheCommandAlwaysSaid) {
  world_.save("ada");
  world_.write_registry(registry_of({"ada"}));
  const std::string registry = world_.registry().string();
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  } cases[] = {
      {{"psyche-download", "adda"}, 1,
       "NO-CONTEXT:adda\nvelk: no saved context for adda; save one with `velk live context-save adda <summary>`\n"
       "velk: did you mean 'ada'?\n"},
      {{"clear-psyche", "adda"}, 0, "velk: no saved context for adda; nothing to clear\nvelk: did you mean 'ada'?\n"},
      {{"forget", "adaa"}, 1,
       "NOT_LISTED:adaa\nvelk: adaa is not listed in " + registry +
           "; nothing was changed (`velk live list --all` shows the agents it lists)\nvelk: did you mean 'ada'?\n"},
      {{"fork", "adda", "bea"}, 1,
       "NO_CONTEXT:adda\nvelk: adda has no saved context to fork from\nvelk: did you mean 'ada'?\n"},
      // Nothing close: nothing more is said.
      {{"psyche-download", "zed"}, 1,
       "NO-CONTEXT:zed\nvelk: no saved context for zed; save one with `velk live context-save zed <summary>`\n"},
  };
  for (const auto& c : cases) {
    const Outcome o = velk(c.args);
    EXPECT_EQ(o.exit_code, c.exit_code) << testing::PrintToString(c.args) << describe(o);
    EXPECT_EQ(o.err, c.err) << testing::PrintToString(c.args);
  }
}

// A save under a new id whose close neighbour has a context goes through,
// and warns, naming it; a save under an id that has one says nothing more.
TEST_F(Slips, ContextSaveOfANewIdBesideAKnownOneSavesAndWarns) {
  world_.save("ada");
  const Outcome o = velk({"context-save", "adaa", "x"});
  ASSERT_EQ(o.exit_code, 0) << describe(o);
  EXPECT_EQ(o.err, "velk: saved the context of adaa (1 bytes)\n"
                   "velk: warning: adaa is a new agent, close to one with a saved context: did you mean 'ada'?\n");
  EXPECT_EQ(read_all(world_.context_file("adaa")), "x");

  const Outcome again = velk({"context-save", "adaa", "y"});
  ASSERT_EQ(again.exit_code, 0) << describe(again);
  EXPECT_THAT(again.err, testing::Not(testing::HasSubstr("did you mean")));
}

// A close id whose directory holds no context is not offered.
TEST_F(Slips, ContextSaveNamesOnlyNeighboursWithAContext) {
  fs::create_directories(world_.home() / "psyches/tracked/agents/ada");
  const Outcome o = velk({"context-save", "adaa", "x"});
  ASSERT_EQ(o.exit_code, 0) << describe(o);
  EXPECT_EQ(o.err, "velk: saved the context of adaa (1 bytes)\n");
}

// prune -n that would forget none says how many are kept and why; its
// stdout stays the ids (none).
TEST_F(Slips, DryRunsSayWhatTheyDecidedWhenNothingWouldChange) {
  fs::create_directories(world_.home());
  world_.save("old");
  // Just added: the grace period keeps all three.
  const Outcome added = velk({"add", "new1", "new2"});
  ASSERT_EQ(added.exit_code, 0) << describe(added);
  const Outcome add_old = velk({"add", "old"});
  ASSERT_EQ(add_old.exit_code, 0) << describe(add_old);
  const Outcome prune = velk({"prune", "-n"});
  EXPECT_EQ(prune.exit_code, 0) << describe(prune);
  EXPECT_EQ(prune.out, "");
  EXPECT_EQ(prune.err, "velk: nothing to forget: 3 listed agents are kept, 3 by the grace period\n");
  const Outcome expired = velk({"prune", "-n", "--expire", "now"});
  EXPECT_EQ(expired.out, "new1\nnew2\n");
  world_.save("new1");
  world_.save("new2");
  const Outcome kept = velk({"prune", "-n", "--expire", "now"});
  EXPECT_EQ(kept.out, "");
  EXPECT_EQ(kept.err, "velk: nothing to forget: 3 listed agents are kept, none by the grace period\n");

  add_running_agent_in("doyle", "");
  const Outcome presence = velk({"prune-presence", "-n"});
  EXPECT_EQ(presence.exit_code, 0) << describe(presence);
  EXPECT_EQ(presence.out, "");
  EXPECT_EQ(presence.err, "velk: no stale presence record among 1\n");
}

// No registry at all: prune -n says so rather than nothing.
TEST_F(Slips, PruneDryRunWithoutARegistrySaysThereIsNothing) {
  fs::create_directories(world_.home());
  const Outcome prune = velk({"prune", "-n"});
  EXPECT_EQ(prune.exit_code, 0) << describe(prune);
  EXPECT_EQ(prune.err, "velk: nothing to forget: the registry lists no agent\n");
}

// list --all shows each record's cwd, marks those in this repository (by
// path, a subdirectory too), and leaves a null cwd absent and the record live.
TEST_F(Slips, ListAllShowsWhereEachAgentRuns) {
  add_running_agent_in("here1", "\"" + (world_.repo() / "src").string() + "\"");
  add_running_agent_in("there", "\"" + world_.repo().string() + "-other\"");
  add_running_agent_in("nulled", "null");
  add_running_agent_in("number", "7");
  const Outcome list = velk({"list", "--all"});
  ASSERT_EQ(list.exit_code, 0) << describe(list);
  const std::string pid = std::to_string(::getpid());
  const std::vector<std::string> lines = [&] {
    std::vector<std::string> out;
    std::istringstream in(list.out);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }();
  ASSERT_EQ(lines.size(), 5u) << list.out;
  EXPECT_THAT(lines[0], testing::MatchesRegex("ID +STATE +PID +SINCE +CWD"));
  EXPECT_THAT(lines[1], testing::EndsWith((world_.repo() / "src").string() + " (here)"));
  EXPECT_THAT(lines[1], testing::StartsWith("here1 "));
  EXPECT_THAT(lines[2], testing::MatchesRegex("nulled +live .* -"));
  EXPECT_THAT(lines[3], testing::MatchesRegex("number +live .* -"));
  EXPECT_THAT(lines[4], testing::EndsWith(world_.repo().string() + "-other"));

  const Outcome json = velk({"list", "--all", "--json"});
  EXPECT_THAT(json.out, testing::HasSubstr(R"("id":"here1","state":"live","pid":)" + pid +
                                           R"(,"since":"2026-01-01T00:00:00Z","cwd":")" + (world_.repo() / "src").string() +
                                           R"(","here":true})"));
  EXPECT_THAT(json.out, testing::HasSubstr(R"(-other","here":false})"));
  EXPECT_THAT(json.out, testing::HasSubstr(R"("id":"nulled","state":"live","pid":)" + pid +
                                           R"(,"since":"2026-01-01T00:00:00Z"})"));

  // Without --all the listing reads as it always did.
  const Outcome plain = velk({"list"});
  EXPECT_THAT(plain.out.substr(0, plain.out.find('\n')), testing::MatchesRegex("ID +STATE +PID +SINCE"));
  EXPECT_THAT(plain.out, testing::Not(testing::HasSubstr("CWD")));
}

// What fish shows beside each id it offers: what the id is, not the rule
// every id follows.
TEST_F(Slips, CompletionDescribesEachIdByWhatItIs) {
  world_.save("ada");
  world_.save("doyle");
  world_.write_registry(registry_of({"bob", "doyle"}));
  add_running_agent_in("doyle", "");
  const Outcome both = world_.run({"__complete-ids", "described"});
  EXPECT_EQ(both.out, "ada\tsaved\nbob\tlisted\ndoyle\tlisted, saved, live\n") << describe(both);
  const Outcome listed = world_.run({"__complete-ids", "listed", "described"});
  EXPECT_EQ(listed.out, "bob\tlisted\ndoyle\tlisted, saved, live\n") << describe(listed);
  // Without the word, ids alone, as bash and zsh take them.
  EXPECT_EQ(world_.run({"__complete-ids", "saved"}).out, "ada\ndoyle\n");
}

// A cwd with control characters is shown escaped, as any outside text.
TEST_F(Slips, ListAllEscapesACwd) {
  add_running_agent_in("odd", R"("/x\u001b[2Jy")");
  const Outcome list = velk({"list", "--all"});
  ASSERT_EQ(list.exit_code, 0) << describe(list);
  EXPECT_THAT(list.out, testing::HasSubstr("/x\\x1B[2Jy"));
  EXPECT_THAT(list.out, testing::Not(testing::HasSubstr("\x1B")));
}

}  // namespace
}  // namespace velk_test
