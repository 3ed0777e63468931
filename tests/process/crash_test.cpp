// Writers of saved contexts killed at any instant, and saves racing clears:
// the context is the old one or the new one, never a mix; nothing piles up
// beside it; a save never fails because a clear removed its directory.

#include <gtest/gtest.h>


#include "velk_process.h"

namespace velk_test {
namespace {

// Bounds each loop in time as well as in rounds, so a slow machine shortens
// the test rather than running into CTest's limit.
constexpr auto kLoopBudget = std::chrono::seconds(40);

TEST(KilledContextSave, LeavesOldOrNewAndNothingBesideThenARetrySucceeds) {
  const World world;
  const fs::path context = world.context_file("k");
  const std::string old_text(5 * 1024 * 1024, 'o');
  const std::string new_text(5 * 1024 * 1024 + 1, 'n');
  write_bytes(world.path() / "new", new_text);
  Child save = world.velk({"live", "context-save", "k", "-"});
  save.in = Stream::file((world.path() / "new").string());

  // The new context, told from the record of where it was saved from,
  // written after it in the same directory, by its size.
  KillLoop loop(new_file_in(context.parent_path(), 64 * 1024), 20261216, std::chrono::milliseconds(40));
  const auto until = std::chrono::steady_clock::now() + kLoopBudget;
  while (loop.rounds() < 150 && std::chrono::steady_clock::now() < until) {
    const int rounds = loop.rounds();
    fs::create_directories(context.parent_path());
    write_bytes(context, old_text);
    const KillRound round = loop.kill_once(save);
    ASSERT_FALSE(round.timed_out);
    const std::string now = read_all(context);
    ASSERT_TRUE(now == old_text || now == new_text) << "round " << rounds << ": a context of " << now.size() << " bytes";
    ASSERT_TRUE(now == old_text || !round.mid_write) << "round " << rounds << ": killed while writing, yet the new context is in place";
    // Nothing is lost: once the new context is in place, the old one is
    // the newest version of its history.
    if (now == new_text) {
      std::vector<std::string> kept = sorted_names_in(context.parent_path() / "kept");
      std::erase_if(kept, [](const std::string& name) { return name.starts_with("."); });
      ASSERT_EQ(kept.size(), 1u) << "round " << rounds;
      ASSERT_EQ(read_all(context.parent_path() / "kept" / kept[0] / "live_context.md"), old_text) << "round " << rounds;
    }
    // A writer killed in the instant its file (the context, or the record of
    // where it was saved from) has a name beside it leaves that name; every
    // writer of that file first removes those of writers that are gone, so
    // there is never more than the last one's of each. Besides the context
    // stand only what the agent's directory keeps of it.
    int context_leftovers = 0, record_leftovers = 0;
    std::vector<std::string> names;
    for (const std::string& name : sorted_names_in(context.parent_path())) {
      if (name == "kept" || name == "saved_from") continue;
      if (name.starts_with(".live_context.md.tmp.")) {
        ++context_leftovers;
      } else if (name.starts_with(".saved_from.tmp.")) {
        ++record_leftovers;
      } else {
        names.push_back(name);
      }
    }
    fs::remove_all(context.parent_path() / "kept");
    ASSERT_TRUE(context_leftovers <= 1 && record_leftovers <= 1)
        << "round " << rounds << ": " << testing::PrintToString(sorted_names_in(context.parent_path()));
    ASSERT_EQ(names, std::vector<std::string>{"live_context.md"}) << "round " << rounds;
  }
  EXPECT_GT(loop.rounds(), 10);
  EXPECT_GE(loop.killed_mid_write(), kFewestKilledMidWrite) << "of " << loop.rounds() << " rounds";
  RecordProperty("rounds_killed_mid_write", loop.killed_mid_write());
  const Outcome retry = world.run(save);
  EXPECT_EQ(retry.exit_code, 0) << retry.err;
  EXPECT_EQ(read_all(context), new_text);
  EXPECT_EQ(sorted_names_in(context.parent_path()), (std::vector<std::string>{"kept", "live_context.md", "saved_from"}));
}

// A temp file of a writer killed where the file system has no O_TMPFILE,
// as it is left: the next save removes it, clear-psyche too.
TEST(KilledContextSave, NamedLeftoversAreRemovedByTheNextWriterAndByClear) {
  const World world;
  const fs::path agent = world.context_file("k").parent_path();
  write_bytes(agent / ".live_context.md.tmp.0123456789abcdef", "left by a killed writer");
  const Outcome saved = world.run({"live", "context-save", "k", "summary"});
  EXPECT_EQ(saved.exit_code, 0) << saved.err;
  EXPECT_EQ(sorted_names_in(agent), (std::vector<std::string>{"live_context.md", "saved_from"}));

  write_bytes(agent / ".live_context.md.tmp.fedcba9876543210", "left by another");
  const Outcome cleared = world.run({"live", "clear-psyche", "k"});
  EXPECT_EQ(cleared.exit_code, 0) << cleared.err;
  EXPECT_EQ(cleared.err, "velk: cleared the saved context of k\n");
  EXPECT_FALSE(fs::exists(agent));
}

TEST(SaveRacingClear, TheSaveNeverFailsForAVanishedDirectory) {
  const World world;
  const Child save = world.velk({"live", "context-save", "r", "racing"});
  const Child clear = world.velk({"live", "clear-psyche", "r"});
  const auto until = std::chrono::steady_clock::now() + kLoopBudget;
  int rounds = 0;
  for (; rounds < 300 && std::chrono::steady_clock::now() < until; ++rounds) {
    Running clearing = start_velk(clear);
    Running saving = start_velk(save);
    const Outcome cleared = clearing.wait(std::chrono::seconds(20));
    const Outcome saved = saving.wait(std::chrono::seconds(20));
    ASSERT_EQ(saved.exit_code, 0) << "round " << rounds << ": " << describe(saved);
    ASSERT_EQ(cleared.exit_code, 0) << "round " << rounds << ": " << describe(cleared);
  }
  EXPECT_GT(rounds, 10);
}

}  // namespace
}  // namespace velk_test
