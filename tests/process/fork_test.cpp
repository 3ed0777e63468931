// fork and the agent registry as processes: a registry that would block a
// reader (a FIFO, a link to the terminal's stdin) never hangs a command,
// and a fork killed at any instant leaves the registry and the contexts
// consistent, with nothing beside them, so that a retry succeeds.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "foundation/unusable_registries.h"
#include "velk_process.h"

namespace velk_test {
namespace {

// Bounds the kill loop in time as well as in rounds, so a slow machine
// shortens it rather than running into CTest's limit.
constexpr auto kLoopBudget = std::chrono::seconds(60);
// velk in `world`, given far less time than a blocked read would take.
Child velk(const World& world, std::vector<std::string> args) {
  Child child = world.velk(std::move(args));
  child.limit = std::chrono::seconds(10);
  return child;
}

// Each command finishes within its time limit, says what is wrong with the
// registry, and goes on (list, pick-spec) or refuses (fork) without a context.
TEST(ForkProcess, ARegistryThatWouldBlockNeverHangsACommand) {
  const World world;
  fs::create_directories(world.registry().parent_path());
  world.save("src", "to fork");
  // A pipe nobody writes to: reading it as the registry would wait forever.
  int quiet[2];
  ASSERT_EQ(::pipe(quiet), 0);
  // Every registry velk cannot use, and a link to its standard input, that pipe.
  std::vector<foundation::UnusableRegistry> registries = foundation::unusable_registries();
  registries.push_back(
      {"a link to /dev/stdin", "", [](const fs::path& r) { fs::create_symlink("/dev/stdin", r); }, "not a regular file (a FIFO)"});
  const struct {
    std::vector<std::string> args;
    int exit_code;
    const char* first_line;
    bool writes = false;
  } commands[] = {
      {{"live", "list", "--all"}, 0, "velk: warning: "},
      {{"live", "pick-spec"}, 0, "velk: warning: "},
      {{"live", "fork", "src", "child"}, 1, "FORK_FAILED:child", true},
  };
  for (const auto& registry : registries) {
    const fs::path file = world.registry();
    fs::remove_all(file);
    ASSERT_NO_THROW(registry.make(file)) << registry.name;
    for (const auto& command : commands) {
      if (registry.only_writers_refuse && !command.writes) continue;
      Child child = velk(world, command.args);
      child.in = Stream::descriptor(quiet[0]);
      const Outcome o = world.run(child);
      ASSERT_FALSE(o.timed_out) << registry.name << ": " << command.args[1];
      EXPECT_EQ(o.exit_code, command.exit_code) << registry.name << ": " << command.args[1] << ": " << o.err;
      EXPECT_EQ(first_line(o.err).rfind(command.first_line, 0), 0u) << registry.name << ": " << o.err;
      EXPECT_NE(o.err.find(registry.reason), std::string::npos) << registry.name << ": " << o.err;
    }
    EXPECT_FALSE(fs::exists(world.context_file("child").parent_path())) << registry.name;
  }
  ::close(quiet[0]);
  ::close(quiet[1]);
}

// Killed at a random instant, then retried: the agent's directory is
// whole or absent after the kill, never empty; the retry succeeds, or says
// EXISTS only when the registry lists the new agent; either way the context
// is a whole copy, neither .claude nor the agent's directory holds anything
// else, and nothing a killed fork built stays beside the agents.
TEST(ForkProcess, AKilledForkIsAllOrNothingAndARetrySucceeds) {
  const World world;
  const std::string source(2 * 1024 * 1024, 's');
  world.save("src", source);
  world.write_registry(R"({"version":2,"keep":1e400,"ids":[{"id":"src"}],"last_used":"src"})");
  ASSERT_EQ(::chmod(world.registry().c_str(), 0664), 0);

  // The write a kill must catch: the new agent's directory, built under a
  // temp name beside the agents.
  const fs::path agents = world.context_file("src").parent_path().parent_path();
  KillLoop loop(file_in_a_new_directory_in(agents), 20261216, std::chrono::milliseconds(30));
  const auto until = std::chrono::steady_clock::now() + kLoopBudget;
  while (loop.rounds() < 120 && std::chrono::steady_clock::now() < until) {
    const int rounds = loop.rounds();
    const std::string id = "child-" + std::to_string(rounds);
    const Child fork = velk(world, {"live", "fork", "src", id});
    const KillRound round = loop.kill_once(fork);
    ASSERT_FALSE(round.timed_out);
    // The new agent's directory is there whole or not at all: never empty,
    // never a part of the context; not at all when the kill caught it being built.
    const fs::path agent_dir = world.context_file(id).parent_path();
    ASSERT_FALSE(round.mid_write && fs::exists(agent_dir)) << "round " << rounds << ": killed while building " << id;
    if (fs::exists(agent_dir)) {
      ASSERT_EQ(sorted_names_in(agent_dir), (std::vector<std::string>{"live_context.md", "saved_from"})) << "round " << rounds;
      ASSERT_EQ(fs::file_size(world.context_file(id)), source.size()) << "round " << rounds;
    }

    const Outcome retry = world.run(fork);
    ASSERT_FALSE(retry.timed_out);
    const std::string registry = read_all(world.registry());
    const bool listed = registry.find("\"" + id + "\"") != std::string::npos;
    if (retry.exit_code != 0) {
      ASSERT_EQ(first_line(retry.err), "EXISTS:" + id) << "round " << rounds << ": " << retry.err;
      ASSERT_TRUE(listed) << "round " << rounds << ": EXISTS, but the registry does not list " << id;
    }
    ASSERT_TRUE(listed) << "round " << rounds;
    ASSERT_EQ(read_all(world.context_file(id)), source) << "round " << rounds;
    ASSERT_EQ(sorted_names_in(world.context_file(id).parent_path()), (std::vector<std::string>{"live_context.md", "saved_from"}))
        << "round " << rounds;
    ASSERT_EQ(sorted_names_in(world.registry().parent_path()), std::vector<std::string>{"LIVE_AGENT_IDS.json"}) << "round " << rounds;
    ASSERT_NE(registry.find(R"("keep":1e400)"), std::string::npos) << "round " << rounds;
    // What a killed fork built is swept by the next one: only agents remain.
    for (const std::string& name : sorted_names_in(agent_dir.parent_path())) {
      ASSERT_NE(name.front(), '.') << "round " << rounds << ": " << name << " was left behind";
    }
  }
  EXPECT_GT(loop.rounds(), 10);
  EXPECT_GE(loop.killed_mid_write(), kFewestKilledMidWrite) << "of " << loop.rounds() << " rounds";
  RecordProperty("rounds_killed_mid_write", loop.killed_mid_write());
  struct stat info {};
  ASSERT_EQ(::stat(world.registry().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0664u);
}

// A directory where the new context's record goes: fork puts every file
// beside the context or none, and says why, never a context without its
// record (which clear-psyche would then take for another repository's).
TEST(ForkProcess, ADirectoryInTheWayOfTheRecordRefusesWithNothingChanged) {
  const World world;
  world.save("ada", "to fork");
  world.write_registry(kOneAgentRegistry);
  const fs::path planted = world.home() / "psyches/tracked/agents/bea/saved_from";
  fs::create_directories(planted);
  const Outcome forked = world.run(velk(world, {"live", "fork", "ada", "bea"}));
  EXPECT_EQ(forked.exit_code, 1) << describe(forked);
  EXPECT_EQ(forked.out, "");
  EXPECT_EQ(forked.err, "FORK_FAILED:bea\nvelk: cannot put " + planted.string() +
                            " beside the new context: Is a directory; move it out of the way and try again; "
                            "nothing was changed\n");
  EXPECT_FALSE(fs::exists(world.context_file("bea")));
  EXPECT_EQ(read_all(world.registry()), kOneAgentRegistry) << "the registry is as it was";
  EXPECT_EQ(sorted_names_in(world.home() / "psyches/tracked/agents"), (std::vector<std::string>{"ada", "bea"}));

  fs::remove(planted);
  const Outcome retried = world.run(velk(world, {"live", "fork", "ada", "bea"}));
  EXPECT_EQ(retried.exit_code, 0) << describe(retried);
  EXPECT_EQ(read_all(world.context_file("bea")), "to fork");
  // Its record describes its bytes: list-psyches names the repository it was forked in.
  const Outcome listed = world.run(velk(world, {"live", "list-psyches", "--json"}));
  EXPECT_NE(listed.out.find("\"saved_from\":\"" + world.repo().string() + "\""), std::string::npos) << listed.out;
}

}  // namespace
}  // namespace velk_test
