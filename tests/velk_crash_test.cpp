// Writers of saved contexts killed at any instant, and saves racing clears:
// the context is the old one or the new one, never a mix; nothing piles up
// beside it; a save never fails because a clear removed its directory.

#include <gtest/gtest.h>
#include <signal.h>

#include <random>

#include "test_dir.h"
#include "velk_child.h"

namespace velk_test {
namespace {

// Bounds each loop in time as well as in rounds, so a slow machine shortens
// the test rather than running into CTest's limit.
constexpr auto kLoopBudget = std::chrono::seconds(40);

TEST(KilledContextSave, LeavesOldOrNewAndNothingBesideThenARetrySucceeds) {
  const velk::TestDir dir;
  const fs::path home = dir.path() / "home";
  const fs::path context = home / "psyches/tracked/agents/k/live_context.md";
  const std::string old_text(5 * 1024 * 1024, 'o');
  const std::string new_text(5 * 1024 * 1024 + 1, 'n');
  write_bytes(dir.path() / "new", new_text);
  Child save;
  save.args = {"live", "context-save", "k", "-"};
  save.env = {"KIV_HOME=" + home.string()};
  save.in = Stream::file((dir.path() / "new").string());

  std::mt19937 random(20261216);
  std::uniform_int_distribution<int> delay_us(0, 40000);
  const auto until = std::chrono::steady_clock::now() + kLoopBudget;
  int rounds = 0;
  for (; rounds < 150 && std::chrono::steady_clock::now() < until; ++rounds) {
    fs::create_directories(context.parent_path());
    write_bytes(context, old_text);
    const pid_t pid = start_velk(save, dir.path());
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(pid, SIGKILL);
    const Outcome o = wait_velk(pid, std::chrono::seconds(20));
    ASSERT_FALSE(o.timed_out);
    const std::string now = read_all(context);
    ASSERT_TRUE(now == old_text || now == new_text) << "round " << rounds << ": a context of " << now.size() << " bytes";
    // A writer killed in the instant its file has a name beside the context
    // leaves that name; every writer first removes those of writers that
    // are gone, so there is never more than the last one's.
    const std::vector<std::string> names = sorted_names_in(context.parent_path());
    ASSERT_TRUE(names.size() == 1 || (names.size() == 2 && names[0].starts_with(".live_context.md.tmp.")))
        << "round " << rounds << ": " << testing::PrintToString(names);
    ASSERT_EQ(names.back(), "live_context.md") << "round " << rounds;
  }
  EXPECT_GT(rounds, 10);
  const Outcome retry = run_velk(save, dir.path());
  EXPECT_EQ(retry.exit_code, 0) << retry.err;
  EXPECT_EQ(read_all(context), new_text);
  EXPECT_EQ(sorted_names_in(context.parent_path()), std::vector<std::string>{"live_context.md"});
}

// A temp file of a writer killed where the file system has no O_TMPFILE,
// as it is left: the next save removes it, clear-psyche too.
TEST(KilledContextSave, NamedLeftoversAreRemovedByTheNextWriterAndByClear) {
  const velk::TestDir dir;
  const fs::path home = dir.path() / "home";
  const fs::path agent = home / "psyches/tracked/agents/k";
  fs::create_directories(agent);
  write_bytes(agent / ".live_context.md.tmp.0123456789abcdef", "left by a killed writer");
  Child save;
  save.args = {"live", "context-save", "k", "summary"};
  save.env = {"KIV_HOME=" + home.string()};
  const Outcome saved = run_velk(save, dir.path());
  EXPECT_EQ(saved.exit_code, 0) << saved.err;
  EXPECT_EQ(sorted_names_in(agent), std::vector<std::string>{"live_context.md"});

  write_bytes(agent / ".live_context.md.tmp.fedcba9876543210", "left by another");
  Child clear = save;
  clear.args = {"live", "clear-psyche", "k"};
  const Outcome cleared = run_velk(clear, dir.path());
  EXPECT_EQ(cleared.exit_code, 0) << cleared.err;
  EXPECT_EQ(cleared.err, "velk: cleared the saved context of k\n");
  EXPECT_FALSE(fs::exists(agent));
}

TEST(SaveRacingClear, TheSaveNeverFailsForAVanishedDirectory) {
  const velk::TestDir dir;
  const fs::path home = dir.path() / "home";
  const fs::path scratch_save = dir.path() / "save", scratch_clear = dir.path() / "clear";
  fs::create_directories(scratch_save);
  fs::create_directories(scratch_clear);
  Child save;
  save.args = {"live", "context-save", "r", "racing"};
  save.env = {"KIV_HOME=" + home.string()};
  Child clear = save;
  clear.args = {"live", "clear-psyche", "r"};
  const auto until = std::chrono::steady_clock::now() + kLoopBudget;
  int rounds = 0;
  for (; rounds < 300 && std::chrono::steady_clock::now() < until; ++rounds) {
    const pid_t clearing = start_velk(clear, scratch_clear);
    const pid_t saving = start_velk(save, scratch_save);
    const Outcome cleared = wait_velk(clearing, std::chrono::seconds(20));
    const Outcome saved = wait_velk(saving, std::chrono::seconds(20));
    ASSERT_EQ(saved.exit_code, 0) << "round " << rounds << ": " << read_all(scratch_save / "stderr");
    ASSERT_EQ(cleared.exit_code, 0) << "round " << rounds << ": " << read_all(scratch_clear / "stderr");
  }
  EXPECT_GT(rounds, 10);
}

}  // namespace
}  // namespace velk_test
